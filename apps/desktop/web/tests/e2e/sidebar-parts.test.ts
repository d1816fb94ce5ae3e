import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch } from "./support/browser";
import { buildPage } from "./support/kit-page";
import { serve } from "./support/server";

// Parts of the sidebar in Chromium: a PC's name edited in place, where the key that ends the
// edit ends there and doesn't go on to press the row or button that focus goes back to; and the
// free space of a PC short of room, drawn in the problem colour.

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
    const page = await browser.newPage();
    try {
      await page.goto(`${site.origin}/`);
      await page.getByRole("button", { name: "Rename" }).focus();
      await page.keyboard.press("Enter");
      const field = page.getByRole("textbox", { name: "PC name" });
      await field.fill("Main rig");
      await page.keyboard.press(key);
      await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("rename");
      expect(await field.count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { seen: unknown }).seen)).toEqual({ renamed, opened: 1 });
    } finally {
      await page.close();
    }
  });

  it("a PC short of room shows its free space in the problem colour, one with room in the quiet one", async () => {
    const page = await browser.newPage();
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
