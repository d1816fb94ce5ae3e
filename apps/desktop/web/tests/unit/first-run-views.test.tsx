import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../support/fake-cloud";
import { appViews, click, flush } from "../support/app-views";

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
