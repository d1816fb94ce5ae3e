import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import type { TrayModel } from "@halvane/app/lib/tray";
import { launch, twinPage } from "./support/browser";
import { serve } from "./support/server";
import { BOX, BUFFERING, FULL, STARTING } from "./support/tray-models";
import { QUIET_MS } from "./support/waits";

describe("the tray flyout page in Chromium", () => {
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;

  beforeAll(async () => {
    site = await serve();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  const open = async (answer: (command: string) => unknown) => {
    const twin = await twinPage(browser, { label: "tray-flyout", answer: (command) => answer(command) });
    await twin.page.goto(`${site.origin}/#/tray`);
    return twin;
  };
  const menu = (twin: Awaited<ReturnType<typeof open>>) => twin.page.getByRole("menu", { name: "Halvane" });

  it("draws the starting model with the recorder rows off, and reports its size", async () => {
    const twin = await open((c) => (c === "tray_model" ? STARTING : null));
    await menu(twin).waitFor();
    const save = twin.page.getByRole("menuitem", { name: "Save 30s" });
    expect(await save.isDisabled()).toBe(true);
    expect(await twin.page.getByRole("menuitem", { name: "Open Inbox" }).isEnabled()).toBe(true);
    expect(await twin.page.getByText("Connecting to the recorder").count()).toBe(1);
    await expect.poll(() => twin.invocations.find((i) => i.command === "tray_flyout_fit")?.args).toMatchObject({ width: expect.any(Number) as unknown }); // cast: a matcher stands where the value is
    const fit = twin.invocations.find((i) => i.command === "tray_flyout_fit")!.args as { width: number; height: number }; // cast: what the page asked of the shell's twin, not the recorder's
    expect(fit.width).toBeGreaterThan(200);
    expect(fit.height).toBeGreaterThan(200);
    // The flyout talks to the shell only.
    expect(twin.invocations.map((i) => i.command)).not.toContain("daemon_connection");
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  });

  it("reports a size that holds the whole panel, in whole pixels rounded up, and again when a row is added", async () => {
    const twin = await open((c) => (c === "tray_model" ? BUFFERING : null));
    await menu(twin).waitFor();
    // A header a third of a pixel taller, as a font with fractional line boxes gives it.
    await twin.page.addStyleTag({ content: ".tray-header { padding-bottom: 6.3px; }" });
    const fits = () => twin.invocations.filter((i) => i.command === "tray_flyout_fit").map((i) => i.args as { width: number; height: number }); // cast: what the page asked of the shell's twin, not the recorder's
    // The panel's own layout box, unscaled by its opening motion.
    const box = () =>
      twin.page.evaluate(() => {
        const panel = document.querySelector<HTMLElement>(".tray-panel")!;
        const style = getComputedStyle(panel);
        return { width: parseFloat(style.width), height: parseFloat(style.height) };
      });
    const covers = async () => {
      const b = await box();
      const last = fits().at(-1);
      return last !== undefined && last.width === Math.ceil(b.width) && last.height === Math.ceil(b.height);
    };
    await expect.poll(covers).toBe(true);
    const before = fits().at(-1)!.height;

    const syncing = structuredClone(BUFFERING) as Extract<TrayModel, { role: "recorder" }>; // cast: the model built above is a recorder's
    syncing.sync = { label: "Syncing", detail: "2 clips · 40%", enabled: true, progress: 0.4 };
    await twin.emit("tray-model", syncing);
    await twin.page.getByRole("menuitem", { name: /^Syncing/ }).waitFor();
    await expect.poll(async () => (fits().at(-1)?.height ?? 0) > before && (await covers())).toBe(true);
    await twin.context.close();
  });

  it("keeps a model pushed before the first reply arrives", async () => {
    let reply: (m: TrayModel) => void = () => {};
    const twin = await open((c) => (c === "tray_model" ? new Promise<TrayModel>((r) => (reply = r)) : null));
    await expect.poll(() => twin.invocations.some((i) => i.command === "tray_model")).toBe(true);
    await expect.poll(async () => {
      await twin.emit("tray-model", BUFFERING);
      return twin.page.getByText("Dota 2").count();
    }).toBe(1);
    reply(STARTING);
    await twin.page.waitForTimeout(QUIET_MS);
    expect(await twin.page.getByText("Dota 2").count()).toBe(1);
    expect(await twin.page.getByRole("menuitem", { name: /^Save 30s/ }).isEnabled()).toBe(true);
    await twin.context.close();
  });

  it("moves with the arrow keys over enabled rows only, chooses with Enter, and hides on Escape", async () => {
    const twin = await open((c) => (c === "tray_model" ? STARTING : null));
    await menu(twin).waitFor();
    const focused = () => twin.page.evaluate(() => document.activeElement?.querySelector(".tray-row-label")?.textContent ?? null);
    await twin.page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("Open Inbox");
    await twin.page.keyboard.press("ArrowUp");
    expect(await focused()).toBe("Quit Halvane");
    await twin.page.keyboard.press("ArrowUp");
    expect(await focused()).toBe("Settings");
    await twin.page.keyboard.press("Enter");
    await expect.poll(() => twin.invocations.filter((i) => i.command === "tray_action").map((i) => i.args)).toEqual([{ action: "settings" }]);

    const before = twin.invocations.length;
    await twin.page.keyboard.press("Escape");
    await expect.poll(() => twin.invocations.slice(before).map((i) => i.command)).toEqual(["tray_flyout_hide"]);
    await twin.context.close();
  });

  it.each([
    ["a recorder with a fix in its header", FULL, ["Free space", "Save 30s", "Bookmark", /^(Start|Record)/, /^Pause/, "Open Inbox", "Settings", "Quit Halvane"]],
    ["a storage box, past its information rows", BOX, ["Pause receiving", "Open storage folder", "Pair a device", "Settings", "Quit Halvane"]],
  ])("Tab and Shift+Tab walk %s in order within the panel, each row visibly focused, and Escape only hides", async (_name, model, order) => {
    const twin = await open((c) => (c === "tray_model" ? model : null));
    await menu(twin).waitFor();
    const focused = () =>
      twin.page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null; // cast: what holds the focus in these pages is an HTML element
        if (!el || el === document.body) return { name: null, shown: false };
        if (el.classList.contains("tray-panel")) return { name: "panel", shown: false };
        // Seen as a ring, or as a row background unlike that of a row without focus.
        const other = [...document.querySelectorAll<HTMLElement>(".tray-row:not(:disabled)")].find((r) => r !== el);
        const style = getComputedStyle(el);
        const ring = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
        const shaded = other !== undefined && style.backgroundColor !== getComputedStyle(other).backgroundColor;
        return { name: (el.querySelector(".tray-row-label")?.textContent ?? el.textContent ?? "").trim(), shown: ring || shaded };
      });
    expect(await focused()).toEqual({ name: "panel", shown: false });
    const walked: (string | null)[] = [];
    for (let i = 0; i < order.length; i++) {
      await twin.page.keyboard.press("Tab");
      const f = await focused();
      expect(f.shown, String(f.name)).toBe(true);
      walked.push(f.name);
    }
    const matches = (names: (string | null)[], wanted: (string | RegExp)[]) => names.every((n, i) => (typeof wanted[i] === "string" ? n === wanted[i] : (wanted[i] as RegExp).test(n ?? "")));
    expect(matches(walked, order), JSON.stringify(walked)).toBe(true);
    // Past the last row Tab comes round to the first, and Shift+Tab back again: focus never leaves the flyout.
    await twin.page.keyboard.press("Tab");
    expect(matches([(await focused()).name], [order[0]!])).toBe(true);
    await twin.page.keyboard.press("Shift+Tab");
    expect((await focused()).name).toBe("Quit Halvane");
    const back: (string | null)[] = [];
    for (let i = 0; i < order.length - 1; i++) {
      await twin.page.keyboard.press("Shift+Tab");
      back.push((await focused()).name);
    }
    expect(matches(back, order.slice(0, -1).reverse()), JSON.stringify(back)).toBe(true);
    // A fresh panel: Shift+Tab from the panel itself goes to the last row.
    await twin.emit("tray-flyout-opened", null);
    await expect.poll(async () => (await focused()).name).toBe("panel");
    await twin.page.keyboard.press("Shift+Tab");
    expect((await focused()).name).toBe("Quit Halvane");

    const before = twin.invocations.length;
    await twin.page.keyboard.press("Escape");
    // The fresh panel reports its size when it has laid out, which on a busy machine can come after
    // the key: a size report is no action, so only the rest is compared.
    await expect
      .poll(() => twin.invocations.slice(before).map((i) => i.command).filter((c) => c !== "tray_flyout_fit"))
      .toEqual(["tray_flyout_hide"]);
    expect(twin.invocations.filter((i) => i.command === "tray_action")).toEqual([]);
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  });

  it("makes the panel afresh at every opening: the focus on the panel, no row armed for the pointer until it moves", async () => {
    const twin = await open((c) => (c === "tray_model" ? STARTING : null));
    await menu(twin).waitFor();
    const state = () =>
      twin.page.evaluate(() => {
        const panel = document.querySelector<HTMLElement>(".tray-panel")!;
        return {
          focus: document.activeElement === panel ? "panel" : (document.activeElement?.querySelector(".tray-row-label")?.textContent ?? null),
          armed: panel.hasAttribute("data-armed"),
          // A panel made afresh plays its opening motion again; the last one was marked.
          fresh: !panel.hasAttribute("data-seen"),
        };
      });
    for (let opening = 0; opening < 2; opening++) {
      // Left with a row focused and the pointer moved over it, as the last opening ended.
      await twin.page.keyboard.press("ArrowDown");
      const inbox = (await twin.page.getByRole("menuitem", { name: "Open Inbox" }).boundingBox())!;
      await twin.page.mouse.move(inbox.x + 10, inbox.y + inbox.height / 2);
      await twin.page.mouse.move(inbox.x + 20, inbox.y + inbox.height / 2);
      await expect.poll(state).toMatchObject({ focus: "Open Inbox", armed: true });
      await twin.page.evaluate(() => document.querySelector(".tray-panel")!.setAttribute("data-seen", ""));

      await twin.emit("tray-flyout-opened", null);
      await expect.poll(state).toEqual({ focus: "panel", armed: false, fresh: true });
      expect(await twin.page.evaluate(() => getComputedStyle(document.querySelector(".tray-panel")!).animationName)).toBe("tray-open");
    }
    await twin.context.close();
  });

  it("ignores a click until the pointer has moved over the panel", async () => {
    const twin = await open((c) => (c === "tray_model" ? STARTING : null));
    const inbox = twin.page.getByRole("menuitem", { name: "Open Inbox" });
    await inbox.waitFor();
    const box = (await inbox.boundingBox())!;
    // A press where the pointer already stood when the flyout opened chooses nothing.
    await twin.page.mouse.down();
    await twin.page.mouse.up();
    await inbox.dispatchEvent("click", { detail: 1 });
    expect(twin.invocations.filter((i) => i.command === "tray_action")).toEqual([]);
    await twin.page.mouse.move(box.x + 10, box.y + box.height / 2);
    await twin.page.mouse.move(box.x + 20, box.y + box.height / 2);
    await inbox.click();
    await expect.poll(() => twin.invocations.filter((i) => i.command === "tray_action").map((i) => i.args)).toEqual([{ action: "inbox" }]);
    await twin.context.close();
  });
});
