import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "@halvane/app/page/context";
import { TopBar } from "@halvane/app/components/shell/TopBar";
import { webHost, type Host } from "@halvane/app/host/host";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { FakeCloud, fakeEvents } from "../support/fake-cloud";
import { reactRoot } from "../support/react-root";
import { libraryClient } from "../support/scripted-client";

const dom = reactRoot(() => {
  window.location.hash = "";
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const desktop: Host = { ...webHost, kind: "desktop", frame: { type: "native" }, openSignIn: () => new Promise(() => {}) };

async function bar(cloud: FakeCloud | null, host: Host = desktop) {
  const client = libraryClient().on("getDiagnostics", { type: "diagnostics", report: { deviceId: "here" } });
  const events = fakeEvents();
  const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host, cloud, cloudEvents: events.source });
  store.start();
  client.setConnection({ type: "open" });
  await act(async () => {
    dom.root.render(
      <AppProvider value={{ store, host, speedTest: null, remote: null, games: null, derivatives: null }}>
        <TopBar />
      </AppProvider>,
    );
    await vi.advanceTimersByTimeAsync(0);
  });
  return { store, client, events };
}

const buttonNames = () => [...dom.container.querySelectorAll(".bar-actions > * > button, .bar-actions > button")].map((b) => b.getAttribute("aria-label") ?? b.textContent);

describe("the top bar's cloud slot", () => {
  it("signed out on the desktop it is the sign-in button, wired to the store's sign-in", async () => {
    const cloud = new FakeCloud().on("account", null);
    const { store } = await bar(cloud);
    expect(buttonNames()[0]).toBe("Sign in");
    await act(async () => (dom.container.querySelector(".sign-in > button") as HTMLButtonElement).click());
    const discord = [...dom.container.querySelectorAll("button")].find((b) => b.textContent === "Continue with Discord")!;
    await act(async () => discord.click());
    expect(store.getState().signingIn).toBe("discord");
    expect(buttonNames()[0]).toBe("Signing in…");
  });

  it("signed in it is the sync icon, whose popover reads the usage and opens Storage", async () => {
    await bar(new FakeCloud());
    const sync = dom.container.querySelector(".sync-button") as HTMLButtonElement;
    expect(sync.getAttribute("aria-label")).toBe("Sync: Everything is synced");
    expect(sync.dataset.state).toBe("idle");
    await act(async () => sync.click());
    const popover = dom.container.querySelector('[role="dialog"][aria-label="Sync"]')!;
    expect(popover.querySelector("h3")?.textContent).toBe("Everything is synced");
    expect(popover.textContent).toContain("Cloud: 1 GB of 5 GB used");
    await act(async () => [...popover.querySelectorAll("button")].find((b) => b.textContent === "Storage")!.click());
    expect(window.location.hash).toContain("settings=storage");
    expect(dom.container.querySelector('[role="dialog"]')).toBeNull();
  });

  it("without a cloud and without an upload queue there is no slot; a queue shows the icon with Pause", async () => {
    const { client } = await bar(null);
    expect(dom.container.querySelector(".sync-button, .sign-in")).toBeNull();
    await act(async () => client.emit({ type: "uploadsChanged", uploads: { state: { type: "active" }, clips: [{ clipId: "x", bytes: 10, uploadedBytes: 5 }], sessions: [] } }));
    const sync = dom.container.querySelector(".sync-button") as HTMLButtonElement;
    expect(sync.getAttribute("aria-label")).toBe("Sync: Syncing 1 item · 50%");
    client.on("pauseUploads", { type: "empty" });
    await act(async () => sync.click());
    await act(async () => [...dom.container.querySelectorAll(".sync-popover button")].find((b) => b.textContent === "Pause")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(client.sentTypes()).toContain("pauseUploads");
  });
});
