import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, flush, key } from "../support/app-views";
import { clip, libraryClient } from "../support/scripted-client";

// The Inbox brings the clip on the right into view when it becomes the one shown, and leaves the
// list where the user scrolled it otherwise: the store's clock ticks every second and redraws the
// page, which must not pull the list back.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const clips = Array.from({ length: 12 }, (_, i) => clip(`c${i}`, { title: `Clip ${i}`, createdAt: 10_000 - i }));

describe("the Inbox list's scrolling", () => {
  it("scrolls to the clip on the right when it changes, not on every redraw", async () => {
    const scrolled: string[] = [];
    vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(function (this: HTMLElement) {
      const id = this.getAttribute("data-select-id");
      if (id) scrolled.push(id);
    });
    await mount("#/inbox", { client: libraryClient([], clips).on("listMuteRanges", { type: "muteRanges", ranges: [] }) });
    await flush();
    expect(scrolled).toContain("c0");
    scrolled.length = 0;
    // Ten ticks of the clock, each a redraw of the page.
    for (let i = 0; i < 10; i++) await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(scrolled).toEqual([]);
    // ↓ makes the next clip the one on the right: it is brought into view, once.
    const list = document.querySelector<HTMLElement>('[role="listbox"][aria-label="Clips"]')!;
    await key(list, "ArrowDown");
    await flush();
    expect(location.hash).toBe("#/inbox/c1");
    expect(scrolled).toEqual(["c1"]);
    for (let i = 0; i < 3; i++) await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(scrolled).toEqual(["c1"]);
  });
});
