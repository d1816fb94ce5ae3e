import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError } from "@halvane/protocol";
import type { Platform } from "@halvane/app/host/host";
import { appViews, click, desktop, flush, text } from "../support/app-views";
import { libraryClient } from "../support/scripted-client";

// The words that name the system, by the host's platform: Windows keeps its own, Linux says what
// is true on Linux, in every place that names the system.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const option = (label: string) => [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.textContent === label);
const checkDetail = (label: string) =>
  [...document.querySelectorAll(".check-item")].find((li) => li.querySelector(".setting-label")?.textContent === label)?.querySelector(".setting-detail")?.textContent;

const devices = (screenCapture?: string) => ({
  type: "captureDevices",
  devices: { encoders: [], monitors: [{}], windows: [], audioDevices: [], ...(screenCapture ? { screenCapture } : {}) },
});

describe("texts that name the system", () => {
  it.each([
    ["windows", undefined, "Windows Graphics Capture · 1 displays, 0 windows"],
    ["linux", "x11", "X11 screen capture · 1 displays, 0 windows"],
    ["linux", "screenCastPortal", "Screen cast portal · 1 displays, 0 windows"],
    ["linux", undefined, "X11 or the screen cast portal · 1 displays, 0 windows"],
  ] as const)("Diagnostics on %s with the recorder's %s capture names it", async (platform, how, detail) => {
    const client = libraryClient().on("getCaptureDevices", devices(how));
    await mount("#/inbox?settings=diagnostics", { client, host: desktop({ platform }) });
    await flush();
    expect(checkDetail("Screen and window capture")).toBe(detail);
    // Each check's state has a name: the capture is ready, the missing encoder needs attention.
    const states = [...document.querySelectorAll(".check-item")].map((li) => [li.querySelector(".setting-label")?.textContent, li.querySelector('[role="img"]')?.getAttribute("aria-label")]);
    expect(states).toContainEqual(["Screen and window capture", "Ready"]);
    expect(states).toContainEqual(["Hardware encoder", "Needs attention"]);
  });

  it.each([
    ["windows", "Start with Windows", "Couldn't make Halvane start with Windows"],
    ["linux", "Start when you log in", "Couldn't make Halvane start when you log in"],
  ] as const)("Startup on %s: the row and its failure read %j", async (platform, row, failure) => {
    const autostart = { state: async () => ({ type: "off" as const }), set: async () => Promise.reject(new Error("no autostart folder")) };
    await mount("#/inbox?settings=startup", { host: desktop({ platform, autostart }) });
    const toggle = document.querySelector<HTMLButtonElement>(`[role="switch"][aria-label="${row}"]`);
    expect(toggle).not.toBeNull();
    await act(async () => toggle!.click());
    await flush();
    expect(text()).toContain(failure);
    expect(text()).toContain("no autostart folder");
  });

  it.each([
    ["windows", "Open in Explorer"],
    ["linux", "Open in the file manager"],
  ] as const)("a folder's menu on %s offers %j, which opens the folder", async (platform, entry) => {
    const openFolder = vi.fn(async () => {});
    await mount("#/inbox?settings=storage", { host: desktop({ platform, openFolder }) });
    await click("More for /data/library");
    await act(async () => option(entry)!.click());
    expect(openFolder).toHaveBeenCalledWith("/data/library");
  });

  it.each([
    ["windows", "Windows doesn't let Halvane write to /mnt/locked. Pick another folder."],
    ["linux", "Linux doesn't let Halvane write to /mnt/locked. Pick another folder."],
  ] as const)("first run on %s names the system that refuses a folder", async (platform: Platform, line) => {
    const { client } = await mount("#/welcome/storage", { host: desktop({ platform, pickFolder: async () => "/mnt/locked" }), prefs: { firstRunDone: false } });
    client.on("updatePcSettings", new OvistError("permission denied", { type: "api", code: "badRequest" }));
    await click("Change…");
    await flush();
    expect(text()).toContain("Couldn't save to this folder");
    expect(text()).toContain(line);
  });
});
