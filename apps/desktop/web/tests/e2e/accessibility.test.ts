import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { sharePreset } from "@halvane/app/lib/exports";
import { launch, plainPage, shellAnswers, twinPage } from "./support/browser";
import { buildPage } from "./support/kit-page";
import { Peer } from "./support/peer";
import { Recorder } from "./support/recorder";
import { DIST, serve } from "./support/server";
import { BOX, BUFFERING, FULL, STARTING } from "./support/tray-models";
import type { Clip } from "@halvane/protocol";
import { WORK_MS } from "./support/waits";

// axe-core over the built interface against run --simulated: every screen a person reaches is
// scanned, and a critical or serious finding fails with its rule, the screen and the nodes; so
// are the windows that need no recorder (the tray flyout) and the sidebar's page of parts.
// Colour contrast is left out: the colours are the visual system's own tokens.

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const READY_PREFS = { firstRunDone: true };

interface Finding {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: unknown[]; html: string; text?: string; failureSummary?: string }[];
}

/** The findings of axe-core on the page as it stands, critical and serious only. */
async function scan(page: Page): Promise<Finding[]> {
  // Evaluated through the debugging protocol, so the page's content policy (no inline scripts) holds.
  await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: unknown) => Promise<{ violations: Finding[] }> } }).axe; // cast: axe-core's global, which the test injects
    const result = await axe.run(document, { rules: { "color-contrast": { enabled: false } }, resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => ({ target: n.target, html: n.html, text: document.querySelector<HTMLElement>(String(n.target[0]))?.innerText.replace(/\s+/g, " ").slice(0, 80) ?? "", failureSummary: n.failureSummary })) }));
  });
  return found.filter((v) => v.impact === "critical" || v.impact === "serious");
}

const describeFindings = (screen: string, found: readonly Finding[]) =>
  found
    .map((v) => `${v.id} (${v.impact}) on ${screen}: ${v.help}\n${v.nodes.map((n) => `  ${JSON.stringify(n.target)} ${n.html.slice(0, 160)} reading "${n.text ?? ""}": ${(n.failureSummary ?? "").replace(/\s+/g, " ")}`).join("\n")}`)
    .join("\n");

