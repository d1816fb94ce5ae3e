import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError } from "@halvane/protocol";
import { appViews, button, flush, text } from "../support/app-views";
import { FakeCloud } from "../support/fake-cloud";
import { clip, libraryClient } from "../support/scripted-client";

// A clip only another PC holds, in the clip view: played through a remote playback while that
// PC serves them, and the notice when it doesn't play.

const { dom, mount } = appViews();

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const BOX = { id: "box", name: "Basement PC", role: "storageBox", online: true, lastSeen: 1, capabilities: ["playback"] };
const onBox = clip("far", { placements: [{ location: { type: "device", deviceId: "box" }, state: "present", bytes: 1 }], recordedOn: "box" });

const cloudWith = (box: Record<string, unknown>) =>
  new FakeCloud()
    .on("listDevices", [box])
    .on("listClips", { clips: [onBox], nextCursor: null })
    .on("getDeviceDiagnostics", { deviceId: "box", status: null })
    .on("stopPlayback", undefined);

describe("a clip on another PC", () => {
  it("asks that PC for it, and a refused playback turns into the notice with its reason", async () => {
    const cloud = cloudWith(BOX).on("createPlayback", new OvistError("the PC is offline", { type: "api", code: "unavailable" }));
    await mount("#/clip/far", { cloud, client: libraryClient() });
    await flush();
    expect(cloud.called("createPlayback")).toEqual([[{ source: { type: "clip", clipId: "far" } }]]);
    expect(text()).toContain("On Basement PC");
    expect(text()).toContain("Basement PC went offline.");
    expect(button("Manage PCs")).toBeDefined();
    expect(button("Download")).toBeDefined();
  });

  it("while it is sent there is no notice; leaving the page stops the playback", async () => {
    const cloud = cloudWith(BOX).on("createPlayback", { id: "p1", deviceId: "box", source: { type: "clip", clipId: "far" }, path: "relayed", pieces: [], state: { type: "preparing" } });
    const { store } = await mount("#/clip/far", { cloud, client: libraryClient() });
    await flush();
    expect(Object.keys(store.getState().playbacks)).toEqual(["p1"]);
    expect(text()).not.toContain("It plays on that PC.");
    await act(async () => dom.root.render(<></>));
    expect(cloud.called("stopPlayback")).toEqual([["p1"]]);
    expect(store.getState().playbacks).toEqual({});
  });

  it("a PC that doesn't serve playback is never asked: it plays on that PC", async () => {
    const cloud = cloudWith({ ...BOX, capabilities: [] });
    await mount("#/clip/far", { cloud, client: libraryClient() });
    await flush();
    expect(cloud.called("createPlayback")).toEqual([]);
    expect(text()).toContain("It plays on that PC.");
  });
});

describe("a clip of the connected recorder that this PC no longer holds, in the Inbox", () => {
  it("its player says where the clip is, as the clip view does, and offers what helps", async () => {
    const moved = clip("moved", { title: "Moved to the box", placements: [{ location: { type: "device", deviceId: "box" }, state: "present", bytes: 1 }] });
    const cloud = cloudWith({ ...BOX, capabilities: [] }).on("listClips", { clips: [moved], nextCursor: null });
    await mount("#/inbox/moved", { cloud, client: libraryClient([], [moved]) });
    await flush();
    const notice = document.querySelector(".player-notice");
    expect(notice?.textContent).toContain("On Basement PC");
    expect(notice?.textContent).toContain("It plays on that PC.");
    expect(button("Download", notice!)).toBeDefined();
  });
});
