// @vitest-environment node
// The cloud's answers as the stand-in Halvane Cloud serves them (its program, seeded with the
// account fixture of the end-to-end suite and the recorder's own settings samples), read through
// the web's cloud client: each operation of CLOUD_ANSWERS is asked once, in an order that gives
// it something to answer, and its answer is held against the record the client reads it as.

import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { CLOUD_ANSWERS, CloudClient, type AccountSettings, type CloudAnswering, type LibraryQuery, type PcSettings } from "@halvane/protocol";
import { StandInCloudProgram } from "../e2e/support/stand-in";
import { HOOK_MS } from "../e2e/support/waits";
import { decodeFaults, fixtures, reportFaults } from "./fixtures";

const here = dirname(fileURLToPath(import.meta.url));
const ACCOUNT = join(here, "../e2e/fixtures/web-account.json");

type Json = Record<string, unknown>;
/** The first of the recorder's samples of a settings scope, as its codec wrote it. */
function sample<T>(scope: string): T {
  const found = fixtures.settings[scope]?.[0];
  if (!found || typeof found !== "object") throw new Error(`settings.json holds no ${scope}`);
  return found as T;
}
const PC_SETTINGS = sample<PcSettings>("pcSettings");
const ACCOUNT_SETTINGS = sample<AccountSettings>("accountSettings");
/** The recorder's own diagnostics report, as its codec wrote it in a reply. */
function diagnosticsReport(): Json {
  for (const frame of fixtures.replies)
    if (frame.result.type === "ok" && frame.result.body.type === "diagnostics") return frame.result.body.report as Json;
  throw new Error("replies.json holds no diagnostics reply");
}

// The fixture's ids: a clip and a session in the cloud, the online storage box, the offline
// laptop whose log upload is kept, and a clip of the storage box's own for a playback.
const CLIP = "0190f000-0000-7000-8000-00000000c11a";
const SESSION = "0190f000-0000-7000-8000-0000000055a1";
const BOX = "0190f000-0000-7000-8000-00000000b0c5";
const LAPTOP = "0190f000-0000-7000-8000-00000000aa01";
const BOX_CLIP = "0190f000-0000-7000-8000-00000000c22b";

const standIn = new StandInCloudProgram();
let client: CloudClient;
// What earlier answers made, for the operations that act on it.
const made: { share?: string; archive?: string; job?: string; playback?: string } = {};

/** One operation's call, or why the stand-in serves no answer of the web's for it. */
type Asking = ((c: CloudClient) => Promise<unknown>) | { unserved: string };

const query: LibraryQuery = {
  text: "ace",
  sessionId: null,
  game: null,
  starred: null,
  reviewed: null,
  recordedOn: null,
  storedAt: null,
  from: null,
  to: null,
  includeDeleted: false,
  cursor: null,
  limit: null,
};

