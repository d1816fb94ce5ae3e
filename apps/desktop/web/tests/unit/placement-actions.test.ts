import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@halvane/protocol";
import { webHost } from "@halvane/app/host/host";
import { AppStore } from "@halvane/app/state/store";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { PlacementActions } from "@halvane/app/state/placement-actions";
import type { PcView } from "@halvane/app/lib/account/pcs";
import type { LibraryClip } from "@halvane/app/lib/account/library";
import { clip, libraryClient, session, type ScriptedClient } from "../support/scripted-client";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const me: PcView = { id: "me", name: "Desk", role: "recorder", presence: { type: "online" }, activity: { type: "idle" }, gpu: null, disk: null, syncedAt: null, local: true, isThisPc: true, servesPlayback: false };
const on = (deviceId: string, volumeId?: string, state = "present") => ({ location: { type: "device", deviceId, ...(volumeId ? { volumeId } : {}) }, state, bytes: 1 });

async function setUp(c: Clip, client: ScriptedClient = libraryClient([], [c])) {
  const store = new AppStore({ client, preferences: memoryPreferenceStorage(), host: webHost, random: () => 0.5 });
  store.start();
  client.setConnection({ type: "open" });
  await vi.advanceTimersByTimeAsync(0);
  const entry = (): LibraryClip => ({ clip: store.getState().clips[c.id]!, local: true, recordedOn: me, session: null, availability: { type: "here" } });
  return { store, client, actions: new PlacementActions(store.core, store.cloudApi, store.transfers, store.cloud, () => "me"), entry };
}
const titles = (store: AppStore) => store.getState().toasts.map((t) => t.title);
const placementCommands = (client: ScriptedClient) => client.sent.filter((c) => /Placement$/.test(c.type));

