import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "@halvane/app/page/context";
import { Clips } from "@halvane/app/screens/Clips";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { LibraryViewProvider } from "@halvane/app/state/views";
import { FakeCloud } from "../support/fake-cloud";
import { appViews, button, click, desktop, flush, settle, text } from "../support/app-views";
import { clip, libraryClient, S, session } from "../support/scripted-client";

// The Clips page over a recorder and an account with another PC: its chips and menus, the tiles'
// states, the list's game column, the clip menus and the empty states' buttons.

const { dom, mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const cs2 = { id: "cs2", name: "Counter-Strike 2" };
const LAPTOP = { id: "laptop", name: "Laptop", role: "recorder", online: true, lastSeen: 1 };
const HERE = { id: "here", name: "Gaming PC", role: "recorder", online: true, lastSeen: 1 };
const onHere = [{ location: { type: "device", deviceId: "here" }, state: "present", bytes: 1000, updatedAt: 1 }];
const onLaptop = [{ location: { type: "device", deviceId: "laptop" }, state: "present", bytes: 1000, updatedAt: 1 }];

function account(extra: unknown[] = [], localClips: unknown[] = []) {
  const cloud = new FakeCloud()
    .on("listDevices", [HERE, LAPTOP])
    .on("getDeviceDiagnostics", (id: unknown) => ({ deviceId: id, status: null }))
    .on("listClips", { clips: [clip("away", { title: "Laptop clutch", game: cs2, recordedOn: "laptop", sessionId: "s2", placements: onLaptop }), ...extra], nextCursor: null });
  const client = libraryClient([session("s1", { deviceId: "here" })], localClips.length ? localClips : [clip("mine", { title: "Desktop thing", recordedOn: "here", placements: onHere })]);
  return { cloud, client };
}

/** A clip's tile or row, found by its title as the page shows it. */
const tile = (title: string) => [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.querySelector(".tile-title")?.textContent === title) ?? null;
/** A menu row's text without its icon's (a game's initial). */
const rowText = (r: Element) => [...r.childNodes].filter((n) => !(n instanceof Element && n.classList.contains("menu-icon"))).map((n) => n.textContent).join("");
const menuRows = (name: string) => [...document.querySelectorAll(`[role="menu"][aria-label="${name}"] [role^="menuitem"]`)].map((r) => r.getAttribute("aria-label") ?? rowText(r));
const openMenu = (el: Element) =>
  act(async () => {
    el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    await settle();
  });
const pick = (label: string) =>
  act(async () => {
    const row = [...document.querySelectorAll<HTMLElement>('[role^="menuitem"]')].find((r) => rowText(r).startsWith(label));
    if (!row) throw new Error(`no menu row ${label}`);
    row.click();
    await settle();
  });

describe("the filter strip", () => {
  it("Recorded on: the recorders in a menu, a pick narrows the list, × goes back to Any PC", async () => {
    await mount("#/clips", account());
    expect(tile("Laptop clutch")).not.toBeNull();
    await click("Any PC");
    expect(menuRows("Recorded on").map((r) => r?.replace(/\s+/g, ""))).toEqual(["AnyPC", "GamingPC", "Laptop"]);
    await pick("Laptop");
    expect(tile("Desktop thing")).toBeNull();
    expect(tile("Laptop clutch")).not.toBeNull();
    await click("Clear recorded-on filter");
    expect(tile("Desktop thing")).not.toBeNull();
    expect(button("Clear recorded-on filter")).toBeUndefined();
  });

  it("the Game chip shows with two game options; its menu toggles games and stays open", async () => {
    await mount("#/clips", account());
    await click("Any game");
    expect(menuRows("Game").map((r) => r?.trim())).toEqual(["Any game", "Counter-Strike 2", "Desktop"]);
    await pick("Desktop");
    expect(tile("Laptop clutch")).toBeNull();
    expect(tile("Desktop thing")).not.toBeNull();
    // Several games in a row: the menu is still open.
    await pick("Counter-Strike 2");
    expect(tile("Laptop clutch")).not.toBeNull();
    await click("Clear game filter");
    expect(button("Clear game filter")).toBeUndefined();
  });
});

describe("tiles and rows", () => {
  it("a clip being cut shows its progress in whole percent; one that couldn't be saved the problem icon", async () => {
    const saving = clip("saving", { title: "Being cut", state: { type: "pending" }, recordedOn: "here" });
    const failed = clip("failed", { title: "Broken one", state: { type: "failed", reason: "disk full" }, recordedOn: "here" });
    const { cloud, client } = account([], [saving, failed]);
    client.on("listJobs", { type: "jobs", jobs: [{ id: "j1", spec: { type: "cut", sessionId: "s1", range: { start: 0, end: 30 * S }, precision: "keyframe", clipId: "saving" }, placement: { type: "local" }, state: { type: "running", progress: 0.426 }, createdAt: 1 }] });
    await mount("#/clips", { cloud, client });
    const bar = tile("Being cut")!.querySelector('[role="progressbar"]')!;
    expect(bar.getAttribute("aria-valuenow")).toBe("43");
    expect(tile("Being cut")!.querySelector(".tile-broken")).toBeNull();
    expect(tile("Broken one")!.querySelector(".tile-broken")).not.toBeNull();
    expect(tile("Broken one")!.querySelector('[role="progressbar"]')).toBeNull();
  });

  it("the list's game column reads Desktop with the monitor icon for a clip without a game, else the game", async () => {
    await mount("#/clips", account());
    await click("List");
    const game = (title: string) => tile(title)!.querySelector(".clip-row-game")!;
    expect(game("Desktop thing").textContent?.trim()).toBe("Desktop");
    expect(game("Desktop thing").querySelector("svg")).not.toBeNull();
    expect(game("Laptop clutch").textContent).toBe("Counter-Strike 2");
  });
});

describe("the clip menus", () => {
  it("the single-clip menu's Export holds the three formats and Export options…; a clip on another PC has them disabled", async () => {
    await mount("#/clips", account());
    await openMenu(tile("Desktop thing")!);
    const exportRow = [...document.querySelectorAll<HTMLElement>('[role^="menuitem"]')].find((r) => r.textContent?.startsWith("Export"))!;
    expect(exportRow.getAttribute("aria-haspopup")).toBe("menu");
    await act(async () => {
      exportRow.click();
      await settle();
    });
    const labels = [...document.querySelectorAll('[role="menu"]')].at(-1)!.textContent ?? "";
    for (const l of ["Save original", "Vertical for Shorts", "GIF", "Export options…"]) expect(labels).toContain(l);
    await act(async () => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await settle();
    });
    await openMenu(tile("Laptop clutch")!);
    const away = [...document.querySelectorAll<HTMLElement>('[role="menu"][aria-label="Laptop clutch"] [role^="menuitem"]')].find((r) => r.textContent?.startsWith("Export"))!;
    expect(away.getAttribute("aria-disabled")).toBe("true");
    expect(away.getAttribute("title")).toBe("Download it to this PC first");
  });

  it("the bulk menu names its counts and ends with Delete {n} clips", async () => {
    await mount("#/clips", account());
    await act(async () => {
      tile("Desktop thing")!.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
      tile("Laptop clutch")!.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
      await settle();
    });
    await openMenu(tile("Laptop clutch")!);
    const rows = [...document.querySelectorAll('[role="menu"][aria-label="2 clips"] [role^="menuitem"]')].map((r) => r.textContent ?? "");
    expect(rows[0]).toMatch(/^Star 2/);
    expect(rows[1]).toMatch(/^Mark 2 reviewed/);
    expect(rows.some((r) => r.startsWith("Export 2"))).toBe(true);
    expect(rows.at(-2)).toMatch(/^Clear selection/);
    expect(rows.at(-1)).toMatch(/^Delete 2 clips/);
  });

  it("with a clip of another PC among the chosen, Export {n} and Merge run nothing here, in the menu and in the bar", async () => {
    const { cloud, client } = account();
    await mount("#/clips", { cloud, client });
    await act(async () => {
      tile("Desktop thing")!.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
      tile("Laptop clutch")!.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
      await settle();
    });
    const bar = button("Export 2")!;
    expect(bar.disabled).toBe(true);
    expect(bar.title).toBe("Download it to this PC first");
    await act(async () => {
      bar.click();
      await settle();
    });
    await openMenu(tile("Laptop clutch")!);
    const rows = [...document.querySelectorAll<HTMLElement>('[role="menu"][aria-label="2 clips"] [role^="menuitem"]')];
    for (const label of ["Export 2", "Merge"]) {
      const row = rows.find((r) => (r.textContent ?? "").startsWith(label))!;
      expect(row.getAttribute("aria-disabled"), label).toBe("true");
      expect(row.getAttribute("title"), label).toBe("Download it to this PC first");
    }
    await pick("Export 2");
    expect(client.sent.filter((c) => c.type === "createJob")).toEqual([]);
  });

  it("with exports run in the cloud, a clip only there is exported there from the bar; Merge, which exports here, still waits", async () => {
    const inCloudOnly = clip("cloudy", { title: "Cloud only", recordedOn: "here", sessionId: "s1", placements: [{ location: { type: "cloud" }, state: "present", bytes: 1000, updatedAt: 1 }] });
    const mine = clip("mine", { title: "Desktop thing", recordedOn: "here", sessionId: "s1", placements: onHere });
    const { cloud, client } = account([], [inCloudOnly, mine]);
    cloud.on("createJob", (spec: unknown) => ({ id: "cj", spec, state: { type: "queued" }, createdAt: 1 }) as never);
    await mount("#/clips", { cloud, client, prefs: { cloud: { processExportsOn: "cloud", findHighlights: true, lastSpeedTest: null } } });
    await act(async () => {
      tile("Cloud only")!.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
      tile("Desktop thing")!.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
      await settle();
    });
    expect(button("Merge")!.disabled).toBe(true);
    expect(button("Merge")!.title).toBe("Download it to this PC first");
    const bar = button("Export 2")!;
    expect(bar.disabled).toBe(false);
    await click("Export 2");
    expect(cloud.called("createJob").length).toBe(2);
    expect(client.sent.filter((c) => c.type === "createJob")).toEqual([]);
  });

  it("bulk Export sends the default share format's preset for each clip, the same as the palette's share", async () => {
    const { cloud, client } = account([], [clip("a", { title: "One", recordedOn: "here", placements: onHere }), clip("b", { title: "Two", recordedOn: "here", placements: onHere })]);
    client.on("createJob", (c) => ({ type: "job", job: { id: `j-${String((c.spec as { clipId: string }).clipId)}`, spec: c.spec, placement: c.placement, state: { type: "queued" }, createdAt: 1 } }));
    await mount("#/clips", { cloud, client, prefs: { share: { format: "gif", discordLimit: 10, audio: "gameVoiceAndMic", afterCopy: "nothing", fileName: "{title}", container: "mp4", exportsDir: "x" } } });
    await act(async () => {
      tile("One")!.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
      tile("Two")!.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click();
      await settle();
    });
    await click("Export 2");
    const jobs = client.sent.filter((c) => c.type === "createJob").map((c) => c.spec as { clipId: string; preset: unknown });
    expect(jobs.map((j) => j.clipId).sort()).toEqual(["a", "b"]);
    for (const j of jobs) expect(j.preset).toEqual({ type: "gif", fps: 15, width: 720 });
  });
});

