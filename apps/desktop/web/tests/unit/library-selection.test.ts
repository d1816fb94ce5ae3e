import { describe, expect, it } from "vitest";
import { applySelection, autoScrollStep, boxFrom, clickChange, emptySelection, hitIds, neighbour, pruneSelection, type Selection, type SelectionChange } from "@halvane/app/lib/selection";

const order = ["A", "B", "C", "D", "E"];
const run = (changes: SelectionChange[], list = order, start: Selection = emptySelection) => changes.reduce((s, c) => applySelection(s, c, list), start);
const ids = (s: Selection) => [...s.ids].sort();

describe("selection rules", () => {
  it("click A, Shift-click D, Shift-click B leaves A–B with the anchor on A", () => {
    const s = run([{ type: "toggle", id: "A" }, { type: "range", to: "D", additive: false }, { type: "range", to: "B", additive: false }]);
    expect(ids(s)).toEqual(["A", "B"]);
    expect(s.anchor).toBe("A");
  });

  it("Ctrl-click C then Shift-click E replaces; with Ctrl+Shift it adds", () => {
    const base = run([{ type: "toggle", id: "A" }, { type: "toggle", id: "C" }]);
    expect(ids(applySelection(base, { type: "range", to: "E", additive: false }, order))).toEqual(["C", "D", "E"]);
    expect(ids(applySelection(base, { type: "range", to: "E", additive: true }, order))).toEqual(["A", "C", "D", "E"]);
  });

  it("a range whose anchor was filtered away starts from `from`, else from the target alone", () => {
    const s: Selection = { ids: new Set(["Z"]), anchor: "Z" };
    expect(ids(applySelection(s, { type: "range", to: "D", additive: false, from: "B" }, order))).toEqual(["B", "C", "D"]);
    expect(ids(applySelection(s, { type: "range", to: "D", additive: false }, order))).toEqual(["D"]);
    expect(applySelection(s, { type: "range", to: "Q", additive: false }, order)).toBe(s);
  });

  it.each([
    ["set B and D anchors on D", [{ type: "set", ids: ["B", "D"] }], ["B", "D"], "D"],
    ["a box adds its hits to the base when additive", [{ type: "toggle", id: "A" }, { type: "box", base: new Set(["A"]), hits: ["C", "D"], additive: true }], ["A", "C", "D"], "C"],
    ["a box without hits keeps the anchor", [{ type: "toggle", id: "A" }, { type: "box", base: new Set(), hits: [], additive: false }], [], "A"],
    ["all keeps the anchor", [{ type: "toggle", id: "B" }, { type: "all" }], order, "B"],
  ] as [string, SelectionChange[], string[], string][])("%s", (_, changes, want, anchor) => {
    const s = run(changes);
    expect(ids(s)).toEqual([...want].sort());
    expect(s.anchor).toBe(anchor);
  });

  it("clear and anchor give the same object when nothing changes", () => {
    expect(applySelection(emptySelection, { type: "clear" }, order)).toBe(emptySelection);
    const s = run([{ type: "toggle", id: "B" }]);
    expect(applySelection(s, { type: "anchor", id: "B" }, order)).toBe(s);
  });

  it("pruning drops ids and the anchor the list no longer shows, and is the same object otherwise", () => {
    const s: Selection = { ids: new Set(["A", "C", "E"]), anchor: "E" };
    expect(pruneSelection(s, order)).toBe(s);
    const pruned = pruneSelection(s, ["A", "B", "D"]);
    expect(ids(pruned)).toEqual(["A"]);
    expect(pruned.anchor).toBeNull();
  });

  it.each([
    ["shift", { shift: true, ctrl: false }, false, false, { type: "range", to: "B", additive: false }],
    ["ctrl+shift", { shift: true, ctrl: true }, false, false, { type: "range", to: "B", additive: true }],
    ["meta", { shift: false, ctrl: false, meta: true }, false, false, { type: "toggle", id: "B" }],
    ["plain with something picked, toggling", { shift: false, ctrl: false }, true, true, { type: "toggle", id: "B" }],
    ["plain with nothing picked opens", { shift: false, ctrl: false }, true, false, null],
    ["plain where plain clicks open", { shift: false, ctrl: false }, false, true, null],
  ])("clickChange: %s", (_, keys, toggles, something, change) => {
    const s = something ? run([{ type: "toggle", id: "A" }]) : emptySelection;
    expect(clickChange(s, "B", keys, toggles)).toEqual(change);
  });
});

describe("box geometry", () => {
  it("a box that only touches an item's edge does not hit it", () => {
    const box = boxFrom({ x: 50, y: 50 }, { x: 0, y: 0 });
    expect(box).toEqual({ left: 0, top: 0, right: 50, bottom: 50 });
    const items = [
      { id: "edge", rect: { left: 50, top: 0, right: 90, bottom: 40 } },
      { id: "in", rect: { left: 40, top: 40, right: 90, bottom: 90 } },
    ];
    expect(hitIds(box, items)).toEqual(["in"]);
  });

  it.each([
    [10, -19],
    [-100, -24],
    [300, 0],
    [48, 0],
    [590, 19],
    [900, 24],
  ])("with a view from 0 to 600, a pointer at y %s scrolls by %s", (y, step) => expect(autoScrollStep(y, 0, 600)).toBe(step));

  it("Down in a grid of three columns lands on the middle item of the next row; Left and Right walk the order", () => {
    const rects = Array.from({ length: 6 }, (_, i) => ({ left: (i % 3) * 100, right: (i % 3) * 100 + 90, top: Math.floor(i / 3) * 60, bottom: Math.floor(i / 3) * 60 + 50 }));
    expect(neighbour(rects, 1, "down")).toBe(4);
    expect(neighbour(rects, 4, "up")).toBe(1);
    expect(neighbour(rects, 4, "down")).toBeNull();
    expect(neighbour(rects, 2, "right")).toBe(3);
    expect(neighbour(rects, 0, "left")).toBeNull();
  });
});