// In the order asked; deleting the cloud's data comes last.
const ASKING: Record<CloudAnswering, Asking> = {
  me: async (c) => (await c.account())?.user,
  getPlan: (c) => c.getPlan(),
  listDevices: (c) => c.listDevices(),
  renameDevice: (c) => c.renameDevice(BOX, "Attic PC"),
  createPairingCode: (c) => c.createPairingCode(),
  listShares: (c) => c.listShares(),
  createShare: async (c) => {
    const share = await c.createShare(CLIP, { type: "days", days: 7 });
    made.share = share.id;
    return share;
  },
  setShareExpiry: (c) => c.setShareExpiry(made.share!, { type: "never" }),
  listWebSessions: (c) => c.listWebSessions(),
  requestArchive: async (c) => {
    const archive = await c.requestArchive();
    made.archive = archive.id;
    return archive;
  },
  listArchives: (c) => c.listArchives(),
  archiveDownload: (c) => c.archiveDownload(made.archive!),
  createJob: async (c) => {
    const job = await c.createJob({ type: "detectHighlights", sessionId: SESSION });
    made.job = job.id;
    return job;
  },
  listJobs: (c) => c.listJobs(),
  cancelJob: (c) => c.cancelJob(made.job!),
  listSessions: (c) => c.listSessions({ limit: 1 }),
  getSession: { unserved: "the stand-in lists the account's sessions in pages only" },
  getSessionExpiries: (c) => c.getSessionExpiries(),
  keepSession: (c) => c.keepSession(SESSION),
  releaseSession: (c) => c.releaseSession(SESSION),
  listSegments: async (c) => {
    await standIn.putSegment(SESSION, 0, 0, 2_000_000, new Uint8Array([1, 2, 3]));
    await standIn.putSegment(SESSION, 1, 2_000_000, 2_000_000, new Uint8Array([4, 5]));
    return c.listSegments(SESSION);
  },
  listClips: (c) => c.listClips({ limit: 1 }),
  getClip: (c) => c.getClip(CLIP),
  patchClip: (c) => c.patchClip(CLIP, { title: "Ace on Inferno", starred: true, reviewed: null, range: null }),
  searchLibrary: (c) => c.searchLibrary(query),
  removePlacement: { unserved: "the stand-in answers the recorder's removal of a copy, with nothing" },
  createTransfer: { unserved: "the stand-in carries transfers between the recorders it holds, not the account fixture's clips" },
  listTransfers: (c) => c.listTransfers(),
  cancelTransfer: { unserved: "the stand-in runs a transfer to its end" },
  playbackIce: (c) => c.playbackIce(),
  createPlayback: async (c) => {
    const playback = await c.createPlayback({ source: { type: "clip", clipId: BOX_CLIP } });
    made.playback = playback.id;
    return playback;
  },
  getPlayback: (c) => c.getPlayback(made.playback!),
  updateAccountSettings: (c) => c.updateAccountSettings(ACCOUNT_SETTINGS),
  getAccountSettings: (c) => c.getAccountSettings(),
  getDeviceSettings: (c) => c.getDeviceSettings(LAPTOP),
  updateDeviceSettings: (c) => c.updateDeviceSettings(BOX, PC_SETTINGS),
  getDeviceDiagnostics: (c) => c.getDeviceDiagnostics(BOX),
  getDeviceLogs: (c) => c.getDeviceLogs(LAPTOP),
  collectDeviceLogs: (c) => c.collectDeviceLogs(BOX),
  getMuteRanges: { unserved: "the stand-in keeps no mute ranges of the account's" },
  setMuteRanges: { unserved: "the stand-in keeps no mute ranges of the account's" },
  deleteCloudData: (c) => c.deleteCloudData("cloudData"),
};

beforeAll(async () => {
  await standIn.start();
  const account = await standIn.seed(ACCOUNT, PC_SETTINGS);
  // A clip of the online storage box's own, so that a playback has a PC to come from.
  const clips = account.clips as Json[];
  const boxClip: Json = {
    ...clips[0]!,
    id: BOX_CLIP,
    placements: [{ location: { type: "device", deviceId: BOX }, state: "present", bytes: 1_000, checksum: null, updatedAt: Date.now() }],
  };
  // The end-to-end fixture's report holds only what its pages show: the box reports a whole one.
  const diagnostics = { ...(account.diagnostics as Json), [BOX]: { ...diagnosticsReport(), deviceId: BOX } };
  await standIn.seed(ACCOUNT, PC_SETTINGS, { clips: [...clips, boxClip], diagnostics });
  client = new CloudClient({ baseUrl: standIn.url, token: String(account.userToken) });
}, HOOK_MS);

afterAll(async () => {
  await standIn.close();
});

describe("the stand-in cloud's answers read as the records the client declares", () => {
  test("every operation is asked or says why the stand-in has no answer for it", () => {
    expect(Object.keys(ASKING).sort()).toEqual(Object.keys(CLOUD_ANSWERS).sort());
  });

  const asked = (Object.entries(ASKING) as [CloudAnswering, Asking][]).filter(
    (entry): entry is [CloudAnswering, (c: CloudClient) => Promise<unknown>] => typeof entry[1] === "function",
  );
  test.each(asked)("%s", async (operation, ask) => {
    const answer = await ask(client);
    reportFaults(decodeFaults(CLOUD_ANSWERS[operation], answer, operation));
  });
});
