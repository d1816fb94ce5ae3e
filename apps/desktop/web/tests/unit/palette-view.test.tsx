import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, flush, key } from "../support/app-views";
import { FakeCloud } from "../support/fake-cloud";
import { S, STATUS, clip, libraryClient, session } from "../support/scripted-client";

// The command palette by keyboard: focus stays in the search field while ↑ and ↓ walk the
// results, which the field names as its active descendant.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const clips = [clip("a", { title: "Ace on Mirage", createdAt: 3 }), clip("b", { title: "Clutch", createdAt: 2 })];

async function openPalette() {
  const { store } = await mount("#/inbox", { client: libraryClient([], clips) });
  await act(async () => store.setPalette(true));
  await flush();
  const search = document.querySelector<HTMLInputElement>('[role="dialog"] input[aria-label="Search"]')!;
  const list = document.querySelector<HTMLElement>('[role="listbox"][aria-label="Results"]')!;
  const active = () => {
    const id = search.getAttribute("aria-activedescendant");
    const row = id ? document.getElementById(id) : null;
    return { row: row?.querySelector(".palette-title")?.textContent ?? null, selected: row?.getAttribute("aria-selected") ?? null, inList: row ? list.contains(row) : false };
  };
  return { search, list, active };
}

describe("the command palette's results", () => {
  it("are options only, grouped under their section names", async () => {
    const { list, search } = await openPalette();
    expect(search.getAttribute("aria-controls")).toBe(list.id);
    const groups = [...list.querySelectorAll<HTMLElement>(':scope > [role="group"]')];
    expect(groups.map((g) => document.getElementById(g.getAttribute("aria-labelledby")!)?.textContent)).toEqual(["Clips", "Actions", "Go to"]);
    // Nothing but options in the list: no headings among them.
    const owned = groups.flatMap((g) => [...g.children].filter((c) => c.getAttribute("role") !== null || /^H\d$/.test(c.tagName)));
    expect(owned.every((c) => c.getAttribute("role") === "option")).toBe(true);
    expect(list.querySelectorAll("h1, h2, h3, h4, h5, h6, [role=heading]")).toHaveLength(0);
  });

  it("↓ and ↑ move the active descendant with the active row, wrapping; Home and End reach the ends", async () => {
    const { search, list, active } = await openPalette();
    const options = () => [...list.querySelectorAll('[role="option"]')].map((o) => o.querySelector(".palette-title")!.textContent);
    const all = options();
    expect(active()).toEqual({ row: "Ace on Mirage", selected: "true", inList: true });
    await key(search, "ArrowDown");
    expect(active()).toEqual({ row: "Clutch", selected: "true", inList: true });
    expect(document.activeElement).toBe(search);
    await key(search, "ArrowUp");
    await key(search, "ArrowUp");
    expect(active().row).toBe(all[all.length - 1]);
    await key(search, "Home");
    expect(active().row).toBe(all[0]);
    await key(search, "End");
    expect(active()).toEqual({ row: all[all.length - 1], selected: "true", inList: true });
    expect(list.querySelectorAll('[role="option"][aria-selected="true"]')).toHaveLength(1);
  });
});

describe("the palette's Open live session", () => {
  it("opens the session the recorder records, also while the store still knows it as a replay buffer", async () => {
    // The buffer the user asked to keep whole: the status names it before its kind turns full.
    const status = { ...STATUS, state: { type: "recording", sessionId: "kept", game: null, elapsed: 90 * S } };
    const sessions = [session("old", { kind: "full" }), session("kept", { kind: "buffer", state: { type: "live", liveEdge: 90 * S, sealedUntil: 60 * S } })];
    const { store } = await mount("#/inbox", { client: libraryClient(sessions, []).on("getStatus", { type: "status", status }) });
    await act(async () => store.setPalette(true));
    await flush();
    // With no query the first actions are those of a recording: Open live session among them.
    const row = [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((r) => r.querySelector(".palette-title")?.textContent === "Open live session");
    expect(row).toBeTruthy();
    await act(async () => row!.click());
    await flush();
    expect(location.hash).toBe("#/session/kept");
    expect(store.getState().paletteOpen).toBe(false);
  });
});

describe("the palette's clips of another PC", () => {
  it("a clip the account lists from another PC runs to that PC's clips, though its session is not listed", async () => {
    const far = clip("far", { title: "Far ace", recordedOn: "lap" });
    const cloud = new FakeCloud().on("listDevices", [{ id: "lap", name: "Laptop", role: "recorder", online: true, lastSeen: 1 }]).on("listClips", { clips: [far], nextCursor: null });
    const { store } = await mount("#/inbox", { cloud, client: libraryClient() });
    await flush();
    await act(async () => store.setPalette(true));
    await flush();
    const search = document.querySelector<HTMLInputElement>('[role="dialog"] input[aria-label="Search"]')!;
    expect(document.getElementById(search.getAttribute("aria-activedescendant")!)?.querySelector(".palette-title")?.textContent).toBe("Far ace");
    await key(search, "Enter");
    await flush();
    expect(window.location.hash).toBe("#/clips/on/lap");
  });
});
