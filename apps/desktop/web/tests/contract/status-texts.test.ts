// The recorder's statuses and problems through the web's status texts: the top bar's status and
// save action, the problem titles and hints, the tray and the live header. A record the web reads
// with the wrong shape shows up as "[object Object]", "undefined", "NaN" or "null" in a text.

import { describe, test } from "vitest";
import { Transfer, UploadStatus, wire, type PauseReason, type PcSettings, type Problem, type RecorderStatus } from "@halvane/protocol";
import { desktopPauseNote, problemHint, problemTitle, recordOffer, saveAction, statusView, type StatusContext } from "@halvane/app/lib/recorder";
import { cloudUpload, trayHeader, trayModel } from "@halvane/app/lib/tray";
import { liveConnection, liveConnectionText } from "@halvane/app/page/live";
import { pcView } from "../support/pcs";
import { badTexts, byKind, fixtures, reportFaults } from "./fixtures";

const NOW = 1_700_000_000_000;
const SAVE_SECONDS = 30;

type Json = Record<string, any>;

const statuses = fixtures.statuses as unknown as (RecorderStatus & Json)[];
// Each status meets no settings and, in turn, each of the recorder's PC settings samples.
const pcSettings = (fixtures.settings.pcSettings ?? []) as PcSettings[];
const settingsFor = (index: number): PcSettings | null => (pcSettings.length ? pcSettings[index % pcSettings.length]! : null);

const eventsOf = (type: string) => fixtures.events.map((f) => f.event as Json).filter((e) => e.type === type);
/** A record the recorder wrote, read as the page reads it: through its schema, or the suite fails naming it. */
function readAs<T>(schema: wire.Schema<T>, value: unknown, where: string): T {
  const read = wire.decodeExact(schema, value);
  if (!read.ok) throw new Error(`${where} is no ${schema.describe}: ${wire.describeIssues(read.issues)}`);
  return read.value;
}

const uploads = eventsOf("uploadsChanged").map((e) => readAs(UploadStatus, e.uploads, "uploadsChanged.uploads"));
const transfers = [
  ...eventsOf("transferUpdated").map((e) => e.transfer),
  ...fixtures.replies.flatMap((f) => {
    if (f.result.type !== "ok") return [];
    const body = f.result.body as Json;
    return body.type === "transfer" ? [body.transfer] : body.type === "transfers" ? (body.transfers as unknown[]) : [];
  }),
].map((t) => readAs(Transfer, t, "a transfer"));

/** A status's kind: its state, and the pause reason and problem that decide its texts. */
function statusKind(status: Json): string {
  const state = status.state;
  if (state.type === "paused") return state.reason?.type === "problem" ? `paused problem ${state.reason.problem?.type}` : `paused ${state.reason?.type}`;
  if (state.type === "blocked") return `blocked ${state.problem?.type}`;
  return state.type;
}

/** Every problem a status carries: its state's, then its list's. */
function problemsOf(status: Json): Problem[] {
  const state = status.state;
  const own = state.type === "blocked" ? [state.problem] : state.type === "paused" && state.reason?.type === "problem" ? [state.reason.problem] : [];
  return [...own, ...(status.problems ?? [])];
}

/** Calls each view and lists its bad texts, or the error it threw, under `where`. */
function viewFaults(where: string, views: Record<string, () => unknown>): string[] {
  const faults: string[] = [];
  for (const [name, view] of Object.entries(views)) {
    try {
      faults.push(...badTexts(view(), name).map((text) => `${where} ${text}`));
    } catch (error) {
      faults.push(`${where} ${name} threw: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  return faults;
}

function statusViews(status: RecorderStatus, index: number): Record<string, () => unknown> {
  const settings = settingsFor(index);
  const context: StatusContext = {
    remoteName: "Den",
    deviceName: () => "Attic",
    uploads: uploads.length ? uploads[index % uploads.length]! : null,
  };
  const upload = () => cloudUpload(transfers, uploads[index % Math.max(1, uploads.length)] ?? null);
  const tray = (s: PcSettings | null) => ({
    status,
    settings: s,
    defaultSaveSeconds: SAVE_SECONDS,
    unreviewed: 2,
    upload: upload(),
    pcs: status.state.type === "storageBox" ? [pcView("box", { name: "Attic", role: "storageBox", isThisPc: true, local: true })] : [],
    transfers,
    now: NOW,
  });
  const views: Record<string, () => unknown> = {
    "statusView(no settings)": () => statusView(status, null),
    "statusView(settings)": () => statusView(status, settings, context),
    "saveAction(no settings)": () => saveAction(status, null, SAVE_SECONDS),
    "saveAction(settings)": () => saveAction(status, settings, SAVE_SECONDS),
    recordOffer: () => recordOffer(status),
    "trayHeader(settings)": () => trayHeader(status, settings, SAVE_SECONDS, "icon.png"),
    "trayModel(no settings)": () => trayModel(tray(null)),
    "trayModel(settings)": () => trayModel(tray(settings)),
    liveConnectionText: () => liveConnectionText(liveConnection(status, { type: "open" }), NOW),
  };
  if (status.state.type === "paused") {
    const reason: PauseReason = status.state.reason;
    views.desktopPauseNote = () => desktopPauseNote(reason);
  }
  return views;
}

describe("each status through the status texts", () => {
  test.each(byKind(statuses, statusKind))("%s", (kind, list) =>
    reportFaults(list.flatMap(({ index, value }) => viewFaults(`statuses.json[${index}] ${kind}:`, statusViews(value, index)))),
  );
});

describe("each problem through the problem texts", () => {
  const problems = statuses.flatMap((status, index) => problemsOf(status).map((problem) => ({ problem, status, index })));
  test.each(byKind(problems, (p) => p.problem.type))("%s", (kind, list) =>
    reportFaults(
      list.flatMap(({ index: n, value: { problem, status, index } }) =>
        viewFaults(`statuses.json[${index}] problem ${kind}:`, {
          problemTitle: () => problemTitle(problem),
          "problemHint(no settings)": () => problemHint(problem, null),
          "problemHint(settings)": () => problemHint(problem, settingsFor(n), status.disk?.path),
        }),
      ),
    ),
  );
});
