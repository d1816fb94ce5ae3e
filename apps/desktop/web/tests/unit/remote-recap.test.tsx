import { act, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError, type Clip, type Session } from "@halvane/protocol";
import { AppProvider } from "@halvane/app/page/context";
import { clipFacts, matchAt, remoteClipCounts, remoteSummary } from "@halvane/app/lib/clips";
import { useRemoteSessionPieces, type HeldClip } from "@halvane/app/player/pieces";
import { useClipTrim, type ClipTrim } from "@halvane/app/player/trim";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { appViews, button, click, desktop, flush, settle, text } from "../support/app-views";
import { FakeCloud, fakeEvents } from "../support/fake-cloud";
import { reactRoot } from "../support/react-root";
import { S, STATUS, clip as rawClip, libraryClient, session as rawSession } from "../support/scripted-client";

// Another PC's sessions and clips from here: the recap notes, what of such a session plays here,
// its Recap's notice, clips and downloads, the live view's connection line, and a trim of a clip
// only the account library holds.

const clip = (id: string, extra: Record<string, unknown> = {}) => rawClip(id, extra) as unknown as Clip;
const session = (id: string, extra: Record<string, unknown> = {}) => rawSession(id, extra) as unknown as Session;
const match = (extra: Record<string, unknown>) => ({ range: { start: 0, end: 600 * S }, map: null, mode: null, result: null, kills: 0, deaths: 0, assists: 0, server: null, ...extra });
const inCloud = { location: { type: "cloud" }, state: "present", bytes: 1, updatedAt: 0 };
const onPc = (deviceId: string) => ({ location: { type: "device", deviceId }, state: "present", bytes: 1, updatedAt: 0 });

describe("the recap notes of another PC's session", () => {
  it.each([
    ["a recording without matches: its length and the PC", session("s", { state: { type: "ended", endedAt: 1, duration: 150 * 60 * S } }), 1, "Laptop", { saved: "1 clip saved", facts: "2h 30m · on Laptop" }],
    ["an unknown PC is left out", session("s"), 0, null, { saved: "0 clips saved", facts: "1 min" }],
    [
      "matches with kills: the count, the wins and the kills",
      session("s", { matches: [match({ result: { type: "won" }, kills: 9 }), match({ result: { type: "lost" }, kills: 5 })] }),
      3,
      "Laptop",
      { saved: "3 clips saved", facts: "2 matches · 1 win · 14 kills · on Laptop" },
    ],
    ["matches without kill data leave the kills out", session("s", { matches: [match({ result: { type: "placed", place: 1, of: 60 } })] }), 2, "Laptop", { saved: "2 clips saved", facts: "1 match · 1 win · on Laptop" }],
  ])("%s", (_, s, clips, pc, want) => {
    expect(remoteSummary(s, Array.from({ length: clips }, (_, i) => clip(`c${i}`)), pc)).toEqual(want);
  });
});

describe("what of another PC's session plays from here", () => {
  const elsewhere = { type: "elsewhere" };
  it.each([
    ["two cloud copies", [{ availability: { type: "cloudOnly" }, plays: true, own: false }, { availability: elsewhere, plays: true, own: false }], true, { here: 2, fromCloud: true, downloadable: 1 }],
    ["one of the recorder's own files among them", [{ availability: { type: "here" }, plays: true, own: true }, { availability: { type: "cloudOnly" }, plays: true, own: false }], true, { here: 2, fromCloud: false, downloadable: 0 }],
    ["nothing plays; one on an online PC", [{ availability: elsewhere, plays: false, own: false }, { availability: { type: "sourceOffline" }, plays: false, own: false }], true, { here: 0, fromCloud: true, downloadable: 1 }],
    ["a browser or a PC driven through the cloud downloads nothing", [{ availability: elsewhere, plays: false, own: false }], false, { here: 0, fromCloud: true, downloadable: 0 }],
  ])("%s", (_, clips, own, want) => {
    expect(remoteClipCounts(clips, own)).toEqual(want);
  });
});

