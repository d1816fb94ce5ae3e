import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../support/fake-cloud";
import { appViews, button, click, desktop, flush } from "../support/app-views";
import { STATUS, libraryClient } from "../support/scripted-client";
import { SETTINGS } from "../support/app-views";

// The welcome's last step and where finishing it leads.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const card = (title: string) => [...document.querySelectorAll<HTMLElement>('[role="radio"]')].find((r) => r.textContent?.startsWith(title));

describe("choosing a storage box on the Storage step", () => {
  it.each([
    ["the account's box records, and finishing opens the Inbox alone", [{ id: "b1", name: "Basement", role: "storageBox", online: true }], { type: "storageBox", deviceId: "b1" }, "#/inbox"],
    ["without a box finishing opens Manage PCs to pair one", [], { type: "local" }, "#/inbox?settings=pcs"],
  ])("%s", async (_name, devices, placement, after) => {
    const cloud = new FakeCloud().on("listDevices", devices).on("getDeviceDiagnostics", { status: null });
    const { client } = await mount("#/welcome/storage", { cloud, prefs: { firstRunDone: false } });
    await flush();
    if (devices.length) expect(card("A storage box")?.textContent).toContain("Basement keeps everything");
    await act(async () => card("A storage box")!.click());
    await flush();
    const sent = client.sent.filter((c) => c.type === "updatePcSettings").at(-1) as { settings: { disk: { placement: unknown } } } | undefined;
    expect(sent?.settings.disk.placement).toEqual(placement);
    await click("Start clipping");
    await flush();
    expect(window.location.hash).toBe(after);
  });
});

describe("the Storage step's choices", () => {
  // Settings says a build without a cloud has none, and pairs no storage box: the step offers neither.
  it.each([
    ["with a cloud", () => new FakeCloud().on("account", null), ["This PC", "A storage box", "Halvane Cloud"]],
    ["in a build without a cloud", () => null as unknown as FakeCloud, ["This PC"]],
  ])("%s offers only what Settings has", async (_name, cloud, titles) => {
    await mount("#/welcome/storage", { cloud: cloud(), prefs: { firstRunDone: false } });
    await flush();
    const cards = [...document.querySelectorAll<HTMLElement>('[role="radiogroup"][aria-label="Where recordings live"] [role="radio"]')];
    expect(cards.map((c) => c.querySelector(".radio-card-title")?.textContent)).toEqual(titles);
    expect(cards[0]!.getAttribute("aria-checked")).toBe("true");
    expect(button("Test my upload") !== undefined).toBe(titles.includes("Halvane Cloud"));
    await click("Start clipping");
    await flush();
    expect(window.location.hash).toBe("#/inbox");
  });
});

describe("what recording costs, on the welcome and in Settings", () => {
  const CPU = { name: "x264", vendor: "software", codecs: ["h264"], element: "x264enc" };
  const GPU = { name: "NVENC", vendor: "nvidia", codecs: ["h264", "hevc"], element: "nvh264enc" };
  const withModes = { ...SETTINGS, capture: { ...SETTINGS.capture, recording: { mode: "replayBuffer", betweenGames: { type: "nothing" } } } };
  const metas = (group: string) => [...document.querySelectorAll(`[role="radiogroup"][aria-label="${group}"] .radio-card-meta`)].map((m) => m.textContent);
  const seen = async (hash: string, group: string, status: object) => {
    const client = libraryClient().on("getStatus", { type: "status", status: { ...STATUS, ...status } });
    await mount(hash, { client, prefs: { firstRunDone: !hash.startsWith("#/welcome") } });
    await act(async () => client.emit({ type: "pcSettingsChanged", settings: withModes }));
    await flush();
    return metas(group);
  };
  // A PC without a working encoder can only record on the CPU: both figure that (30 fps, not 60).
  it.each([
    ["a PC whose encoder works", { encoder: GPU, cpuEncoder: CPU }, ["300 MB while you play", "9 GB per hour"]],
    ["a PC without a working encoder", { encoder: null, cpuEncoder: CPU, state: { type: "blocked", problem: { type: "noHardwareEncoder" } } }, ["225 MB while you play", "6.8 GB per hour"]],
    ["the same PC on the CPU", { encoder: CPU, cpuEncoder: CPU }, ["225 MB while you play", "6.8 GB per hour"]],
  ])("%s: the same figures in both", async (_name, status, figures) => {
    expect(await seen("#/inbox?settings=capture", "How this PC records", status)).toEqual(figures);
    expect(await seen("#/welcome/recording", "How Halvane records", status)).toEqual(figures);
  });
});

