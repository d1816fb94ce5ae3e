import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { App } from "@halvane/app/App/App";
import { webHost, type Host } from "@halvane/app/host/host";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { clip, libraryClient } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

const dom = reactRoot(() => {
  window.location.hash = "";
});

const desktop: Host = { ...webHost, kind: "desktop", frame: { type: "native" } };
const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

async function mount(fragment: string, firstRunDone: boolean, clips: unknown[] = []) {
  window.location.hash = fragment;
  const client = libraryClient([], clips).on("deleteClips", { type: "empty" }).on("restoreClips", { type: "clips", clips, nextCursor: null });
  const preferences = memoryPreferenceStorage({ firstRunDone });
  const ready = vi.fn();
  const host = { ...desktop, windowReady: ready };
  const store = new AppStore({ client, preferences, host });
  await act(async () => dom.root.render(<App client={client} host={host} preferences={preferences} store={store} />));
  act(() => client.setConnection({ type: "open" }));
  await flush();
  return { client, store, ready };
}

describe("the app root", () => {
  it("sends a first start to the welcome role step with the asked route to return to", async () => {
    await mount("#/exports?settings=capture", false);
    expect(window.location.hash).toBe("#/welcome/role?then=%2Fexports%3Fsettings%3Dcapture");
    const skip = [...dom.container.querySelectorAll("button")].find((b) => b.textContent === "Skip setup")!;
    await act(async () => skip.click());
    await flush();
    expect(window.location.hash).toBe("#/exports?settings=capture");
  });

  it("tells the host it is ready once the library has loaded", async () => {
    const { ready } = await mount("#/inbox", true);
    expect(ready).toHaveBeenCalledTimes(1);
  });

  it("Ctrl+Z undoes the last deletion with restoreClips", async () => {
    const { client, store } = await mount("#/inbox", true, [clip("a"), clip("b"), clip("c")]);
    await act(async () => store.deleteClips(["a", "b", "c"]));
    expect(document.body.textContent).toContain("3 clips deleted");
    expect(document.body.textContent).toContain("Ctrl Z");
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true }));
    });
    await flush();
    expect(client.sent.filter((c) => c.type !== "listMuteRanges").at(-1)).toEqual({ type: "restoreClips", clipIds: ["a", "b", "c"] });
    expect(document.body.textContent).not.toContain("3 clips deleted");
  });
});
