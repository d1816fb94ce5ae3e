import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, plainPage } from "./support/browser";
import { buildPage } from "./support/kit-page";
import { serve } from "./support/server";

// Parts of the sidebar in Chromium: a PC's name edited in place, where the key that ends the
// edit ends there and doesn't go on to press the row or button that focus goes back to; the
// free space of a PC short of room, drawn in the problem colour; and the sidebar of the whole
// window walked by keyboard alone.

const kitRoot = new URL("./sidebar-kit", import.meta.url).pathname;

describe("parts of the sidebar in Chromium", () => {
  const out = mkdtempSync(join(tmpdir(), "halvane-sidebar-kit-"));
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;

  beforeAll(async () => {
    await buildPage(kitRoot, out);
    site = await serve(out);
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    rmSync(out, { recursive: true, force: true });
  });

  it.each([
    ["Enter renames", "Enter", [["den", "Main rig"]]],
    ["Escape drops the typed name", "Escape", []],
  ])("%s, and focus is back on the button that opened the field, which the key didn't press", async (_, key, renamed) => {
    const page = await plainPage(browser);
    try {
      await page.goto(`${site.origin}/`);
      await page.getByRole("button", { name: "Rename" }).focus();
      await page.keyboard.press("Enter");
      const field = page.getByRole("textbox", { name: "PC name" });
      await field.fill("Main rig");
      await page.keyboard.press(key);
      await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("rename");
      expect(await field.count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { seen: unknown }).seen)).toEqual({ renamed, opened: 1 }); // cast: a global this test or its kit puts on the page
    } finally {
      await page.close();
    }
  });

  /** The focused element: its accessible name or text, and whether it shows a focus ring. */
  const focus = (page: Page) =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null; // cast: what holds the focus in these pages is an HTML element
      const style = el ? getComputedStyle(el) : null;
      return {
        name: (el?.getAttribute("aria-label") ?? el?.textContent ?? "").trim(),
        ring: el !== null && el.matches(":focus-visible") && style !== null && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0,
      };
    });

  it("the PC rows by keyboard: Tab and Shift+Tab in order with a ring; the menu key, arrows and Escape back to the row; a rename, the settings and the account menu ended by Escape", async () => {
    const page = await plainPage(browser);
    try {
      await page.goto(`${site.origin}/?shell#/inbox`);
      const rows = page.locator(".side-pcs .side-row[data-pc]");
      await expect.poll(() => rows.count()).toBe(3);
      await page.getByRole("button", { name: "Exports" }).focus();
      const names: string[] = [];
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press("Tab");
        const f = await focus(page);
        expect(f.ring, f.name).toBe(true);
        names.push(f.name);
      }
      expect(names.map((n) => n.split(",")[0])).toEqual(["Gaming PC", "Basement", "Laptop", "Account: Player One", "Settings"]);
      for (const back of ["Account: Player One", "Laptop", "Basement", "Gaming PC", "Exports"]) {
        await page.keyboard.press("Shift+Tab");
        expect((await focus(page)).name.split(",")[0]).toBe(back);
      }

      // The menu key on a row: its menu, first row focused; the arrows wrap; Escape closes it onto the row.
      for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
      expect((await focus(page)).name).toMatch(/^Laptop, offline/);
      await page.keyboard.press("ContextMenu");
      const menu = page.getByRole("menu", { name: "Laptop" });
      await menu.waitFor();
      const items = await menu.getByRole("menuitem").allTextContents();
      expect(items).toEqual(["Settings", "Clips recorded here", "Rename", "Remove"]);
      expect((await focus(page)).name).toBe("Settings");
      await page.keyboard.press("ArrowUp");
      expect((await focus(page)).name).toBe("Remove");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      expect((await focus(page)).name).toBe("Clips recorded here");
      await page.keyboard.press("Escape");
      await expect.poll(() => menu.count()).toBe(0);
      await expect.poll(() => focus(page)).toEqual({ name: expect.stringMatching(/^Laptop, offline/) as unknown, ring: true }); // cast: a matcher stands where the value is
      expect(page.url()).toMatch(/#\/inbox$/);

      // Shift+F10 opens it too; Rename by keys; Escape drops the typed name and focus is on the row again.
      await page.keyboard.press("Shift+F10");
      await menu.waitFor();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      expect((await focus(page)).name).toBe("Rename");
      await page.keyboard.press("Enter");
      const field = page.getByRole("textbox", { name: "PC name" });
      await field.waitFor();
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("PC name");
      await page.keyboard.type("Travel");
      await page.keyboard.press("Escape");
      await expect.poll(() => field.count()).toBe(0);
      await expect.poll(() => focus(page)).toEqual({ name: expect.stringMatching(/^Laptop, offline/) as unknown, ring: true }); // cast: a matcher stands where the value is
      expect(await page.evaluate(() => (window as unknown as { seen: { renamed: unknown[] } }).seen.renamed)).toEqual([]); // cast: a global this test or its kit puts on the page

      // Enter on this PC's row opens its storage settings; Escape closes them onto the row.
      for (let i = 0; i < 2; i++) await page.keyboard.press("Shift+Tab");
      expect((await focus(page)).name).toMatch(/^Gaming PC, /);
      await page.keyboard.press("Enter");
      const settings = page.getByRole("dialog", { name: "Settings" });
      await settings.waitFor();
      await page.keyboard.press("Escape");
      await expect.poll(() => settings.count()).toBe(0);
      await expect.poll(() => focus(page)).toEqual({ name: expect.stringMatching(/^Gaming PC, /) as unknown, ring: true }); // cast: a matcher stands where the value is

      // The account button's menu by Enter: its first row focused; Escape gives focus back to the button.
      for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
      expect((await focus(page)).name).toBe("Account: Player One");
      await page.keyboard.press("Enter");
      const account = page.getByRole("menu", { name: "Account: Player One" });
      await account.waitFor();
      expect((await focus(page)).name).toBe("Account");
      await page.keyboard.press("Escape");
      await expect.poll(() => account.count()).toBe(0);
      await expect.poll(() => focus(page)).toEqual({ name: "Account: Player One", ring: true });

      // Enter on another recorder's row does what a click does: the clips recorded there.
      await page.keyboard.press("Shift+Tab");
      expect((await focus(page)).name).toMatch(/^Laptop, offline/);
      await page.keyboard.press("Enter");
      await expect.poll(() => page.url()).toContain("#/clips");
    } finally {
      await page.close();
    }
  });

  it("a PC short of room shows its free space in the problem colour, one with room in the quiet one", async () => {
    const page = await plainPage(browser);
    try {
      await page.goto(`${site.origin}/`);
      const colours = await page.evaluate(() => {
        const colour = (selector: string) => getComputedStyle(document.querySelector(selector)!, "::after").color;
        const probe = document.createElement("span");
        probe.style.color = "var(--problem)";
        document.body.append(probe);
        return { low: colour("#low"), room: colour("#room"), problem: getComputedStyle(probe).color };
      });
      expect(colours.low).toBe(colours.problem);
      expect(colours.room).not.toBe(colours.problem);
    } finally {
      await page.close();
    }
  });
});
