import { act } from "react";
import { describe, expect, it } from "vitest";
import { App } from "@halvane/app/App/App";
import { webHost, type Host } from "@halvane/app/host/host";
import { playerEscape, type PlayerView } from "@halvane/app/player/chrome";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { S, clip, libraryClient, session } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

// Escape in the full-window views: the player takes it only while it has something to close or
// leave; otherwise the page's back link gets it.

const dom = reactRoot(() => {
  window.location.hash = "";
});

const desktop: Host = { ...webHost, kind: "desktop", frame: { type: "native" } };
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
/** A key pressed where focus is, as the keyboard sends it. */
const press = async (key: string, extra: KeyboardEventInit = {}) => {
  act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...extra })));
  await flush();
};
const playerView = () => dom.container.querySelector(".player")?.getAttribute("data-view") ?? null;

/** The app loaded at the Inbox, then moved to `route` as a click there would: the page mounts with its clip at hand. */
async function mount(route: string, clips = [clip("a"), clip("b", { createdAt: 900 })]) {
  window.location.hash = "#/inbox";
  const client = libraryClient([session("s1")], clips)
    .on("listMuteRanges", { type: "muteRanges", ranges: [] })
    .on("listEvents", { type: "events", events: [] });
  const preferences = memoryPreferenceStorage({ firstRunDone: true });
  const store = new AppStore({ client, preferences, host: desktop });
  await act(async () => dom.root.render(<App client={client} host={desktop} preferences={preferences} store={store} />));
  act(() => client.setConnection({ type: "open" }));
  await flush();
  await flush();
  window.location.hash = route;
  await flush();
}

describe("what Escape is to the player", () => {
  it.each<[PlayerView, boolean, boolean, ReturnType<typeof playerEscape>]>([
    ["inline", false, false, null],
    ["inline", true, false, null],
    ["inline", false, true, "selection"],
    ["cinema", false, false, "inline"],
    ["cinema", true, true, "popover"],
    ["fullscreen", false, true, "inline"],
  ])("%s, popover open %s, selecting %s: %s", (view, popover, selecting, want) => {
    expect(playerEscape(view, popover, selecting)).toBe(want);
  });
});

describe("Escape in a clip view or a Recap", { timeout: 30_000 }, () => {
  it.each([
    ["a clip opened from the Clips grid", "#/clip/a?from=clips", "#/clips"],
    ["a clip opened from the Inbox", "#/clip/a?from=%2Finbox%2Fa", "#/inbox/a"],
    ["a clip opened from nowhere", "#/clip/a", "#/inbox/a"],
    ["a Recap opened from Sessions", "#/session/s1?from=sessions", "#/sessions"],
    ["a Recap whose opening selection is untouched", `#/session/s1?select=${2 * S}-${9 * S}&from=clips`, "#/clips"],
  ])("goes back from %s", async (_, route, back) => {
    await mount(route);
    expect(dom.container.querySelector(".player")).not.toBeNull();
    await press("Escape");
    expect(window.location.hash).toBe(back);
  });

  it("a selection of the user's own in a Recap is cleared first, then Escape goes back", async () => {
    await mount(`#/session/s1?select=${2 * S}-${9 * S}&from=sessions`);
    await press("ArrowRight", { shiftKey: true });
    await press("o");
    expect(dom.container.textContent).toContain("0:01 selected");
    await press("Escape");
    expect(window.location.hash).toMatch(/^#\/session\/s1/);
    expect(dom.container.textContent).not.toContain("selected");
    await press("Escape");
    expect(window.location.hash).toBe("#/sessions");
  });

  it.each([
    ["known to the interface", "cs2", [clip("a")], "Counter-Strike 2"],
    ["named by a clip of it", "zx-quest", [clip("a"), clip("b", { game: { id: "zx-quest", name: "ZX Quest" } })], "ZX Quest"],
    ["named nowhere", "zx-quest", [clip("a")], "zx-quest"],
  ])("a clip opened from the profile of a game %s goes back to it by the profile's name", async (_, game, clips, label) => {
    await mount(`#/clip/a?from=${encodeURIComponent(`/games/${game}`)}`, clips);
    const back = [...dom.container.querySelectorAll("button")].find((b) => b.getAttribute("aria-label")?.startsWith("Back to"));
    expect(back?.getAttribute("aria-label")).toBe(`Back to ${label} (Esc)`);
    expect(back?.textContent).toContain(`← ${label}`);
    await press("Escape");
    expect(window.location.hash).toBe(`#/games/${game}`);
  });

  it("in cinema, leaves cinema first and goes back with the next Escape", async () => {
    await mount("#/clip/a?from=clips");
    await press("c");
    expect(playerView()).toBe("cinema");
    await press("Escape");
    expect(playerView()).toBe("inline");
    expect(window.location.hash).toBe("#/clip/a?from=clips");
    await press("Escape");
    expect(window.location.hash).toBe("#/clips");
  });

  it("in cinema with the track's menu open, closes the menu, then cinema, then goes back", async () => {
    await mount("#/clip/a?from=clips");
    await press("c");
    const track = dom.container.querySelector<HTMLElement>('[role="slider"][aria-label="Clip track, drag the ends to trim"]')!;
    act(() => void track.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 10 })));
    await flush();
    expect(document.querySelector('[role="menu"][aria-label="Track"]')).not.toBeNull();
    await press("Escape");
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(playerView()).toBe("cinema");
    await press("Escape");
    expect(playerView()).toBe("inline");
    expect(window.location.hash).toBe("#/clip/a?from=clips");
    await press("Escape");
    expect(window.location.hash).toBe("#/clips");
  });
});

describe("Enter on a focused control in the Inbox", { timeout: 30_000 }, () => {
  it("presses that control instead of opening the selected clip; on a clip row it opens the clip", async () => {
    await mount("#/inbox/a");
    const star = [...dom.container.querySelectorAll<HTMLButtonElement>(".inbox-detail button")].find((b) => b.getAttribute("aria-label") === "Star")!;
    let pressed = 0;
    star.addEventListener("click", () => void (pressed += 1));
    act(() => star.focus());
    // A focused button's Enter is the browser's to turn into a click; the page must leave it alone.
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    act(() => void star.dispatchEvent(enter));
    await flush();
    expect(enter.defaultPrevented).toBe(false);
    expect(window.location.hash).toBe("#/inbox/a");
    expect(pressed).toBe(0);
    const row = dom.container.querySelector<HTMLElement>('[role="option"][data-select-id="a"]')!;
    act(() => row.focus());
    await press("Enter");
    expect(window.location.hash).toMatch(/^#\/clip\/a/);
  });
});