describe("placement actions", () => {
  it("unticking the only present copy toasts That's the last copy and sends nothing", async () => {
    const { store, client, actions, entry } = await setUp(clip("a", { placements: [on("me", "v1")] }) as unknown as Clip);
    expect(await actions.setStoredOn(entry(), { type: "device", deviceId: "me" }, false, [me])).toBe(false);
    expect(titles(store)).toEqual(["That's the last copy"]);
    expect(placementCommands(client)).toEqual([]);
  });

  it("moving between two volumes of this PC sends movePlacement even when a copy was asked for", async () => {
    const c = clip("a", { placements: [on("me", "v1")] }) as unknown as Clip;
    const client = libraryClient([], [c]).on("movePlacement", { type: "transfer", transfer: { id: "t1", clipId: "a", kind: "move", to: on("me", "v2").location, state: { type: "queued" }, createdAt: 1 } });
    const { actions, entry } = await setUp(c, client);
    expect(await actions.copyClipsTo([entry()], { type: "device", deviceId: "me", volumeId: "v2" }, "Desk", [me])).toBe(true);
    expect(placementCommands(client)).toEqual([{ type: "movePlacement", clipId: "a", from: { type: "device", deviceId: "me", volumeId: "v1" }, to: { type: "device", deviceId: "me", volumeId: "v2" } }]);
  });

  it("a move removes the other copies only once its transfer is done; a failed move removes none", async () => {
    const c = clip("a", { placements: [on("me", "v1"), on("box")] }) as unknown as Clip;
    let n = 0;
    const client = libraryClient([], [c])
      .on("movePlacement", () => ({ type: "transfer", transfer: { id: `t${++n}`, clipId: "a", kind: "move", to: { type: "device", deviceId: "far" }, state: { type: "queued" }, createdAt: n } }))
      .on("removePlacement", (cmd) => ({ type: "clip", clip: { ...c, placements: c.placements.filter((p) => JSON.stringify(p.location) !== JSON.stringify((cmd as unknown as { location: unknown }).location)) } }));
    const { store, actions, entry } = await setUp(c, client);
    const box = { type: "device" as const, deviceId: "box" };
    const far = { type: "device" as const, deviceId: "far" };
    await actions.moveClipsTo([entry()], { type: "device", deviceId: "far" }, "Far", [me]);
    expect(titles(store)).toContain("Moving to Far");
    await vi.advanceTimersByTimeAsync(0);
    expect(client.sentTypes()).not.toContain("removePlacement");
    client.emit({ type: "transferUpdated", transfer: { id: "t1", clipId: "a", kind: "move", to: far, state: { type: "failed", error: "x" }, createdAt: 1 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(client.sentTypes()).not.toContain("removePlacement");

    await actions.moveClipsTo([entry()], { type: "device", deviceId: "far" }, "Far", [me]);
    client.emit({ type: "transferUpdated", transfer: { id: "t2", clipId: "a", kind: "move", to: far, state: { type: "done" }, createdAt: 2 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(client.sent.filter((x) => x.type === "removePlacement").map((x) => (x as unknown as { location: unknown }).location)).toEqual([box]);
  });
});

describe("this PC, as the store's placement actions know it", () => {
  // The other PC is online, so that a copy from it would be the choice were this PC unknown.
  const online = (id: string): PcView => ({ ...me, id, name: id, local: false, isThisPc: false });
  const toCloud = (c: Clip) => ({ type: "transfer", transfer: { id: "t1", clipId: c.id, kind: "copy", to: { type: "cloud" }, state: { type: "queued" }, createdAt: 1 } });

  it.each([
    ["the recorder's report names it", "rig", null, "rig", "laptop"],
    ["without a report, its newest session's PC", null, null, "rig", "laptop"],
    ["in a browser driving the Laptop, the PC driven", null, "laptop", "laptop", "rig"],
  ])("%s: a copy to the cloud goes from there", async (_name, reported, driven, source, other) => {
    const c = clip("a", { sessionId: "s2", placements: [on("laptop"), on("rig")] }) as unknown as Clip;
    const client = libraryClient([session("s1", { deviceId: "laptop", startedAt: 1 }), session("s2", { deviceId: "rig", startedAt: 5 })], [c]).on("copyPlacement", toCloud(c));
    client.on("getDiagnostics", reported ? { type: "diagnostics", report: { deviceId: reported } } : new Error("no diagnostics here"));
    const store = new AppStore({ client, preferences: memoryPreferenceStorage(), host: webHost, random: () => 0.5, remote: driven ? { current: { id: driven } } : null });
    store.start();
    client.setConnection({ type: "open" });
    await vi.advanceTimersByTimeAsync(0);
    const entry: LibraryClip = { clip: store.getState().clips.a!, local: true, recordedOn: null, session: null, availability: { type: "here" } };
    expect(await store.placements.copyClipsTo([entry], { type: "cloud" }, "the cloud", [online(other)])).toBe(true);
    expect(placementCommands(client)).toEqual([{ type: "copyPlacement", clipId: "a", from: { type: "device", deviceId: source }, to: { type: "cloud" } }]);
  });
});

describe("the clip search against the store", () => {
  it('"abc" then "abcd" within 150 ms sends one searchLibrary for abcd with every other criterion null', async () => {
    const { ClipSearch } = await import("@halvane/app/lib/search");
    const c = clip("a") as unknown as Clip;
    const client = libraryClient([], [c]).on("searchLibrary", { type: "clips", clips: [c], nextCursor: null });
    const { store } = await setUp(c, client);
    const search = new ClipSearch((text) => store.search(text), () => {});
    search.set("abc");
    await vi.advanceTimersByTimeAsync(140);
    search.set("abcd");
    await vi.advanceTimersByTimeAsync(150);
    const sent = client.sent.filter((x) => x.type === "searchLibrary");
    expect(sent).toEqual([
      { type: "searchLibrary", query: { text: "abcd", sessionId: null, game: null, starred: null, reviewed: null, recordedOn: null, storedAt: null, from: null, to: null, includeDeleted: false, cursor: null, limit: 200 } },
    ]);
    expect([...search.hits!]).toEqual(["a"]);
  });
});
