import { describe, expect, it } from "vitest";
import { wire, type Schema } from "@halvane/protocol";

// How a record is read: a member its declaration does not name is skipped, at any depth and in
// any variant, so that a newer recorder's added member leaves its records readable; the exact
// reading the contract tests use reports it.

const Track = wire.record("Track", { trackId: wire.integer, label: wire.string });
const Kind = wire.tagged("Kind", { video: { width: wire.integer }, audio: { trackId: wire.integer } });
const Item = wire.record("Item", {
  id: wire.string,
  tracks: wire.array(Track),
  kind: Kind,
  note: wire.optional(wire.string),
  either: wire.anyOf(Track, wire.string),
});
const ITEM = { id: "c1", tracks: [{ trackId: 1, label: "Game" }], kind: { type: "video", width: 1920 }, either: "x" };

const read = (how: typeof wire.decode, schema: Schema<unknown>, value: unknown) => {
  const got = how(schema, value);
  return got.ok ? "read" : got.issues.map((i) => `${i.path}: ${i.message}`);
};

describe("reading a record", () => {
  it.each([
    ["a member of the record", { ...ITEM, added: { nested: [1, 2] } }, ["$.added: Item declares no member added"]],
    ["a member of a nested record", { ...ITEM, tracks: [{ trackId: 1, label: "Game", muted: true }] }, ["$.tracks[0].muted: Track declares no member muted"]],
    ["a member of a variant", { ...ITEM, kind: { type: "video", width: 1920, height: 1080 } }, ["$.kind.height: Kind video declares no member height"]],
    ["a member of a record among others", { ...ITEM, either: { trackId: 2, label: "Voice", gain: 1 } }, ["$.either.gain: Track declares no member gain"]],
  ] as const)("skips %s it does not name, which the exact reading reports", (_name, value, exact) => {
    expect(read(wire.decode, Item, value)).toBe("read");
    expect(read(wire.decodeExact, Item, value)).toEqual(exact);
  });

  it.each([
    ["a missing member", (({ id: _id, ...rest }) => rest)(ITEM), ["$.id: missing from Item"]],
    ["a null where the member is left out or a value", { ...ITEM, note: null }, ["$.note: expected string, got null"]],
    ["an unknown variant, beside an unknown member", { ...ITEM, kind: { type: "frame", at: 1 } }, ['$.kind.type: Kind has no variant "frame"']],
  ] as const)("still refuses %s", (_name, value, faults) => {
    expect(read(wire.decode, Item, value)).toEqual(faults);
  });
});
