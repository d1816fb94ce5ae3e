import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_REQUEST_TIMEOUT_MS, OvistError, type Clip } from "@halvane/protocol";
import { webHost } from "@halvane/app/host/host";
import { AppStore } from "@halvane/app/state/store";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { MAX_PAGES } from "@halvane/app/lib/paging";
import { originLabel } from "@halvane/app/lib/clips";
import { S, STATUS, ScriptedClient, clip, libraryClient, session } from "../support/scripted-client";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function loadedStore(client: ScriptedClient) {
  const store = new AppStore({ client, preferences: memoryPreferenceStorage(), host: webHost, random: () => 0.5 });
  store.start();
  client.setConnection({ type: "open" });
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

const refused = (message: string) => new OvistError(message, { type: "api", code: "conflict" });
const titles = (store: AppStore) => store.getState().toasts.map((t) => [t.title, t.detail].filter(Boolean).join(" | "));

describe("toasts", () => {
  it("four in a row leave the last three; an action toast stays 10 s", async () => {
    const store = await loadedStore(libraryClient());
    for (const title of ["a", "b", "c"]) store.toast({ title });
    store.toast({ title: "d", action: { label: "Undo", run: () => {} } });
    expect(titles(store)).toEqual(["b", "c", "d"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(titles(store)).toEqual(["d"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(titles(store)).toEqual([]);
  });
});

describe("loading", () => {
  it("follows session pages until the cursor is none or empty", async () => {
    const pages: Record<string, unknown> = {
      start: { type: "sessions", sessions: [session("s1")], nextCursor: "p2" },
      p2: { type: "sessions", sessions: [session("s2")], nextCursor: "" },
    };
    const client = libraryClient().on("listSessions", (c) => pages[(c.cursor as string | null) ?? "start"] as never);
    const store = await loadedStore(client);
    expect(Object.keys(store.getState().sessions)).toEqual(["s1", "s2"]);
    expect(store.getState().loaded).toBe(true);
  });

  it("a listing whose every page names a next one stops at the cap with the failure, not for ever", async () => {
    const client = libraryClient().on("listClips", (c) => ({ type: "clips", clips: [clip(`c-${String(c.filter && (c.filter as { cursor: unknown }).cursor)}`)], nextCursor: "again" }));
    const store = await loadedStore(client);
    expect(client.sentTypes().filter((t) => t === "listClips")).toHaveLength(MAX_PAGES);
    expect(titles(store)).toEqual([`Couldn't load your library | the list of clips went on past ${MAX_PAGES} pages`]);
    expect(store.getState().loaded).toBe(false);
  });

  it("tries a failed load again on the back-off with one toast per run of failures", async () => {
    let failures = 3;
    const client = libraryClient().on("listJobs", () => (failures-- > 0 ? refused("database busy") : { type: "jobs", jobs: [] }));
    const store = await loadedStore(client);
    expect(titles(store)).toEqual(["Couldn't load your library | database busy"]);
    expect(store.getState().loaded).toBe(false);
    await vi.advanceTimersByTimeAsync(250 + 500 + 1000);
    expect(store.getState().loaded).toBe(true);
    expect(client.sentTypes().filter((t) => t === "listJobs")).toHaveLength(4);
    expect(titles(store)).toEqual(["Couldn't load your library | database busy"]);
  });
});

describe("recorder events", () => {
  const live = session("live", { state: { type: "live", liveEdge: 20 * S, sealedUntil: 18 * S } });

  it("inserts game events in time order only once loaded", async () => {
    const client = libraryClient([live]).on("listEvents", { type: "events", events: [{ sessionId: "live", at: 5, kind: { type: "kill" } }] });
    const store = await loadedStore(client);
    client.emit({ type: "gameEvent", event: { sessionId: "live", at: 1, kind: { type: "death" } } });
    expect(store.getState().events.live).toBeUndefined();
    store.ensureEvents("live");
    await vi.advanceTimersByTimeAsync(0);
    client.emit({ type: "gameEvent", event: { sessionId: "live", at: 5, kind: { type: "bookmark" } } });
    client.emit({ type: "gameEvent", event: { sessionId: "live", at: 2, kind: { type: "assist" } } });
    expect(store.getState().events.live!.map((e) => e.kind.type)).toEqual(["assist", "kill", "bookmark"]);
  });

  it("never moves a live edge back, and leaves ended sessions alone", async () => {
    const ended = session("old");
    const client = libraryClient([live, ended]);
    const store = await loadedStore(client);
    const before = store.getState().sessions;
    client.emit({ type: "status", status: { ...store.getState().status, state: { type: "recording", sessionId: "live", game: null, elapsed: 10 * S } } });
    client.emit({ type: "segmentSealed", segment: { sessionId: "old", seq: 1, start: 0, duration: 2 * S, size: 1 } });
    expect(store.getState().sessions).toBe(before);
    client.emit({ type: "segmentSealed", segment: { sessionId: "live", seq: 10, start: 20 * S, duration: 2 * S, size: 1 } });
    expect(store.getState().sessions.live!.state).toEqual({ type: "live", liveEdge: 22 * S, sealedUntil: 22 * S });
  });
});

describe("clip and session actions", () => {
  it("deletes three clips with Undo, and Ctrl+Z restores them after the toast is gone", async () => {
    const clips = [clip("a"), clip("b"), clip("c")];
    const client = libraryClient([], clips).on("deleteClips", { type: "empty" }).on("restoreClips", { type: "clips", clips, nextCursor: null });
    const store = await loadedStore(client);
    await store.deleteClips(["a", "b", "c"]);
    expect(store.getState().clips).toEqual({});
    const toast = store.getState().toasts[0]!;
    expect([toast.title, toast.action?.label, toast.action?.hint]).toEqual(["3 clips deleted", "Undo", "Ctrl Z"]);
    await vi.advanceTimersByTimeAsync(10_000);
    store.undoLastDelete();
    await vi.advanceTimersByTimeAsync(0);
    expect(client.sent.at(-1)).toEqual({ type: "restoreClips", clipIds: ["a", "b", "c"] });
    expect(Object.keys(store.getState().clips)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["one session with two clips and a cloud copy", ["s1"], [clip("a"), clip("b")], ["s1"], "Recording deleted | Its 2 clips stay · The cloud copy stays"],
    ["two sessions with one clip between them", ["s1", "s2"], [clip("a")], [], "2 recordings deleted | Their 1 clip stays"],
    ["one session with one clip", ["s1"], [clip("a")], [], "Recording deleted | Its clip stays"],
    ["one session without clips", ["s1"], [], [], "Recording deleted"],
  ])("deleting %s", async (_name, ids, clips, withCloud, text) => {
    const client = libraryClient([session("s1"), session("s2")], clips).on("deleteSessions", { type: "empty" });
    const store = await loadedStore(client);
    store.change(() => ({ expiries: Object.fromEntries(withCloud.map((id) => [id, { sessionId: id, expiresAt: 0, noticeFrom: 0, onlyInCloud: false, kept: false, bytes: 0 }])) }));
    await store.deleteSessions(ids);
    expect(titles(store)).toEqual([text]);
  });

  it("a failed updateClip puts back the clip as it was before the edit", async () => {
    const client = libraryClient([], [clip("a")]).on("updateClip", refused("no"));
    const store = await loadedStore(client);
    client.emit({ type: "clipUpdated", clip: clip("a", { title: "pushed" }) });
    const before = store.getState().clips.a;
    await store.patchClip("a", { title: "renamed" });
    expect(store.getState().clips.a).toEqual(before);
    expect(titles(store)).toEqual(["Couldn't update the clip | no"]);
  });

  it("a refused trim puts back only the range: a star answered meanwhile stays", async () => {
    let refuse!: (e: Error) => void;
    const client = libraryClient([], [clip("a")]).on("updateClip", (c) => {
      const patch = c.patch as { range: unknown; starred: boolean | null };
      if (patch.range) return new Promise((_, reject) => (refuse = reject)) as never;
      return { type: "clip", clip: clip("a", { starred: patch.starred }) };
    });
    const store = await loadedStore(client);
    const trimming = store.patchClip("a", { range: { start: 5 * S, end: 10 * S } });
    await store.toggleStar("a");
    refuse(refused("the footage is gone"));
    await trimming;
    expect(store.getState().clips.a).toMatchObject({ starred: true, range: { start: 0, end: 30 * S } });
  });

  it("an edit whose answer the connection lost is left to the reload, without a failure", async () => {
    const client = libraryClient([], [clip("a")]).on("updateClip", new OvistError("connection lost before updateClip was answered", { type: "disconnected" }));
    const store = await loadedStore(client);
    await store.patchClip("a", { title: "renamed" });
    expect(titles(store)).toEqual([]);
    client.on("listClips", { type: "clips", clips: [clip("a", { title: "renamed" })], nextCursor: null });
    client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
    client.setConnection({ type: "open" });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().clips.a?.title).toBe("renamed");
  });

  it("addMute after an early muteRangesChanged keeps one entry", async () => {
    const mute = { id: "m1", trackId: "mic", range: { start: 0, end: 1 }, source: "user" };
    const client = libraryClient([session("s1")]);
    client.on("addMuteRange", () => {
      client.emit({ type: "muteRangesChanged", target: { type: "session", sessionId: "s1" }, ranges: [mute] });
      return { type: "muteRange", mute };
    });
    const store = await loadedStore(client);
    await store.addMute("s1", "mic", { start: 0, end: 1 });
    expect(store.getState().mutes.s1).toEqual([mute]);
  });

  it("a refused mute edit puts back a list that could not be read as unread, not as an empty one", async () => {
    const client = libraryClient([session("s1")]).on("listMuteRanges", refused("database busy")).on("addMuteRange", refused("no"));
    const store = await loadedStore(client);
    store.loadMutes({ type: "session", sessionId: "s1" });
    await vi.waitFor(() => expect(store.getState().mutes.s1).toBeNull());
    expect(await store.addMute("s1", "mic", { start: 0, end: 1 })).toBeNull();
    expect(store.getState().mutes.s1).toBeNull();
  });

  it("a clip's mutes load by the clip, and the recorder's changes to them reach the store, apart from its session's", async () => {
    const own = { id: "m1", trackId: "mic", range: { start: 2 * S, end: 3 * S }, source: "pushToTalk" };
    const moved = { ...own, range: { start: 2 * S, end: 4 * S } };
    const ofSession = { id: "m2", trackId: "mic", range: { start: 0, end: S }, source: "user" };
    // The clip's session is gone from the library: only the clip is listed.
    const client = libraryClient([], [clip("c1", { sessionId: "s1" })]).on("listMuteRanges", (c) => ({ type: "muteRanges", ranges: JSON.stringify(c.target).includes('"clip"') ? [own] : [ofSession] }));
    const store = await loadedStore(client);
    store.loadMutes({ type: "session", sessionId: "s1" });
    store.loadMutes({ type: "clip", clipId: "c1" });
    await vi.waitFor(() => expect(store.getState().mutes.c1).toEqual([own]));
    expect(client.sent.filter((c) => c.type === "listMuteRanges").map((c) => c.target)).toEqual([{ type: "clip", clipId: "c1" }]);
    client.emit({ type: "muteRangesChanged", target: { type: "clip", clipId: "c1" }, ranges: [moved] });
    expect(store.getState().mutes.c1).toEqual([moved]);
    expect(store.getState().mutes.s1).toBeUndefined();
  });
});

describe("recording actions", () => {
  // The length told is the ready clip's, what was really cut: a buffer that held less than was
  // asked, or a cut that began at an earlier keyframe.
  it.each([
    [15, 15, "0:15"],
    [30, 21, "0:21"],
    [30, 30, "0:30"],
    [90, 91.6, "1:31"],
    [120, 120, "2:00"],
  ])("saveReplay(%s) of a clip ready with %s s toasts Clip saved · %s", async (seconds, cut, length) => {
    const asked = { start: 200 * S - seconds * S, end: 200 * S };
    const client = libraryClient().on("saveReplay", { type: "clip", clip: clip("new", { state: { type: "pending" }, range: asked }) });
    const store = await loadedStore(client);
    await store.saveReplay(seconds);
    expect(titles(store)).toEqual([]);
    client.emit({ type: "clipUpdated", clip: clip("new", { range: { start: 200 * S - cut * S, end: 200 * S } }) });
    expect(titles(store)).toEqual([`Clip saved · ${length} | In your Inbox`]);
  });

  it("remembers the clips it saved itself, which the recorder lists as hotkey saves", async () => {
    const client = libraryClient().on("saveReplay", { type: "clip", clip: clip("mine", { state: { type: "pending" } }) });
    const store = await loadedStore(client);
    await store.saveReplay(30);
    client.emit({ type: "clipCreated", clip: clip("theirs") });
    expect(store.getState().savedHere).toEqual({ mine: true });
    const label = (id: string) => originLabel(store.getState().clips[id]!.origin, null, store.getState().savedHere[id] === true);
    expect([label("mine"), label("theirs")]).toEqual(["Saved from Halvane", "Saved with Alt F10"]);
  });

  // A save is told saved when the recorder lists its clip ready, its file and record on disk,
  // whichever way that news comes and whether it comes before or after the save's answer.
  const pendingNew = clip("new", { state: { type: "pending" } });
  it.each<[string, (c: ScriptedClient) => Promise<void>, (c: ScriptedClient) => Promise<void>, string[]]>([
    ["ready after the answer", async () => {}, async (c) => c.emit({ type: "clipUpdated", clip: clip("new") }), ["Clip saved · 0:30 | In your Inbox"]],
    ["ready before the answer", async (c) => c.emit({ type: "clipUpdated", clip: clip("new") }), async () => {}, ["Clip saved · 0:30 | In your Inbox"]],
    ["its cut failed", async () => {}, async (c) => c.emit({ type: "clipUpdated", clip: clip("new", { state: { type: "failed", reason: "the disk is full" } }) }),
      ["Couldn't save the replay | the disk is full"]],
    ["deleted while it was cut", async () => {}, async (c) => c.emit({ type: "clipsDeleted", clipIds: ["new"] }), []],
    ["ready as a reconnect's full load lists it", async () => {}, async (c) => {
      c.on("listClips", { type: "clips", clips: [clip("new")], nextCursor: null });
      c.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
      c.setConnection({ type: "open" });
      await vi.advanceTimersByTimeAsync(0);
    }, ["Clip saved · 0:30 | In your Inbox"]],
    ["ready while a reconnect's slow full load still lists it pending", async () => {}, async (c) => {
      let settle!: (value: unknown) => void;
      const page = new Promise((resolve) => (settle = resolve));
      c.on("listClips", () => page as never);
      c.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
      c.setConnection({ type: "open" });
      await vi.advanceTimersByTimeAsync(0);
      c.emit({ type: "clipUpdated", clip: clip("new") });
      settle({ type: "clips", clips: [pendingNew], nextCursor: null });
      await vi.advanceTimersByTimeAsync(0);
    }, ["Clip saved · 0:30 | In your Inbox"]],
  ])("a save whose clip is %s", async (_name, before, after, expected) => {
    vi.useFakeTimers();
    try {
      let answer!: () => void;
      const answered = new Promise<void>((resolve) => (answer = resolve));
      const client = libraryClient().on("saveReplay", async () => {
        await answered;
        return { type: "clip", clip: pendingNew };
      });
      const store = await loadedStore(client);
      const saving = store.saveReplay(30);
      await before(client);
      answer();
      await saving;
      await after(client);
      expect(titles(store)).toEqual(expected);
      client.emit({ type: "clipUpdated", clip: clip("new", { title: "Renamed" }) });
      expect(titles(store)).toEqual(expected);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a save after the capture was lost says it kept what was recorded until then", async () => {
    const client = libraryClient().on("saveReplay", { type: "clip", clip: clip("new", { state: { type: "pending" } }) });
    const store = await loadedStore(client);
    const detail = "the screen cast stopped: no picture came from the desktop for 4s";
    client.emit({ type: "status", status: { ...STATUS, state: { type: "blocked", problem: { type: "captureLost", detail } } } });
    await store.saveReplay(30);
    client.emit({ type: "clipUpdated", clip: clip("new") });
    expect(titles(store)).toEqual(["Clip saved · 0:30 | Recording had stopped: saved up to where it stopped · In your Inbox"]);
  });

  // The recorder answers a start once its capture runs, which may wait on the screen cast
  // portal's dialog far longer than the client's usual 10 s.
  it.each([
    ["startSession", () => (s: AppStore) => s.startSession(), "Couldn't start recording"],
    ["resumeBuffer", () => (s: AppStore) => s.resumeBuffer(), "Couldn't resume the buffer"],
  ] as const)("%s waits for the start through a long screen cast dialog", async (type, action, failure) => {
    const client = libraryClient().on(type, () => new Promise((resolve) => setTimeout(() => resolve({ type: "empty" }), 90_000)));
    client.requestTimeoutMs = DEFAULT_REQUEST_TIMEOUT_MS;
    const store = await loadedStore(client);
    const started = action()(store);
    for (const step of [11_000, 30_000, 49_000]) {
      await vi.advanceTimersByTimeAsync(step);
      expect(titles(store).filter((t) => t.startsWith(failure))).toEqual([]);
    }
    await started;

    // A start that never ends is given up on in the end, with the failure shown.
    client.on(type, () => new Promise(() => {}));
    const hung = action()(store);
    await vi.advanceTimersByTimeAsync(150_000);
    expect(titles(store).filter((t) => t.startsWith(failure))).toEqual([]);
    await vi.advanceTimersByTimeAsync(11_000);
    await hung;
    expect(titles(store).filter((t) => t.startsWith(failure))).toHaveLength(1);
  });

  it("keeps the reply's clip until its late clipCreated, so whenReady does not give up", async () => {
    const client = libraryClient().on("saveReplay", { type: "clip", clip: clip("new", { state: { type: "pending" } }) });
    const store = await loadedStore(client);
    const saved = await store.saveReplay(30);
    const ready = store.whenReady(saved!.id);
    client.emit({ type: "clipCreated", clip: clip("new", { state: { type: "pending" } }) });
    client.emit({ type: "clipUpdated", clip: clip("new", { state: { type: "ready" } }) });
    await expect(ready).resolves.toMatchObject({ id: "new", state: { type: "ready" } });
  });

  it("does not overwrite a clip an event already brought", async () => {
    const client = libraryClient();
    client.on("cutRange", () => {
      client.emit({ type: "clipUpdated", clip: clip("cut", { state: { type: "ready" } }) });
      return { type: "clip", clip: clip("cut", { state: { type: "pending" } }) };
    });
    const store = await loadedStore(client);
    await store.cutRange("s1", { start: 0, end: S });
    expect(store.getState().clips.cut!.state).toEqual({ type: "ready" });
  });

  it("a failed linkCorvane puts back the link it had before", async () => {
    const client = libraryClient().on("getCorvaneLink", { type: "corvaneLink", link: { type: "unlinked" } }).on("linkCorvane", refused("steam is not running"));
    const store = await loadedStore(client);
    await vi.advanceTimersByTimeAsync(0);
    await store.linkCorvane();
    expect(store.getState().corvaneLink).toEqual({ type: "unlinked" });
    expect(titles(store)).toEqual(["Couldn't connect your Corvane account | steam is not running"]);
  });

  it("whenReady gives none at once for a clip deleted while pending", async () => {
    const client = libraryClient([], [clip("p", { state: { type: "pending" } })]);
    const store = await loadedStore(client);
    const ready = store.whenReady("p");
    client.emit({ type: "clipsDeleted", clipIds: ["p"] });
    await expect(ready).resolves.toBeNull();
  });
});

describe("exports", () => {
  it("sends an empty range list for the whole clip and delivers a done job at once", async () => {
    const whole = clip("a") as unknown as Clip;
    const client = libraryClient([], [whole]).on("createJob", (c) => ({
      type: "job",
      job: { id: "j1", spec: c.spec, placement: { type: "local" }, state: { type: "done", output: null }, createdAt: 0, updatedAt: 0 },
    }));
    const store = await loadedStore(client);
    await store.shareClip(whole, { type: "discord", maxMegabytes: 10 }, [whole.range], "clipboard", "for Discord");
    await vi.advanceTimersByTimeAsync(0);
    expect((client.sent.find((c) => c.type === "createJob")!.spec as { ranges: unknown[] }).ranges).toEqual([]);
    expect(titles(store)).toContain("Copied for Discord");
  });

  it("says there is no clip to copy when every clip is deleted", async () => {
    const store = await loadedStore(libraryClient([], [clip("gone", { deletedAt: 5 })]));
    await store.copyLatestForDiscord();
    expect(titles(store)).toEqual(["No clip to copy yet | Save a replay first"]);
  });
});
