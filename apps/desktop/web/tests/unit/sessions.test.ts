import { describe, expect, it } from "vitest";
import type { Clip, GameEvent, Session } from "@halvane/protocol";
import {
  cardTitle,
  fullMatchClip,
  fullMatchTitle,
  gameFacts,
  keepSessionsDays,
  keptNote,
  liveExtent,
  liveSub,
  matchClips,
  moments,
  recapCut,
  sealedCut,
  sessionBulk,
  sessionGroups,
  type BulkInput,
} from "@halvane/app/lib/sessions";
import { S, clip as rawClip, session as rawSession } from "../support/scripted-client";

const clip = (id: string, extra: Record<string, unknown> = {}) => rawClip(id, extra) as unknown as Clip;
const session = (id: string, extra: Record<string, unknown> = {}) => rawSession(id, extra) as unknown as Session;
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const match = (start: number, end: number, extra: Record<string, unknown> = {}) => ({ range: { start: start * S, end: end * S }, map: null, mode: null, result: null, kills: 0, deaths: 0, assists: 0, ...extra });
const ev = (at: number, type: string, extra: Record<string, unknown> = {}) => ({ sessionId: "s", at: at * S, kind: { type, ...extra } }) as GameEvent;
const live = { type: "live", liveEdge: 600 * S, sealedUntil: 590 * S };
const here = { device: "d1", location: { type: "device", deviceId: "d1" }, state: "present", bytes: 1 };
const cs2 = { id: "cs2", name: "Counter-Strike 2" };

describe("Sessions page groups", () => {
  const now = local(2026, 3, 10, 20);
  const list = [session("a", { startedAt: local(2026, 3, 10, 18) }), session("b", { startedAt: local(2026, 3, 10, 9) }), session("c", { startedAt: local(2026, 3, 9, 22) }), session("d", { startedAt: local(2026, 3, 2, 12) })];

  it("newest first groups by day with Today, Yesterday and the month and day", () => {
    expect(sessionGroups(list, "newest", now).map((g) => [g.label, g.sessions.map((s) => s.id).join("")])).toEqual([
      ["Today", "ab"],
      ["Yesterday", "c"],
      ["Mar 2", "d"],
    ]);
  });

  it("any other sort is one group without a label", () => {
    expect(sessionGroups(list, "longest", now)).toEqual([{ key: "all", label: null, sessions: list }]);
    expect(sessionGroups([], "mostClips", now)).toEqual([]);
  });
});

describe("what a selection of sessions can do", () => {
  const base: BulkInput = { expiries: {}, clips: [], signedIn: false, local: {}, account: new Set(), pcName: null };
  const ended = session("e");
  const running = session("l", { state: live });

  it.each([
    ["a live session blocks both deletes", [ended, running], { local: { e: 1, l: 1 }, signedIn: true, account: new Set(["e", "l"]) }, "Stop recording first", "Stop recording first"],
    ["pending clips block with their count", [ended], { local: { e: 1 }, clips: [clip("1", { sessionId: "e", state: { type: "pending" } }), clip("2", { sessionId: "e", state: { type: "pending" } })] }, "Finishing 2 clips…", null],
    ["a session the recorder doesn't hold can't be removed here", [ended], {}, "Delete these on the PC that recorded them, or everywhere", null],
    ["a session the account doesn't have yet can't go everywhere", [ended], { local: { e: 1 }, signedIn: true }, null, "Not in your account yet"],
    ["an ended local session can be deleted", [ended], { local: { e: 1 }, signedIn: true, account: new Set(["e"]) }, null, null],
  ] as const)("%s", (_, sessions, input, remove, everywhere) => {
    const given = { ...base, ...input } as BulkInput;
    const bulk = sessionBulk(sessions, given);
    expect(bulk.remove.disabled).toBe(remove);
    if (given.signedIn) expect(bulk.everywhere?.disabled).toBe(everywhere);
    else expect(bulk.everywhere).toBeNull();
  });

  it("names the delete by how many and whether signed in", () => {
    const two = [ended, session("f")];
    expect(sessionBulk([ended], base).remove.label).toBe("Delete recording");
    expect(sessionBulk(two, base).remove.label).toBe("Delete 2 recordings");
    expect(sessionBulk(two, { ...base, signedIn: true }).remove.label).toBe("Delete from this PC");
  });

  it("keeps and downloads only what is in the cloud", () => {
    expect(sessionBulk([ended], base).keep).toEqual({ label: "Keep 1", disabled: "Keep is for recordings in Halvane Cloud" });
    const kept = sessionBulk([ended], { ...base, expiries: { e: { kept: true, onlyInCloud: true } }, pcName: "Rig" });
    expect(kept.keep).toEqual({ label: "Stop keeping 1", disabled: null });
    expect(kept.save).toEqual({ label: "Download 1 to Rig", disabled: null });
    expect(sessionBulk([ended], { ...base, expiries: { e: { kept: false, onlyInCloud: false } } }).save.disabled).toBe("Download is for recordings only in Halvane Cloud");
  });
});

