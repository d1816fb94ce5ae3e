import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError } from "@halvane/protocol";
import { webHost, type Host, type Platform } from "@halvane/app/host/host";
import type { PublicShare } from "@halvane/app/lib/account/adapter";
import { formatHotkey } from "@halvane/app/lib/format";
import { acceleratorText, inputText, parseAccelerator } from "@halvane/app/lib/hotkeys";
import { PublicSharePage } from "@halvane/app/screens/SharePage";
import { appViews, button, click, desktop, flush, key, settle, SETTINGS, text, type } from "../support/app-views";
import { reactRoot } from "../support/react-root";
import { clip, libraryClient, STATUS, type ScriptedClient } from "../support/scripted-client";

// The words that name the system, by the host's platform: Windows keeps its own, Linux says what
// is true on Linux, in every place that names the system.

const { mount } = appViews();
const shareRoot = reactRoot();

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
    ["windows", undefined, "Windows Graphics Capture · 1 display, 0 windows"],
    ["linux", "x11", "X11 screen capture · 1 display, 0 windows"],
    ["linux", "screenCastPortal", "Screen cast portal · 1 display, 0 windows"],
    ["linux", undefined, "X11 or the screen cast portal · 1 display, 0 windows"],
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

const attributes = (root: ParentNode) => [...root.querySelectorAll("*")].flatMap((el) => ["placeholder", "aria-label", "title", "href", "alt"].map((a) => el.getAttribute(a) ?? ""));

/** Everything a person reads or hears on the page: its text and the names, hints and links of its elements. */
function everything(root: ParentNode = document.body): string {
  return [root.textContent ?? "", ...attributes(root)].join("\n");
}

/**
 * The same, each piece of text on its own line, apart from its neighbours: "cs2.exe" before a
 * heading, or the keys Win and F8, stay words of their own.
 */
function eachWord(root: ParentNode = document.body): string {
  const texts: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node.textContent ?? "");
  return [...texts, ...attributes(root)].join("\n");
}
/** Words of Windows a Linux page must not show. */
const WINDOWS_WORDS = /Windows|Explorer|\.exe\b|\b[A-Z]:\\|\bWin\b|[Mm]icrosoft/;
const row = (label: string) => [...document.querySelectorAll("button")].find((b) => b.querySelector(".setting-label")?.textContent?.trim() === label);
const clickRow = (label: string) => act(async () => row(label)!.click());
const submit = (value: string) =>
  act(async () => {
    const input = document.querySelector<HTMLInputElement>(".folder-form input")!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    input.closest("form")!.requestSubmit();
    await settle();
  });
const WIN_F8 = { ...SETTINGS, hotkeys: { ...SETTINGS.hotkeys, bookmark: "Win+F8" } };
const BLOCKED = (vendor: string) => ({
  ...STATUS,
  state: { type: "blocked", problem: { type: "noHardwareEncoder" } },
  gpus: [{ name: "A graphics card", vendor }],
});
const GAMES = { type: "installedGames", games: [{ game: "cs2", name: "Counter-Strike 2", launcher: "steam", exe: null }], scanning: false };

