import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError, type Clip } from "@halvane/protocol";
import { webHost } from "@halvane/app/host/host";
import { ACTION_TOAST_MS } from "@halvane/app/state/store";
import { searchHits } from "@halvane/app/lib/search";
import { MAX_PAGES } from "@halvane/app/lib/paging";
import { deletionsOf, memoryHeldDeletionStorage, type HeldDeletionStorage } from "@halvane/app/state/held-deletions";
import { FakeCloud, refusal } from "../support/fake-cloud";
import { startedWithCloud, toastLines } from "../support/cloud-store";
import { clip, libraryClient, PC_SETTINGS, S, session } from "../support/scripted-client";

// The store's clip actions on clips the connected recorder doesn't hold: on another PC or only in
// the cloud, through the cloud API; and the search that asks both.

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const elsewhere = clip("away", { title: "Clutch on the Laptop", recordedOn: "laptop", placements: [{ location: { type: "device", deviceId: "laptop" }, state: "present", bytes: 1, updatedAt: 1 }] });
const cloudOnly = clip("up", { title: "Ace in the cloud", placements: [{ location: { type: "cloud" }, state: "present", bytes: 1, updatedAt: 1 }] });
const ids = (clips: readonly Clip[] | undefined) => (clips ?? []).map((c) => c.id);

async function withAccount(cloud = new FakeCloud(), localClips: unknown[] = [], heldDeletions?: HeldDeletionStorage) {
  cloud.on("listClips", { clips: [elsewhere, cloudOnly, ...localClips], nextCursor: null });
  const client = libraryClient([session("s1")], localClips);
  return startedWithCloud({ cloud, client, ...(heldDeletions ? { heldDeletions } : {}) });
}

describe("editing a clip the recorder doesn't hold", () => {
  it("Star sends the cloud's patch and puts its answer in the account library; the recorder hears nothing", async () => {
    const cloud = new FakeCloud().on("patchClip", (id: unknown, patch: unknown) => ({ ...elsewhere, id, starred: (patch as { starred: boolean }).starred }));
    const { store, client } = await withAccount(cloud);
    expect(await store.toggleStar("away")).toMatchObject({ id: "away", starred: true });
    expect(cloud.called("patchClip")).toEqual([["away", { title: null, starred: true, reviewed: null, range: null }]]);
    expect(store.getState().account!.clips.find((c) => c.id === "away")!.starred).toBe(true);
    expect(client.sentTypes()).not.toContain("updateClip");
    // Starring again unstars it.
    await store.toggleStar("away");
    expect(cloud.called("patchClip")[1]).toEqual(["away", { title: null, starred: false, reviewed: null, range: null }]);
    expect(toastLines(store)).toEqual([]);
  });

  it("a refused patch shows the failure and leaves the clip as it was", async () => {
    const cloud = new FakeCloud().on("patchClip", refusal("the clip is being moved"));
    const { store } = await withAccount(cloud);
    expect(await store.patchClip("up", { reviewed: true })).toBeNull();
    expect(toastLines(store)).toEqual(["Couldn't update the clip | the clip is being moved"]);
    expect(store.getState().account!.clips.find((c) => c.id === "up")).toEqual(cloudOnly);
  });

  it("Mark reviewed patches each clip, the recorder's through the recorder and the account's through the cloud", async () => {
    const cloud = new FakeCloud().on("patchClip", (id: unknown) => ({ ...cloudOnly, id, reviewed: true }));
    const mine = clip("mine");
    const { store, client } = await withAccount(cloud, []);
    client.on("updateClip", (c) => ({ type: "clip", clip: { ...mine, reviewed: true, id: c.clipId } }));
    client.emit({ type: "clipCreated", clip: mine });
    await store.markReviewed(["mine", "up"]);
    expect(cloud.called("patchClip")).toEqual([["up", { title: null, starred: null, reviewed: true, range: null }]]);
    expect(client.sent.filter((c) => c.type === "updateClip").map((c) => c.clipId)).toEqual(["mine"]);
    expect(store.getState().clips.mine!.reviewed).toBe(true);
  });

  it("a new range goes to the cloud as the patch's range, for a trim saved on another PC's clip", async () => {
    const cloud = new FakeCloud().on("patchClip", (_id: unknown, patch: unknown) => ({ ...elsewhere, range: (patch as { range: unknown }).range }));
    const { store } = await withAccount(cloud);
    const after = await store.patchClip("away", { range: { start: 5 * S, end: 20 * S } });
    expect(after?.range).toEqual({ start: 5 * S, end: 20 * S });
    expect(cloud.called("patchClip")[0]![1]).toEqual({ title: null, starred: null, reviewed: null, range: { start: 5 * S, end: 20 * S } });
  });

  it("an unknown clip sends nothing", async () => {
    const { store, cloud, client } = await withAccount();
    expect(await store.toggleStar("nobody")).toBeNull();
    expect(cloud.called("patchClip")).toEqual([]);
    expect(client.sentTypes()).not.toContain("updateClip");
  });
});

