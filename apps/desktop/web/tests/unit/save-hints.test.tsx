import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, flush, SETTINGS, text } from "../support/app-views";
import { libraryClient } from "../support/scripted-client";

// Every place that says what the save hotkey keeps reads it from the save binding in the
// recorder's hotkey settings, never from this browser's default save preference.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const keeping = (length: { type: "seconds"; seconds: number } | { type: "wholeBuffer" }) => ({
  ...SETTINGS,
  hotkeys: {
    ...SETTINGS.hotkeys,
    saveReplay: "Alt+F10",
    bindings: {
      actions: [{ action: "saveReplay", bindings: [{ input: { type: "keyboard", modifiers: ["alt"], key: "F10" }, trigger: { type: "press" }, params: { action: "saveReplay", length } }] }],
      conflicts: [],
    },
  },
});

describe("what the save hotkey keeps, with a preference of 15 s left in this browser", () => {
  it.each([
    ["the empty Inbox", "#/inbox", ["Alt F10 saves the last 90 seconds"], ["Alt F10 saves the whole buffer"]],
    ["the empty Clips page", "#/clips", ["Save the last 90 seconds in any game", "saves the last 90 s"], ["Save the whole buffer in any game", "saves the whole buffer"]],
    ["a game's profile without clips", "#/games/cs2", ["saves the last 90 s"], ["saves the whole buffer"]],
    ["the Capture page", "#/inbox?settings=capture", ["What Alt F10 keeps", "Last 1.5 minutes"], ["The whole buffer"]],
  ])("%s", async (_name, hash, ninety, whole) => {
    const { client } = await mount(hash, { client: libraryClient(), prefs: { defaultSaveSeconds: 15 } });
    await act(async () => client.emit({ type: "pcSettingsChanged", settings: keeping({ type: "seconds", seconds: 90 }) }));
    await flush();
    for (const line of ninety) expect(text()).toContain(line);
    expect(text()).not.toMatch(/\b15 s(econds)?\b/);
    await act(async () => client.emit({ type: "pcSettingsChanged", settings: keeping({ type: "wholeBuffer" }) }));
    await flush();
    for (const line of whole) expect(text()).toContain(line);
  });
});