describe("the empty states", () => {
  it("Stored in the cloud while signed out: Sign in opens the account settings", async () => {
    await mount("#/clips", { cloud: new FakeCloud().on("account", null) });
    await click("Anywhere");
    await pick("Cloud");
    expect(text()).toContain("Sign in to see clips in Halvane Cloud");
    await click("Sign in", document.querySelector(".clips-scroll")!);
    expect(window.location.hash).toContain("settings=account");
  });

  it("driving another PC that is offline: no filter strip, Show cloud clips and Manage PCs", async () => {
    const client = libraryClient([], [clip("c", { title: "Kept clip" })]);
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: desktop(), cloud: new FakeCloud() });
    const remote = { current: { id: "laptop", name: "Laptop" }, devices: [], switchTo: () => {}, request: async () => null, latencyMs: null };
    window.location.hash = "#/clips";
    await act(async () => {
      store.start();
      dom.root.render(
        <AppProvider value={{ store, host: desktop(), speedTest: null, remote, games: null, derivatives: null }}>
          <LibraryViewProvider>
            <Clips page={{}} />
          </LibraryViewProvider>
        </AppProvider>,
      );
      client.setConnection({ type: "offline" } as never);
      await settle();
    });
    expect(text()).toContain("Laptop is offline");
    expect(text()).toContain("Cloud copies still play.");
    expect(document.querySelector(".filter-strip")).toBeNull();
    await click("Manage PCs");
    expect(window.location.hash).toContain("settings=pcs");
    await click("Show cloud clips");
    expect(document.querySelector(".filter-strip")).not.toBeNull();
    expect(button("Clear stored filter")).toBeDefined();
    await flush();
    store.dispose();
  });
});

