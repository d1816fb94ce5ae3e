import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppState } from "@halvane/app/state/state";
import type { AppStore } from "@halvane/app/state/store";
import { FakeCloud, type fakeEvents } from "../support/fake-cloud";
import { startedWithCloud } from "../support/cloud-store";
import { PC_SETTINGS, STATUS, clip, libraryClient, session, type Scripted, type ScriptedClient } from "../support/scripted-client";

// A full load, of the recorder after a reconnect or of the account library read again, asks for
// its lists at its start and stores them at its end: whatever arrived in between, an event of any
// kind or an action's answer, is still so afterwards, and the lists screens had are asked again.

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** An answer the test hands over when it likes. */
function later<T>() {
  let settle!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (settle = resolve));
  return { promise, settle };
}

const job = (state: Record<string, unknown>) => ({
  id: "j1",
  spec: { type: "export", clipId: "a", preset: "original", ranges: [], audio: [] },
  placement: { type: "local" },
  state,
  createdAt: 1,
  updatedAt: 2,
});
const mute = { id: "m1", trackId: "mic", range: { start: 0, end: 1 }, source: "user" };
const running = job({ type: "running", progress: 0.5 });

interface World {
  store: AppStore;
  client: ScriptedClient;
  cloud: FakeCloud;
  events: ReturnType<typeof fakeEvents>;
}

/** Signed in, the recorder's library loaded; the recorder's clips page in slowly from here on. */
async function world(): Promise<World & { reconnect: () => Promise<(...answers: unknown[]) => Promise<void>> }> {
  const listed = { sessions: [session("s1"), session("s2")], clips: [clip("a"), clip("b")] };
  const client = libraryClient(listed.sessions, listed.clips).on("listJobs", { type: "jobs", jobs: [running] });
  const cloud = new FakeCloud()
    .on("listClips", { clips: [clip("away", { recordedOn: "laptop" })], nextCursor: null })
    .on("listSessions", { sessions: [session("far", { deviceId: "laptop" })], nextCursor: null });
  const w = await startedWithCloud({ cloud, client });
  /** A reconnect whose load waits for its clips; answers what hands them over. */
  const reconnect = async () => {
    const page = later<unknown>();
    client.on("listClips", () => page.promise as never);
    client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
    client.setConnection({ type: "open" });
    await vi.advanceTimersByTimeAsync(0);
    return async () => {
      page.settle({ type: "clips", clips: listed.clips, nextCursor: null });
      await vi.advanceTimersByTimeAsync(0);
    };
  };
  return { ...w, reconnect };
}

const overlayOff = { ...PC_SETTINGS, overlay: { enabled: false, corner: "topRight" } };

const recorderEvents: [string, Scripted, (s: AppState) => unknown, unknown][] = [
  ["this PC's settings", { type: "pcSettingsChanged", settings: overlayOff }, (s) => s.pcSettings?.overlay.enabled, false],
  ["the account's settings", { type: "accountSettingsChanged", settings: { games: [{ id: "cs2" }] } }, (s) => s.accountSettings?.games.length, 1],
  ["a job that finished", { type: "jobUpdated", job: job({ type: "done", output: "/v/a.mp4" }) }, (s) => s.jobs.j1?.state.type, "done"],
  ["the status", { type: "status", status: { ...STATUS, computerName: "renamed" } }, (s) => s.status?.computerName, "renamed"],
  ["a clip saved", { type: "clipCreated", clip: clip("fresh") }, (s) => Boolean(s.clips.fresh), true],
  ["a clip renamed", { type: "clipUpdated", clip: clip("a", { title: "Renamed" }) }, (s) => s.clips.a?.title, "Renamed"],
  ["clips deleted", { type: "clipsDeleted", clipIds: ["b"] }, (s) => Object.keys(s.clips), ["a"]],
  ["a session that began", { type: "sessionUpdated", session: session("s3") }, (s) => Object.keys(s.sessions).sort(), ["s1", "s2", "s3"]],
  ["sessions deleted", { type: "sessionsDeleted", sessionIds: ["s2"] }, (s) => Object.keys(s.sessions), ["s1"]],
  ["a session's mutes", { type: "muteRangesChanged", target: { type: "session", sessionId: "s1" }, ranges: [mute] }, (s) => s.mutes.s1, [mute]],
  ["a clip's own mutes", { type: "muteRangesChanged", target: { type: "clip", clipId: "a" }, ranges: [mute] }, (s) => s.mutes.a, [mute]],
];

