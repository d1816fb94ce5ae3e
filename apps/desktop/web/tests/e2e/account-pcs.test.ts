import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectCleanPage, shellAnswers, twinPage } from "./support/browser";
import { accountSuite, DEVICE_NAME, WEB_ACCOUNT } from "./support/account-suite";
import { buildPage } from "./support/kit-page";
import { pairWithAccount, SecondPc } from "./support/second-pc";
import { serve } from "./support/server";
import { cloudShellTwin } from "./support/stand-in";

// Two recorders of one account: the connected one and Den PC, a second `run --simulated` paired
// with the stand-in cloud whose settings mirror and diagnostics the cloud holds. Den PC keeps a
// clip on a USB folder that has been pulled out.

const DEN = "Den PC";
const CLIP = "0190f000-0000-7000-8000-00000000c1d0";
const kitRoot = new URL("./browser-kit", import.meta.url).pathname;
const base = JSON.parse(readFileSync(WEB_ACCOUNT, "utf8")) as Record<string, unknown[] | Record<string, unknown>>; // cast: a fixture file these tests keep, not the recorder's output

describe("the account's other recorder in Chromium, against two run --simulated and the stand-in Halvane Cloud", () => {
  const den = new SecondPc(DEN);
  const added: { devices: unknown[]; mirrors: Record<string, unknown>; diagnostics: Record<string, unknown>; clips: unknown[] } = { devices: [], mirrors: {}, diagnostics: {}, clips: [] };
  const suite = accountSuite(() => ({
    devices: [...(base.devices as unknown[]), ...added.devices], // cast: the account fixture these tests keep
    mirrors: { ...(base.mirrors as object), ...added.mirrors }, // cast: the account fixture these tests keep
    diagnostics: { ...(base.diagnostics as object), ...added.diagnostics }, // cast: the account fixture these tests keep
    clips: [...(base.clips as unknown[]), ...added.clips], // cast: the account fixture these tests keep
  }));
  const out = mkdtempSync(join(tmpdir(), "halvane-browser-kit-"));
  let kit: Awaited<ReturnType<typeof serve>> | null = null;
  let here = "";
  let usb = { id: "", path: "" };

  beforeAll(async () => {
    await Promise.all([den.start(suite.cloud, suite.userToken), buildPage(kitRoot, out)]);
    kit = await serve(out);
    here = await pairWithAccount(suite.peer, suite.cloud, suite.userToken, DEVICE_NAME);
    usb = await den.unpluggedFolder("USB stick");
    const { device, mirror, diagnostics } = await den.fixture();
    added.devices = [{ id: here, name: DEVICE_NAME, role: "recorder", lastSeen: -1_000, online: true, syncClipList: false, capabilities: [] }, device];
    added.mirrors = { [den.deviceId]: mirror };
    added.diagnostics = { [den.deviceId]: diagnostics };
    added.clips = [
      {
        id: CLIP,
        sessionId: "0190f000-0000-7000-8000-0000000055d0",
        range: { start: 0, end: 20_000_000 },
        title: "Flick on Dust II",
        game: { id: "cs2", name: "Counter-Strike 2" },
        createdAt: -3_600_000,
        origin: { type: "hotkey", seconds: 30 },
        state: { type: "ready" },
        tags: [],
        starred: false,
        reviewed: false,
        deletedAt: null,
        size: 12_000_000,
        recordedOn: den.deviceId,
        placements: [{ location: { type: "device", deviceId: den.deviceId, volumeId: usb.id }, state: "present", bytes: 12_000_000, checksum: null, updatedAt: -3_600_000 }],
      },
    ];
    await suite.seed();
  });
  afterAll(async () => {
    await kit?.close();
    await den.dispose();
    rmSync(out, { recursive: true, force: true });
  });

  /** The interface in a browser tab that drives the connected recorder through the cloud. */
  const inBrowser = async (fragment: string) => {
    let emit: ((event: string, payload: unknown) => Promise<unknown>) | null = null;
    const shell = cloudShellTwin(suite.cloud, DEVICE_NAME, suite.userToken, () => emit);
    const pcs = [
      { id: here, name: DEVICE_NAME, url: suite.recorder.url, token: suite.recorder.token },
      { id: den.deviceId, name: DEN, url: den.recorder.url, token: den.recorder.token },
    ];
    const recorder = shellAnswers(() => ({ url: suite.recorder.url, token: suite.recorder.token }));
    const twin = await twinPage(suite.browser, {
      answer: (command, args) => (command === "kit_remote" ? { pcs, latencyMs: 40 } : (shell.answer(command, args) ?? recorder(command, args))),
      preferences: { firstRunDone: true },
    });
    emit = twin.emit;
    await twin.page.goto(`${kit!.origin}/${fragment}`);
    return { ...twin, close: shell.close };
  };
  const group = (page: Page, name: string) => page.getByRole("dialog", { name: "Settings" }).getByRole("group", { name, exact: true });
  const row = (page: Page, groupName: string, name: string) => group(page, groupName).locator(".pc-row").filter({ hasText: name });

  it("Manage PCs: in a browser driving a PC the other recorder is under Recorders; on the recorder's own PC it is signed in elsewhere", async () => {
    const browser = await inBrowser("#/inbox?settings=pcs");
    try {
      const recorders = row(browser.page, "Recorders", DEN);
      await recorders.waitFor();
      // Its free space comes with the diagnostics report it last sent.
      await expect.poll(() => recorders.innerText()).toMatch(/^Recorder · [\d.]+ [KMGT]?B free on /m);
      await recorders.getByRole("button", { name: "Rename" }).waitFor();
      // A browser is no PC of its own: the PC it drives is one of the recorders.
      await row(browser.page, "Recorders", DEVICE_NAME).getByRole("button", { name: "Rename" }).waitFor();
      // The offline laptop of the fixture is a recorder too, offered for removal.
      await row(browser.page, "Recorders", "Laptop").getByRole("button", { name: "Remove" }).waitFor();
      await group(browser.page, "Signed in elsewhere").getByText("Firefox on Windows").waitFor();
      expect(await group(browser.page, "Signed in elsewhere").getByText(DEN).count()).toBe(0);
      expect(await browser.page.getByRole("group", { name: "This PC" }).count()).toBe(0);
      expectCleanPage(browser);
    } finally {
      browser.close();
      await browser.context.close();
    }

    const { page } = await suite.open("#/inbox?settings=pcs");
    await row(page, "Signed in elsewhere", DEN).getByRole("button", { name: "Rename" }).waitFor();
    await group(page, "This PC").getByText(DEVICE_NAME).waitFor();
    expect(await group(page, "Recorders").count()).toBe(0);
  });

  it("renaming a PC gives focus back to what opened the field: its Rename button by keyboard, its row from the row's menu", async () => {
    const { page } = await suite.open("#/inbox?settings=pcs");
    const den = row(page, "Signed in elsewhere", DEN);
    const field = page.getByRole("textbox", { name: "PC name" });
    const focus = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null; // cast: what holds the focus in these pages is an HTML element
        return { text: el?.tagName === "BUTTON" ? el.textContent : el?.classList.contains("pc-row") ? "row" : (el?.tagName ?? null), row: el?.closest(".pc-row")?.textContent ?? "" };
      });
    await den.getByRole("button", { name: "Rename" }).focus();
    await page.keyboard.press("Enter");
    await field.waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => field.count()).toBe(0);
    await expect.poll(focus).toMatchObject({ text: "Rename", row: expect.stringContaining(DEN) as unknown }); // cast: a matcher stands where the value is
    // The Settings dialog is still there: Escape ended the edit only.
    await page.getByRole("dialog", { name: "Settings" }).waitFor();

    await den.click({ button: "right" });
    await page.getByRole("menu", { name: DEN }).getByRole("menuitem", { name: "Rename" }).click();
    await field.waitFor();
    await page.keyboard.press("Enter");
    await expect.poll(() => field.count()).toBe(0);
    await expect.poll(focus).toMatchObject({ text: "row", row: expect.stringContaining(DEN) as unknown }); // cast: a matcher stands where the value is
  });

  it("a clip kept on the other PC's pulled-out folder names that PC's drive: by its path from the report, by its label once its settings are read", async () => {
    const { page } = await suite.open("#/clips");
    const tile = page.getByRole("option", { name: "Flick on Dust II" });
    await tile.getByText(`On ${usb.path} · not connected`).waitFor();
    expect(await tile.getAttribute("data-dim")).not.toBeNull();

    // Den PC's settings, from its row in the sidebar, read its settings mirror; the drive then
    // goes by its label.
    await page.locator(".side-pcs button").filter({ hasText: DEN }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByText(/^Capture/).first().waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await tile.getByText("On USB stick · not connected").waitFor();
  });
});
