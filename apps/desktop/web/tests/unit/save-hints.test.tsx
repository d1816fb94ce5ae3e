import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appViews, button, click, desktop, flush, SETTINGS, text } from "../support/app-views";
import { FakeCloud } from "../support/fake-cloud";
import { clip, libraryClient, STATUS, type ScriptedClient } from "../support/scripted-client";
import type { TrayAction } from "@halvane/app/host/tray-actions";

// Every place that says what the save hotkey keeps reads it from the save binding in the
// recorder's hotkey settings, never from this browser's default save preference.

const { mount } = appViews();

/** Picks an option of a `Select` by its label. */
const choose = async (select: string, option: string) => {
  await click(select);
  await act(async () => ([...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.textContent === option) ?? null)!.click());
};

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

describe("the interface's own saves keep what the key keeps, with a preference of 60 s left in this browser", () => {
  const BUFFERING = { ...STATUS, state: { type: "buffering", sessionId: "s1", game: null, window: 300_000_000 } };
  const saved = (client: ScriptedClient) => client.sent.filter((c) => c.type === "saveReplay").map((c) => c.seconds);

  it.each([
    ["a binding of 30 s", { type: "seconds", seconds: 30 }, 30],
    ["a binding of 90 s", { type: "seconds", seconds: 90 }, 90],
    ["a binding of the whole 2-minute buffer", { type: "wholeBuffer" }, 120],
  ] as const)("%s: the top bar, the palette and the tray say that length and save it", async (_name, length, seconds) => {
    const trays: { save?: { label: string } }[] = [];
    let trayAction: (action: TrayAction) => void = () => {};
    const host = desktop({ tray: { show: async (m) => void trays.push(m as never), onAction: (h) => ((trayAction = h), () => {}) } });
    const client = libraryClient().on("getStatus", { type: "status", status: BUFFERING }).on("saveReplay", (c) => ({ type: "clip", clip: clip("new", { range: { start: 0, end: (c.seconds as number) * 1_000_000 } }) }));
    const { store } = await mount("#/inbox", { client, host, prefs: { defaultSaveSeconds: 60 } });
    await act(async () => client.emit({ type: "pcSettingsChanged", settings: keeping(length) }));
    await flush();

    // The top bar: its label, its name, and the clip a click saves.
    const name = `Save ${seconds}s · Save last ${seconds}s (Alt F10)`;
    expect(button(name)).toBeDefined();
    await click(name);
    // The tray: its row, and the clip its Save saves.
    expect(trays.at(-1)?.save?.label).toBe(seconds === 120 ? "Save 2 min" : `Save ${seconds}s`);
    await act(async () => trayAction("save"));
    await flush();
    // The palette: its entry, and the clip it saves.
    await act(async () => store.setPalette(true));
    await flush();
    const entry = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent?.startsWith("Save last"));
    expect(entry?.querySelector(".palette-title")?.textContent).toBe(`Save last ${seconds} seconds`);
    await act(async () => (entry as HTMLElement).click());
    await flush();
    expect(saved(client)).toEqual([seconds, seconds, seconds]);
    expect(text()).not.toMatch(/\b60 ?s(econds)?\b|Save 1 min/);
  });

  it("choosing a length on the Laptop's Capture page writes the Laptop's binding and leaves this browser and this PC alone", async () => {
    const cloud = new FakeCloud()
      .on("listDevices", [
        { id: "here", name: "Gaming PC", role: "recorder", online: true },
        { id: "lap", name: "Laptop", role: "recorder", online: true },
      ])
      .on("getDeviceDiagnostics", () => ({ status: null }))
      .on("getDeviceSettings", (id: unknown) => ({ deviceId: id, settings: SETTINGS, pending: null, reportedAt: 1 }))
      .on("updateDeviceSettings", (id: unknown, settings: unknown) => ({ deviceId: id, settings, pending: null, reportedAt: 2 }));
    const { store, client } = await mount("#/inbox?settings=capture&pc=lap", { cloud, prefs: { defaultSaveSeconds: 15 } });
    await flush();
    await choose("Default save", "Last 1 minute");
    await flush();
    type Sent = { hotkeys: { bindings: { actions: { action: string; bindings: { params?: unknown }[] }[] } } };
    const calls = cloud.called("updateDeviceSettings") as [string, Sent][];
    expect(calls).toHaveLength(1);
    const [pc, sent] = calls[0]!;
    expect(pc).toBe("lap");
    const save = sent.hotkeys.bindings.actions.find((a) => a.action === "saveReplay")!;
    expect(save.bindings[0]!.params).toEqual({ action: "saveReplay", length: { type: "seconds", seconds: 60 } });
    expect(store.getState().prefs.defaultSaveSeconds).toBe(15);
    expect(client.sentTypes()).not.toContain("updatePcSettings");
  });
});