describe("axe-core over every screen in Chromium against run --simulated", () => {
  const recorder = new Recorder("simulated", ["--sim-game", "cs2"]);
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  let clip: Clip;
  let sessionId: string;
  const connection = () => ({ url: recorder.url, token: recorder.token });

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
    peer = await Peer.open(recorder.url, recorder.token);
    ({ seven: clip } = await peer.twoReadyClips());
    sessionId = clip.sessionId;
    await peer.request({ type: "createJob", spec: { type: "export", clipId: clip.id, preset: sharePreset("discord", [], 10 * 1024 * 1024), ranges: [] }, placement: { type: "local" } });
  });
  afterAll(async () => {
    peer?.close();
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  it("nothing of axe-core is in the built interface", () => {
    const assets = join(DIST, "assets");
    for (const file of readdirSync(assets).filter((f) => f.endsWith(".js"))) expect(readFileSync(join(assets, file), "utf8"), file).not.toContain("axe-core");
  });

  const track = (page: Page) => page.getByRole("slider", { name: /^(Clip track|Track)/ }).first().waitFor({ timeout: WORK_MS });
  const screens: { screen: string; fragment: () => string; prefs?: Record<string, unknown>; ready: (page: Page) => Promise<unknown> }[] = [
    { screen: "the welcome", fragment: () => "#/inbox", prefs: {}, ready: (page) => page.waitForURL(/#\/welcome\/role/).then(() => page.getByRole("heading").first().waitFor()) },
    { screen: "the Inbox", fragment: () => `#/inbox/${clip.id}`, ready: track },
    {
      screen: "the welcome's storage box in a build without a cloud",
      fragment: () => "#/welcome/role",
      prefs: {},
      ready: async (page) => {
        await page.getByRole("radio").filter({ hasText: /^Be a storage box/ }).click();
        await page.getByRole("group", { name: "Pairing" }).waitFor();
      },
    },
    {
      screen: "the Inbox with a starred clip",
      fragment: () => `#/inbox/${clip.id}`,
      ready: async (page) => {
        await track(page);
        await page.keyboard.press("s");
        await page.getByRole("option", { name: / Starred / }).waitFor();
      },
    },
    { screen: "Clips", fragment: () => "#/clips", ready: (page) => page.getByText("Last 7 seconds").first().waitFor() },
    { screen: "a clip view", fragment: () => `#/clip/${clip.id}`, ready: track },
    { screen: "Sessions", fragment: () => "#/sessions", ready: (page) => page.getByRole("checkbox", { name: /^Select / }).first().waitFor() },
    { screen: "a Recap", fragment: () => `#/session/${sessionId}`, ready: track },
    { screen: "the editor", fragment: () => `#/edit/${clip.id}`, ready: (page) => page.getByRole("complementary", { name: "Ranges" }).waitFor().then(() => page.locator(".editor-lane.video .filmstrip-band[data-filmstrip]").waitFor({ timeout: WORK_MS })) },
    { screen: "Exports", fragment: () => "#/exports", ready: (page) => page.getByRole("table", { name: "Recent" }).or(page.getByRole("table", { name: "Active" })).first().waitFor({ timeout: WORK_MS }) },
    { screen: "the Capture settings", fragment: () => "#/inbox?settings=capture", ready: (page) => page.getByRole("heading", { name: "Capture & encoding" }).waitFor() },
    { screen: "the Audio settings", fragment: () => "#/inbox?settings=audio", ready: (page) => page.getByRole("dialog", { name: "Settings" }).getByRole("heading", { name: "Audio" }).first().waitFor() },
    { screen: "the Storage settings", fragment: () => "#/inbox?settings=storage", ready: (page) => page.getByRole("dialog", { name: "Settings" }).getByRole("heading", { name: "Storage" }).first().waitFor() },
    {
      screen: "the command palette",
      fragment: () => "#/inbox",
      ready: async (page) => {
        await page.getByRole("button", { name: /Search clips, actions and settings/ }).first().waitFor();
        await page.keyboard.press("Control+k");
        await page.getByRole("dialog", { name: "Command palette" }).getByText("Last 7 seconds").waitFor();
      },
    },
  ];

  it("the check boxes of clip tiles and session cards, now beside the control they mark, still select by mouse", async () => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    try {
      const { page } = twin;
      await page.goto(`${site.origin}/#/clips`);
      const tile = page.getByRole("option").filter({ hasText: "Last 7 seconds" });
      // Beside the place mark drawn over the box's left half.
      await tile.locator(".tile-check").click({ position: { x: 16, y: 14 } });
      await expect.poll(() => tile.getAttribute("aria-selected")).toBe("true");
      expect(await tile.locator("input").isChecked()).toBe(true);
      expect(page.url()).toMatch(/#\/clips$/);
      await page.keyboard.press("Escape");
      await expect.poll(() => tile.getAttribute("aria-selected")).toBe("false");

      await page.goto(`${site.origin}/#/sessions`);
      const check = page.getByRole("checkbox", { name: /^Select Counter-Strike 2/ });
      await check.check();
      const card = page.getByRole("button", { name: /^Counter-Strike 2 · / });
      await expect.poll(() => card.getAttribute("aria-pressed")).toBe("true");
      expect(page.url()).toMatch(/#\/sessions$/);
      await check.uncheck();
      await card.click();
      await page.waitForURL(/#\/session\//);
      expect(twin.violations).toEqual([]);
    } finally {
      await twin.context.close();
    }
  });

  it.each(screens)("$screen has no critical or serious finding", async ({ screen, fragment, prefs, ready }) => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: prefs ?? READY_PREFS });
    try {
      await twin.page.goto(`${site.origin}/${fragment()}`);
      await ready(twin.page);
      const found = await scan(twin.page);
      expect(found, describeFindings(screen, found)).toEqual([]);
      expect(twin.violations).toEqual([]);
    } finally {
      await twin.context.close();
    }
  });
});

describe("axe-core over the tray flyout and the sidebar's parts in Chromium", () => {
  const sidebarKit = new URL("./sidebar-kit", import.meta.url).pathname;
  const out = mkdtempSync(join(tmpdir(), "halvane-axe-sidebar-"));
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let kit: Awaited<ReturnType<typeof serve>>;

  beforeAll(async () => {
    await buildPage(sidebarKit, out);
    site = await serve();
    kit = await serve(out);
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await kit?.close();
    rmSync(out, { recursive: true, force: true });
  });

  const flyouts = [
    ["starting", STARTING],
    ["buffering a game", BUFFERING],
    ["with a fix in its header", FULL],
    ["of a storage box", BOX],
  ] as const;
  it.each(flyouts)("the tray flyout %s has no critical or serious finding", async (name, model) => {
    const twin = await twinPage(browser, { label: "tray-flyout", answer: (command) => (command === "tray_model" ? model : null) });
    try {
      await twin.page.goto(`${site.origin}/#/tray`);
      await twin.page.getByRole("menu", { name: "Halvane" }).waitFor();
      // A focused row too: the menu's own state while the keyboard is in it.
      await twin.page.keyboard.press("ArrowDown");
      const found = await scan(twin.page);
      expect(found, describeFindings(`the tray flyout ${name}`, found)).toEqual([]);
      expect(twin.violations).toEqual([]);
    } finally {
      await twin.context.close();
    }
  });

  const sidebars: { screen: string; path: string; ready: (page: Page) => Promise<unknown> }[] = [
    { screen: "the sidebar's parts", path: "/", ready: (page) => page.getByRole("button", { name: "Rename" }).waitFor() },
    {
      screen: "the sidebar's name field",
      path: "/",
      ready: async (page) => {
        await page.getByRole("button", { name: "Rename" }).click();
        await page.getByRole("textbox", { name: "PC name" }).waitFor();
      },
    },
    { screen: "the sidebar of an account of three PCs", path: "/?shell#/inbox", ready: (page) => page.locator(".side-pcs .side-row[data-pc]").nth(2).waitFor() },
    {
      screen: "a PC row's menu",
      path: "/?shell#/inbox",
      ready: async (page) => {
        const row = page.locator(".side-pcs .side-row[data-pc]").nth(2);
        await row.focus();
        await page.keyboard.press("ContextMenu");
        await page.getByRole("menu").waitFor();
      },
    },
    {
      screen: "a PC row renamed in place",
      path: "/?shell#/inbox",
      ready: async (page) => {
        await page.locator(".side-pcs .side-row[data-pc]").nth(2).click({ button: "right" });
        await page.getByRole("menuitem", { name: "Rename" }).click();
        await page.getByRole("textbox", { name: "PC name" }).waitFor();
      },
    },
  ];
  it.each(sidebars)("$screen has no critical or serious finding", async ({ screen, path, ready }) => {
    const page = await plainPage(browser);
    try {
      await page.goto(`${kit.origin}${path}`);
      await ready(page);
      const found = await scan(page);
      expect(found, describeFindings(screen, found)).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
