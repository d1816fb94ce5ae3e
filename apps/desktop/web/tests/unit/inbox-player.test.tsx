import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "@halvane/app/App/App";
import { webHost, type Host } from "@halvane/app/host/host";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { S, clip, libraryClient, session } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

const dom = reactRoot(() => {
  window.location.hash = "";
});
afterEach(() => vi.useRealTimers());

const desktop: Host = { ...webHost, kind: "desktop", frame: { type: "native" } };
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
const text = () => dom.container.textContent ?? "";
const button = (name: string) => [...dom.container.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === name || b.textContent === name);

async function mount(clips: unknown[], route = "#/inbox/a") {
  window.location.hash = route;
  const client = libraryClient([session("s1")], clips)
    .on("listMuteRanges", { type: "muteRanges", ranges: [] })
    .on("listEvents", { type: "events", events: [] })
    .on("updateClip", (command) => {
      const c = command as unknown as { clipId: string; patch: object };
      return { type: "clip", clip: { ...clip(c.clipId), ...Object.fromEntries(Object.entries(c.patch).filter(([, v]) => v !== null)) } };
    })
    .on("createJob", { type: "job", job: { id: "j1" } });
  const preferences = memoryPreferenceStorage({ firstRunDone: true });
  const store = new AppStore({ client, preferences, host: desktop });
  await act(async () => dom.root.render(<App client={client} host={desktop} preferences={preferences} store={store} />));
  act(() => client.setConnection({ type: "open" }));
  await flush();
  await flush();
  const updates = () => client.sent.filter((c) => c.type === "updateClip") as unknown as { type: string; clipId: string; patch: { range: unknown } }[];
  return { client, store, updates };
}

// Each case mounts the whole app; a loaded machine running every suite at once needs room.
describe("the Inbox's clip player", { timeout: 30_000 }, () => {
  it("shows the trim player with its controls and the clip's length", async () => {
    await mount([clip("a"), clip("b", { createdAt: 900 })]);
    const slider = dom.container.querySelector('[role="slider"][aria-label="Clip track, drag the ends to trim"]');
    expect(slider).not.toBeNull();
    // A control whose words the stylesheet draws is named by those words first.
    for (const name of ["Play", "0:00 / 0:30 · Show remaining", "100 · Volume", "1× · Playback speed", "Cinema", "Fullscreen"]) expect(button(name), name).toBeTruthy();
    expect(button("0:00 / 0:30 · Show remaining")!.querySelector("[data-text]")!.getAttribute("data-text")).toBe("0:00 / 0:30");
    expect(button("1× · Playback speed")!.querySelector("[data-text]")!.getAttribute("data-text")).toBe("1×");
    expect(button("100 · Volume")!.querySelector("[data-text]")!.getAttribute("data-text")).toBe("100");
    expect(text()).toContain("30 s · drag the ends of the track to trim");
    for (const hint of ["play", "trim"]) expect(text()).toContain(hint);
  });

  it("L then I trims the start to 0:05; leaving the clip recuts it once", async () => {
    const { updates } = await mount([clip("a"), clip("b", { createdAt: 900 })]);
    key("l");
    key("i");
    await flush();
    expect(text()).toContain("Trimmed to 0:05 – 0:30");
    expect(text()).toContain("0:05 → 0:30");
    expect(text()).toContain("25 s");
    expect(updates()).toEqual([]);
    key("ArrowDown");
    await flush();
    expect(window.location.hash).toBe("#/inbox/b");
    expect(updates()).toEqual([{ type: "updateClip", clipId: "a", patch: { title: null, starred: null, reviewed: null, range: { start: 5 * S, end: 30 * S } } }]);
    key("ArrowUp");
    await flush();
    key("ArrowDown");
    await flush();
    expect(updates()).toHaveLength(1);
  });

  it("Enter applies a changed trim of a ready clip, else opens the clip", async () => {
    const { updates } = await mount([clip("a"), clip("b", { createdAt: 900 })]);
    key("Enter");
    await flush();
    expect(window.location.hash).toMatch(/^#\/clip\/a\b/);
    window.location.hash = "#/inbox/a";
    await flush();
    key("l");
    key("o");
    await flush();
    key("Enter");
    await flush();
    expect(window.location.hash).toBe("#/inbox/a");
    expect(updates().map((u) => u.patch.range)).toEqual([{ start: 0, end: 5 * S }]);
  });

  it("with focus inside the player ↑ and ↓ change its volume; elsewhere they move the selection", async () => {
    const { store } = await mount([clip("a"), clip("b", { createdAt: 900 })]);
    const before = store.getState().prefs.player.volume;
    act(() => button("Play")!.focus());
    act(() => void button("Play")!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true, cancelable: true })));
    await flush();
    expect(window.location.hash).toBe("#/inbox/a");
    expect(store.getState().prefs.player.volume).toBe(before - 5);
    act(() => (document.activeElement as HTMLElement | null)?.blur());
    key("ArrowDown");
    await flush();
    expect(window.location.hash).toBe("#/inbox/b");
    expect(store.getState().prefs.player.volume).toBe(before - 5);
  });

  it("in cinema a focused trim handle keeps its own arrow keys", async () => {
    await mount([clip("a")]);
    key("c");
    await flush();
    const handle = dom.container.querySelector<HTMLElement>('[role="slider"][aria-label="Trim start"]')!;
    const before = handle.getAttribute("aria-valuenow");
    act(() => handle.focus());
    act(() => void handle.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true })));
    await flush();
    expect(Number(handle.getAttribute("aria-valuenow"))).toBe(Number(before) + 1);
  });

  it("marks the clip reviewed when it plays to its end", async () => {
    const { updates } = await mount([clip("a", { range: { start: 0, end: 3 * S } })]);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    key("k");
    const reviewed = () => updates().some((u) => (u.patch as { reviewed?: unknown }).reviewed === true);
    for (let i = 0; i < 50 && !reviewed(); i += 1) await act(() => vi.advanceTimersByTimeAsync(100));
    expect(updates().map((u) => u.patch)).toContainEqual({ title: null, starred: null, reviewed: true, range: null });
  });

  it("in cinema a press on the bar that the system cancels lets the chrome fade again", async () => {
    await mount([clip("a")]);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    key("c");
    key("k");
    const player = dom.container.querySelector<HTMLElement>(".player")!;
    const bar = player.querySelector<HTMLElement>(".player-bar")!;
    act(() => void bar.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 })));
    act(() => void window.dispatchEvent(new PointerEvent("pointercancel", { bubbles: true })));
    for (let i = 0; i < 21; i += 1) await act(() => vi.advanceTimersByTimeAsync(100));
    expect(player.dataset.view).toBe("cinema");
    expect(player.dataset.chrome).toBe("hidden");
  });

  it("a failed clip offers Try again, which cuts it again here", async () => {
    const { client } = await mount([clip("a", { state: { type: "failed", reason: "the disk was full" } })]);
    expect(text()).toContain("Couldn't save this clip");
    expect(text()).toContain("Reason: the disk was full");
    expect(dom.container.querySelector('[aria-label="Clip track, drag the ends to trim"]')).toBeNull();
    await act(async () => button("Try again")!.click());
    expect(client.sent.filter((c) => c.type === "createJob")).toEqual([
      { type: "createJob", spec: { type: "cut", sessionId: "s1", range: { start: 0, end: 30 * S }, precision: "keyframe", clipId: "a" }, placement: { type: "local" } },
    ]);
  });
});
