import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError, type MediaUrls } from "@halvane/protocol";
import { CLOUD_POLL_MS } from "@halvane/app/player/pieces";
import { appViews, button, flush, key, text } from "../support/app-views";
import { FakeCloud } from "../support/fake-cloud";
import { S, clip, libraryClient, session } from "../support/scripted-client";

// A clip only another PC holds, in the clip view: played through a remote playback while that
// PC serves them, the notice when it doesn't play, and the footage around it from the cloud.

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

describe("a clip of another PC's live session", () => {
  const LAPTOP = { id: "laptop", name: "Laptop", role: "recorder", online: true, lastSeen: 1 };
  const inCloud = [{ location: { type: "cloud" }, state: "copying", bytes: 1 }];
  const liveThere = session("there", { deviceId: "laptop", state: { type: "live", liveEdge: 40 * S, sealedUntil: 40 * S }, placements: inCloud });
  const clipThere = clip("c", { sessionId: "there", recordedOn: "laptop", range: { start: 20 * S, end: 30 * S }, placements: [{ location: { type: "cloud" }, state: "present", bytes: 1 }] });
  const segments = [0, 1, 2, 3].map((seq) => ({ sessionId: "there", seq, start: seq * 10 * S, duration: 10 * S, size: 1 }));

  it("plays the footage around it from the cloud, never asking this recorder", async () => {
    const cloud = new FakeCloud()
      .on("listDevices", [LAPTOP])
      .on("getDeviceDiagnostics", { deviceId: "laptop", status: null })
      .on("listSessions", { sessions: [liveThere], nextCursor: null })
      .on("listClips", { clips: [clipThere], nextCursor: null })
      .on("listSegments", (id: unknown) => (id === "there" ? segments : []));
    // A desktop app's recorder serves media: its addresses would answer for any id.
    const client = libraryClient([session("mine", { deviceId: "here" })]);
    Object.defineProperty(client, "media", { value: new Proxy({} as MediaUrls, { get: (_, key) => (key === "served" ? true : (...args: unknown[]) => `http://127.0.0.1:9/${String(key)}/${args.join("/")}`) }) });
    await mount("#/clip/c", { cloud, client });
    await flush();
    expect(client.sentTypes()).not.toContain("listSegments");
    expect(cloud.called("listSegments")).toContainEqual(["there"]);
    // The trim's start ten seconds earlier by keyboard, then five seconds back from the clip's
    // start: the session's own footage there.
    await key(document.querySelector('[role="slider"][aria-label="Trim start"]')!, "ArrowLeft", { shiftKey: true });
    await key(document.body, "j");
    const sources = [...document.querySelectorAll("video")].map((v) => v.src);
    expect(sources).toContain("https://cloud.test/v1/sessions/there/segments/1");
    // It goes on growing while the session records there.
    await act(() => vi.advanceTimersByTimeAsync(CLOUD_POLL_MS));
    expect(cloud.called("listSegments").filter(([id]) => id === "there").length).toBeGreaterThan(1);
  });
});
