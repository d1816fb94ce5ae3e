import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../support/fake-cloud";
import { appViews, button, click, desktop, flush, SETTINGS, type } from "../support/app-views";
import { libraryClient } from "../support/scripted-client";

// What the user sees when the shell's folder and program dialogs fail, and the storage page's
// folder rows around their forms.

const { mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const problems = (store: { getState(): { toasts: readonly { title: string; detail?: string; tone: string }[] } }) =>
  store.getState().toasts.filter((t) => t.tone === "problem").map((t) => [t.title, t.detail]);

const exportJob = (id: string, output: string) => ({
  id,
  spec: { type: "export", clipId: "gone", preset: { type: "gif", fps: 15, width: 720 }, ranges: [] },
  placement: { type: "local" },
  state: { type: "done", output },
  createdAt: 1,
});

describe("a folder that the file manager can't open", () => {
  const refuse = vi.fn(async () => {
    throw new Error("no file manager");
  });

  it.each([
    ["the storage page's folder path", "#/inbox?settings=storage", async () => click("/data/library")],
    [
      "the folder menu's Open in the file manager",
      "#/inbox?settings=storage",
      async () => {
        await click("More for /data/library");
        await act(async () => ([...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === "Open in the file manager") as HTMLElement).click());
        await flush();
      },
    ],
    ["the Exports page's Open folder", "#/exports", async () => click("Open folder")],
    ["a finished export's Show", "#/exports", async () => click("Show")],
  ])("%s shows the problem with the shell's reason", async (_name, hash, act) => {
    const client = libraryClient().on("listJobs", { type: "jobs", jobs: [exportJob("j1", "/home/me/Videos/Halvane/a.gif")] });
    const { store } = await mount(hash, { client, host: desktop({ openFolder: refuse, revealFile: refuse }) });
    await act();
    await flush();
    expect(problems(store)).toEqual([["Couldn't open the folder", "no file manager"]]);
  });
});

describe("Add a game…", () => {
  it("a program dialog that fails shows the problem and adds nothing", async () => {
    const client = libraryClient().on("listInstalledGames", { type: "installedGames", games: [], scanning: false });
    const pickExe = vi.fn(async () => {
      throw new Error("the dialog couldn't open");
    });
    const { store } = await mount("#/inbox?settings=games", { client, host: desktop({ pickExe }) });
    await click("Add a game…");
    await flush();
    expect(pickExe).toHaveBeenCalledWith({ title: "Add a game" });
    expect(problems(store)).toEqual([["Couldn't add that game", "the dialog couldn't open"]]);
    expect(client.sentTypes()).not.toContain("addGame");
  });
});

describe("the storage page's folder rows", () => {
  it("Change folder… submitted with an empty path changes nothing and the row keeps its limit and menu", async () => {
    const { client } = await mount("#/inbox?settings=storage");
    await click("More for /data/library");
    await act(async () => ([...document.querySelectorAll('[role="option"]')].find((o) => o.textContent?.startsWith("Change folder…")) as HTMLElement).click());
    await flush();
    const field = document.querySelector<HTMLInputElement>('input[aria-label="New folder"]')!;
    expect(field.value).toBe("/data/library");
    await type(field, "   ");
    await act(async () => field.form!.requestSubmit());
    await flush();
    expect(document.querySelector('input[aria-label="New folder"]')).toBeNull();
    expect(button("Use up to on /data/library")).toBeDefined();
    expect(button("More for /data/library")).toBeDefined();
    expect(client.sentTypes()).not.toContain("updatePcSettings");
  });

  it("two storage boxes get a card each, with their own folders, also after the list changes", async () => {
    const box = (id: string, name: string, path: string) => ({ id, name, role: "storageBox", online: true, path });
    let devices = [box("b1", "Basement", "/mnt/basement"), box("b2", "Attic", "/mnt/attic")];
    const cloud = new FakeCloud()
      .on("listDevices", () => devices.map(({ path: _path, ...d }) => d))
      .on("getDeviceDiagnostics", { status: null })
      .on("getDeviceSettings", (id: unknown) => {
        const path = devices.find((d) => d.id === id)!.path;
        return { deviceId: id, settings: { ...SETTINGS, disk: { libraryDir: path, keepSessionsDays: 7 } }, pending: null, reportedAt: 1 };
      });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { events } = await mount("#/inbox?settings=storage", { cloud });
    await flush();
    const cards = () =>
      [...document.querySelectorAll<HTMLElement>('.storage-card[role="group"]')].map((c) => [c.getAttribute("aria-label"), [...c.querySelectorAll(".folder-path")].map((p) => p.textContent)]);
    expect(cards()).toEqual([
      ["This PC", ["/data/library"]],
      ["Basement", ["/mnt/basement"]],
      ["Attic", ["/mnt/attic"]],
      ["Halvane Cloud", []],
    ]);
    devices = [...devices, box("b3", "Garage", "/mnt/garage")];
    await act(async () => {
      events.emit({ type: "deviceUpdated", device: { id: "b1", name: "Cellar", role: "storageBox", online: true } });
      events.emit({ type: "deviceUpdated", device: { id: "b3", name: "Garage", role: "storageBox", online: true } });
    });
    await flush();
    expect(cards()).toEqual([
      ["This PC", ["/data/library"]],
      ["Cellar", ["/mnt/basement"]],
      ["Attic", ["/mnt/attic"]],
      ["Garage", ["/mnt/garage"]],
      ["Halvane Cloud", []],
    ]);
    expect(errors.mock.calls.filter((c) => String(c[0]).includes("same key"))).toEqual([]);
    errors.mockRestore();
  });
});

