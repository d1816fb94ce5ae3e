import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, button, click, desktop, flush, key } from "../support/app-views";
import { FakeCloud } from "../support/fake-cloud";
import { S, clip, libraryClient, session } from "../support/scripted-client";

// The clip view as a person drives it: the saved clips on its track, the Save trim split button,
// and a share link made while the clip is trimmed.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const HERE = { location: { type: "device", deviceId: "here" }, state: "present", bytes: 1000 };
const CLOUD = { location: { type: "cloud" }, state: "present", bytes: 1000 };
// A session that keeps its footage, so the clip view shows the session's other clips on the track.
const kept = session("s1", { placements: [{ location: { type: "device", deviceId: "here" }, state: "present" }] });
const menu = (label: string) => document.querySelector<HTMLElement>(`[role="menu"][aria-label="${label}"]`);
const rows = (m: HTMLElement | null) => [...(m?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? [])].map((r) => [r.dataset.label, r.querySelector("kbd")?.textContent ?? null]);
const row = (m: HTMLElement | null, label: string) => [...(m?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? [])].find((r) => r.dataset.label === label.toLowerCase());

async function clipPage(extra: { cloud?: FakeCloud; clips?: unknown[]; copied?: string[] } = {}) {
  const clips = extra.clips ?? [clip("a", { range: { start: 10 * S, end: 40 * S }, placements: [HERE] }), clip("b", { title: "Ace · Round 3", range: { start: 20 * S, end: 30 * S }, placements: [HERE] })];
  const client = libraryClient([kept], clips);
  const copied = extra.copied ?? [];
  const host = desktop({ copyText: async (t) => (copied.push(t), true) });
  return mount("#/clip/a", { client, host, ...(extra.cloud ? { cloud: extra.cloud } : {}) });
}

/** Trims the open clip by keyboard: 5 s on from its start, then the trim's start there. */
async function trimByKeys() {
  await key(document.body, "l");
  await key(document.body, "i");
}

describe("a saved clip on the track", () => {
  it("a right-click on its chip opens that clip's own menu, and its rows act on that clip", async () => {
    const { client } = await clipPage();
    const chip = button("Open Ace · 0:10")!;
    expect(chip).toBeDefined();
    await act(async () => void chip.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 300, clientY: 400 })));
    const m = menu("Ace · Round 3");
    expect(m).not.toBeNull();
    expect(menu("Track")).toBeNull();
    expect(rows(m).map(([label]) => label)).toEqual(["open", "edit", "copy for discord", "upload and copy link", "export", "star", "mark reviewed", "stored on", "delete"]);
    // A chip on a player's track binds none of the clip keys: no row shows one.
    expect(rows(m).every(([, hint]) => hint === null)).toBe(true);
    client.on("updateClip", (c) => ({ type: "clip", clip: { ...clip("b"), starred: true, id: c.clipId } }));
    await act(async () => row(m, "Star")!.click());
    await flush();
    expect(client.sent.filter((c) => c.type === "updateClip").map((c) => c.clipId)).toEqual(["b"]);
  });

  it("the menu key on a focused chip opens the same menu with its first row focused", async () => {
    await clipPage();
    const chip = button("Open Ace · 0:10")!;
    chip.focus();
    await key(chip, "ContextMenu");
    const m = menu("Ace · Round 3");
    expect(m).not.toBeNull();
    expect(document.activeElement).toBe(row(m, "Open"));
  });
});

describe("the Save trim split button", () => {
  it("its arrow, More ways to save, opens Save trim and Save as new clip with their keys", async () => {
    const { client } = await clipPage();
    expect(button("More ways to save")).toBeUndefined();
    await trimByKeys();
    const arrow = button("More ways to save")!;
    expect(arrow.getAttribute("aria-haspopup")).toBe("menu");
    expect(button("Save as new clip")).toBeUndefined();
    await act(async () => arrow.click());
    const m = menu("Save trim");
    expect(rows(m)).toEqual([
      ["save trim", "Enter"],
      ["save as new clip", "Shift Enter"],
    ]);
    client.on("cutClip", { type: "clip", clip: clip("c", { range: { start: 15 * S, end: 40 * S } }) });
    await act(async () => row(m, "Save as new clip")!.click());
    await flush();
    expect(client.sent.filter((c) => c.type === "cutClip")).toEqual([expect.objectContaining({ clipId: "a", range: { start: 15 * S, end: 40 * S } })]);
    expect(menu("Save trim")).toBeNull();
  });
});

describe("a share link of a trimmed clip", () => {
  it("is made only once the recorder has recut the clip to the trim", async () => {
    const url = "https://share.test/c/s9";
    const cloud = new FakeCloud().on("createShare", { id: "s9", clipId: "a", url, title: "Clip a", views: 0, createdAt: 1, expiresAt: null });
    const copied: string[] = [];
    const { client } = await clipPage({ cloud, copied, clips: [clip("a", { range: { start: 10 * S, end: 40 * S }, placements: [HERE, CLOUD] })] });
    let recut: (() => void) | null = null;
    client.on("updateClip", (c) => new Promise((resolve) => (recut = () => resolve({ type: "clip", clip: clip("a", { range: (c.patch as { range: unknown }).range, placements: [HERE, CLOUD] }) }))));
    await trimByKeys();
    await click("Share");
    await act(async () => row(menu("Share"), "Copy link")!.click());
    await flush();
    expect(client.sent.filter((c) => c.type === "updateClip")).toHaveLength(1);
    expect(cloud.called("createShare")).toEqual([]);
    await act(async () => recut!());
    await flush();
    expect(cloud.called("createShare")).toHaveLength(1);
    expect(copied).toEqual([url]);
  });
});
