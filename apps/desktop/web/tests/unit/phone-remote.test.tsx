import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip, GameEvent, Session } from "@halvane/protocol";
import { liveSessionId, remoteBar, remoteMatchLine } from "@halvane/app/lib/phone-remote";
import { appViews, button, click, text } from "../support/app-views";
import { FakeCloud } from "../support/fake-cloud";
import { clip as rawClip, libraryClient, S, session as rawSession, STATUS } from "../support/scripted-client";

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => {
  vi.useRealTimers();
  setWidth(1024);
});

type HappyWindow = Window & { happyDOM: { setViewport(v: { width: number; height: number }): void } };
function setWidth(width: number) {
  (window as unknown as HappyWindow).happyDOM.setViewport({ width, height: 800 });
}

const MIN = 60 * S;
const live = (extra: Record<string, unknown> = {}) =>
  rawSession("s1", { state: { type: "live", liveEdge: 15 * MIN, sealedUntil: 15 * MIN }, game: { id: "valorant", name: "Valorant" }, ...extra }) as unknown as Session;
const event = (at: number, kind: Record<string, unknown>) => ({ id: `e${at}`, sessionId: "s1", at, kind }) as unknown as GameEvent;
const clip = (id: string, start: number, end: number, extra: Record<string, unknown> = {}) => rawClip(id, { range: { start, end }, ...extra }) as unknown as Clip;

describe("the remote's models", () => {
  it("the live session is the one the recorder buffers or records", () => {
    expect(liveSessionId({ ...STATUS, state: { type: "buffering", sessionId: "s1", game: null, window: 1 } } as never)).toBe("s1");
    expect(liveSessionId({ ...STATUS, state: { type: "recording", sessionId: "s2", game: null, elapsed: 1 } } as never)).toBe("s2");
    expect(liveSessionId(STATUS)).toBeNull();
  });

  it.each([
    ["a match in progress with a score", [{ range: { start: 0, end: 1 }, result: "win" }, { range: { start: 5 * MIN, end: 6 * MIN }, map: "Ascent" }], [event(6 * MIN, { type: "roundEnd", round: 1, won: true }), event(7 * MIN, { type: "roundEnd", round: 2, won: false }), event(MIN, { type: "roundEnd", round: 9, won: true })], "Valorant · Match 2 · Ascent 1–1"],
    ["before the first round ends, no score", [{ range: { start: 0, end: 1 }, map: "Ascent" }], [], "Valorant · Match 1 · Ascent"],
    ["the last match has a result", [{ range: { start: 0, end: 1 }, map: "Ascent", result: "loss" }], [], "Valorant"],
  ])("match line: %s", (_name, matches, events, line) => {
    expect(remoteMatchLine(live({ matches }), events)).toBe(line);
  });

  it("the last ten minutes: ticks for kills and bookmarks, spans for clips reaching into it, the last round", () => {
    const bar = remoteBar(
      live(),
      [clip("a", 4 * MIN, 6 * MIN), clip("b", 14 * MIN, 16 * MIN), clip("old", 0, MIN)],
      [event(4 * MIN, { type: "kill" }), event(10 * MIN, { type: "kill" }), event(11 * MIN, { type: "bookmark" }), event(12 * MIN, { type: "death" }), event(9 * MIN, { type: "roundStart", round: 7 })],
    );
    expect([bar.start, bar.end]).toEqual([6 * MIN, 16 * MIN]);
    expect(bar.round).toBe(7);
    expect(bar.ticks).toEqual([
      { at: 40, kind: "kill" },
      { at: 50, kind: "bookmark" },
    ]);
    expect(bar.clips).toEqual([{ id: "b", from: 80, to: 100 }]);
  });
});

describe("the phone remote", () => {
  const recorder = (state: unknown, sessions: unknown[] = [], clips: unknown[] = []) =>
    libraryClient(sessions, clips)
      .on("getStatus", { type: "status", status: { ...STATUS, state } })
      .on("listEvents", { type: "events", events: [] })
      .on("saveReplay", (c) => ({ type: "clip", clip: rawClip("new", { sessionId: "s1", state: { type: "pending" }, range: { start: 0, end: (c as unknown as { seconds: number }).seconds * S } }) }));

  it("at 480 px the Inbox is the remote, whose Clip it saves the default length", async () => {
    setWidth(480);
    const client = recorder({ type: "buffering", sessionId: "s1", game: { id: "valorant", name: "Valorant" }, window: 2 * MIN }, [live()], [clip("c1", 14 * MIN, 14.5 * MIN, { sessionId: "s1", title: "Triple kill" })]);
    await mount("#/inbox", { client, cloud: new FakeCloud().on("account", null) });
    expect(document.querySelector('[aria-label="Phone remote"]')).not.toBeNull();
    expect(text()).toContain("Last 10 minutes");
    expect(text()).toContain("Last 30 s");
    expect(text()).toContain("Saved this session");
    expect(text()).toContain("Triple kill");
    await click("Clip itLast 30 s");
    expect(client.sent.filter((c) => c.type === "saveReplay")).toEqual([{ type: "saveReplay", seconds: 30 }]);
  });

  it("at 481 px the normal page shows; at 480 other pages stay as they are", async () => {
    const client = () => recorder({ type: "buffering", sessionId: "s1", game: null, window: 1 }, [live()]);
    setWidth(481);
    await mount("#/inbox", { client: client() });
    expect(document.querySelector('[aria-label="Phone remote"]')).toBeNull();
    expect(text()).toContain("Your clips will land here");
    setWidth(480);
    await mount("#/clips", { client: client() });
    expect(document.querySelector('[aria-label="Phone remote"]')).toBeNull();
  });

  it("without a live session every action is disabled and it says nothing is buffering", async () => {
    setWidth(480);
    await mount("#/inbox", { client: recorder({ type: "waitingForGame" }), cloud: new FakeCloud().on("account", null) });
    expect(text()).toMatch(/Nothing is buffering on .+\./);
    for (const name of ["Clip itLast 30 s", "Bookmark", "Last 2 min", "This round"]) expect(button(name)?.disabled).toBe(true);
    // The desktop drives no remote PCs, so there is no PC select.
    expect(document.querySelector('select[aria-label="Recording PC"]')).toBeNull();
  });
});
