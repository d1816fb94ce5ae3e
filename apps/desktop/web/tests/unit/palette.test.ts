import { describe, expect, it } from "vitest";
import type { Clip, RecorderStatus } from "@halvane/protocol";
import { matches, paletteEntries, paletteRows, type PaletteInput, type PaletteRun } from "@halvane/app/palette/entries";
import { clip as rawClip } from "../support/scripted-client";

const clip = (id: string, extra: Record<string, unknown> = {}) => rawClip(id, extra) as unknown as Clip;
const ran: string[] = [];
const run = new Proxy({} as PaletteRun, { get: (_, name: string) => (...args: unknown[]) => ran.push(`${name}${args.length && (typeof args[0] === "string" || typeof args[0] === "number") ? ` ${args[0]}` : ""}`) });
const status = (state: Record<string, unknown>) => ({ state } as unknown as RecorderStatus);
const input = (extra: Partial<PaletteInput> = {}): PaletteInput => ({
  clips: Array.from({ length: 10 }, (_, i) => ({ clip: clip(`c${i}`, { title: `Clip ${i}`, createdAt: 1000 + i }), local: true, session: null })),
  status: status({ type: "buffering", game: { id: "cs2", name: "Counter-Strike 2" } }),
  seconds: 30,
  hotkeys: null,
  games: [],
  now: 5000,
  ...extra,
});

describe("the command palette", () => {
  it("a blank query shows three clips, four actions and four pages", () => {
    const rows = paletteRows(paletteEntries(input(), run), " ", null);
    expect(rows.map((r) => r.title)).toEqual(["Clip 9", "Clip 8", "Clip 7", "Copy last clip for Discord", "Save last 30 seconds", "Bookmark this moment", "Record full session", "Inbox", "Clips", "Sessions", "Exports"]);
  });

  it("a query matches every word of the keywords, clips by the search once it answers", () => {
    const entries = paletteEntries(input(), run);
    expect(paletteRows(entries, "hotkeys", new Set()).map((r) => r.title)).toEqual(["Change hotkeys"]);
    expect(paletteRows(entries, "clip 3", null).map((r) => r.title)).toEqual(["Clip 3"]);
    expect(paletteRows(entries, "last clip", null).map((r) => r.title)).toEqual(["Copy last clip for Discord", "Save last 30 seconds"]);
    expect(paletteRows(entries, "zzzz", new Set(["c1"])).map((r) => r.title)).toEqual(["Clip 1"]);
    expect(matches("Save Replay", "replay  save")).toBe(true);
  });

  it.each([
    ["recording", { type: "recording", elapsed: 0 }, ["Save last 30 seconds", "Bookmark this moment", "Open live session", "Stop recording"]],
    ["paused by the user", { type: "paused", reason: { type: "user" } }, ["Resume buffer"]],
    ["waiting for a game", { type: "waitingForGame" }, ["Record screen"]],
  ])("while %s offers what the recorder can do", (_, state, titles) => {
    const actions = paletteEntries(input({ status: status(state) }), run).filter((e) => e.section === "Actions" && e.meta === undefined && e.id !== "copyLast");
    expect(actions.map((a) => a.title)).toEqual(titles);
  });

  it("runs a clip of another PC to that PC's clips, and shares only the recorder's own clips", () => {
    ran.length = 0;
    const [own, other] = paletteEntries(input({ clips: [{ clip: clip("a", { createdAt: 2 }), local: true, session: null }, { clip: clip("b", { createdAt: 1 }), local: false, session: null }] }), run);
    expect(own!.share).toBeDefined();
    expect(other!.share).toBeUndefined();
    // The recorder's clip whose file is elsewhere has no copy to make here either.
    const [away] = paletteEntries(input({ clips: [{ clip: clip("c", { createdAt: 3 }), local: true, session: null, away: "Download it to this PC first" }] }), run);
    expect(away!.share).toBeUndefined();
    paletteEntries(input(), run).find((e) => e.id === "save")!.run();
    expect(ran).toEqual(["saveReplay 30"]);
  });

  it("lists the account's games by name, an unknown one by its id", () => {
    const games = paletteEntries(input({ games: ["cs2", "mystery"] }), run).filter((e) => e.meta === "Game");
    expect(games.map((g) => g.title)).toEqual(["Counter-Strike 2", "mystery"]);
  });
});
