import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { expectCleanPage, launch, shellAnswers, twinPage } from "./support/browser";
import { until } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { WORK_MS } from "./support/waits";

// A game whose events need it restarted: the simulated recorder pretends Counter-Strike 2 runs
// from a Steam library in its own HOME, writes the game's event config there when the game's
// session starts and lists the problem in its status while it buffers. The status line names the
// game; the main window hands the shell a tray model that reads the game by its name.

/** A Steam folder holding Counter-Strike 2, as Steam lays it out. */
function steamHome(): string {
  const home = mkdtempSync(join(tmpdir(), "halvane-steam-"));
  const steam = join(home, ".local", "share", "Steam");
  const apps = join(steam, "steamapps");
  mkdirSync(join(apps, "common", "Counter-Strike Global Offensive", "game", "csgo", "cfg"), { recursive: true });
  writeFileSync(join(apps, "libraryfolders.vdf"), `"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"${steam}"\n\t\t"apps"\n\t\t{\n\t\t\t"730"\t\t"1"\n\t\t}\n\t}\n}\n`);
  writeFileSync(join(apps, "appmanifest_730.acf"), `"AppState"\n{\n\t"appid"\t\t"730"\n\t"installdir"\t\t"Counter-Strike Global Offensive"\n}\n`);
  return home;
}

type TrayArgs = { model?: { header?: { title?: string; status?: string } } };

describe("a game that must restart for its events, in Chromium against a simulated recorder", () => {
  const home = steamHome();
  const recorder = new Recorder("simulated", ["--sim-game", "cs2"], { HOME: home });
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await recorder.dispose();
    rmSync(home, { recursive: true, force: true });
  });

  const open = (viewport?: { width: number; height: number }) =>
    twinPage(browser, { answer: shellAnswers(() => ({ url: recorder.url, token: recorder.token })), preferences: { firstRunDone: true }, ...(viewport ? { viewport } : {}) });
  const broken = ["[object Object]", "undefined", "NaN"];

  it("names the game in the status line", async () => {
    const phone = await open({ width: 390, height: 844 });
    await phone.page.goto(`${site.origin}/#/inbox`);
    const remote = phone.page.getByRole("region", { name: "Phone remote" });
    await remote.getByText("Restart Counter-Strike 2", { exact: true }).waitFor({ timeout: WORK_MS });
    const text = await remote.innerText();
    for (const word of broken) expect(text).not.toContain(word);
    expectCleanPage(phone);
    await phone.context.close();
  });

  it("hands the shell a tray model that reads the game by its name", async () => {
    const twin = await open();
    await twin.page.goto(`${site.origin}/#/clips`);
    const models = () => twin.invocations.filter((i) => i.command === "set_tray").map((i) => (i.args as TrayArgs).model); // cast: what the page asked of the shell's twin, not the recorder's
    await until("a tray model of the buffering game", async () => models().some((m) => m?.header?.title === "Counter-Strike 2"), WORK_MS);
    for (const model of models()) for (const word of broken) expect(JSON.stringify(model)).not.toContain(word);
    const text = await twin.page.locator("body").innerText();
    for (const word of broken) expect(text).not.toContain(word);
    expectCleanPage(twin);
    await twin.context.close();
  });
});
