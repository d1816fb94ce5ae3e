import { describe, expect, it } from "vitest";
import type { Clip, Session } from "@halvane/protocol";
import { aroundClip, clipContext, clipOrder, clipReach, clipWindow, frameAround, reachLine, shortTitle } from "@halvane/app/lib/clip-view";
import { S, clip as rawClip, session as rawSession } from "../support/scripted-client";

const clip = (id: string, extra: Record<string, unknown> = {}) => rawClip(id, extra) as unknown as Clip;
const session = (id: string, extra: Record<string, unknown> = {}) => rawSession(id, extra) as unknown as Session;
const range = (a: number, b: number) => ({ start: a * S, end: b * S });
const present = [{ location: { type: "device", deviceId: "d1" }, state: "present", bytes: 1 }];

describe("the clip view's track", () => {
  it.each([
    ["the clip with 3 s either side", range(100, 130), range(100, 130), 600, range(97, 133)],
    ["a trim 20 s early starts 23 s before the clip", range(100, 130), range(80, 130), 600, range(77, 133)],
    ["never before 0", range(1, 30), range(0, 30), 600, range(0, 33)],
    ["never past the session", range(590, 600), range(590, 600), 600, range(587, 600)],
  ])("%s", (_, c, trim, length, window) => {
    expect(clipWindow(c, trim, length * S)).toEqual(window);
  });

  it("frames ten minutes around a range, or all of a shorter session", () => {
    expect(frameAround(range(1000, 1030), 3600 * S)).toEqual(range(715, 1315));
    expect(frameAround(range(10, 40), 3600 * S)).toEqual(range(0, 600));
    expect(frameAround(range(10, 40), 120 * S)).toEqual(range(0, 120));
  });

  it("reaches into a full session that keeps its footage, else only the clip", () => {
    const c = clip("c", { range: range(100, 130) });
    const full = session("s", { placements: present, state: { type: "ended", endedAt: 0, duration: 600 * S } });
    expect(clipReach(c, clipContext(full))).toEqual(range(0, 600));
    expect(clipContext(session("b", { kind: "buffer", placements: present }))).toBeNull();
    expect(clipContext(session("gone", { placements: [] }))).toBeNull();
    expect(clipReach(c, null)).toEqual(c.range);
  });

  it("says how far the trim reaches", () => {
    expect(reachLine(range(100, 130), range(0, 600))).toBe("Reaches 1:40 earlier and 7:50 later in the session · drag an end past the edge to go further");
    expect(reachLine(range(0, 130), range(0, 600))).toBe("Reaches 7:50 later in the session · drag an end past the edge to go further");
    expect(reachLine(range(0, 600), range(0, 600))).toBeNull();
  });

  it("plays the clip's own file inside it and segments only outside", () => {
    const segments = [0, 10, 20, 30].map((t) => ({ url: `s${t}`, start: t * S, end: (t + 10) * S }));
    const own = [{ url: "clip", start: 12 * S, end: 28 * S }];
    expect(aroundClip(segments, own, range(12, 28)).map((p) => p.url)).toEqual(["s0", "clip", "s30"]);
    expect(aroundClip(segments, [], range(12, 28))).toEqual(segments);
  });

  it("shortens titles at the first separator", () => {
    expect(shortTitle("Ace · Round 14")).toBe("Ace");
    expect(shortTitle("Last 30 seconds")).toBe("Last 30 seconds");
  });
});

describe("the order the clip view walks", () => {
  const a = clip("a", { sessionId: "s", range: range(50, 60) });
  const b = clip("b", { sessionId: "s", range: range(10, 20) });
  const c = clip("c", { sessionId: "t", range: range(0, 5) });
  const gone = clip("g", { sessionId: "s", range: range(30, 40), deletedAt: 5 });
  const all = new Map([a, b, c, gone].map((x) => [x.id, x]));

  it.each([
    ["a session page walks its clips by time, even when in the Inbox", { type: "session", sessionId: "s" }, [a, c], [], ["b", "a"]],
    ["the Inbox walks its list", { type: "inbox" }, [a, c], [], ["a", "c"]],
    ["another page walks the remembered order, unknown ids skipped", { type: "other" }, [], ["c", "zz", "a"], ["c", "a"]],
    ["else the clip's own session", { type: "other" }, [], ["c"], ["b", "a"]],
  ] as const)("%s", (_, origin, inbox, remembered, ids) => {
    expect(clipOrder(a, origin, all, inbox, remembered).map((x) => x.id)).toEqual(ids);
  });
});
