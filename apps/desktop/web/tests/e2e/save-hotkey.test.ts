import { expect, it, describe } from "vitest";
import type { Page } from "playwright-core";
import { choose } from "./support/browser";
import { accountSuite } from "./support/account-suite";
import { until } from "./support/peer";
import { Recorder } from "./support/recorder";

// What Alt+F10 keeps, as the Capture page says it and as the key does it: a simulated recorder on
// a private desktop listens for its hotkeys there, and the key is pressed as a keyboard would. The
// page is read against the clip each press makes, after every way the save binding's length can
// change under a window: a preference of this browser left from before, another window's choice,
// Restore defaults, and hotkeys copied from another PC of the account.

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

interface ClipRecord {
  id: string;
  range: { start: number; end: number };
  origin: { type: string; seconds?: number };
}

describe("what Alt+F10 keeps, in Chromium against a simulated recorder that hears the key on a private desktop", () => {
  const recorder = new Recorder("keys");
  const suite = accountSuite(() => ({ mirrors: { [LAPTOP]: { deviceId: LAPTOP, settings: { $pcSettings: { hotkeys: LAPTOP_HOTKEYS } }, reportedAt: -7_200_000, pending: null, pendingSince: null } } }), recorder);
  const seen = new Set<string>();

  const hotkeyClips = async () =>
    ((await suite.peer.request({ type: "listClips", filter: { sessionId: null, game: null, starred: null, reviewed: null, includeDeleted: false, cursor: null, limit: 200 } })).clips ?? []) as ClipRecord[];

  /**
   * Presses Alt+F10 on the recorder's desktop; answers the seconds the clip it made keeps: the
   * length its hotkey origin records, which its range spans give or take the keyframes it was
   * cut on.
   */
  const altF10 = async (): Promise<number> => {
    for (const c of await hotkeyClips()) seen.add(c.id);
    recorder.press("alt+F10");
    let made: ClipRecord | undefined;
    await until("the clip Alt+F10 saves", async () => (made = (await hotkeyClips()).find((c) => !seen.has(c.id) && c.origin.type === "hotkey")) !== undefined, 20_000);
    seen.add(made!.id);
    const kept = made!.origin.seconds!;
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
      const { status } = (await suite.peer.request({ type: "getStatus" })) as { status: { state: { type: string; elapsed?: number } } };
      return status.state.type === "recording" && (status.state.elapsed ?? 0) >= 130 * S;
    }, 60_000);

    // A preference of this browser from before says 60 s; the binding keeps the default.
    const { page } = await suite.open("#/inbox?settings=capture", { preferences: { firstRunDone: true, defaultSaveSeconds: 60 } });
    await expect.poll(() => promised(page)).toBe(30);
    expect(await altF10()).toBe(30);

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
  }, 180_000);
});