describe("an event that arrives while the recorder's full load runs", () => {
  it.each(recorderEvents)("%s stays applied on top of the load's answers", async (_name, event, read, expected) => {
    const w = await world();
    const finish = await w.reconnect();
    w.client.emit(event);
    await finish();
    expect(read(w.store.getState())).toEqual(expected);
    expect(w.store.getState().loaded).toBe(true);
  });
});

const cloudEvents: [string, Record<string, unknown>, (s: AppState) => unknown, unknown][] = [
  ["an account clip renamed", { type: "clipUpdated", clip: clip("away", { recordedOn: "laptop", title: "Renamed" }) }, (s) => s.account?.clips.map((c) => c.title), ["Renamed"]],
  ["an account clip purged", { type: "clipPurged", clipId: "away" }, (s) => s.account?.clips, []],
  ["an account session purged", { type: "sessionPurged", sessionId: "far" }, (s) => s.account?.sessions, []],
  [
    "a session's expiry",
    { type: "sessionExpiryChanged", expiry: { sessionId: "far", expiresAt: 9, noticeFrom: 1, onlyInCloud: true, kept: true, bytes: 1 } },
    (s) => s.expiries.far?.kept,
    true,
  ],
];

describe("an event that arrives while the account library is read again", () => {
  it.each(cloudEvents)("%s stays applied on top of its lists", async (_name, event, read, expected) => {
    const w = await world();
    const clips = later<unknown>();
    w.cloud.on("listClips", () => clips.promise);
    const loading = w.store.cloud.loadAccount();
    await vi.advanceTimersByTimeAsync(0);
    w.events.emit(event as never);
    clips.settle({ clips: [clip("away", { recordedOn: "laptop" })], nextCursor: null });
    await loading;
    expect(read(w.store.getState())).toEqual(expected);
  });

  it("a clip the recorder deleted while it ran stays out, and what its lists brought is in", async () => {
    const w = await world();
    const clips = later<unknown>();
    w.cloud.on("listClips", () => clips.promise);
    const loading = w.store.cloud.loadAccount();
    await vi.advanceTimersByTimeAsync(0);
    w.client.emit({ type: "clipsDeleted", clipIds: ["a"] });
    clips.settle({ clips: [clip("a"), clip("new", { recordedOn: "laptop" }), clip("away", { recordedOn: "laptop" })], nextCursor: null });
    await loading;
    expect(w.store.getState().account?.clips.map((c) => c.id)).toEqual(["new", "away"]);
  });

  it("a rename the cloud answered while it ran is kept", async () => {
    const w = await world();
    w.cloud.on("patchClip", (_id: unknown, patch: { title: string }) => clip("away", { recordedOn: "laptop", title: patch.title }));
    const clips = later<unknown>();
    w.cloud.on("listClips", () => clips.promise);
    const loading = w.store.cloud.loadAccount();
    await vi.advanceTimersByTimeAsync(0);
    await w.store.patchClip("away", { title: "Ace" });
    clips.settle({ clips: [clip("away", { recordedOn: "laptop" })], nextCursor: null });
    await loading;
    expect(w.store.getState().account?.clips.map((c) => c.title)).toEqual(["Ace"]);
  });
});

describe("a setting saved while the recorder's full load runs", () => {
  it("stays as the user set it, and the next change sends the user's record", async () => {
    const w = await world();
    const saved: unknown[] = [];
    w.client.on("updatePcSettings", (c) => {
      saved.push(c.settings);
      return { type: "pcSettings", settings: c.settings };
    });
    const finish = await w.reconnect();
    await w.store.updatePcSettings((s) => ({ ...s, overlay: { ...s.overlay, enabled: false } }));
    await finish();
    expect(w.store.getState().pcSettings?.overlay.enabled).toBe(false);
    await w.store.updatePcSettings((s) => ({ ...s, capture: { ...s.capture, fps: 30 } }));
    expect(saved.at(-1)).toMatchObject({ overlay: { enabled: false }, capture: { fps: 30 } });
  });
});

describe("a list still on its way when a full load settles", () => {
  const kill = { sessionId: "s1", at: 5, game: "cs2", kind: { type: "kill" }, source: "officialApi", confidence: 1 };
  const death = { ...kill, at: 9, kind: { type: "death" } };

  it("is asked again, and its older answer is dropped", async () => {
    const w = await world();
    const first = later<unknown>();
    let asked = 0;
    w.client.on("listEvents", () => (++asked === 1 ? (first.promise as never) : { type: "events", events: [kill, death] }));
    w.store.ensureEvents("s1");
    const finish = await w.reconnect();
    await finish();
    first.settle({ type: "events", events: [kill] });
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(2);
    expect(w.store.getState().events.s1).toEqual([kill, death]);
  });
});
