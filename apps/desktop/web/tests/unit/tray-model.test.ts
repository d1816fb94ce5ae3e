import { describe, expect, it } from "vitest";
import type { PcSettings, RecorderStatus, Transfer, TransferState } from "@halvane/protocol";
import {
  arrivalRate,
  arrivalSample,
  cloudUpload,
  saveSpan,
  trayModel,
  type RecorderTray,
  type StorageBoxTray,
  type TrayInputs,
} from "@halvane/app/lib/tray";
import { PC_SETTINGS, STATUS } from "../support/scripted-client";
import { pcView } from "../support/pcs";

const settings = PC_SETTINGS as unknown as PcSettings;
const status = (state: unknown, extra: Partial<RecorderStatus> = {}) => ({ ...STATUS, state, ...extra }) as RecorderStatus;
const NOW = 1_700_000_000_000;
const inputs = (extra: Partial<TrayInputs>): TrayInputs => ({
  status: null,
  settings,
  defaultSaveSeconds: 30,
  unreviewed: 0,
  upload: null,
  pcs: [],
  now: NOW,
  ...extra,
});
const recorder = (extra: Partial<TrayInputs>) => trayModel(inputs(extra)) as RecorderTray;

const pc = pcView;
const box = pc("box", { name: "Attic", role: "storageBox", isThisPc: true, local: true, disk: { path: "/srv", free: 2_000_000_000_000, total: 4e12 } });
const transfer = (t: Pick<Transfer, "id" | "to" | "state"> & Partial<Transfer>): Transfer => ({
  clipId: `clip-${t.id}`,
  kind: "copy",
  from: { type: "device", deviceId: "desk" },
  bytes: 0,
  createdAt: 0,
  updatedAt: 0,
  ...t,
});
const running = (bytesDone: number): TransferState => ({ type: "running", progress: 0, bytesDone });
const arriving = (id: string, from: string, state: TransferState, updatedAt = 0): Transfer =>
  transfer({
    id,
    from: { type: "device", deviceId: from },
    to: { type: "device", deviceId: "box" },
    state,
    updatedAt,
    peer: { route: "relay", stage: { type: "receiving" } },
  });
const storage = (extra: Partial<TrayInputs>) => trayModel(inputs({ pcs: [box], status: status({ type: "storageBox", receiving: "open" }), ...extra })) as StorageBoxTray;

describe("tray model of a recording PC", () => {
  it("fills the buffer, then offers the save with its hotkey", () => {
    const filling = recorder({ status: status({ type: "buffering", sessionId: "s", game: null, window: 12_400_000 }) });
    expect(filling.header).toMatchObject({ title: "pc", screen: true, status: "Filling · 12 s", tone: "quiet" });
    expect(filling.save).toEqual({ label: "Save 30s", detail: "Alt F10", enabled: true });
    expect(filling.icon).toBe("buffering");
    const ready = recorder({ status: status({ type: "buffering", sessionId: "s", game: { name: "Dota 2" }, window: 40_000_000 }) });
    expect(ready.header).toMatchObject({ title: "Dota 2", game: { name: "Dota 2" }, status: "Buffer ready" });
    expect(ready.tooltip).toBe("Halvane · Dota 2 · buffer ready");
  });

  it.each([
    [30, "Save 30s"],
    [90, "Save 90s"],
    [120, "Save 2 min"],
    [60, "Save 1 min"],
  ])("names a %i s save %s", (seconds, label) => expect(`Save ${saveSpan(seconds)}`).toBe(label));

  it("records a session: the stop line is on and the icon turns", () => {
    const model = recorder({ status: status({ type: "recording", sessionId: "s", game: null, elapsed: 75_000_000 }) });
    expect(model.icon).toBe("recording");
    expect(model.header).toMatchObject({ status: "Recording · 1:15", tone: "recording" });
    expect(model.session).toMatchObject({ label: "Stop session", on: true, enabled: true });
    expect(model.pause).toMatchObject({ label: "Pause buffer", enabled: true, on: false });
  });

  it("offers to resume only a pause the user asked for", () => {
    const user = recorder({ status: status({ type: "paused", reason: { type: "user" } }) });
    expect(user.pause).toMatchObject({ label: "Resume buffer", on: true, enabled: true });
    expect(user.save.enabled).toBe(false);
    expect(user.icon).toBe("paused");
    const away = recorder({ status: status({ type: "paused", reason: { type: "away" } }) });
    expect(away.header.status).toBe("Desktop buffer paused");
    expect(away.pause).toMatchObject({ label: "Pause buffer", enabled: false });
  });

  it("waits for a status with every recorder line off but the Inbox", () => {
    const model = recorder({ unreviewed: 3 });
    expect(model.header).toMatchObject({ title: "Halvane", status: "Connecting to the recorder" });
    expect([model.save, model.bookmark, model.session, model.pause].map((l) => l.enabled)).toEqual([false, false, false, false]);
    expect(model.inbox).toEqual({ label: "Open Inbox", detail: "3 new", enabled: true });
    expect(model.sync).toBeNull();
  });

  it("shows a problem that blocks recording with its fix", () => {
    const model = recorder({ status: status({ type: "blocked", problem: { type: "captureLost", detail: "gone" } }) });
    expect(model.header).toMatchObject({ tone: "problem", status: "Can't record", fix: "Fix" });
    expect(model.icon).toBe("paused");
  });

  it("names a game that must restart by its name", () => {
    const model = recorder({ status: status({ type: "blocked", problem: { type: "gameRestartNeeded", game: { id: "cs2", name: "Counter-Strike 2" } } }) });
    expect(model.header).toMatchObject({ title: "Restart Counter-Strike 2", tone: "problem", problem: "Game events start after Counter-Strike 2 restarts" });
    expect(model.tooltip).not.toContain("[object Object]");
  });

  it("sums cloud uploads of clips and sessions", () => {
    const upload = cloudUpload(
      [
        transfer({ id: "a", to: { type: "cloud" }, state: running(40), bytes: 100 }),
        transfer({ id: "b", to: { type: "cloud" }, state: { type: "done" }, bytes: 100 }),
      ],
      {
        state: { type: "uploading" },
        queuedBytes: 30,
        bytesPerSecond: 0,
        capKbps: null,
        sessions: [{ sessionId: "s", live: true, segments: 4, uploadedSegments: 2, failedSegments: 0, bytes: 150, uploadedBytes: 120 }],
        clips: [],
      },
    );
    expect(upload).toEqual({ clips: 1, sessions: 1, progress: 0.64 });
    expect(recorder({ upload: upload! }).sync).toEqual({ label: "Syncing", detail: "1 session, 1 clip · 64%", enabled: true, progress: 0.64 });
    expect(cloudUpload([])).toBeNull();
  });
});