describe("on Linux, every screen that uses the platform texts speaks Linux", () => {
  const linux = (over: Partial<Host> = {}) => desktop({ platform: "linux", pickFolder: null, pickExe: async () => null, openUrl: async () => {}, ...over });
  const cases: [string, string, Partial<Host>, (client: ScriptedClient) => Promise<void>, string][] = [
    [
      "system and the recordings folder's example: the first run's Storage step",
      "#/welcome/storage",
      {},
      async (client) => {
        client.on("updatePcSettings", new OvistError("permission denied", { type: "api", code: "badRequest" }));
        await click("Change…");
        expect(document.querySelector<HTMLInputElement>(".folder-form input")?.placeholder).toBe("/mnt/games/Halvane");
        await submit("/mnt/locked");
      },
      "Linux doesn't let Halvane write to /mnt/locked. Pick another folder.",
    ],
    ["screenCapture: Diagnostics", "#/inbox?settings=diagnostics", {}, async () => {}, "X11 or the screen cast portal"],
    [
      "openFolder and another drive's example: the Storage page",
      "#/inbox?settings=storage",
      {},
      async () => {
        await click("More for /data/library");
        expect(everything()).toContain("Open in the file manager");
        await key(document.activeElement ?? document.body, "Escape");
        await click("Add a folder…");
      },
      "/media/backup/Halvane",
    ],
    [
      "startAtLogin: the Startup page",
      "#/inbox?settings=startup",
      { autostart: { state: async () => ({ type: "off" as const }), set: async () => Promise.reject(new Error("no autostart folder")) } },
      async () => {
        await act(async () => document.querySelector<HTMLButtonElement>('[role="switch"][aria-label="Start when you log in"]')!.click());
        await flush();
      },
      "Couldn't make Halvane start when you log in",
    ],
    [
      "superKey: the Hotkeys page",
      "#/inbox?settings=hotkeys",
      {},
      async (client) => {
        await act(async () => client.emit({ type: "pcSettingsChanged", settings: WIN_F8 }));
        await flush();
      },
      "Super",
    ],
    [
      "superKey: the first run's hotkey step, while keys are held",
      "#/welcome/hotkey",
      {},
      async () => {
        await click(`Save hotkey ${"Alt F10"}, click to change`);
        await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Meta", code: "MetaLeft", metaKey: true })));
      },
      "Super",
    ],
    ["pickGame: the Games page", "#/inbox?settings=games", {}, async () => {}, "Pick its program file"],
    ["pickGame: the first run's Games step", "#/welcome/games", {}, async () => {}, "Pick its program file"],
    [
      "programExample: the program picker",
      "#/inbox?settings=audio",
      {},
      async () => {
        await clickRow("Add a program");
        await flush();
        await type(document.querySelector<HTMLInputElement>('input[aria-label="Search programs"]')!, "no/such");
        await flush();
      },
      "Type its file name, like spotify.",
    ],
    [
      "the storage box's folder example: the first run's Role step",
      "#/welcome/role",
      {},
      async () => {
        await act(async () => ([...document.querySelectorAll<HTMLElement>('[role="radio"]')].find((r) => r.textContent?.includes("Be a storage box")) ?? null)!.click());
        await click("Change");
      },
      "/mnt/storage/Halvane",
    ],
    ["driverPages: the no-encoder screen of a known card", "#/inbox", {}, async () => {}, "Update"],
  ];

  it.each(cases)("%s", async (_name, hash, over, act_, linuxWords) => {
    const client = libraryClient().on("getCaptureDevices", devices()).on("listInstalledGames", GAMES).on("listAudioPrograms", { type: "audioPrograms", programs: [] });
    if (hash === "#/inbox") client.on("getStatus", { type: "status", status: BLOCKED("nvidia") });
    await mount(hash, { client, host: linux(over), prefs: hash.startsWith("#/welcome") ? { firstRunDone: false } : {} });
    await flush();
    await act_(client);
    await flush();
    expect(everything()).toContain(linuxWords);
    expect(eachWord()).not.toMatch(WINDOWS_WORDS);
  });

  it.each([
    ["<p>Detected automatically · cs2.exe</p><h3>Capture</h3>"],
    ["<kbd>Win</kbd><kbd>F8</kbd>"],
  ])("a Windows word beside other text is still found: %s", (html) => {
    const root = document.createElement("div");
    root.innerHTML = html;
    expect(eachWord(root)).toMatch(WINDOWS_WORDS);
  });

  it.each([
    ["a known game", "cs2", "Detected automatically · cs2"],
    ["a game the table doesn't know", "mystery", "Detected automatically · mystery"],
  ])("the Game profile of %s names its process as a Linux program", async (_name, id, line) => {
    const played = clip("a", { game: { id, name: "A game" } });
    await mount(`#/games/${id}`, { client: libraryClient([], [played]).on("getCaptureDevices", devices()), host: linux() });
    await flush();
    expect(everything()).toContain(line);
    expect(eachWord()).not.toMatch(WINDOWS_WORDS);
  });

  it.each([
    ["an NVIDIA card", "nvidia", "https://www.nvidia.com/en-us/drivers/unix/"],
    ["an AMD card", "amd", "https://www.amd.com/en/support/download/linux-drivers.html"],
    ["an Intel card", "intel", "https://dgpu-docs.intel.com/"],
    ["a card of another vendor", "other", null],
  ])("the no-encoder screen's Update for %s opens the vendor's Linux driver page, or isn't offered", async (_name, vendor, page) => {
    const openUrl = vi.fn(async () => {});
    await mount("#/inbox", { client: libraryClient().on("getStatus", { type: "status", status: BLOCKED(vendor) }), host: linux({ openUrl }) });
    await flush();
    expect(text()).toContain("No hardware encoder found");
    if (page === null) {
      expect(button("Update")).toBeUndefined();
      return;
    }
    await click("Update");
    expect(openUrl).toHaveBeenCalledWith(page);
  });

  it("a refused open of the driver page says so in a toast", async () => {
    const openUrl = vi.fn(async () => Promise.reject(new Error("no browser to open it")));
    await mount("#/inbox", { client: libraryClient().on("getStatus", { type: "status", status: BLOCKED("amd") }), host: linux({ openUrl }) });
    await flush();
    await click("Update");
    await flush();
    expect(text()).toContain("Couldn't open the link");
    expect(text()).toContain("no browser to open it");
  });

  it("a program name typed the Windows way follows the Linux program", async () => {
    await mount("#/inbox?settings=audio", { client: libraryClient().on("listAudioPrograms", { type: "audioPrograms", programs: [] }), host: linux() });
    await flush();
    await clickRow("Add a program");
    await flush();
    await type(document.querySelector<HTMLInputElement>('input[aria-label="Search programs"]')!, "Spotify.exe");
    await flush();
    expect(text()).toContain("Add Spotify");
    expect(text()).not.toContain("Spotify.exe");
  });

  it.each([
    ["linux", "Free for Linux."],
    ["windows", "Free for Windows."],
  ] as const)("the public share page on %s says %j", async (platform, line) => {
    const share: PublicShare = { id: "s1", url: "https://share.test/c/s1", title: "Ace", author: "player one", game: null, map: null, createdAt: 1, views: 1, resolution: "1080p", duration: 30_000_000, videoUrl: null };
    await act(async () => shareRoot.root.render(<PublicSharePage shareId="s1" lookup={async () => share} host={{ ...webHost, platform }} onSignIn={() => {}} getHalvane={null} />));
    await flush();
    expect(shareRoot.container.textContent).toContain(line);
    if (platform === "linux") expect(eachWord(shareRoot.container)).not.toMatch(WINDOWS_WORDS);
  });
});

describe("the logo key's name follows the keyboard's system", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64)", "Super F8"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Win F8"],
  ])("%s reads %j, and the recorder is told Win+F8 either way", (userAgent, shown) => {
    const agent = vi.spyOn(navigator, "userAgent", "get").mockReturnValue(userAgent);
    try {
      const input = parseAccelerator("Super+F8")!;
      expect(inputText(input)).toBe(shown);
      expect(formatHotkey("Win+F8")).toBe(shown);
      expect(acceleratorText(input)).toBe("Win+F8");
    } finally {
      agent.mockRestore();
    }
  });
});