describe("the clip view's facts line", () => {
  const round = { round: 4, map: "Monaco", mode: "Ranked", won: true, kills: 3, deaths: 1, damage: 3412, range: { start: 100 * S, end: 160 * S } };
  const game = { id: "g", name: "Valorant" };
  it.each([
    ["a server round's facts", clip("a", { range: { start: 110 * S, end: 130 * S }, tags: ["3 kills"] }), session("s", { game, matches: [match({ map: "Monaco", server: { rounds: [round] } })] }), "Ranked · Won · 3 kills · 1 death · 3,412 damage"],
    ["the game, the map, the time and the kills tag", clip("a", { range: { start: 110 * S, end: 130 * S }, tags: ["2 kills"], createdAt: new Date(2024, 0, 1, 20, 5).getTime() }), session("s", { game, matches: [match({ map: "Bind" })] }), "Valorant · Bind · 20:05 · 2 kills"],
    ["a match without a map adds its label", clip("a", { range: { start: 110 * S, end: 130 * S }, createdAt: new Date(2024, 0, 1, 20, 5).getTime() }), session("s", { game, matches: [match({ result: { type: "won", score: "13–7" } })] }), "Valorant · 20:05 · Match 1 · Won 13–7"],
    ["a clip whose session has gone: its own game, the time and the kills tag", clip("a", { game, tags: ["2 kills"], createdAt: new Date(2024, 0, 1, 20, 5).getTime() }), null, "Valorant · 20:05 · 2 kills"],
  ])("%s", (_, c, s: Session | null, want) => {
    expect(clipFacts(c, s, matchAt(s, c.range))).toBe(want);
  });
});

describe("another PC's session as it plays from here", () => {
  const dom = reactRoot();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] }));
  afterEach(() => vi.useRealTimers());

  async function pieces(s: Session, clips: HeldClip[], cloud: FakeCloud) {
    const client = libraryClient();
    Object.defineProperty(client, "media", { value: { served: true, clipFile: (id: string) => `http://127.0.0.1:9/clips/${id}/file` } });
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: desktop(), cloud, cloudEvents: fakeEvents().source });
    store.start();
    act(() => client.setConnection({ type: "open" }));
    const seen: { url: string; start: number; end: number }[][] = [];
    function Probe() {
      const list = useRemoteSessionPieces(s, clips);
      useEffect(() => void seen.push(list), [list]);
      return null;
    }
    await act(async () => {
      dom.root.render(
        <AppProvider value={{ store, host: desktop(), speedTest: null, remote: null, games: null, derivatives: null }}>
          <Probe />
        </AppProvider>,
      );
      await settle();
    });
    return { seen, store };
  }

  it("a session the cloud holds plays its segments, read again while it records", async () => {
    let listed = [{ sessionId: "r1", seq: 0, start: 0, duration: 4 * S }];
    const cloud = new FakeCloud().on("listSegments", () => listed);
    const live = session("r1", { deviceId: "laptop", state: { type: "live", liveEdge: 8 * S, sealedUntil: 8 * S }, placements: [{ ...inCloud, state: "copying" }] });
    const { seen } = await pieces(live, [{ clip: clip("c", { sessionId: "r1", placements: [inCloud] }), held: false }], cloud);
    expect(seen.at(-1)).toEqual([{ url: "https://cloud.test/v1/sessions/r1/segments/0", start: 0, end: 4 * S }]);
    listed = [...listed, { sessionId: "r1", seq: 1, start: 4 * S, duration: 4 * S }];
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4_000);
    });
    expect(seen.at(-1)?.map((p) => p.url)).toEqual(["https://cloud.test/v1/sessions/r1/segments/0", "https://cloud.test/v1/sessions/r1/segments/1"]);
  });

  it("without cloud segments its ready clips play on its clock, from here or the cloud, the later of two overlapping left out", async () => {
    const cloud = new FakeCloud().on("listSegments", new OvistError("no segments", { type: "api", code: "notFound" }));
    const away = session("r1", { deviceId: "laptop", placements: [onPc("laptop")] });
    const clips: HeldClip[] = [
      { clip: clip("late", { sessionId: "r1", range: { start: 50 * S, end: 60 * S }, placements: [inCloud] }), held: false },
      { clip: clip("mine", { sessionId: "r1", range: { start: 10 * S, end: 20 * S }, placements: [onPc("here")] }), held: true },
      { clip: clip("overlap", { sessionId: "r1", range: { start: 15 * S, end: 25 * S }, placements: [inCloud] }), held: false },
      { clip: clip("laptop", { sessionId: "r1", range: { start: 30 * S, end: 40 * S }, placements: [onPc("laptop")] }), held: false },
      { clip: clip("saving", { sessionId: "r1", range: { start: 70 * S, end: 80 * S }, placements: [inCloud], state: { type: "pending" } }), held: false },
    ];
    const { seen } = await pieces(away, clips, cloud);
    expect(seen.at(-1)).toEqual([
      { url: "http://127.0.0.1:9/clips/mine/file", start: 10 * S, end: 20 * S, local: true },
      { url: "https://cloud.test/v1/clips/late/video", start: 50 * S, end: 60 * S },
    ]);
  });
});

