import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@halvane/protocol";
import { FakeCloud, refusal } from "../support/fake-cloud";
import { signInHost, startedWithCloud, toastLines } from "../support/cloud-store";
import { clip, libraryClient, session } from "../support/scripted-client";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const CLOUD = { type: "cloud" };
const HERE = { type: "device", deviceId: "here" };
const URL = "https://share.test/c/s1";
const placed = (location: unknown, state = "present") => ({ location, state, bytes: 1000 });
const share = { id: "s1", clipId: "a", url: URL, title: "Clip a", views: 0, createdAt: 1, expiresAt: null };
const upload = (state: unknown) => ({ id: "t1", clipId: "a", kind: "copy", from: HERE, to: CLOUD, state, createdAt: 1 });

async function withClip(c: unknown, cloud = new FakeCloud().on("createShare", share), copies = true, sessions: unknown[] = []) {
  const client = libraryClient(sessions, [c]).on("copyPlacement", { type: "transfer", transfer: upload({ type: "queued" }) });
  const { host, copied } = signInHost();
  const started = await startedWithCloud({ cloud, client, host: { ...host, copyText: async (t) => (copied.push(t), copies) } });
  return { ...started, copied, clip: started.store.getState().clips[(c as Clip).id] ?? (c as Clip) };
}

describe("copying a clip's link", () => {
  it("a clip in the cloud gets its link at once, copied, then the links and plan are read again", async () => {
    const { store, cloud, copied, clip: c } = await withClip(clip("a", { placements: [placed(CLOUD)] }));
    await store.links.copyShareLink(c);
    expect(cloud.called("createShare")).toEqual([["a"]]);
    expect(copied).toEqual([URL]);
    expect(toastLines(store)).toEqual([`Link copied | ${URL}`]);
    expect(cloud.called("listShares")).toHaveLength(2);
    expect(cloud.called("getPlan").length).toBeGreaterThan(0);
  });

  it.each([
    ["a copy the host refuses reads Link ready", new FakeCloud().on("createShare", share), false, `Link ready | ${URL}`],
    ["a clip the cloud doesn't have yet", new FakeCloud().on("createShare", refusal("not yet")), true, "This clip isn't in the cloud yet | Links work once the clip has uploaded"],
    ["another failure", new FakeCloud().on("createShare", new Error("boom")), true, "Couldn't create a link | boom"],
  ])("%s", async (_name, cloud, copies, toast) => {
    const { store, clip: c } = await withClip(clip("a", { placements: [placed(CLOUD)] }), cloud, copies);
    await store.links.copyShareLink(c);
    expect(toastLines(store)).toEqual([toast]);
  });

  it("an upload already running only marks the clip; its transfer's done copies the link", async () => {
    const { store, client, cloud, clip: c } = await withClip(clip("a", { placements: [placed(HERE), placed(CLOUD, "copying")] }));
    await store.links.copyShareLink(c);
    expect(store.getState().linking).toEqual(["a"]);
    expect(client.sentTypes()).not.toContain("copyPlacement");
    client.emit({ type: "transferUpdated", transfer: upload({ type: "running", progress: 0.5 }) });
    expect(store.getState().linking).toEqual(["a"]);
    client.emit({ type: "transferUpdated", transfer: upload({ type: "done" }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().linking).toEqual([]);
    expect(cloud.called("createShare")).toEqual([["a"]]);
    expect(toastLines(store)).toEqual([`Link copied | ${URL}`]);
  });

  it("uploads from this PC's copy before the recorder's report names this PC, not from another PC's", async () => {
    const box = { type: "device", deviceId: "box" };
    const { store, client, clip: c } = await withClip(clip("a", { placements: [placed(box), placed(HERE)] }), undefined, true, [session("s1", { deviceId: "here" })]);
    store.change({ deviceId: null });
    await store.links.copyShareLink(c);
    expect(client.sent.find((x) => x.type === "copyPlacement")).toMatchObject({ from: HERE, to: CLOUD });
  });

  it("a clip not in the cloud uploads from this PC once, however often it is asked; a failed upload only drops the wait", async () => {
    const { store, client, cloud, clip: c } = await withClip(clip("a", { placements: [placed(HERE)] }));
    await store.links.copyShareLink(c);
    await store.links.copyShareLink(c);
    expect(client.sent.filter((x) => x.type === "copyPlacement")).toEqual([{ type: "copyPlacement", clipId: "a", from: HERE, to: CLOUD }]);
    expect(store.getState().linking).toEqual(["a"]);
    client.emit({ type: "transferUpdated", transfer: upload({ type: "failed", error: "offline" }) });
    expect(store.getState().linking).toEqual([]);
    expect(cloud.called("createShare")).toEqual([]);
  });

  it("another PC's clip uploads through the cloud", async () => {
    const far = { type: "device", deviceId: "box" };
    const accountClip = clip("b", { placements: [placed(far)] });
    const cloud = new FakeCloud()
      .on("listClips", { clips: [accountClip], nextCursor: null })
      .on("createTransfer", { id: "t9", clipId: "b", kind: "copy", from: far, to: CLOUD, state: { type: "queued" }, createdAt: 1 })
      .on("getClip", accountClip);
    const { store } = await withClip(clip("a"), cloud);
    await store.links.copyShareLink(accountClip as unknown as Clip);
    expect(cloud.called("createTransfer")).toEqual([["b", { kind: "copy", from: far, to: CLOUD, priority: "user" }]]);
    expect(store.getState().linking).toEqual(["b"]);
  });

  it("with no copy to upload it says so and doesn't wait", async () => {
    const { store, clip: c } = await withClip(clip("a", { placements: [] }));
    await store.links.copyShareLink(c);
    expect(toastLines(store)).toEqual(["Couldn't upload the clip for a link | There's no copy of this clip to upload"]);
    expect(store.getState().linking).toEqual([]);
  });

  it("without a cloud nothing happens", async () => {
    const client = libraryClient([], [clip("a", { placements: [placed(CLOUD)] })]);
    const { store } = await startedWithCloud({ cloud: null, client });
    await store.links.copyShareLink(store.getState().clips.a!);
    expect(toastLines(store)).toEqual([]);
  });
});