describe("the storage box's pairing card on the Role step", () => {
  const pairing = () => document.querySelector('[role="group"][aria-label="Pairing code"]')?.textContent ?? "";
  const asBox = async (cloud: FakeCloud) => {
    await mount("#/welcome/role", { cloud, prefs: { firstRunDone: false } });
    await act(async () => card("Be a storage box")!.click());
    await flush();
  };

  it("signed out it asks to sign in, and no gaming PC is waited for", async () => {
    await asBox(new FakeCloud().on("account", null));
    expect(pairing()).toContain("Sign in to get a code");
    expect(pairing()).not.toContain("Waiting for your gaming PC…");
  });

  it("in a build without a cloud it says what the box does there, and neither asks to sign in nor waits", async () => {
    await asBox(null as unknown as FakeCloud);
    const card = document.querySelector('[role="group"][aria-label="Pairing"]')?.textContent ?? "";
    expect(card).toContain("Halvane Cloud isn't available in this version. Gaming PCs pair with a storage box through it.");
    expect(card).toContain("This PC keeps the recordings in its folder and records nothing itself.");
    const page = document.body.textContent ?? "";
    expect(page).not.toContain("Sign in to get a code");
    expect(page).not.toContain("Waiting for your gaming PC…");
    expect(pairing()).toBe("");
  });

  it("signed in it says a code is on its way, then shows it", async () => {
    let give!: (code: unknown) => void;
    await asBox(new FakeCloud().on("createPairingCode", () => new Promise((r) => (give = r))));
    expect(pairing()).toContain("Creating a code");
    expect(pairing()).not.toContain("Sign in");
    await act(async () => give({ code: "ABCD-1234", expiresAt: Date.now() + 600_000 }));
    await flush();
    expect(pairing()).toContain("ABCD-1234");
    expect(pairing()).toContain("Expires in 10:00");
    expect(pairing()).toContain("Waiting for your gaming PC…");
    // Once it has expired, nothing waits for it.
    await act(async () => vi.advanceTimersByTimeAsync(600_000));
    expect(pairing()).toContain("Expired");
    expect(pairing()).not.toContain("Waiting for your gaming PC…");
  });

  it("a code the cloud couldn't make says so, and Try again asks once more", async () => {
    let refuse = true;
    const cloud = new FakeCloud().on("createPairingCode", () => (refuse ? new Error("rate limited") : { code: "WXYZ-0000", expiresAt: Date.now() + 60_000 }));
    await asBox(cloud);
    expect(pairing()).toContain("Couldn't create a pairing code");
    expect(pairing()).not.toContain("Sign in");
    refuse = false;
    await click("Try again");
    expect(pairing()).toContain("WXYZ-0000");
    expect(cloud.called("createPairingCode")).toHaveLength(2);
  });
});

describe("the welcome's Continue", () => {
  it("waits while the page shows it is still connecting, then the page has one main landmark", async () => {
    let give!: (reply: unknown) => void;
    const client = libraryClient().on("getAccountSettings", () => new Promise((r) => (give = r)) as never);
    await mount("#/welcome/games", { client, host: desktop(), prefs: { firstRunDone: false } });
    await flush();
    expect(document.querySelector("h1")?.textContent).toBe("Connecting to the recorder…");
    expect(button("Continue")?.disabled).toBe(true);
    await act(async () => give({ type: "accountSettings", settings: { games: [] } }));
    await flush();
    expect(button("Continue")?.disabled).toBe(false);
    expect(document.querySelectorAll('main, [role="main"]')).toHaveLength(1);
  });
});
