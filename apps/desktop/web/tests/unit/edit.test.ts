import { describe, expect, it } from "vitest";
import type { Clip, GameEvent } from "@halvane/protocol";
import { addedRange, axisMarks, commit, editWindow, needsSessionPieces, previewStart, previewStep, rangeName, resize, split, undo, type Edit } from "@halvane/app/lib/edit";
import { S, clip as rawClip } from "../support/scripted-client";

const clip = (extra: Record<string, unknown> = {}) => rawClip("c", { title: "Ace · Round 4", range: range(100, 130), ...extra }) as unknown as Clip;
const range = (a: number, b: number) => ({ start: a * S, end: b * S });
const ev = (at: number, type: string, extra: Record<string, unknown> = {}) => ({ sessionId: "s", at: at * S, kind: { type, ...extra } }) as GameEvent;

describe("the edit's history", () => {
  it("keeps 50 steps and undoes them newest first", () => {
    let edit: Edit = { ranges: [range(0, 10)], history: [] };
    for (let i = 1; i <= 60; i += 1) edit = commit(edit, [range(0, 10 + i)]);
    expect(edit.history).toHaveLength(50);
    let steps = 0;
    for (let back = undo(edit); back; back = undo(back)) {
      edit = back;
      steps += 1;
    }
    expect(steps).toBe(50);
    expect(edit.ranges).toEqual([range(0, 20)]);
  });

  it("sorts a committed list by start", () => {
    expect(commit({ ranges: [], history: [] }, [range(50, 60), range(10, 20)]).ranges).toEqual([range(10, 20), range(50, 60)]);
  });
});

describe("editing commands", () => {
  it.each([
    ["exactly a second in splits nothing", 101, null],
    ["more than a second in splits there", 110, [range(100, 110), range(110, 130)]],
    ["a second from the end splits nothing", 129, null],
  ])("%s", (_, at, result) => {
    expect(split([range(100, 130)], at * S)).toEqual(result);
  });

  it("adds ten seconds at the playhead, within the window and the session's end", () => {
    expect(addedRange(range(0, 600), 50 * S, 600 * S)).toEqual(range(50, 60));
    expect(addedRange(range(100, 700), 50 * S, 900 * S)).toEqual(range(100, 110));
    expect(addedRange(range(0, 600), 598 * S, 600 * S)).toEqual(range(590, 600));
    expect(addedRange(range(0, 5), 2 * S, 5 * S)).toEqual(range(0, 10));
  });

  it("never resizes a range below a second", () => {
    expect(resize(range(10, 20), "start", 25 * S)).toEqual(range(19, 20));
    expect(resize(range(10, 20), "end", 5 * S)).toEqual(range(10, 11));
    expect(resize(range(10, 20), "end", 30 * S)).toEqual(range(10, 30));
  });

  it("shows the whole of a session shorter than the zoom, else the zoom centred on the clip", () => {
    expect(editWindow(120 * S, 15, range(100, 130))).toEqual(range(0, 120));
    expect(editWindow(3600 * S, 2, range(100, 130))).toEqual(range(55, 175));
    expect(editWindow(3600 * S, 15, range(100, 130))).toEqual(range(0, 900));
    expect(axisMarks(range(55, 175), 2)).toEqual([60, 90, 120, 150].map((t) => t * S));
  });
});

describe("range names and where an edit is read from", () => {
  const events = [ev(90, "roundStart", { round: 3 }), ev(110, "roundStart", { round: 4 }), ...[111, 112, 113, 114, 115].map((t) => ev(t, "kill"))];
  it.each([
    ["the clip itself", range(100, 130), "Ace · Round 4"],
    ["its round and an ace", range(110, 120), "Round 4 · ace"],
    ["one kill", range(111, 112), "Round 4 · 1 kill"],
    ["no round yet", range(0, 10), "Range"],
  ])("%s", (_, r, name) => {
    expect(rangeName(r, clip(), events)).toBe(name);
  });

  it("reads the session for ranges outside the clip or a clip still being cut", () => {
    expect(needsSessionPieces(clip(), [range(100, 130)])).toBe(false);
    expect(needsSessionPieces(clip(), [range(105, 110), range(120, 125)])).toBe(false);
    expect(needsSessionPieces(clip(), [range(100, 130), range(140, 150)])).toBe(true);
    expect(needsSessionPieces(clip(), [range(90, 110)])).toBe(true);
    expect(needsSessionPieces(clip({ state: { type: "pending" } }), [range(100, 130)])).toBe(true);
  });
});

describe("the edit's preview", () => {
  // The clip's file covers 100–130 s of the session.
  const file = range(100, 130);
  const edit = [range(80, 90), range(95, 105), range(110, 115), range(125, 140)];

  it.each([
    ["the playhead inside a range and the file", 112, 112 * S],
    ["the playhead in a range before the file starts at the first range starting inside it", 85, 110 * S],
    ["the playhead between ranges", 107, 110 * S],
    ["the playhead past the file", 135, 110 * S],
  ])("starts from %s", (_, playhead, start) => {
    expect(previewStart(edit, file, playhead * S)).toBe(start);
  });

  it("has nothing to play when no range starts inside the file", () => {
    expect(previewStart([range(80, 90), range(95, 140)], file, 85 * S)).toBeNull();
    expect(previewStart([range(95, 140)], file, 100 * S)).toBe(100 * S);
  });

  it.each([
    ["inside a range", 112, { type: "follow" }],
    ["a little before a range's start", 109.97, { type: "follow" }],
    ["past a range's end", 115, { type: "jump", to: 125 * S }],
    ["past the last range starting in the file", 141, { type: "stop" }],
    ["at the clip's end inside a range", 130, { type: "stop" }],
  ])("plays on %s", (_, t, step) => {
    expect(previewStep(edit, file, t * S)).toEqual(step);
  });

  it("skips a range wholly outside the clip", () => {
    expect(previewStep([range(100, 105), range(140, 150)], file, 105 * S)).toEqual({ type: "stop" });
  });
});