describe("deleting clips the recorder doesn't hold", () => {
  it("they leave at once with the toast and Undo; the cloud hears of it when the undo window closes", async () => {
    const cloud = new FakeCloud().on("deleteClip", undefined);
    const { store } = await withAccount(cloud);
    await store.deleteClips(["away"]);
    expect(ids(store.getState().account?.clips)).toEqual(["up"]);
    expect(toastLines(store)).toEqual(["Clutch on the Laptop deleted"]);
    expect(store.getState().toasts[0]!.action).toMatchObject({ label: "Undo", hint: "Ctrl Z" });
    expect(cloud.called("deleteClip")).toEqual([]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(cloud.called("deleteClip")).toEqual([["away"]]);
    expect(ids(store.getState().account?.clips)).toEqual(["up"]);
    expect(toastLines(store)).toEqual([]);
  });

  it("Undo within the window puts them back and the cloud never hears of it", async () => {
    const cloud = new FakeCloud().on("deleteClip", undefined);
    const { store, client } = await withAccount(cloud);
    await store.deleteClips(["away", "up"]);
    expect(toastLines(store)).toEqual(["2 clips deleted"]);
    store.getState().toasts[0]!.action!.run();
    await vi.advanceTimersByTimeAsync(0);
    expect(ids(store.getState().account?.clips).sort()).toEqual(["away", "up"]);
    expect(toastLines(store)).toEqual([]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(cloud.called("deleteClip")).toEqual([]);
    expect(client.sentTypes()).not.toContain("restoreClips");
  });

  it("Ctrl+Z on a mixed deletion restores the recorder's clips through the recorder and the account's in place", async () => {
    const mine = clip("mine", { title: "Mine" });
    const cloud = new FakeCloud().on("deleteClip", undefined);
    const { store, client } = await withAccount(cloud, [mine]);
    client.on("deleteClips", { type: "empty" }).on("restoreClips", { type: "clips", clips: [{ ...mine, deletedAt: 5 }], nextCursor: null });
    await store.deleteClips(["mine", "up"]);
    expect(Object.keys(store.getState().clips)).toEqual([]);
    // The account's copy of the recorder's clip goes too, so the merged library doesn't show it again.
    expect(ids(store.getState().account?.clips)).toEqual(["away"]);
    expect(client.sent.find((c) => c.type === "deleteClips")).toMatchObject({ clipIds: ["mine"] });
    expect(toastLines(store)).toEqual(["2 clips deleted"]);
    store.undoLastDelete();
    await vi.advanceTimersByTimeAsync(0);
    expect(client.sent.find((c) => c.type === "restoreClips")).toMatchObject({ clipIds: ["mine"] });
    expect(store.getState().clips.mine?.deletedAt).toBeNull();
    expect(ids(store.getState().account?.clips).sort()).toEqual(["away", "mine", "up"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(cloud.called("deleteClip")).toEqual([]);
  });

  it("a cloud that refuses shows the failure and puts that clip back; the others still go", async () => {
    const cloud = new FakeCloud().on("deleteClip", (id: unknown) => (id === "away" ? refusal("the Laptop holds the only copy") : undefined));
    const { store } = await withAccount(cloud);
    await store.deleteClips(["away", "up"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(cloud.called("deleteClip")).toEqual([["away"], ["up"]]);
    expect(ids(store.getState().account?.clips)).toEqual(["away"]);
    expect(toastLines(store)).toEqual(["Couldn't delete | the Laptop holds the only copy"]);
    // Too late for Undo: the cloud has it.
    store.undoLastDelete();
    await vi.advanceTimersByTimeAsync(0);
    expect(ids(store.getState().account?.clips)).toEqual(["away"]);
  });

  it("closing the store sends the deletions still waiting", async () => {
    const cloud = new FakeCloud().on("deleteClip", undefined);
    const { store } = await withAccount(cloud);
    await store.deleteClips(["up"]);
    store.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(cloud.called("deleteClip")).toEqual([["up"]]);
  });

  it("a recorder that refuses the delete keeps its clip and the account's copy; no toast but the failure", async () => {
    const mine = clip("mine");
    const { store, client } = await withAccount(new FakeCloud(), [mine]);
    client.on("deleteClips", refusal("database busy"));
    await store.deleteClips(["mine"]);
    expect(Object.keys(store.getState().clips)).toEqual(["mine"]);
    expect(ids(store.getState().account?.clips)).toContain("mine");
    expect(toastLines(store)).toEqual(["Couldn't delete | database busy"]);
  });
});

/** An answer the test hands over when it likes. */
function later<T>() {
  let settle!: (value: T | Error) => void;
  const promise = new Promise<T>((resolve, reject) => (settle = (v) => (v instanceof Error ? reject(v) : resolve(v))));
  return { promise, settle };
}

describe("a deleted clip stays deleted", () => {
  it.each([
    ["Star", "the recorder's answer", false],
    ["Star", "the recorder's refusal", true],
    ["Mark reviewed", "the recorder's answer", false],
    ["Mark reviewed", "the recorder's refusal", true],
  ] as const)("%s, then Delete before %s: the clip is gone once it lands", async (action, _answer, refuse) => {
    const mine = clip("mine", { title: "Mine" });
    const { store, client } = await withAccount(new FakeCloud(), [mine]);
    const answer = later<unknown>();
    client.on("updateClip", () => answer.promise as never).on("deleteClips", { type: "empty" });
    const edit = action === "Star" ? store.toggleStar("mine") : store.markReviewed(["mine"]);
    await store.deleteClips(["mine"]);
    expect(store.getState().clips.mine).toBeUndefined();
    answer.settle(refuse ? refusal("database busy") : { type: "clip", clip: { ...mine, starred: true, reviewed: true } });
    await edit;
    expect(store.getState().clips.mine).toBeUndefined();
    expect(ids(store.getState().account?.clips)).not.toContain("mine");
  });

  it("an account clip starred, then deleted before the cloud answers, is gone once it answers", async () => {
    const answer = later<unknown>();
    const cloud = new FakeCloud().on("patchClip", () => answer.promise).on("deleteClip", undefined);
    const { store } = await withAccount(cloud);
    const edit = store.toggleStar("away");
    await store.deleteClips(["away"]);
    answer.settle({ ...elsewhere, starred: true });
    await edit;
    expect(ids(store.getState().account?.clips)).toEqual(["up"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(cloud.called("deleteClip")).toEqual([["away"]]);
    expect(ids(store.getState().account?.clips)).toEqual(["up"]);
  });

  it("a clipUpdated for a clip whose deletion waits out its Undo leaves it gone, and Undo brings back the newer copy", async () => {
    const cloud = new FakeCloud().on("deleteClip", undefined);
    const { store, events } = await withAccount(cloud);
    await store.deleteClips(["away", "up"]);
    events.emit({ type: "clipUpdated", clip: { ...elsewhere, title: "Renamed on the Laptop" } });
    events.emit({ type: "clipUpdated", clip: { ...cloudOnly, starred: true } });
    expect(ids(store.getState().account?.clips)).toEqual([]);
    // A reload of the account library inside the wait doesn't bring them back either.
    await store.cloud.loadAccount();
    expect(ids(store.getState().account?.clips)).toEqual([]);
    store.undoLastDelete();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().account!.clips.find((c) => c.id === "away")!.title).toBe("Renamed on the Laptop");
    expect(store.getState().account!.clips.find((c) => c.id === "up")!.starred).toBe(true);
  });

  it.each(["clipUpdated", "clipPurged"] as const)("once the Undo has run out and the cloud deleted it, a late %s doesn't bring it back", async (late) => {
    const cloud = new FakeCloud().on("deleteClip", undefined);
    const { store, events } = await withAccount(cloud);
    await store.deleteClips(["away"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(cloud.called("deleteClip")).toEqual([["away"]]);
    // An update the cloud sent before the deletion can arrive after its answer.
    events.emit(late === "clipUpdated" ? { type: "clipUpdated", clip: { ...elsewhere, title: "Renamed on the Laptop" } } : { type: "clipPurged", clipId: "away" });
    expect(ids(store.getState().account?.clips)).toEqual(["up"]);
  });

  it("while the cloud has yet to answer a deletion, an update or a reload doesn't bring the clip back", async () => {
    const answer = later<undefined>();
    const cloud = new FakeCloud().on("deleteClip", () => answer.promise);
    const { store, events } = await withAccount(cloud);
    await store.deleteClips(["away"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(cloud.called("deleteClip")).toEqual([["away"]]);
    events.emit({ type: "clipUpdated", clip: { ...elsewhere, title: "Renamed on the Laptop" } });
    await store.cloud.loadAccount();
    expect(ids(store.getState().account?.clips)).toEqual(["up"]);
    // A quit now waits for the deletion already on its way.
    let flushed = false;
    void store.flushCloudDeletions(true).then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(false);
    answer.settle(undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);
    expect(ids(store.getState().account?.clips)).toEqual(["up"]);
  });

  it("a refusal that comes after an update brings back the newer copy", async () => {
    const answer = later<undefined>();
    const cloud = new FakeCloud().on("deleteClip", () => answer.promise);
    const { store, events } = await withAccount(cloud);
    await store.deleteClips(["away"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    events.emit({ type: "clipUpdated", clip: { ...elsewhere, title: "Renamed on the Laptop" } });
    answer.settle(refusal("the Laptop holds the only copy"));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().account!.clips.find((c) => c.id === "away")?.title).toBe("Renamed on the Laptop");
  });

  it("signing out inside the Undo sends the deletion first, while the account is signed in", async () => {
    const cloud = new FakeCloud().on("deleteClip", undefined).on("signOut", undefined);
    const { store } = await withAccount(cloud);
    await store.deleteClips(["away"]);
    await store.cloud.signOut();
    expect(cloud.called("deleteClip")).toEqual([["away"]]);
    expect(cloud.calls.map((c) => c.op).filter((op) => op === "deleteClip" || op === "signOut")).toEqual(["deleteClip", "signOut"]);
  });
});

describe("deletions held for Undo when the window goes", () => {
  it("are noted in the page's storage while they wait, and the note is cleared once the cloud has them or Undo took them back", async () => {
    const held = memoryHeldDeletionStorage();
    const cloud = new FakeCloud().on("deleteClip", undefined);
    const { store } = await withAccount(cloud, [], held);
    await store.deleteClips(["away"]);
    expect(held.current()).toEqual([{ clipId: "away", due: Date.now() + ACTION_TOAST_MS, account: "u1" }]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(held.current()).toEqual([]);
    await store.deleteClips(["up"]);
    store.undoLastDelete();
    expect(held.current()).toEqual([]);
  });

  it("a quit inside the wait sends them at once and waits for the cloud", async () => {
    const answer = later<undefined>();
    const cloud = new FakeCloud().on("deleteClip", () => answer.promise);
    const { store } = await withAccount(cloud);
    await store.deleteClips(["away"]);
    let flushed = false;
    void store.flushCloudDeletions(true).then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(cloud.called("deleteClip")).toEqual([["away"]]);
    expect(flushed).toBe(false);
    answer.settle(undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);
  });

  it("what a closing page couldn't send is sent at the next start and stays out of the library; a note of the cloud's refusal shows", async () => {
    const held = memoryHeldDeletionStorage();
    const offline = new FakeCloud().on("listClips", { clips: [elsewhere, cloudOnly], nextCursor: null }).on("deleteClip", new Error("offline"));
    const first = await startedWithCloud({ cloud: offline, heldDeletions: held });
    await first.store.deleteClips(["away", "up"]);
    await first.store.flushCloudDeletions(true);
    first.store.dispose();
    expect(toastLines(first.store)).toEqual(["2 clips deleted"]);
    expect(deletionsOf(held.current()).map((h) => h.clipId)).toEqual(["away", "up"]);

    // The next start, once the Undo has run out: both are sent; the cloud no longer has one.
    vi.setSystemTime(Date.now() + ACTION_TOAST_MS);
    const cloud = new FakeCloud()
      .on("listClips", { clips: [elsewhere], nextCursor: null })
      .on("deleteClip", (id: unknown) => (id === "away" ? refusal("the Laptop holds the only copy") : new OvistError("no such clip", { type: "api", code: "notFound" })));
    const next = await startedWithCloud({ cloud, heldDeletions: held });
    expect(cloud.called("deleteClip")).toEqual([["away"], ["up"]]);
    expect(held.current()).toEqual([]);
    expect(toastLines(next.store)).toEqual(["Couldn't delete | the Laptop holds the only copy"]);
    expect(ids(next.store.getState().account?.clips)).toEqual(["away"]);
  });

  it("another window's deletion still inside its Undo waits for it, and isn't sent when that window took it back", async () => {
    const held = memoryHeldDeletionStorage([
      { clipId: "away", due: Date.now() + 4_000 },
      { clipId: "up", due: Date.now() + 6_000 },
    ]);
    const cloud = new FakeCloud().on("listClips", { clips: [elsewhere, cloudOnly], nextCursor: null }).on("deleteClip", undefined);
    const { store } = await startedWithCloud({ cloud, heldDeletions: held });
    expect(ids(store.getState().account?.clips)).toEqual([]);
    expect(cloud.called("deleteClip")).toEqual([]);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(cloud.called("deleteClip")).toEqual([["away"]]);
    // The other window's Undo: its note of "up" goes.
    held.save(deletionsOf(held.load()).filter((h) => h.clipId !== "up"));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(cloud.called("deleteClip")).toEqual([["away"]]);
  });

  it("another window's deletion that it took back and deleted again waits for the new Undo", async () => {
    const held = memoryHeldDeletionStorage([{ clipId: "away", due: Date.now() + 4_000 }]);
    const cloud = new FakeCloud().on("listClips", { clips: [elsewhere, cloudOnly], nextCursor: null }).on("deleteClip", undefined);
    await startedWithCloud({ cloud, heldDeletions: held });
    // The other window: Undo, then Delete again 3 s later, with its own 10 s.
    await vi.advanceTimersByTimeAsync(3_000);
    held.save([{ clipId: "away", due: Date.now() + ACTION_TOAST_MS }]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(cloud.called("deleteClip")).toEqual([]);
  });

  it("with the page's storage refusing to keep it, the record lasts as long as the page", async () => {
    const { localHeldDeletionStorage } = await import("@halvane/app/state/held-deletions");
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    try {
      localHeldDeletionStorage.save([{ clipId: "away", due: 5 }]);
      expect(localHeldDeletionStorage.load()).toEqual([{ clipId: "away", due: 5 }]);
    } finally {
      setItem.mockRestore();
    }
    localHeldDeletionStorage.save([]);
    expect(localHeldDeletionStorage.load()).toEqual([]);
  });
});

describe("loading the account library", () => {
  it("a listing whose every page names a next one stops at the cap with the failure", async () => {
    const cloud = new FakeCloud().on("listClips", () => ({ clips: [cloudOnly], nextCursor: "again" }));
    const { store } = await startedWithCloud({ cloud });
    expect(cloud.called("listClips")).toHaveLength(MAX_PAGES);
    expect(toastLines(store)).toEqual([`Couldn't load your account library | the list of clips went on past ${MAX_PAGES} pages`]);
    expect(store.getState().account).toBeNull();
  });
});

describe("search", () => {
  // The support's clips are built loosely; these are read for their ids alone.
  const page = (...ids: string[]) => ({ type: "clips" as const, clips: ids.map((id) => clip(id) as Clip), nextCursor: null });
  it.each([
    ["both sides' hits", page("a", "b"), page("b", "c"), ["a", "b", "c"]],
    ["the recorder alone when the cloud failed", page("a"), null, ["a"]],
    ["the cloud alone when the recorder failed", null, page("c"), ["c"]],
    ["nothing when both failed", null, null, []],
  ])("searchHits keeps %s", (_name, recorder, cloud, expected) => {
    expect([...searchHits(recorder, cloud)].sort()).toEqual(expected);
  });

  const query = { text: "ace", sessionId: null, game: null, starred: null, reviewed: null, recordedOn: null, storedAt: null, from: null, to: null, includeDeleted: false, cursor: null, limit: 200 };

  it("asks the recorder and, while signed in, the cloud with the same query; a failed side counts as none", async () => {
    const cloud = new FakeCloud().on("searchLibrary", { clips: [cloudOnly], nextCursor: null });
    const { store, client } = await withAccount(cloud);
    client.on("searchLibrary", { type: "clips", clips: [clip("mine")], nextCursor: null });
    expect([...(await store.search("ace"))].sort()).toEqual(["mine", "up"]);
    expect(cloud.called("searchLibrary")).toEqual([[query]]);
    expect(client.sent.find((c) => c.type === "searchLibrary")).toEqual({ type: "searchLibrary", query });
    client.on("searchLibrary", refusal("index rebuilding"));
    expect([...(await store.search("ace"))]).toEqual(["up"]);
    expect(toastLines(store)).toEqual([]);
  });

  it("signed out, only the recorder is asked", async () => {
    const cloud = new FakeCloud().on("account", null).on("searchLibrary", { clips: [cloudOnly], nextCursor: null });
    const { store, client } = await startedWithCloud({ cloud });
    client.on("searchLibrary", { type: "clips", clips: [], nextCursor: null });
    expect([...(await store.search("ace"))]).toEqual([]);
    expect(cloud.called("searchLibrary")).toEqual([]);
  });
});

describe("becoming a storage box", () => {
  const withVolumes = { ...PC_SETTINGS, disk: { libraryDir: "/data/library", volumes: [{ id: "v1", path: "D:\\Halvane", label: "D:", capBytes: null, role: "record" }, { id: "v2", path: "E:\\Box", label: "E:", capBytes: null, role: "overflow" }] } };
  const box = async (settings: unknown) => {
    const client = libraryClient().on("getPcSettings", { type: "pcSettings", settings });
    client.on("updatePcSettings", (c) => ({ type: "pcSettings", settings: c.settings as never })).on("setRole", { type: "status", status: {} });
    const { store } = await startedWithCloud({ client });
    return { store, client };
  };
  const sentDisk = (client: { sent: { type: string; settings?: unknown }[] }) => (client.sent.find((c) => c.type === "updatePcSettings")!.settings as { disk: Record<string, unknown> }).disk;

  it("a folder that is already an active volume becomes the recording one", async () => {
    const { store, client } = await box(withVolumes);
    expect(await store.becomeStorageBox("e:\\box", "days90")).toBe(true);
    const disk = sentDisk(client);
    expect(disk.keepSessionsDays).toBe(90);
    expect((disk.volumes as { id: string; role: string }[]).map((v) => [v.id, v.role])).toEqual([["v1", "overflow"], ["v2", "record"]]);
  });

  it("a new folder becomes a new volume that records, and the old one moves its recordings there", async () => {
    const { store, client } = await box(withVolumes);
    await store.becomeStorageBox("F:\\Boxed", "everything");
    const volumes = sentDisk(client).volumes as { id: string; path: string; role: string; state?: { type: string; footage?: { to: string } } }[];
    const fresh = volumes.find((v) => v.path === "F:\\Boxed")!;
    expect(fresh.role).toBe("record");
    expect(fresh.id).not.toMatch(/^v\d$/);
    expect(volumes.find((v) => v.id === "v1")!.state).toMatchObject({ type: "retiring", footage: { type: "moveTo", to: fresh.id } });
    expect(sentDisk(client).keepSessionsDays).toBe(3650);
  });

  it("without a folder the disk settings stay but for what it keeps", async () => {
    const { store, client } = await box(withVolumes);
    await store.becomeStorageBox(null, "days30");
    expect(sentDisk(client)).toEqual({ ...withVolumes.disk, keepSessionsDays: 30 });
  });
});

describe("saving a session from the cloud", () => {
  const ended = session("s9") as never;
  const setup = async (host: "desktop" | "web", signedIn: boolean, open = true) => {
    const cloud = new FakeCloud().on("createJob", (spec: unknown) => ({ id: "cj1", spec, state: { type: "queued" }, createdAt: 1 }));
    if (!signedIn) cloud.on("account", null);
    const client = libraryClient().on("createJob", (c) => ({ type: "job", job: { id: "j1", spec: c.spec, placement: c.placement, state: { type: "queued" }, createdAt: 1 } }));
    const { store } = await startedWithCloud({ cloud, client, host: { ...webHost, kind: host, peers: null } });
    if (!open) client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
    return { store, cloud, client };
  };

  it("in the desktop application with the recorder connected, the default downloads", async () => {
    const { store, client, cloud } = await setup("desktop", true);
    await store.saveSessionFromCloud(ended);
    expect(client.sent.find((c) => c.type === "createJob")).toMatchObject({ spec: { type: "saveSession", sessionId: "s9", method: { type: "download" } }, placement: { type: "local" } });
    expect(cloud.called("createJob")).toEqual([]);
    expect(toastLines(store)).toEqual(["Downloading the session | To your exports folder"]);
  });

  it.each([
    ["in a browser", "web", true, undefined],
    ["with the recorder away, a download asked for", "desktop", false, { type: "download" }],
  ] as const)("%s, it is exported in the cloud at full quality H.264", async (_name, host, open, method) => {
    const { store, client, cloud } = await setup(host, true, open);
    await store.saveSessionFromCloud(ended, method);
    expect(cloud.called("createJob")).toEqual([[{ type: "saveSession", sessionId: "s9", method: { type: "cloudExport", quality: { type: "fullQuality", codec: "h264" } } }]]);
    expect(client.sentTypes()).not.toContain("createJob");
    expect(toastLines(store)).toEqual(["Exporting the whole session in the cloud | In Exports"]);
  });

  it("when neither can run, a toast says so and nothing is sent", async () => {
    const { store, client, cloud } = await setup("web", false);
    await store.saveSessionFromCloud(ended);
    expect(cloud.called("createJob")).toEqual([]);
    expect(client.sentTypes()).not.toContain("createJob");
    expect(toastLines(store)).toEqual(["Couldn't save the session | Connect to the recorder on this PC or sign in to Halvane Cloud"]);
  });
});
