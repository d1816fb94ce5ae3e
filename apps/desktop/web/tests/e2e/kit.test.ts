import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, twinPage } from "./support/browser";
import { buildPage } from "./support/kit-page";
import { serve } from "./support/server";

const kitRoot = new URL("./kit", import.meta.url).pathname;

describe("the UI kit in Chromium", () => {
  const out = mkdtempSync(join(tmpdir(), "halvane-kit-"));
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

  const open = async (reducedMotion = false) => {
    const twin = await twinPage(browser, { answer: () => null, reducedMotion });
    await twin.page.goto(`${site.origin}/`);
    await twin.page.getByRole("button", { name: "Open confirm" }).waitFor();
    return twin;
  };
  const done = async (twin: Awaited<ReturnType<typeof open>>) => {
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  };
  const focusedName = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? "");

  it("a type-to-confirm dialog accepts ' Delete ' and refuses 'delet'", async () => {
    const twin = await open();
    const { page } = twin;
    await page.getByRole("button", { name: "Open confirm" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete everything?" });
    const field = dialog.getByLabel("Type delete to confirm");
    const confirm = dialog.getByRole("button", { name: "Delete everything" });
    await field.fill("delet");
    expect(await confirm.isDisabled()).toBe(true);
    await field.press("Enter");
    expect(await page.getByTestId("confirmed").textContent()).toBe("0");
    await field.fill(" Delete ");
    expect(await confirm.isDisabled()).toBe(false);
    await field.press("Enter");
    expect(await page.getByTestId("confirmed").textContent()).toBe("1");
    await page.mouse.click(5, 5);
    expect(await dialog.count()).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    await done(twin);
  });

  it("Esc closes only the inner of two dialogs and focus returns to its opener", async () => {
    const twin = await open();
    const { page } = twin;
    await page.getByRole("button", { name: "Open outer" }).click();
    await page.getByRole("button", { name: "Open inner" }).click();
    await page.getByRole("dialog", { name: "Inner" }).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog", { name: "Inner" }).count()).toBe(0);
    expect(await page.getByRole("dialog", { name: "Outer" }).count()).toBe(1);
    expect(await focusedName(page)).toBe("Open inner");
    await done(twin);
  });

  it("a menu near the bottom opens above its chip, 8 px inside, and 'b' cycles the rows with b", async () => {
    const twin = await open();
    const { page } = twin;
    const chip = page.getByRole("combobox", { name: "Near the bottom" });
    await chip.click();
    const menu = page.getByRole("listbox", { name: "Near the bottom" });
    await menu.waitFor();
    const chipBox = (await chip.boundingBox())!;
    const menuBox = (await menu.boundingBox())!;
    expect(menuBox.y + menuBox.height).toBeLessThanOrEqual(chipBox.y);
    expect(menuBox.y).toBeGreaterThanOrEqual(8);
    expect(await focusedName(page)).toBe("alpha");
    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("b");
      seen.push(await focusedName(page));
    }
    expect(seen).toEqual(["bravo", "beta", "blue", "bravo"]);
    await page.keyboard.press("Escape");
    await expect.poll(() => menu.count()).toBe(0);
    await done(twin);
  });

  it("a disabled row of a chip menu dims and takes no hover or press look, where an enabled one does", async () => {
    const twin = await open(true);
    const { page } = twin;
    await page.getByRole("combobox", { name: "Near the bottom" }).click();
    const menu = page.getByRole("listbox", { name: "Near the bottom" });
    await menu.waitFor();
    const look = (name: string) =>
      menu.getByRole("option", { name, exact: true }).evaluate((el) => {
        const style = getComputedStyle(el);
        return { background: style.backgroundColor, color: style.color, opacity: style.opacity };
      });
    const over = async (name: string) => {
      const box = (await menu.getByRole("option", { name, exact: true }).boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    };
    const rest = await look("echo");
    expect(rest.opacity).toBe("0.45");
    await over("echo");
    expect(await look("echo"), "under the pointer").toEqual(rest);
    await page.mouse.down();
    expect(await look("echo"), "pressed").toEqual(rest);
    await page.mouse.up();
    expect(await menu.count(), "a click on it picks nothing").toBe(1);
    // The row beside it does light up: the pointer is where the rows are.
    const delta = await look("delta");
    await over("delta");
    expect((await look("delta")).background).not.toBe(delta.background);
    await page.keyboard.press("Escape");
    await done(twin);
  });

  it("reads the exit tokens in milliseconds", async () => {
    const twin = await open();
    const { page } = twin;
    const tokens = await page.evaluate(() => {
      const read = (window as unknown as { motionToken: (e: Element, n: string, f: number) => number }).motionToken; // cast: a global this test or its kit puts on the page
      return [read(document.documentElement, "--dialog-out", 0), read(document.documentElement, "--menu-out", 0)];
    });
    expect(tokens).toEqual([120, 90]);
    await done(twin);
  });

  it("under reduced motion a dialog fades in over 180 ms without moving", async () => {
    const twin = await open(true);
    const { page } = twin;
    // Catch the panel the moment it is added, so a loaded machine cannot let the 180 ms run out first.
    await page.evaluate(() => {
      const w = window as unknown as { entrance?: Promise<Record<string, string>> }; // cast: a global this test or its kit puts on the page
      w.entrance = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          const panel = document.querySelector('[role="dialog"]');
          if (!panel) return;
          observer.disconnect();
          const animation = panel.getAnimations()[0];
          animation?.pause();
          if (animation) animation.currentTime = 0;
          const style = getComputedStyle(panel);
          resolve({ duration: style.animationDuration, opacity: style.opacity, transform: style.transform });
        });
        observer.observe(document.body, { childList: true, subtree: true });
      });
    });
    await page.getByRole("button", { name: "Open outer" }).click();
    const entrance = await page.evaluate(() => (window as unknown as { entrance: Promise<Record<string, string>> }).entrance); // cast: a global this test or its kit puts on the page
    expect(entrance.duration).toBe("0.18s");
    expect(Number(entrance.opacity)).toBeLessThan(0.05);
    expect(["none", "matrix(1, 0, 0, 1, 0, 0)"]).toContain(entrance.transform);
    await done(twin);
  });

  it("the switch, checkbox, radio dot and segment take their pressed and hover looks", async () => {
    const twin = await open(true);
    const { page } = twin;
    /** A colour as the page computes it. */
    const colour = (value: string) =>
      page.evaluate((v) => {
        const probe = document.createElement("span");
        probe.style.color = v;
        document.body.append(probe);
        const out = getComputedStyle(probe).color;
        probe.remove();
        return out;
      }, value);
    const accent = { hover: "#67e8f9", pressed: "#06b6d4" };
    const switchOff = page.getByRole("switch", { name: "Switch off", exact: true });
    const switchOn = page.getByRole("switch", { name: "Switch on", exact: true });
    const boxOn = page.getByRole("checkbox", { name: "Box on", exact: true });
    const switchRow = page.getByRole("switch", { name: "Row with a switch on" });
    const boxRow = page.getByRole("checkbox", { name: "Row with a box on" });
    const radio = page.getByRole("radio", { name: /Radio card/ });
    const segment = page.getByRole("button", { name: "Segment", exact: true });
    const cases = [
      { what: "a switch pressed", under: switchOff, part: switchOff, how: "press", property: "backgroundColor", value: "#3a3d42" },
      { what: "a checked switch under the pointer", under: switchOn, part: switchOn, how: "hover", property: "backgroundColor", value: accent.hover },
      { what: "a checked switch pressed", under: switchOn, part: switchOn, how: "press", property: "backgroundColor", value: accent.pressed },
      { what: "a checked switch whose row is under the pointer", under: switchRow, part: switchRow.locator(".switch"), how: "hover", property: "backgroundColor", value: accent.hover },
      { what: "a checked checkbox under the pointer", under: boxOn, part: boxOn, how: "hover", property: "backgroundColor", value: accent.hover },
      { what: "its border", under: boxOn, part: boxOn, how: "hover", property: "borderTopColor", value: accent.hover },
      { what: "a checked checkbox whose row is under the pointer", under: boxRow, part: boxRow.locator(".checkbox"), how: "hover", property: "backgroundColor", value: accent.hover },
      { what: "a radio dot whose row is under the pointer", under: radio, part: radio.locator(".radio-dot"), how: "hover", property: "borderTopColor", value: "#5a5e66" },
      { what: "a segment pressed", under: segment, part: segment, how: "press", property: "backgroundColor", value: "#ffffff0f" },
    ] as const;
    const read = (part: (typeof cases)[number]["part"], property: string) => part.evaluate((el, p) => getComputedStyle(el)[p as "color"], property);
    for (const c of cases) {
      await page.mouse.move(1, 1);
      const rest = await read(c.part, c.property);
      // Near the left edge of what is hovered: on a row, away from its control.
      const box = (await c.under.boundingBox())!;
      await page.mouse.move(box.x + Math.min(6, box.width / 2), box.y + box.height / 2);
      if (c.how === "press") await page.mouse.down();
      await expect.poll(() => read(c.part, c.property), { message: c.what }).toBe(await colour(c.value));
      expect(rest, `${c.what} at rest`).not.toBe(await colour(c.value));
      if (c.how === "press") await page.mouse.up();
    }
    await done(twin);
  });

  it("a disabled segment and buttons marked disabled dim and take no hover or press look", async () => {
    const twin = await open(true);
    const { page } = twin;
    const controls = [
      { what: "a disabled segment", control: page.getByRole("button", { name: "Segment off", exact: true }) },
      { what: "a quiet button marked disabled", control: page.getByRole("button", { name: "Quiet off", exact: true }) },
      { what: "a secondary button marked disabled", control: page.getByRole("button", { name: "Secondary off", exact: true }) },
      { what: "a primary button marked disabled", control: page.getByRole("button", { name: "Primary off", exact: true }) },
    ];
    const look = (control: (typeof controls)[number]["control"]) =>
      control.evaluate((el) => {
        const style = getComputedStyle(el);
        return { background: style.backgroundColor, border: style.borderTopColor, opacity: style.opacity };
      });
    for (const { what, control } of controls) {
      await page.mouse.move(1, 1);
      const rest = await look(control);
      expect(rest.opacity, `${what} at rest`).toBe("0.45");
      const box = (await control.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      expect(await look(control), `${what} under the pointer`).toEqual(rest);
      await page.mouse.down();
      expect(await look(control), `${what} pressed`).toEqual(rest);
      await page.mouse.up();
    }
    await done(twin);
  });

  it("a picture tile without a picture draws its glyph at 22 % of the tile, between 12 and 24 px", async () => {
    const twin = await open();
    const glyph = (id: string) => twin.page.getByTestId(id).locator(".thumb > svg").evaluate((svg) => {
      const r = svg.getBoundingClientRect();
      return [Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10];
    });
    expect(await glyph("tile-40")).toEqual([12, 12]);
    expect(await glyph("tile-56")).toEqual([12, 12]);
    // 22 % of the 100 px inside the tile's border.
    expect(await glyph("tile-102")).toEqual([22, 22]);
    expect(await glyph("tile-400")).toEqual([24, 24]);
    expect(await glyph("tile-deleted")).toEqual([24, 24]);
    await done(twin);
  });
});
