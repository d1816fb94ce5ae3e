import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, flush } from "../support/app-views";
import { clip, libraryClient, S, session } from "../support/scripted-client";

// The breadcrumbs of the pages that draw one: each part, with "›" between them.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const CS2 = { id: "cs2", name: "Counter-Strike 2" };
const match = { range: { start: 0, end: 60 * S }, map: "Mirage", mode: null, result: null, kills: 0, deaths: 0, assists: 0 };
const started = new Date(2026, 2, 4, 20, 0).getTime();

const parts = (nav: Element) => [...nav.children].map((c) => (c.classList.contains("crumb-sep") ? "›" : c.textContent));

describe("breadcrumbs", () => {
  it.each([
    ["the game profile", "#/games/cs2", "Breadcrumb", ["Games", "›", "Counter-Strike 2"]],
    ["the clip view", "#/clip/a", "Breadcrumb", ["Counter-Strike 2 · 20:00 to 20:01", "›", "Match 1 · Mirage", "›", "Ace"]],
    ["the editor", "#/edit/a", "Breadcrumb", ["Tonight", "›", "Match 1 · Mirage", "›", "Edit"]],
    ["the Inbox", "#/inbox/a", "Clip", ["Match 1", "›", "Ace"]],
  ])("%s separates its parts with ›", async (_name, hash, label, expected) => {
    vi.setSystemTime(started + 3_600_000);
    const s1 = session("s1", { game: CS2, startedAt: started, state: { type: "ended", endedAt: started + 60_000, duration: 60 * S }, matches: [match] });
    const client = libraryClient([s1], [clip("a", { title: "Ace", game: CS2 })]).on("listMuteRanges", { type: "muteRanges", ranges: [] });
    await mount(hash, { client });
    await flush();
    const nav = document.querySelector(`nav[aria-label="${label}"]`)!;
    expect(parts(nav)).toEqual(expected);
    expect(nav.textContent).toBe(expected.join(""));
  });
});
