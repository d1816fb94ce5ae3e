import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { expectCleanPage, launch, shellAnswers, twinPage } from "./support/browser";
import { Peer } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import type { Clip } from "@halvane/protocol";

// Escape and focus by keyboard alone, in Chromium over the built interface against run --simulated:
// two clips of a full session that has ended, in the Inbox, the Clips grid and Sessions.

const READY_PREFS = { firstRunDone: true };

/** Where focus is: the element's own words and the regions it sits in. */
interface Focus {
  tag: string;
  text: string;
  selectId: string | null;
  selected: string | null;
  inNavigation: boolean;
  inList: boolean;
  inPlayer: boolean;
}

const focusOf = (page: Page): Promise<Focus> =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null; // cast: what holds the focus in these pages is an HTML element
    return {
      tag: el?.tagName.toLowerCase() ?? "",
      text: (el?.getAttribute("aria-label") ?? el?.textContent ?? "").trim(),
      selectId: el?.dataset.selectId ?? null,
      selected: el?.getAttribute("aria-selected") ?? null,
      inNavigation: el?.closest('nav[aria-label="Pages"]') != null,
      inList: el?.closest('[role="listbox"][aria-label="Clips"]') != null,
      inPlayer: el?.closest(".player") != null,
    };
  });

describe("Escape and focus by keyboard in Chromium against run --simulated", () => {
  const recorder = new Recorder();
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  let newer: Clip;
  let older: Clip;
  const connection = () => ({ url: recorder.url, token: recorder.token });
  const twins: { context: { close: () => Promise<unknown> } }[] = [];

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
    peer = await Peer.open(recorder.url, recorder.token);
    ({ seven: older, five: newer } = await peer.twoReadyClips());
  });
  afterAll(async () => {
    peer?.close();
    for (const t of twins) await t.context.close().catch(() => {});
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  const open = async (fragment: string) => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    twins.push(twin);
    await twin.page.goto(`${site.origin}/${fragment}`);
    return twin;
  };
  const hash = (page: Page) => page.evaluate(() => location.hash);
  const clipTrack = (page: Page) => page.getByRole("slider", { name: "Clip track, drag the ends to trim" });
  const view = (page: Page) => page.locator(".player").first().getAttribute("data-view");

  it("goes back from a clip opened from the Clips grid, from the Inbox and from a Recap opened from Sessions, focus on the item it came from", async () => {
    const twin = await open("#/clips");
    const { page } = twin;
    const tile = page.locator(`[data-select-id="${older.id}"]`);
    await tile.waitFor();
    await tile.click();
    await page.waitForURL(new RegExp(`#/clip/${older.id}\\?from=%2Fclips$`));
    await clipTrack(page).waitFor();
    expect(await focusOf(page)).toMatchObject({ tag: "h1", text: older.title });
    await page.keyboard.press("Escape");
    await page.waitForURL(/#\/clips$/);
    expect((await focusOf(page)).selectId).toBe(older.id);

    await page.goto(`${site.origin}/#/inbox/${older.id}`);
    await page.locator(`.inbox-row[data-select-id="${older.id}"]`).dblclick();
    await page.waitForURL(new RegExp(`#/clip/${older.id}\\?from=`));
    await clipTrack(page).waitFor();
    await page.keyboard.press("Escape");
    await page.waitForURL(new RegExp(`#/inbox/${older.id}$`));
    expect((await focusOf(page)).selectId).toBe(older.id);

    await page.goto(`${site.origin}/#/sessions`);
    const card = page.locator(`[data-select-id="${older.sessionId}"]`);
    await card.click();
    await page.waitForURL(new RegExp(`#/session/${older.sessionId}\\?from=%2Fsessions$`));
    await page.getByRole("button", { name: "← Sessions" }).waitFor();
    expect((await focusOf(page)).tag).toBe("h1");
    await page.keyboard.press("Escape");
    await page.waitForURL(/#\/sessions$/);
    expect((await focusOf(page)).selectId).toBe(older.sessionId);
    expectCleanPage(twin);
  });

  it("in cinema or with a menu open, Escape closes that first", async () => {
    const twin = await open("#/clips");
    const { page } = twin;
    await page.locator(`[data-select-id="${newer.id}"]`).click();
    await clipTrack(page).waitFor();
    const at = await hash(page);

    await clipTrack(page).click({ button: "right", position: { x: 30, y: 10 } });
    const menu = page.getByRole("menu", { name: "Track" });
    await menu.waitFor();
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await hash(page)).toBe(at);

    // Cinema, and its track menu inside it.
    await page.keyboard.press("c");
    await expect.poll(() => view(page)).toBe("cinema");
    // It fills the window below the title bar, black, with the picture taking the room left.
    const covers = await page.evaluate(() => {
      const player = document.querySelector<HTMLElement>(".player")!;
      const r = player.getBoundingClientRect();
      const style = getComputedStyle(player);
      return { left: r.left, right: r.right, bottom: r.bottom, border: style.borderTopWidth, stage: document.querySelector(".player-stage")!.getBoundingClientRect().height > r.height / 2, width: innerWidth, height: innerHeight };
    });
    expect(covers).toEqual({ left: 0, right: covers.width, bottom: covers.height, border: "0px", stage: true, width: covers.width, height: covers.height });
    await clipTrack(page).click({ button: "right", position: { x: 30, y: 10 } });
    await menu.waitFor();
    // Drawn over the player in the top layer, where the pointer can reach it.
    const box = (await menu.boundingBox())!;
    expect(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[role="menu"]')?.getAttribute("aria-label") ?? null, { x: box.x + box.width / 2, y: box.y + 8 })).toBe("Track");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await view(page)).toBe("cinema");
    await page.keyboard.press("Escape");
    await expect.poll(() => view(page)).toBe("inline");
    expect(await hash(page)).toBe(at);
    await page.keyboard.press("Escape");
    await page.waitForURL(/#\/clips$/);
    expectCleanPage(twin);
  });

  it("the keyboard walk: Tab reaches the pages, the clip list and the player; ↓ moves focus and selection; Enter opens the clip on its heading; Escape returns to its row", async () => {
    const twin = await open("#/inbox");
    const { page } = twin;
    const list = page.getByRole("listbox", { name: "Clips" });
    await list.getByRole("option").nth(1).waitFor();
    const reached = { navigation: false, list: false, player: false };
    let onRow: Focus | null = null;
    for (let i = 0; i < 120 && !(reached.navigation && reached.list && reached.player); i += 1) {
      await page.keyboard.press("Tab");
      const f = await focusOf(page);
      reached.navigation ||= f.inNavigation;
      reached.player ||= f.inPlayer;
      if (f.inList && f.selectId) {
        reached.list = true;
        onRow ??= f;
      }
    }
    expect(reached).toEqual({ navigation: true, list: true, player: true });

    // Back on the first row, ↓ takes focus and the selection to the second one.
    const rows = await list.locator("[data-select-id]").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.selectId!)); // cast: the elements the locator picks are of this kind
    expect(rows).toEqual([newer.id, older.id]);
    await list.locator(`[data-select-id="${newer.id}"]`).focus();
    await page.keyboard.press("ArrowDown");
    await page.waitForURL(new RegExp(`#/inbox/${older.id}$`));
    expect(await focusOf(page)).toMatchObject({ selectId: older.id, selected: "true" });
    await page.keyboard.press("ArrowUp");
    await page.waitForURL(new RegExp(`#/inbox/${newer.id}$`));
    expect(await focusOf(page)).toMatchObject({ selectId: newer.id, selected: "true" });
    await page.keyboard.press("ArrowDown");
    await page.waitForURL(new RegExp(`#/inbox/${older.id}$`));

    await page.keyboard.press("Enter");
    await page.waitForURL(new RegExp(`#/clip/${older.id}\\?`));
    await clipTrack(page).waitFor();
    expect(await focusOf(page)).toMatchObject({ tag: "h1", text: older.title });
    await page.keyboard.press("Escape");
    await page.waitForURL(new RegExp(`#/inbox/${older.id}$`));
    expect(await focusOf(page)).toMatchObject({ selectId: older.id, selected: "true" });
    expect(onRow).not.toBeNull();
    expectCleanPage(twin);
  });
});