describe("the Recap of another PC's session", () => {
  const { mount } = appViews();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
  afterEach(() => vi.useRealTimers());

  const laptop = (online: boolean) => ({ id: "laptop", name: "Laptop", role: "recorder", online, lastSeen: Date.now() - 2 * 3_600_000, capabilities: [] });
  const cloudWith = (device: Record<string, unknown>, placements: unknown[], clips: unknown[]) =>
    new FakeCloud()
      .on("listDevices", [device])
      .on("listSessions", { sessions: [rawSession("far", { deviceId: "laptop", placements, game: { id: "cs2", name: "Counter-Strike 2" } })], nextCursor: null })
      .on("listClips", { clips, nextCursor: null })
      .on("getDeviceDiagnostics", new OvistError("no report", { type: "api", code: "notFound" }))
      .on("createTransfer", (clipId: unknown, request: unknown) => ({ id: "t1", clipId, ...(request as object), state: { type: "queued" }, createdAt: 1 }));
  // Both clips lie past the playhead, where nothing plays and the notice shows.
  const cloudClip = rawClip("up", { sessionId: "far", title: "Ace", range: { start: 30 * S, end: 40 * S }, recordedOn: "laptop", placements: [inCloud] });
  const laptopClip = rawClip("away", { sessionId: "far", title: "Clutch", range: { start: 45 * S, end: 50 * S }, recordedOn: "laptop", placements: [onPc("laptop")] });
  const notice = () => document.querySelector(".player-notice")?.textContent ?? "";

  it("on the online PC: where the recording is, what plays here, and a Download for each clip this PC can fetch", async () => {
    const cloud = cloudWith(laptop(true), [onPc("laptop")], [cloudClip, laptopClip]);
    await mount("#/session/far", { cloud });
    await flush();
    expect(notice()).toContain("The full recording is on Laptop");
    expect(notice()).toContain("It plays on that PC. Its clip in Halvane Cloud still plays from here.");
    expect(button("Open on Laptop")).toBeUndefined();
    expect(text()).toContain("2 clips saved");
    expect(text()).toContain("1 min · on Laptop");
    const grid = document.querySelector('[aria-label="Clips"]')!;
    expect([...grid.querySelectorAll(".tile-title")].map((t) => t.textContent).sort()).toEqual(["Ace", "Clutch"]);
    await click("Download Clutch", grid);
    expect(cloud.called("createTransfer")).toEqual([["away", { kind: "copy", from: { type: "device", deviceId: "laptop" }, to: { type: "device", deviceId: "here" }, priority: "user" }]]);
  });

  it("driving another PC through the cloud: Open on {PC} switches to the PC with the recording, and nothing downloads", async () => {
    const switchTo = vi.fn();
    const remote = { current: { id: "box", name: "Basement PC" }, devices: [{ id: "box", name: "Basement PC", online: true }, { id: "laptop", name: "Laptop", online: true }], switchTo, request: async () => null, latencyMs: null };
    await mount("#/session/far", { cloud: cloudWith(laptop(true), [onPc("laptop")], [laptopClip]), remote });
    await flush();
    expect(notice()).toContain("It plays on that PC.");
    expect(button("Download Clutch")).toBeUndefined();
    await click("Open on Laptop");
    expect(switchTo.mock.calls).toEqual([["laptop"]]);
  });

  it("with its PC offline: when it was last seen, and Manage PCs opens the PCs", async () => {
    await mount("#/session/far", { cloud: cloudWith(laptop(false), [onPc("laptop")], [laptopClip]) });
    await flush();
    expect(notice()).toContain("Laptop is offline");
    expect(notice()).toContain("The full recording is on Laptop, last seen 2 h ago.");
    await click("Manage PCs");
    expect(window.location.hash).toContain("settings=pcs");
  });

  it("cleaned up: the clips it kept", async () => {
    await mount("#/session/far", { cloud: cloudWith(laptop(true), [], [laptopClip]) });
    await flush();
    expect(notice()).toContain("The full recording was cleaned up");
    expect(notice()).toContain("Download its clip to watch it here.");
  });

  it("streamed from the cloud: no notice, even with its PC online", async () => {
    await mount("#/session/far", { cloud: cloudWith(laptop(true), [inCloud, onPc("laptop")], [laptopClip]) });
    await flush();
    expect(text()).toContain("1 clip saved");
    expect(document.querySelector(".player-notice")).toBeNull();
  });
});