describe("a session card's facts", () => {
  it.each([
    ["no game data", session("s"), [], null],
    ["one placed match", session("s", { matches: [match(0, 100, { result: { type: "placed", place: 1, of: 4 }, kills: 7, deaths: 3 })] }), [], "#1 of 4 · K/D 2.33"],
    ["one won match with a score", session("s", { matches: [match(0, 100, { result: { type: "won", score: "13–9" } })] }), [], "Won 13–9"],
    ["an undecided match", session("s", { matches: [match(0, 100)] }), [], null],
    ["two matches, one win, no deaths", session("s", { matches: [match(0, 100, { result: { type: "won" }, kills: 5 }), match(100, 200, { result: { type: "lost" }, kills: 1 })] }), [], "2 matches · 1 win · K/D 6.00"],
    ["kills only in the events", session("s", { matches: [] }), [ev(1, "kill"), ev(2, "kill"), ev(3, "death")], "K/D 2.00"],
  ] as const)("%s", (_, s, events, facts) => {
    expect(gameFacts(s, events as readonly GameEvent[])).toBe(facts);
  });

  it("titles a screen recording by its kind and a live one to now", () => {
    const at = local(2026, 3, 10, 20, 5);
    expect(cardTitle(session("s", { startedAt: at, state: live, game: cs2 }), at)).toBe("Counter-Strike 2 · 20:05 to now");
    expect(cardTitle(session("s", { startedAt: at, kind: "full" }), at)).toMatch(/^Screen recording · 20:05 to 20:0\d$/);
  });
});

describe("a row's strip of moments", () => {
  const s = session("s", { state: { type: "ended", endedAt: 0, duration: 100 * S } });
  const mid = (centre: number) => clip(centre.toString(), { range: { start: (centre - 1) * S, end: (centre + 1) * S } });

  it("thins moments closer than the gap to the first drawn", () => {
    expect(moments(s, [mid(10), mid(10.5), mid(11.4)], [])).toEqual([0.1]);
    expect(moments(s, [1, 2, 3, 4, 5].map((k) => mid(10 + k)), [])).toEqual([0.11, 0.13, 0.15]);
  });

  it("takes streak kills and bookmarks, clamped, and nothing without a duration", () => {
    expect(moments(s, [], [ev(50, "kill", { streak: 1 }), ev(60, "kill", { streak: 2 }), ev(70, "bookmark"), ev(150, "bookmark")])).toEqual([0.6, 0.7, 1]);
    expect(moments(session("z", { state: { type: "ended", endedAt: 0, duration: 0 } }), [mid(5)], [])).toEqual([]);
  });
});

describe("the live line", () => {
  it.each([
    [[], 0, null, "0 clips so far"],
    [[match(0, 10, { result: { type: "won" } }), match(10, 20)], 1, null, "Match 2 in progress · 1 clip so far"],
    [[match(0, 10, { result: { type: "won" } })], 3, "Rig", "Rig · 1 match · 3 clips so far"],
  ] as const)("%j with %i clips", (matches, clips, pc, line) => {
    expect(liveSub(session("s", { matches, state: live }), clips, pc)).toBe(line);
  });
});

describe("cutting from the live view and the Recap", () => {
  it.each([
    ["sealed 5:00 cuts 4:50–5:20 to 4:50–5:00", { start: 290 * S, end: 320 * S }, { start: 290 * S, end: 300 * S }],
    ["sealed 5:00 cuts nothing of 5:05–5:20", { start: 305 * S, end: 320 * S }, null],
    ["a selection wholly sealed stays", { start: 10 * S, end: 40 * S }, { start: 10 * S, end: 40 * S }],
  ])("%s", (_, selection, cut) => {
    expect(sealedCut(selection, 300 * S)).toEqual(cut);
  });

  it("a 2-minute buffer at 10:00 spans 8:00–10:00; a full session spans from 0", () => {
    expect(liveExtent(session("b", { kind: "buffer" }), 600 * S, 120 * S)).toEqual({ start: 480 * S, end: 600 * S });
    expect(liveExtent(session("b", { kind: "buffer" }), 60 * S, 120 * S)).toEqual({ start: 0, end: 60 * S });
    expect(liveExtent(session("f"), 600 * S, 120 * S)).toEqual({ start: 0, end: 600 * S });
    expect(liveExtent(session("f"), 0, 120 * S).end).toBeGreaterThan(0);
  });

  it("a zero-length Recap selection saves a second", () => {
    expect(recapCut({ start: 5 * S, end: 5 * S })).toEqual({ start: 5 * S, end: 6 * S });
  });
});

describe("the Recap's whole matches", () => {
  const matches = [match(2, 40, { map: "Verrin" }), match(40, 80)];
  const s = session("s", { matches });

  it("finds the match's clip by its end even when a keyframe cut starts earlier, but not the previous match's", () => {
    const own = clip("own", { range: { start: 0, end: 40 * S } });
    expect(fullMatchClip([own], matches, 0)).toBe(own);
    expect(fullMatchClip([clip("x", { range: { start: 30 * S, end: 80 * S } })], matches, 1)).toBeNull();
    expect(fullMatchClip([clip("y", { range: { start: 40 * S, end: 80 * S } })], matches, 1)?.id).toBe("y");
    expect(fullMatchClip([clip("z", { range: { start: 3 * S, end: 40 * S } })], matches, 0)).toBeNull();
  });

  it("titles by map, else by number", () => {
    expect(fullMatchTitle(matches[0]!, 0)).toBe("Full match · Verrin");
    expect(fullMatchTitle(matches[1]!, 1)).toBe("Full match · Match 2");
  });

  it("leaves a clip of the whole match out of its thumbnails", () => {
    const list = [clip("whole", { range: { start: 0, end: 40 * S } }), clip("short", { range: { start: 10 * S, end: 20 * S } })];
    expect(matchClips(s, list, 0).map((c) => c.id)).toEqual(["short"]);
  });

  it("reads the kept days, 14 while settings load, and a cleaned-up recording", () => {
    expect(keepSessionsDays(null)).toBe(14);
    expect(keepSessionsDays({ disk: { libraryDir: "/l", keepSessionsDays: 3 } } as never)).toBe(3);
    expect(keptNote(session("s", { placements: [here] }), 7)).toBe("kept 7 days");
    expect(keptNote(session("s", { placements: [] }), 7)).toBe("full recording cleaned up");
  });
});