describe("tray model of a storage box", () => {
  it("names the box, its free space, folder and the other PCs", () => {
    const model = storage({
      pcs: [
        box,
        pc("desk", { name: "Desk", activity: { type: "recording", game: null, elapsed: 1, sessionId: null } }),
        pc("laptop", { name: "Laptop", presence: { type: "offline", lastSeen: NOW - 3 * 3_600_000 } }),
        pc("old", { name: "Old", presence: { type: "offline", lastSeen: null } }),
        pc("other-box", { role: "storageBox" }),
      ],
    });
    expect(model.header).toEqual({ label: "Storage box · Attic", detail: "2 TB free", enabled: false });
    expect(model.tooltip).toBe("Halvane · Storage box · Attic");
    expect(model.pcs.map((p) => [p.label, p.detail])).toEqual([
      ["Desk", "Recording"],
      ["Laptop", "Seen 3 h ago"],
      ["Old", "Offline"],
    ]);
    expect(model.receiving).toEqual({ label: "Nothing arriving", detail: null, enabled: false });
    expect(model.pause).toEqual({ label: "Pause receiving", detail: null, enabled: true });
    expect(model.folder).toEqual({ label: "Open folder", detail: "/data/library", enabled: true });
  });

  it.each<[string, Transfer[], "open" | "paused", number | null, string, string | null]>([
    ["one PC sending", [arriving("a", "desk", running(1))], "open", 25_000_000, "Receiving from Desk", "25 MB/s"],
    ["an unknown sender", [arriving("a", "gone", running(0))], "open", null, "Receiving from another PC", null],
    ["two PCs", [arriving("a", "desk", running(0)), arriving("b", "laptop", running(0))], "open", 0, "Receiving from 2 PCs", null],
    ["queued clips", [arriving("a", "desk", { type: "queued" }), arriving("b", "desk", { type: "queued" })], "open", null, "Waiting to receive", "2 clips"],
    ["paused with a clip waiting", [arriving("a", "desk", { type: "queued" })], "paused", null, "Receiving paused", "1 waiting"],
  ])("with %s reads %s", (_, transfers, receiving, rate, label, detail) => {
    const model = storage({ transfers, arrivalRate: rate, status: status({ type: "storageBox", receiving }), pcs: [box, pc("desk", { name: "Desk" })] });
    expect(model.receiving).toEqual({ label, detail, enabled: false });
  });

  it("turns the pause line and icon while receiving is paused", () => {
    const model = storage({ status: status({ type: "storageBox", receiving: "paused" }) });
    expect(model.pause.label).toBe("Resume receiving");
    expect(model.icon).toBe("paused");
  });

  it("measures the arrival rate between samples of the same transfers only", () => {
    const first = arrivalSample([arriving("a", "desk", running(10_000_000), 1_000)], "box");
    const later = arrivalSample([arriving("a", "desk", running(60_000_000), 3_000)], "box");
    expect(arrivalRate(first, later, null)).toBe(25_000_000);
    expect(arrivalRate(later, later, 7)).toBe(7);
    const another = arrivalSample([arriving("b", "desk", running(70_000_000), 4_000)], "box");
    expect(arrivalRate(later, another, 7)).toBeNull();
    expect(arrivalSample([arriving("a", "desk", { type: "queued" })], "box")).toBeNull();
  });
});