describe("the Stored on pop-over", () => {
  it("is a dialog named after the clip with its size, a check box per place, and Move to cloud only, which moves it and closes", async () => {
    const { cloud, client } = account([], [clip("mine", { title: "Desktop thing", size: 118_000_000, recordedOn: "here", placements: onHere })]);
    client.on("movePlacement", { type: "transfer", transfer: { id: "t1", clipId: "mine", kind: "move", from: onHere[0]!.location, to: { type: "cloud" }, state: { type: "queued" }, createdAt: 1 } });
    await mount("#/inbox", { cloud, client });
    await act(async () => {
      document.querySelector<HTMLButtonElement>('button[aria-haspopup="dialog"].link-btn')!.click();
      await settle();
    });
    const dialog = document.querySelector('[role="dialog"][aria-label="Stored on · Desktop thing"]')!;
    expect(dialog).not.toBeNull();
    expect(dialog.querySelector(".stored-head")!.textContent).toBe("Desktop thing118 MB");
    expect([...dialog.querySelectorAll('input[type="checkbox"]')].map((c) => c.getAttribute("aria-label"))).toEqual(["Gaming PC", "Laptop", "Halvane Cloud"]);
    expect(dialog.textContent).toContain("frees 118 MB here");
    await click("Move to cloud only", dialog);
    expect(client.sent.find((c) => c.type === "movePlacement")).toMatchObject({ clipId: "mine", to: { type: "cloud" } });
    expect(document.querySelector('[role="dialog"][aria-label^="Stored on"]')).toBeNull();
  });
});
