import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { App } from "@halvane/app/App/App";
import { webHost, type Host } from "@halvane/app/host/host";
import { THIS_PC_ID } from "@halvane/app/lib/account/pcs";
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
  // The Inbox's player asks for the mutes of a clip whose session the library no longer lists.
  const client = libraryClient([], clips).on("listMuteRanges", { type: "muteRanges", ranges: [] }).on("deleteClips", { type: "empty" }).on("restoreClips", { type: "clips", clips, nextCursor: null });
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

  it.each([
    ["only in the cloud", [{ location: { type: "cloud" }, state: "present", bytes: 1000, updatedAt: 0 }], ["Can't copy the last clip | Download it to this PC first"], 0],
    ["saved here", [{ location: { type: "device", deviceId: THIS_PC_ID }, state: "present", bytes: 1000, updatedAt: 0 }], [], 1],
  ])("the copy-for-Discord hotkey with the newest clip %s", async (_, placements, toasts, exports) => {
    const { client, store } = await mount("#/inbox", true, [clip("old", { createdAt: 1 }), clip("new", { createdAt: 2, placements })]);
    client.on("createJob", (c) => ({ type: "job", job: { id: "j1", spec: c.spec, placement: { type: "local" }, state: { type: "queued" }, createdAt: 0, updatedAt: 0 } }));
    await act(async () => client.emit({ type: "hotkeyAction", action: "copyForDiscord" }));
    await flush();
    const jobs = client.sent.filter((c) => c.type === "createJob");
    expect(jobs.length).toBe(exports);
    if (exports) expect(jobs[0]).toMatchObject({ spec: { type: "export", clipId: "new" } });
    // (A copy marks the clip reviewed, which this script doesn't answer.)
    expect(store.getState().toasts.filter((t) => t.title !== "Couldn't update the clip").map((t) => [t.title, t.detail].filter(Boolean).join(" | "))).toEqual(toasts);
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
