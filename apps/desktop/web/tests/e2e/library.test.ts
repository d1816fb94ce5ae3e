import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, shellAnswers, twinPage } from "./support/browser";
import { menuIcon } from "./support/menus";
import { Peer } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { ASK_EVERY_MS, WORK_MS } from "./support/waits";

const READY_PREFS = { firstRunDone: true };

describe("the Inbox and the Clips library in Chromium against run --simulated", () => {
  const recorder = new Recorder();
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  const connection = () => ({ url: recorder.url, token: recorder.token });
  const twins: { context: { close: () => Promise<unknown> } }[] = [];

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
    peer = await Peer.open(recorder.url, recorder.token);
  });
  afterAll(async () => {
    peer?.close();
    for (const t of twins) await t.context.close().catch(() => {});
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  const open = async (fragment: string, before?: (page: Page) => Promise<unknown>) => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    twins.push(twin);
    await before?.(twin.page);
    const sent: string[] = [];
    twin.page.on("websocket", (ws) => ws.on("framesent", (f) => sent.push(String(f.payload))));
    await twin.page.goto(`${site.origin}/${fragment}`);
    return { ...twin, sent };
  };
  const noToken = async (twin: { console: string[]; page: Page }) => {
    for (const t of [...twin.console, await twin.page.innerText("body"), twin.page.url()]) expect(t).not.toContain(recorder.token);
  };
  const clips = () => peer.clips();

  it("a fresh library shows the welcome states and this PC in the sidebar", async () => {
    const twin = await open("#/inbox");
    const { page } = twin;
    await page.getByText("Your clips will land here").waitFor();
    for (const text of ["Start a game and press Alt F10 when something good happens.", "Waiting for a game", "Hotkey ready", "Alt F10 saves the last 30 seconds", "Encoder ready"])
      expect(await page.getByText(text, { exact: true }).count(), text).toBe(1);
    const pcs = page.locator(".side-pcs .side-row");
    await expect.poll(() => pcs.count()).toBe(1);
    expect(await pcs.getAttribute("aria-label")).toMatch(/^.+, this PC · \d[\d.]* [KMGT]?B free on \/.+, storage settings$/);
    await page.goto(`${site.origin}/#/clips`);
    await page.getByText("Your saved clips will show up here").waitFor();
    expect(twin.violations).toEqual([]);
    await noToken(twin);
  });

  it("a stored preference group that is damaged falls back alone: the other preferences hold and setup is not asked again", async () => {
    // As an older or hand-edited store may hold: one group null, one of the wrong kind, the rest as saved.
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: { firstRunDone: true, overlay: null, share: 3, defaultSaveSeconds: 60 } });
    twins.push(twin);
    const { page } = twin;
    await page.goto(`${site.origin}/#/clips`);
    await page.getByRole("heading", { name: "Clips", exact: true }).first().waitFor();
    expect(page.url()).toContain("#/clips");
    expect(await page.getByText("Which games should Halvane clip?").count()).toBe(0);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("ovist.preferences.v1")))!) as Record<string, unknown>; // cast: the page's own stored preferences, not the recorder's
    expect(stored.firstRunDone).toBe(true);
    expect(stored.defaultSaveSeconds).toBe(60);
  });

  it("the empty Inbox of a storage box says what it keeps and offers nothing to record", async () => {
    await peer.request({ type: "setRole", role: "storageBox" });
    try {
      const twin = await open("#/inbox");
      const { page } = twin;
      await page.getByText("Your clips will land here").waitFor();
      await page.getByText("This storage box keeps what your gaming PCs send.", { exact: true }).waitFor();
      for (const text of [/Start a game/, /Waiting for a game|Game detected/, /Hotkey ready/, /Encoder ready|No hardware encoder/, /Add a game/]) expect(await page.getByText(text).count(), String(text)).toBe(0);
      expect(twin.violations).toEqual([]);
    } finally {
      await peer.request({ type: "setRole", role: "recorder" });
    }
  });

  it("the sidebar's PC row keeps the name apart from its detail and cuts the detail short inside the sidebar, the whole text as its tooltip", async () => {
    const twin = await open("#/inbox");
    const { page } = twin;
    // Measured once the row sits in the sidebar with its free space known.
    const measure = () =>
      page.evaluate(() => {
        const button = [...document.querySelectorAll<HTMLElement>(".sidebar .side-pcs .side-row")].find((b) => b.getAttribute("aria-label")?.includes(" free on "));
        const label = button?.querySelector<HTMLElement>(".side-label");
        const detail = label?.querySelector<HTMLElement>(".pc-detail");
        const count = button?.querySelector<HTMLElement>(".side-count");
        if (!button || !label || !detail || !count || !label.firstChild) return null;
        const name = document.createRange();
        name.selectNodeContents(label.firstChild);
        const sidebar = button.closest(".sidebar")!.getBoundingClientRect();
        const box = button.getBoundingClientRect();
        return {
          gap: detail.getBoundingClientRect().left - name.getBoundingClientRect().right,
          rowInside: box.left >= sidebar.left && box.right <= sidebar.right,
          countInside: count.getBoundingClientRect().right <= box.right,
          labelRight: label.getBoundingClientRect().right,
          countLeft: count.getBoundingClientRect().left,
          cut: label.scrollWidth > label.clientWidth,
          ellipsis: getComputedStyle(label).textOverflow,
          title: button.getAttribute("title"),
          name: label.firstChild.textContent,
          detail: detail.textContent,
        };
      });
    await expect.poll(measure).not.toBeNull();
    const layout = (await measure())!;
    expect(layout.gap).toBeGreaterThanOrEqual(4);
    expect(layout.rowInside).toBe(true);
    expect(layout.countInside).toBe(true);
    expect(layout.labelRight).toBeLessThanOrEqual(layout.countLeft);
    // The recorder's library sits deep in a temporary folder: too long for the row.
    expect(layout.cut).toBe(true);
    expect(layout.ellipsis).toBe("ellipsis");
    expect(layout.title).toBe(`${layout.name} · ${layout.detail}`);
    expect(layout.detail).toMatch(/^this PC · .+ free on \//);
  });

  it("triages clips saved by another client in the Inbox", async () => {
    await peer.request({ type: "startSession" });
    const twin = await open("#/inbox");
    const { page, sent } = twin;
    const list = page.getByRole("listbox", { name: "Clips" });
    await list.waitFor();
    await expect.poll(() => page.getByText(/^Recording now · \d+:\d\d$/).count()).toBe(1);
    await expect.poll(() => page.getByText("Desktop · no clips yet").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Open live" }).count()).toBe(1);

    // Wait until the buffer holds enough footage for the cuts.
    await expect.poll(async () => { try { await peer.request({ type: "saveReplay", seconds: 5 }); return true; } catch { return false; } }, { timeout: WORK_MS, interval: ASK_EVERY_MS }).toBe(true);
    await peer.request({ type: "saveReplay", seconds: 7 });
    const first = list.getByRole("option").first();
    await expect.poll(() => first.textContent()).toContain("Last 7 seconds");
    await expect.poll(() => page.getByText(/^Desktop · 2 clips so far$/).count()).toBe(1);
    await expect.poll(() => page.getByText(/^2 new from (today|tonight)$/).count()).toBe(1);

    const saved = await clips();
    const seven = saved.find((c) => c.title === "Last 7 seconds")!;
    const five = saved.find((c) => c.id !== seven.id)!;
    await first.click();
    await expect.poll(() => page.url()).toContain(`#/inbox/${seven.id}`);

    await page.keyboard.press("s");
    const star = page.getByRole("button", { name: "Starred", exact: true });
    await star.waitFor();
    expect(await star.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(async () => (await clips()).find((c) => c.id === seven.id)?.starred).toBe(true);

    const deletes = () => sent.filter((f) => f.includes('"deleteClips"')).length;
    await page.keyboard.press("Delete");
    await expect.poll(() => page.url()).toContain(`#/inbox/${five.id}`);
    await expect.poll(deletes).toBe(1);
    await page.getByText("Last 7 seconds deleted").waitFor();
    expect(await page.getByRole("button", { name: /Undo/ }).count()).toBeGreaterThan(0);
    await page.keyboard.press("Control+z");
    await expect.poll(() => sent.filter((f) => f.includes('"restoreClips"')).length).toBe(1);
    await expect.poll(() => list.getByRole("option").count()).toBe(2);

    // Ctrl-click picks the clip on the right and the clicked one; the bar deletes both at once.
    await list.getByRole("option").filter({ hasText: "Last 7 seconds" }).click({ modifiers: ["Control"] });
    const bar = page.getByRole("toolbar", { name: "Selection" });
    await expect.poll(() => bar.textContent()).toContain("2 selected");
    // Settings opened over the selection: Delete and Esc pressed there are the dialog's, so the
    // clips stay and stay selected.
    await page.keyboard.press("Control+Comma");
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("heading", { name: "Capture & encoding" }).waitFor();
    await page.keyboard.press("Delete");
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    expect(deletes()).toBe(1);
    expect(await bar.textContent()).toContain("2 selected");
    await bar.getByRole("button", { name: "Delete" }).click();
    await expect.poll(deletes).toBe(2);
    expect(sent.filter((f) => f.includes('"deleteClips"')).at(-1)).toContain(seven.id);
    expect(sent.filter((f) => f.includes('"deleteClips"')).at(-1)).toContain(five.id);
    await page.getByText("2 clips deleted").waitFor();
    await page.keyboard.press("Control+z");
    await expect.poll(() => list.getByRole("option").count()).toBe(2);

    await peer.request({ type: "stopSession" });
    await expect.poll(() => page.getByText(/^Recording now/).count()).toBe(0);
    await page.goto(`${site.origin}/#/inbox`);
    await page.getByRole("button", { name: "Mark all reviewed" }).click();
    await page.getByText("All caught up").waitFor();
    expect(await page.getByText(/^You've reviewed every clip from (today|tonight)\.$/).count()).toBe(1);
    expect(twin.violations).toEqual([]);
    await noToken(twin);
  });

  it("shows every clip with its picture, by day, with menus, box selection and empty states", async () => {
    const saved = await clips();
    expect(saved.length).toBeGreaterThanOrEqual(2);
    await expect.poll(async () => (await clips()).every((c) => c.state.type === "ready")).toBe(true);
    const broken = saved[saved.length - 1]!.id;
    const twin = await open("#/clips", (p) => p.route((url) => url.pathname.endsWith(`/clips/${broken}/thumbnail`), (route) => route.abort()));
    const { page, invocations, sent } = twin;
    const tile = (id: string) => page.locator(`[data-select-id="${id}"]`);
    await tile(saved[0]!.id).waitFor();
    await expect.poll(() => tile(broken).locator(".thumb").getAttribute("data-thumbnail")).toBe("none");
    const good = saved.find((c) => c.id !== broken)!;
    // The Inbox test starred and reviewed clips; this one's menu is read as a new clip's.
    await peer.request({ type: "updateClip", clipId: good.id, patch: { title: null, starred: false, reviewed: false, range: null } });
    await expect.poll(() => tile(good.id).locator(".thumb").getAttribute("data-thumbnail")).toBe("image");
    // The duration reads over the loaded picture, in its bottom right corner.
    await tile(good.id).locator(".thumb img").waitFor();
    const seen = () =>
      tile(good.id).evaluate((el) => {
        const thumb = el.querySelector(".thumb")!.getBoundingClientRect();
        const badge = el.querySelector(".thumb-badge")!;
        const r = badge.getBoundingClientRect();
        const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return { onTop: top !== null && badge.contains(top), text: badge.textContent, right: thumb.right - r.right, bottom: thumb.bottom - r.bottom };
      });
    const badge = await seen();
    expect(badge.onTop).toBe(true);
    expect(badge.text).toMatch(/^\d+:\d\d$/);
    for (const gap of [badge.right, badge.bottom]) {
      expect(gap).toBeGreaterThanOrEqual(0);
      expect(gap).toBeLessThan(12);
    }
    await expect.poll(() => page.locator(".day-head").first().textContent()).toMatch(/^(Today|Tonight)\d+ clips · \d+ match(es)?$/);

    await tile(good.id).click({ button: "right" });
    const menu = page.getByRole("menu", { name: good.title });
    await menu.waitFor();
    for (const item of ["Open", "Edit", "Copy for Discord", "Upload and copy link", "Star", "Mark reviewed", "Delete"]) expect(await menu.getByRole("menuitem", { name: new RegExp(`^${item}`) }).count(), item).toBeGreaterThan(0);
    const link = menu.getByRole("menuitem", { name: /^Upload and copy link/ });
    expect(await link.getAttribute("aria-disabled")).toBe("true");
    expect(await link.getAttribute("title")).toBe("Links need Halvane Cloud");
    await menu.getByRole("menuitem", { name: /^Copy for Discord/ }).click();
    await expect.poll(() => sent.some((f) => f.includes('"createJob"') && f.includes('"discord"'))).toBe(true);
    await page.getByText("Copied for Discord").waitFor({ timeout: WORK_MS });
    const copy = invocations.find((i) => i.command === "copy_file");
    expect(copy).toBeTruthy();
    expect(String((copy!.args as { path: string }).path)).toMatch(/\S/); // cast: what the page asked of the shell's twin, not the recorder's

    // A box drawn from empty space selects what it touches; a plain click there clears.
    const area = page.locator(".clips-scroll");
    const box = (await area.boundingBox())!;
    const first = (await tile(saved[0]!.id).boundingBox())!;
    await page.mouse.move(box.x + box.width - 5, box.y + box.height - 5);
    await page.mouse.down();
    await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2, { steps: 8 });
    await page.mouse.up();
    await expect.poll(() => tile(saved[0]!.id).getAttribute("aria-selected")).toBe("true");
    await page.mouse.click(box.x + box.width - 5, box.y + box.height - 5);
    await expect.poll(() => page.locator('[data-select-id][aria-selected="true"]').count()).toBe(0);

    await page.getByRole("searchbox", { name: "Search clips" }).fill("zzz");
    await page.getByText("No clips match “zzz”").waitFor();
    expect(await page.getByText("Try fewer words.").count()).toBe(1);
    await page.getByRole("searchbox", { name: "Search clips" }).fill("");
    // The search field draws its magnifier inside its box, before the text.
    const glass = await page.getByRole("searchbox", { name: "Search clips" }).evaluate((input) => {
      const field = input.parentElement!.getBoundingClientRect();
      const svg = input.parentElement!.querySelector("svg")!;
      const g = svg.getBoundingClientRect();
      const style = getComputedStyle(svg);
      return {
        path: svg.querySelector("path")?.getAttribute("d"),
        size: [g.width, g.height],
        inside: g.left >= field.left && g.right <= field.right && g.top >= field.top && g.bottom <= field.bottom,
        beforeText: g.right <= input.getBoundingClientRect().left,
        drawn: style.visibility === "visible" && style.display !== "none" && style.color !== "rgba(0, 0, 0, 0)",
      };
    });
    expect(glass).toEqual({ path: "M10.5 4a6.5 6.5 0 1 1 0 13 6.5 6.5 0 0 1 0-13ZM15.5 15.5 20 20", size: [12, 12], inside: true, beforeText: true, drawn: true });
    // "+ Filter" shows the games in its own menu, its second step, Desktop's monitor before its
    // name at 16 px; closed, it opens again at its first step.
    const addMenu = page.getByRole("menu", { name: "Add a filter" });
    await page.getByRole("button", { name: "+ Filter" }).click();
    await addMenu.getByRole("menuitem", { name: "Game" }).click();
    const desktop = addMenu.getByRole("menuitemcheckbox", { name: "Desktop" });
    await desktop.waitFor();
    expect(await page.getByRole("menu").count()).toBe(1);
    expect(await addMenu.getByRole("menuitem", { name: "Kind" }).count()).toBe(0);
    expect(await menuIcon(desktop)).toEqual({ box: [16, 16], glyph: "M4 5h16v11H4zM9 20h6M12 16v4", picture: null, letter: "", beforeLabel: true, inRow: true });
    await page.keyboard.press("Escape");
    await expect.poll(() => addMenu.count()).toBe(0);
    await page.getByRole("button", { name: "+ Filter" }).click();
    await addMenu.getByRole("menuitem", { name: "Kind" }).waitFor();
    await addMenu.getByRole("menuitem", { name: "Duration" }).click();
    await addMenu.getByRole("menuitemcheckbox", { name: "Over 2 min" }).click();
    await expect.poll(() => addMenu.count()).toBe(0);
    await page.getByRole("button", { name: "Clear duration filter" }).click();
    await page.getByRole("button", { name: "+ Filter" }).click();
    await page.getByRole("menu", { name: "Add a filter" }).getByText("Starred", { exact: true }).click();
    await page.getByText("No clips match these filters").waitFor();
    expect(await page.getByText("Nothing starred matches. Clear a filter to see more.").count()).toBe(1);
    expect(twin.violations).toEqual([]);
    await noToken(twin);
  });
});
