import { expect, it, describe } from "vitest";
import type { Page } from "playwright-core";
import type { Clip } from "@halvane/protocol";
import { choose } from "./support/browser";
import { accountSuite } from "./support/account-suite";
import { until } from "./support/peer";
import { Recorder } from "./support/recorder";
import { WORK_MS } from "./support/waits";

// What Alt+F10 keeps, as the Capture page says it and as the key does it: a simulated recorder on
// a private desktop listens for its hotkeys there, and the key is pressed as a keyboard would. The
// page is read against the clip each press makes, after every way the save binding's length can
// change under a window: a preference of this browser left from before, another window's choice,
// Restore defaults, and hotkeys copied from another PC of the account. The top bar's Save, the
// palette and the tray save what the key saves, and another PC's page changes only that PC.

const S = 1_000_000;
const LAPTOP = "0190f000-0000-7000-8000-00000000aa01";
const ALT_F10 = { type: "keyboard", modifiers: ["alt"], key: "F10" };
/** The Laptop's own hotkeys: Alt+F10 keeps 15 s there. */
const LAPTOP_HOTKEYS = {
  saveReplay: "Alt+F10",
  bookmark: "Alt+F8",
  toggleSession: "Alt+F9",
  openLastClip: "Alt+F7",
  bindings: {
    actions: [{ action: "saveReplay", bindings: [{ input: ALT_F10, trigger: { type: "press" }, params: { action: "saveReplay", length: { type: "seconds", seconds: 15 } } }] }],
    conflicts: [],
  },
};

describe("what Alt+F10 keeps, in Chromium against a simulated recorder that hears the key on a private desktop", () => {
  const recorder = new Recorder("keys");
  const suite = accountSuite(() => ({ mirrors: { [LAPTOP]: { deviceId: LAPTOP, settings: { $pcSettings: { hotkeys: LAPTOP_HOTKEYS } }, reportedAt: -7_200_000, pending: null, pendingSince: null } } }), recorder);
  const seen = new Set<string>();

  const hotkeyClips = () => suite.peer.clips();

  /**
   * Presses Alt+F10 on the recorder's desktop; answers the seconds the clip it made keeps: the
   * length its hotkey origin records, which its range spans give or take the keyframes it was
   * cut on.
   */
  const altF10 = () => saves("Alt+F10", async () => recorder.press("alt+F10"));
  /** Does what saves a clip; answers the seconds the clip it made keeps, as `altF10` reads them. */
  const saves = async (what: string, act: () => Promise<unknown>): Promise<number> => {
    for (const c of await hotkeyClips()) seen.add(c.id);
    await act();
    let made: Clip | undefined;
    await until(`the clip ${what} saves`, async () => (made = (await hotkeyClips()).find((c) => !seen.has(c.id) && c.origin.type === "hotkey")) !== undefined, WORK_MS);
    seen.add(made!.id);
    const origin = made!.origin;
    if (origin.type !== "hotkey") throw new Error(`the clip ${what} saved came from ${origin.type}`);
    const kept = origin.seconds;
    expect(Math.abs(made!.range.end - made!.range.start - kept * S)).toBeLessThan(5 * S);
    return kept;
  };

  /** What the Capture page's "Default save" row promises, in seconds. */
  const promised = async (page: Page): Promise<number> => {
    const shown = await page.getByRole("combobox", { name: "Default save", exact: true }).innerText();
    const seconds = /^Last (\d+) seconds$/.exec(shown.trim());
    const minutes = /^Last (\d+) minutes?$/.exec(shown.trim());
    if (seconds) return Number(seconds[1]);
    if (minutes) return Number(minutes[1]) * 60;
    throw new Error(`Default save reads ${shown}`);
  };
  const capture = (page: Page) => page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Capture & encoding" }).click();
  const hotkeys = (page: Page) => page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Hotkeys" }).click();

  it("the page promises what the key keeps, whatever changed the binding", async () => {
    // A session longer than every length, so that each press keeps its whole length.
    await suite.peer.request({ type: "startSession" });
    await until("130 s recorded", async () => {
      const state = await suite.peer.state();
      return state.type === "recording" && state.elapsed >= 130 * S;
    }, WORK_MS);

    // A preference of this browser from before says 60 s; the binding keeps the default.
    const { page, invocations, emit } = await suite.open("#/inbox?settings=capture", { preferences: { firstRunDone: true, defaultSaveSeconds: 60 } });
    await expect.poll(() => promised(page)).toBe(30);
    expect(await altF10()).toBe(30);

    // The Laptop's page changes only the Laptop: this PC's binding and this browser's preference stay.
    await page.goto(`${page.url().split("#")[0]}#/inbox?settings=capture&pc=${LAPTOP}`);
    await expect.poll(() => promised(page)).toBe(15);
    await choose(page, "Default save", "Last 1 minute");
    await expect.poll(() => promised(page)).toBe(60);
    expect(await page.evaluate(() => (JSON.parse(localStorage.getItem("ovist.preferences.v1") ?? "{}") as { defaultSaveSeconds?: number }).defaultSaveSeconds)).toBe(60); // cast: the page's own stored preferences, not the recorder's
    await choose(page, "Default save", "Last 15 seconds");
    await expect.poll(() => promised(page)).toBe(15);
    await page.goto(`${page.url().split("#")[0]}#/inbox?settings=capture`);
    await expect.poll(() => promised(page)).toBe(30);

    // The interface's own saves keep what the key keeps, never the preference: the top bar's Save
    // by mouse, the palette by keyboard, and the tray's Save.
    await page.keyboard.press("Escape");
    const topSave = page.getByRole("button", { name: "Save 30s · Save last 30s (Alt F10)" });
    expect(await saves("the top bar's Save", () => topSave.click())).toBe(30);
    expect(
      await saves("the palette", async () => {
        await page.keyboard.press("Control+k");
        await page.keyboard.type("save last");
        await page.getByRole("option", { name: /^Save last 30 seconds/ }).waitFor();
        await page.keyboard.press("Enter");
      }),
    ).toBe(30);
    const tray = () => ([...invocations].reverse().find((i) => i.command === "set_tray")?.args as { model?: { save?: { label: string } } } | undefined)?.model; // cast: what the page asked of the shell's twin, not the recorder's
    await expect.poll(() => tray()?.save?.label).toBe("Save 30s");
    expect(await saves("the tray's Save", () => emit("tray", "save"))).toBe(30);
    await page.keyboard.press("Control+,");

    // Another window picks 2 minutes: this one follows the binding, not its own storage.
    const other = await suite.open("#/inbox?settings=capture");
    await expect.poll(() => promised(other.page)).toBe(30);
    await choose(other.page, "Default save", "Last 2 minutes");
    await expect.poll(() => promised(page)).toBe(120);
    expect(await altF10()).toBe(120);

    // Restore defaults on the Hotkeys page: the binding keeps the default again.
    await hotkeys(page);
    await page.getByRole("button", { name: "Restore defaults" }).click();
    await capture(page);
    await expect.poll(() => promised(page)).toBe(30);
    expect(await altF10()).toBe(30);

    // The Laptop's hotkeys copied onto this PC: its Alt+F10 keeps 15 s.
    await hotkeys(page);
    await choose(page, "Copy hotkeys from another PC", "Laptop");
    await capture(page);
    await expect.poll(() => promised(page)).toBe(15);
    expect(await altF10()).toBe(15);

    await suite.peer.request({ type: "stopSession" });
  });
});
