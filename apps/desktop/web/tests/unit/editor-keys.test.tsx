import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, flush, key } from "../support/app-views";
import { clip, libraryClient, S, session, STATUS } from "../support/scripted-client";

// The editor's ranges by keyboard: the list picks a range, its menu opens from the menu key, and
// each range's ends move with the arrow keys, one Undo step for the keys pressed on an end.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

async function openEditor() {
  await mount("#/edit/c1", { client: libraryClient([session("s1", { state: { type: "ended", endedAt: 2000, duration: 120 * S } })], [clip("c1", { range: { start: 20 * S, end: 50 * S }, title: "Ace" })]) });
  await flush();
  const list = document.querySelector<HTMLElement>('[role="listbox"][aria-label="Ranges"]')!;
  const rows = () => [...list.querySelectorAll<HTMLElement>('[role="option"]')].map((o) => o.textContent);
  const active = () => document.getElementById(list.getAttribute("aria-activedescendant") ?? "")?.textContent ?? null;
  return { list, rows, active };
}

describe("the editor's ranges by keyboard", () => {
  it("↓, ↑, Home and End in the list pick a range; the menu key opens that range's menu", async () => {
    const { list, rows, active } = await openEditor();
    expect(list.tabIndex).toBe(0);
    await key(document.body, "r");
    const all = rows();
    expect(all).toEqual(["1Ace0:20 → 0:500:30", "2Range0:20 → 0:300:10"]);
    await key(list, "ArrowDown");
    expect(active()).toBe(all[1]);
    expect(list.querySelector('[aria-selected="true"]')!.textContent).toBe(all[1]);
    expect(document.querySelector(".editor-range[data-selected]")!.textContent).toBe("2");
    await key(list, "ArrowUp");
    expect(active()).toBe(all[0]);
    await key(list, "End");
    expect(active()).toBe(all[1]);

    await key(list, "ContextMenu");
    const menu = document.querySelector<HTMLElement>('[role="menu"][aria-label="Range 2"]');
    expect(menu).not.toBeNull();
    expect(menu!.contains(document.activeElement)).toBe(true);
  });

  it("an end's slider moves it a second an arrow, ten with Shift; Undo takes back the keys on that end at once", async () => {
    const { rows } = await openEditor();
    const end = document.querySelector<HTMLElement>('[role="slider"][aria-label="Range 1 end"]')!;
    expect(end.tabIndex).toBe(0);
    act(() => end.focus());
    await key(end, "ArrowRight");
    await key(end, "ArrowRight", { shiftKey: true });
    expect(end.getAttribute("aria-valuetext")).toBe("1:01");
    const start = document.querySelector<HTMLElement>('[role="slider"][aria-label="Range 1 start"]')!;
    act(() => start.focus());
    await key(start, "ArrowLeft");
    expect(rows()[0]).toBe("1Range0:19 → 1:010:42");
    expect(document.querySelector('[role="slider"][aria-label="Range 1 start"]')!.getAttribute("aria-valuetext")).toBe("0:19");
    act(() => start.blur());
    const undo = [...document.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Undo"))!;
    await act(async () => undo.click());
    await flush();
    expect(document.querySelector('[role="slider"][aria-label="Range 1 start"]')!.getAttribute("aria-valuetext")).toBe("0:20");
    expect(document.querySelector('[role="slider"][aria-label="Range 1 end"]')!.getAttribute("aria-valuetext")).toBe("1:01");
    await act(async () => undo.click());
    await flush();
    expect(document.querySelector('[role="slider"][aria-label="Range 1 end"]')!.getAttribute("aria-valuetext")).toBe("0:50");
    expect(undo.disabled).toBe(true);
  });
});

describe("the editor's Process on", () => {
  const remote = { current: { id: "den", name: "Den PC" }, devices: [{ id: "den", name: "Den PC", online: true }], switchTo: () => {}, request: async () => ({}), latencyMs: null };
  it.each([
    ["this PC with its graphics card", null, [{ name: "NVIDIA GeForce RTX 4090", vendor: "nvidia" }], "This PC · NVIDIA GeForce RTX 4090"],
    ["another PC driven through the cloud, with its card", remote, [{ name: "AMD Radeon RX 7800 XT", vendor: "amd" }], "Den PC · AMD Radeon RX 7800 XT"],
    ["a PC whose card isn't known", null, [], "This PC"],
  ])("names %s", async (_name, driving, gpus, text) => {
    const client = libraryClient([session("s1", { state: { type: "ended", endedAt: 2000, duration: 120 * S } })], [clip("c1", { range: { start: 20 * S, end: 50 * S }, title: "Ace" })]).on("getStatus", { type: "status", status: { ...STATUS, gpus } });
    await mount("#/edit/c1", { client, remote: driving });
    await flush();
    const fact = [...document.querySelectorAll(".fact")].find((f) => f.querySelector("dt")?.textContent === "Process on");
    expect(fact?.querySelector("dd")?.textContent).toBe(text);
  });
});

describe("the editor's end drag", () => {
  // happy-dom lays nothing out: the overlay has no width, so any pointer past its left edge is at
  // the window's end. Dragging the first range's start there moves it past the second range.
  it.each(["pointerup", "pointercancel"])("ended by %s, keeps the ranges in order of their starts", async (ending) => {
    const { rows } = await openEditor();
    await key(document.body, "r");
    expect(rows()).toEqual(["1Ace0:20 → 0:500:30", "2Range0:20 → 0:300:10"]);
    const handle = document.querySelector<HTMLElement>('[data-range="0"] [data-edge="start"]')!;
    const pointer = (type: string, target: Element) =>
      act(() => {
        target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: 400, pointerId: 1 }));
      });
    pointer("pointerdown", handle);
    pointer("pointermove", handle);
    pointer(ending, handle);
    await flush();
    expect(rows()).toEqual(["1Range0:20 → 0:300:10", "2Range0:49 → 0:500:01"]);
  });
});