describe("the live view's connection line", () => {
  const { mount } = appViews();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
  afterEach(() => vi.useRealTimers());

  const live = rawSession("live", { state: { type: "live", liveEdge: 60 * S, sealedUntil: 58 * S } });
  const recording = { ...STATUS, state: { type: "recording", sessionId: "live", elapsed: 60 * S, game: null } };

  it("a cloud upload behind says how much and offers the speed test, in place of the session's size and Stop", async () => {
    const client = libraryClient([live]).on("getStatus", { type: "status", status: { ...recording, problems: [{ type: "uploadBacklog", pending: 120_000_000 }] } });
    await mount("#/session/live", { client });
    await flush();
    const head = document.querySelector(".session-head")!;
    expect(head.textContent).toContain("Cloud upload 120 MB behind");
    expect(head.textContent).toContain("This PC keeps a copy until it catches up");
    expect(button("Stop session")).toBeUndefined();
    await click("Speed test", head);
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain("Speed test");
  });

  it("driving another PC: the relay reconnecting, then the PC offline with Open its clips", async () => {
    const remote = { current: { id: "laptop", name: "Laptop", lastSeen: Date.now() - 5 * 60_000 }, devices: [{ id: "laptop", name: "Laptop", online: true }], switchTo: () => {}, request: async () => null, latencyMs: null };
    const client = libraryClient([live]).on("getStatus", { type: "status", status: recording });
    await mount("#/session/live", { client, remote });
    await flush();
    expect(button("Stop session")).toBeDefined();
    await act(async () => {
      client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 2_000, reason: "the relay dropped" });
      await settle();
    });
    const head = () => document.querySelector(".session-head")?.textContent ?? "";
    expect(head()).toContain("Reconnecting to Laptop…");
    expect(head()).toContain("Recording continues on the PC");
    await act(async () => {
      client.setConnection({ type: "offline", reason: "The recorder isn't connected to Halvane Cloud" } as never);
      await settle();
    });
    expect(head()).toContain("Laptop is offline");
    expect(head()).toContain("Last seen 5 min ago · cloud clips still play");
    await click("Open its clips");
    expect(window.location.hash).toBe("#/clips/on/laptop");
  });
});

describe("a trim of a clip only the account library holds", () => {
  const { mount } = appViews();
  const dom = reactRoot();
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
  afterEach(() => vi.useRealTimers());

  const far = rawClip("far", { range: { start: 10 * S, end: 40 * S }, recordedOn: "laptop", placements: [inCloud] });
  async function trimmed(patch: unknown) {
    const cloud = new FakeCloud().on("listClips", { clips: [far], nextCursor: null }).on("patchClip", patch);
    const { store } = await mount("#/inbox", { cloud });
    await flush();
    let trim: ClipTrim | null = null;
    function Harness({ c }: { c: Clip }) {
      trim = useClipTrim(c);
      return null;
    }
    const render = (node: React.ReactNode) =>
      act(async () => {
        dom.root.render(<AppProvider value={{ store, host: desktop(), speedTest: null, remote: null, games: null, derivatives: null }}>{node}</AppProvider>);
        await settle();
      });
    await render(<Harness c={store.getState().account!.clips[0]!} />);
    await act(async () => trim!.set({ start: 15 * S, end: 30 * S }));
    return { cloud, store, trim: () => trim!, render };
  }

  it("Save trim recuts it through the cloud, whose answer replaces it", async () => {
    const { cloud, store, trim } = await trimmed((_: unknown, p: { range: unknown }) => ({ ...far, range: p.range }));
    await act(async () => {
      void trim().apply();
      await settle();
    });
    expect(cloud.called("patchClip")).toEqual([["far", { title: null, starred: null, reviewed: null, range: { start: 15 * S, end: 30 * S } }]]);
    expect(store.getState().account!.clips[0]!.range).toEqual({ start: 15 * S, end: 30 * S });
  });

  it("leaving the clip with the trim sends it; a refusal says so and the clip keeps its range", async () => {
    const { cloud, store, render } = await trimmed(new OvistError("the clip is being moved", { type: "api", code: "conflict" }));
    await render(null);
    expect(cloud.called("patchClip").map((c) => (c[1] as { range: unknown }).range)).toEqual([{ start: 15 * S, end: 30 * S }]);
    expect(store.getState().account!.clips[0]!.range).toEqual({ start: 10 * S, end: 40 * S });
    expect(store.getState().toasts.map((t) => [t.title, t.detail])).toContainEqual(["Couldn't update the clip", "the clip is being moved"]);
  });
});
