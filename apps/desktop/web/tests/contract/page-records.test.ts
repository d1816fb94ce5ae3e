// The recorder's upload statuses and capture devices, taken by the store as the recorder sends
// them and read as the pages read them: the Stored on rows of a clip in the upload queue, and
// the game profile's microphone row. A page that reads the records through a shape of its own
// says "Not stored" of a clip being uploaded, or never names a listed microphone.

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CaptureDevices, UploadStatus, wire, type AudioSettings, type Schema } from "@halvane/protocol";
import { storedOnInputs } from "@halvane/app/components/clips/clip-actions";
import { storedOnRows } from "@halvane/app/lib/account/placements";
import { audioFact } from "@halvane/app/lib/games";
import { webHost } from "@halvane/app/host/host";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { pcView } from "../support/pcs";
import { clip, libraryClient, type ScriptedClient } from "../support/scripted-client";
import { badTexts, byKind, fixtures, reportFaults } from "./fixtures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const stores: AppStore[] = [];
afterEach(() => {
  for (const s of stores.splice(0)) s.dispose();
});

async function loadedStore(client: ScriptedClient): Promise<AppStore> {
  const store = new AppStore({ client, preferences: memoryPreferenceStorage(), host: webHost, random: () => 0.5 });
  stores.push(store);
  store.start();
  client.setConnection({ type: "open" });
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

/** `value` read with the package's own schema: the test reads it by the type the pages read it by. */
function read<T>(schema: Schema<T>, value: unknown, where: string): T {
  const decoded = wire.decodeExact(schema, value);
  if (!decoded.ok) throw new Error(`${where}:\n${wire.describeIssues(decoded.issues)}`);
  return decoded.value;
}

const uploadEvents = fixtures.events.flatMap((f, index) =>
  f.event.type === "uploadsChanged" ? [{ index, event: f.event, uploads: read(UploadStatus, f.event.uploads, `events.json[${index}].event.uploads`) }] : [],
);
const deviceReplies = fixtures.replies.flatMap((f, index) =>
  f.result.type === "ok" && f.result.body.type === "captureDevices"
    ? [{ index, body: f.result.body, devices: read(CaptureDevices, f.result.body.devices, `replies.json[${index}].result.body.devices`) }]
    : [],
);

describe("upload statuses through the Stored on rows", () => {
  test("the recorder writes upload statuses that hold clips", () => {
    expect(uploadEvents.some(({ uploads }) => uploads.clips.length > 0)).toBe(true);
  });

  test.each(byKind(uploadEvents, ({ uploads }) => uploads.state.type))("%s", async (_, list) => {
    const faults: string[] = [];
    for (const { value: { index, event, uploads } } of list) {
      const queue = uploads.clips;
      const clips = queue.map((q) => clip(q.clipId, { recordedOn: "me", placements: [{ location: { type: "device", deviceId: "me" }, state: "present", bytes: 1, updatedAt: 0 }] }));
      const client = libraryClient([], clips);
      const store = await loadedStore(client);
      client.emit(event);
      const state = store.getState();
      const pcs = [pcView("me", { name: "Desk", isThisPc: true, local: true })];
      for (const q of queue) {
        const entry = state.clips[q.clipId];
        if (!entry) {
          faults.push(`events.json[${index}]: the store lost clip ${q.clipId}`);
          continue;
        }
        // The rows of a signed-in account: the store here has no cloud of its own.
        const rows = storedOnRows({ ...storedOnInputs(state, entry, pcs), cloud: true });
        const cloud = rows.find((r) => r.name === "Halvane Cloud")?.detail;
        const want = q.uploadedBytes > 0 ? `Uploading · ${Math.round((q.uploadedBytes / Math.max(1, q.bytes)) * 100)}%` : "Queued for upload";
        if (cloud !== want) faults.push(`events.json[${index}] clip ${q.clipId} (${q.uploadedBytes} of ${q.bytes} bytes): the cloud row reads ${JSON.stringify(cloud)}, not ${JSON.stringify(want)}`);
        faults.push(...badTexts(rows, `events.json[${index}] rows`));
      }
    }
    reportFaults(faults);
  });
});

describe("capture devices through the game profile's microphone row", () => {
  const withMicrophone = (device: string | null): AudioSettings => ({
    tracks: [{ id: "mic", name: "Microphone", enabled: true, gain: 1, source: { type: "microphone", device } }],
    noiseSuppression: false,
    pushToTalk: null,
  });

  test("the recorder writes capture devices with input and output devices", () => {
    const kinds = new Set(deviceReplies.flatMap(({ devices }) => devices.audioDevices.map((d) => d.kind)));
    expect([...kinds].sort()).toEqual(["input", "output"]);
  });

  test.each(deviceReplies.map((r) => [r.index, r] as const))("replies.json[%i]", async (_, { index, body, devices: sent }) => {
    const client = libraryClient().on("getCaptureDevices", body);
    const store = await loadedStore(client);
    store.ensureCaptureDevices();
    await vi.advanceTimersByTimeAsync(0);
    const devices = store.getState().captureDevices;
    expect(devices, `replies.json[${index}] never reached the store`).not.toBeNull();
    const faults: string[] = [];
    for (const d of sent.audioDevices) {
      const text = audioFact("Microphone", withMicrophone(d.id), "Game", devices);
      const want = d.kind === "input" ? `${d.name}, own track` : "Disconnected microphone, own track";
      if (text !== want) faults.push(`replies.json[${index}] ${d.kind} ${JSON.stringify(d.id)}: ${JSON.stringify(text)}, not ${JSON.stringify(want)}`);
    }
    expect(audioFact("Microphone", withMicrophone("not plugged in"), "Game", devices)).toBe("Disconnected microphone, own track");
    reportFaults(faults);
  });
});
