import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError, type Clip } from "@halvane/protocol";
import { buildLibrary, type LibraryClip } from "@halvane/app/lib/account/library";
import { inboxClips } from "@halvane/app/lib/inbox";
import { memoryHeldDeletionStorage, type HeldEntry } from "@halvane/app/state/held-deletions";
import { ACTION_TOAST_MS, type AppStore } from "@halvane/app/state/store";
import { ACCOUNT, FakeCloud, type fakeEvents } from "../support/fake-cloud";
import { startedWithCloud, toastLines } from "../support/cloud-store";
import { clip, libraryClient, session, type ScriptedClient } from "../support/scripted-client";

// A deleted clip stays deleted whatever comes after the deletion and in whatever order: a reload
// or a sign-out inside the Undo, another account, late answers and updates, a full load on its
// way, an Undo that comes after the cloud was told, a deletion before the account library arrived
// or from another window, a sign-out the page learns from the cloud's answer, and a cloud error
// followed by Try again. Each order ends with the clip in neither the library, the Inbox nor the
// account list, the cloud's deletion of an account-only clip answered exactly once, and the
// recorder's own clip never deleted in the cloud by this page.

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const laptop = { location: { type: "device", deviceId: "laptop" }, state: "present", bytes: 1, updatedAt: 1 };
const here = { location: { type: "device", deviceId: "here" }, state: "present", bytes: 1, updatedAt: 1 };
const inCloud = { location: { type: "cloud" }, state: "present", bytes: 1, updatedAt: 1 };
/** A clip only the account holds, on the Laptop and in the cloud. */
const away = clip("away", { title: "Clutch on the Laptop", recordedOn: "laptop", placements: [laptop, inCloud] }) as Clip;
/** A clip of the connected recorder, which the account lists too. */
const mine = clip("mine", { title: "Ace here", recordedOn: "here", placements: [here, inCloud] }) as Clip;
const OTHER = { ...ACCOUNT, user: { id: "u2", displayName: "Someone else" } };

/** An answer the test hands over when it likes. */
function later<T>() {
  let settle!: (value: T | Error) => void;
  const promise = new Promise<T>((resolve, reject) => (settle = (v) => (v instanceof Error ? reject(v) : resolve(v))));
  return { promise, settle };
}

interface World {
  store: AppStore;
  cloud: FakeCloud;
  client: ScriptedClient;
  events: ReturnType<typeof fakeEvents>;
  /** The account clips the cloud deleted. */
  accepted: unknown[];
  /** Whether the account is signed in as the cloud knows it (another device, another tab or an expired token may end it). */
  there: { signedIn: boolean };
}

/** The fake cloud of a world: it deletes while its account is signed in, and answers `unauthorized` once it isn't. */
function worldCloud(account: { signedIn: boolean }, accepted: unknown[]) {
  return new FakeCloud()
    .on("account", () => (account.signedIn ? ACCOUNT : null))
    .on("listClips", { clips: [away, mine], nextCursor: null })
    .on("deleteClip", (id: unknown) => {
      if (!account.signedIn) return new OvistError("sign in first", { type: "api", code: "unauthorized" });
      accepted.push(id);
      return undefined;
    })
    .on("signOut", undefined);
}

/** Signed in with the Laptop's clip and the recorder's clip in the account; the record as a page before left it. */
async function world(record: HeldEntry[] = [], recorderClips: unknown[] = [mine], cloudAtStart?: (cloud: FakeCloud) => void): Promise<World> {
  const account = { signedIn: true };
  const accepted: unknown[] = [];
  const cloud = worldCloud(account, accepted);
  cloudAtStart?.(cloud);
  const client = libraryClient([session("s1")], recorderClips).on("deleteClips", { type: "empty" });
  const w = await startedWithCloud({ cloud, client, heldDeletions: memoryHeldDeletionStorage(record) });
  return { ...w, accepted, there: account };
}

const entry = (c: LibraryClip) => c.clip.id;
function shown(store: AppStore) {
  const s = store.getState();
  const library = buildLibrary({
    localClips: s.clips,
    localSessions: s.sessions,
    accountClips: s.account?.clips ?? [],
    accountSessions: s.account?.sessions ?? [],
    pcs: [],
    viewer: { type: "pc", pcId: "here" },
    transfers: [],
    drives: {},
  });
  return {
    library: library.clips.map(entry),
    inbox: inboxClips(s.clips).map((c) => c.id),
    account: (s.account?.clips ?? []).filter((c) => !c.deletedAt).map((c) => c.id),
  };
}

const signInAgain = async (w: World, account: unknown) => {
  w.cloud.on("account", account);
  await w.store.cloud.refreshCloud();
  await vi.advanceTimersByTimeAsync(0);
};

/** The account's clips at the start, for the order that deletes before they arrive. */
let accountClips = later<unknown>();
const BEFORE_THE_ACCOUNT_LIBRARY = "the recorder's clip deleted before the account library arrived, which then lists its copy";

const orders: [string, HeldEntry[], (w: World) => Promise<void>, string[]][] = [
  [
    "a reload inside the Undo, then a sign-out: the new page's re-armed deletion goes before signOut",
    [{ clipId: "away", due: Date.now() + 6_000, account: "u1" }],
    async (w) => {
      await vi.advanceTimersByTimeAsync(2_000);
      await w.store.cloud.signOut();
      expect(w.cloud.calls.map((c) => c.op).filter((op) => op === "deleteClip" || op === "signOut")).toEqual(["deleteClip", "signOut"]);
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      await signInAgain(w, ACCOUNT);
    },
    ["away"],
  ],
  [
    "a reload inside the Undo, then another window signs out: the entry waits for the account's next sign-in",
    [{ clipId: "away", due: Date.now() + 6_000, account: "u1" }],
    async (w) => {
      await signInAgain(w, null);
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      expect(w.cloud.called("deleteClip")).toEqual([]);
      await signInAgain(w, ACCOUNT);
    },
    ["away"],
  ],
  [
    "a reload inside the Undo, then another account: nothing goes to it, and the entry goes once the first account is back",
    [{ clipId: "away", due: Date.now() + 6_000, account: "u1" }],
    async (w) => {
      await signInAgain(w, OTHER);
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      expect(w.cloud.called("deleteClip")).toEqual([]);
      await signInAgain(w, ACCOUNT);
    },
    ["away"],
  ],
  [
    "deleted here, then another account inside the Undo",
    [],
    async (w) => {
      await w.store.deleteClips(["away"]);
      await signInAgain(w, OTHER);
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      expect(w.cloud.called("deleteClip")).toEqual([]);
      expect(toastLines(w.store)).toEqual([]);
      await signInAgain(w, ACCOUNT);
    },
    ["away"],
  ],
  [
    "deleted here, then signed out elsewhere inside the Undo",
    [],
    async (w) => {
      await w.store.deleteClips(["away"]);
      await signInAgain(w, null);
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      expect(w.cloud.called("deleteClip")).toEqual([]);
      await signInAgain(w, ACCOUNT);
    },
    ["away"],
  ],
  [
    "a recorder clip with an account copy, then a late clipUpdated with deletedAt null and a reload of the account library",
    [],
    async (w) => {
      await w.store.deleteClips(["mine", "away"]);
      w.events.emit({ type: "clipUpdated", clip: { ...mine, title: "Ace here, renamed", deletedAt: null } });
      await w.store.cloud.loadAccount();
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      await w.store.cloud.loadAccount();
    },
    ["mine", "away"],
  ],
  [
    "the recorder answers Stored on after the clip was deleted",
    [],
    async (w) => {
      const answer = later<unknown>();
      w.client.on("removePlacement", () => answer.promise as never);
      const entry = { clip: mine, local: true } as LibraryClip;
      const removing = w.store.placements.setStoredOn(entry, { type: "cloud" }, false, []);
      await w.store.deleteClips(["mine", "away"]);
      answer.settle({ type: "clip", clip: { ...mine, placements: [here] } });
      expect(await removing).toBe(true);
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    },
    ["mine", "away"],
  ],
  [
    "the cloud answers Stored on after the account clip was deleted",
    [],
    async (w) => {
      const answer = later<unknown>();
      w.cloud.on("removePlacement", () => answer.promise);
      const entry = { clip: away, local: false } as LibraryClip;
      const removing = w.store.placements.setStoredOn(entry, { type: "cloud" }, false, []);
      await w.store.deleteClips(["away"]);
      answer.settle({ ...away, placements: [laptop] });
      await removing;
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    },
    ["away"],
  ],
  [
    "a full load that ends after clipsDeleted arrived during it",
    [],
    async (w) => {
      const jobs = later<unknown>();
      w.client.on("listJobs", () => jobs.promise as never);
      w.client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
      w.client.setConnection({ type: "open" });
      await vi.advanceTimersByTimeAsync(0);
      await w.store.deleteClips(["mine", "away"]);
      w.client.emit({ type: "clipsDeleted", clipIds: ["mine"] });
      jobs.settle({ type: "jobs", jobs: [] });
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    },
    ["mine", "away"],
  ],
  [
    "a mixed deletion, then Ctrl+Z after the account's deletion was sent",
    [],
    async (w) => {
      w.client.on("restoreClips", { type: "clips", clips: [{ ...mine, deletedAt: 5 }], nextCursor: null });
      await w.store.deleteClips(["mine", "away"]);
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      w.store.undoLastDelete();
      await vi.advanceTimersByTimeAsync(0);
      // The recorder's clip is back; the account's can't be.
      expect(w.store.getState().clips.mine?.deletedAt).toBeNull();
      expect(toastLines(w.store)).toEqual(["Couldn't bring back Clutch on the Laptop | Already deleted from Halvane Cloud"]);
    },
    ["away"],
  ],
  [
    BEFORE_THE_ACCOUNT_LIBRARY,
    [],
    async (w) => {
      expect(w.store.getState().account).toBeNull();
      await w.store.deleteClips(["mine"]);
      accountClips.settle({ clips: [away, mine], nextCursor: null });
      await vi.advanceTimersByTimeAsync(0);
      expect(w.store.getState().account).not.toBeNull();
    },
    ["mine"],
  ],
  [
    "the recorder's clip deleted here, then the account read again before the recorder's purge told the cloud",
    [],
    async (w) => {
      await w.store.deleteClips(["mine"]);
      w.client.emit({ type: "clipsDeleted", clipIds: ["mine"] });
      await w.store.cloud.loadAccount();
      await vi.advanceTimersByTimeAsync(10 * 60_000);
      await w.store.cloud.loadAccount();
    },
    ["mine"],
  ],
  [
    "the recorder's clip deleted in another window, then the account read again",
    [],
    async (w) => {
      w.client.emit({ type: "clipsDeleted", clipIds: ["mine"] });
      expect(shown(w.store).account).not.toContain("mine");
      await w.store.cloud.loadAccount();
    },
    ["mine"],
  ],
  [
    "a reload before the recorder's purge told the cloud: the recorder no longer lists the clip, the account still does",
    [{ held: "clip", id: "mine" }],
    async (w) => {
      await w.store.cloud.loadAccount();
    },
    ["mine"],
  ],
  [
    "deleted here, then the account signed out elsewhere, learnt from the cloud's answer: no failure, sent at the next sign-in",
    [],
    async (w) => {
      await w.store.deleteClips(["away"]);
      w.there.signedIn = false;
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      expect(w.store.getState().cloud.type).toBe("signedOut");
      expect(toastLines(w.store).filter((t) => t.startsWith("Couldn't"))).toEqual([]);
      expect(w.accepted).toEqual([]);
      w.there.signedIn = true;
      await signInAgain(w, ACCOUNT);
    },
    ["away"],
  ],
  [
    "deleted here, then a cloud error inside the Undo, then Try again",
    [],
    async (w) => {
      await w.store.deleteClips(["away"]);
      w.cloud.on("account", new Error("Halvane Cloud is unreachable"));
      await w.store.cloud.refreshCloud();
      await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
      expect(w.store.getState().cloud.type).toBe("error");
      expect(w.accepted).toEqual([]);
      await signInAgain(w, ACCOUNT);
    },
    ["away"],
  ],
];

describe("a deleted clip stays deleted, in every order of events", () => {
  it.each(orders)("%s", async (name, record, steps, gone) => {
    const reloaded = record.some((h) => "held" in h);
    accountClips = later<unknown>();
    const slow = name === BEFORE_THE_ACCOUNT_LIBRARY ? (cloud: FakeCloud) => void cloud.on("listClips", () => accountClips.promise) : undefined;
    const w = await world(record, reloaded ? [] : [mine], slow);
    await steps(w);
    await vi.advanceTimersByTimeAsync(0);
    const now = shown(w.store);
    for (const id of gone) {
      expect(now.library, id).not.toContain(id);
      expect(now.inbox, id).not.toContain(id);
      expect(now.account, id).not.toContain(id);
    }
    expect(w.accepted).toEqual(gone.includes("away") ? ["away"] : []);
    // The recorder's own clip leaves the cloud through the recorder, never through this page.
    expect(w.cloud.called("deleteClip").filter(([id]) => id === "mine")).toEqual([]);
  });
});

describe("the Undo of a mixed deletion", () => {
  it("lasts no longer than the account's hold, even when the recorder answers late", async () => {
    const w = await world();
    const answer = later<unknown>();
    w.client.on("deleteClips", () => answer.promise as never);
    const deleting = w.store.deleteClips(["mine", "away"]);
    await vi.advanceTimersByTimeAsync(3_000);
    answer.settle({ type: "empty" });
    await deleting;
    expect(toastLines(w.store)).toEqual(["2 clips deleted"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS - 3_000);
    expect(w.cloud.called("deleteClip")).toEqual([["away"]]);
    expect(toastLines(w.store)).toEqual([]);
  });

  it("offers no Undo in its toast when the recorder answers after the account's deletion was sent", async () => {
    const w = await world();
    const answer = later<unknown>();
    w.client.on("deleteClips", () => answer.promise as never);
    const deleting = w.store.deleteClips(["mine", "away"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS + 1_000);
    answer.settle({ type: "empty" });
    await deleting;
    expect(toastLines(w.store)).toEqual(["2 clips deleted"]);
    expect(w.store.getState().toasts[0]!.action).toBeUndefined();
  });

  it("after the deletion was sent, names every account clip it couldn't bring back, and none the cloud refused", async () => {
    const up = clip("up", { title: "Ace in the cloud", placements: [inCloud] }) as Clip;
    const third = clip("third", { title: "Triple in the cloud", placements: [inCloud] }) as Clip;
    const cloud = new FakeCloud()
      .on("listClips", { clips: [away, up, third], nextCursor: null })
      .on("deleteClip", (id: unknown) => (id === "third" ? new Error("the cloud is busy") : undefined));
    const { store } = await startedWithCloud({ cloud });
    await store.deleteClips(["away", "up", "third"]);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    store.undoLastDelete();
    expect(toastLines(store)).toEqual([
      "Couldn't delete | the cloud is busy",
      "Couldn't bring back 2 clips | Clutch on the Laptop, Ace in the cloud · already deleted from Halvane Cloud",
    ]);
  });
});

describe("a full load on its way", () => {
  it("keeps a clip saved while it ran, and its later update", async () => {
    const w = await world();
    const jobs = later<unknown>();
    w.client.on("listJobs", () => jobs.promise as never);
    w.client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
    w.client.setConnection({ type: "open" });
    await vi.advanceTimersByTimeAsync(0);
    const fresh = clip("fresh", { title: "Just saved" });
    w.client.emit({ type: "clipCreated", clip: fresh });
    w.client.emit({ type: "clipUpdated", clip: { ...fresh, state: { type: "ready" }, title: "Just saved, ready" } });
    w.client.emit({ type: "sessionUpdated", session: session("s2") });
    jobs.settle({ type: "jobs", jobs: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(w.store.getState().clips.fresh?.title).toBe("Just saved, ready");
    expect(Object.keys(w.store.getState().sessions).sort()).toEqual(["s1", "s2"]);
    expect(shown(w.store).inbox).toContain("fresh");
  });
});

describe("an Undo while the deletion waits for its account", () => {
  it("takes the clip back from the record, and the account lists it at its next sign-in", async () => {
    const w = await world();
    await w.store.deleteClips(["away"]);
    await signInAgain(w, null);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    w.store.undoLastDelete();
    expect(toastLines(w.store)).toEqual([]);
    await signInAgain(w, ACCOUNT);
    await vi.advanceTimersByTimeAsync(ACTION_TOAST_MS);
    expect(w.cloud.called("deleteClip")).toEqual([]);
    expect(shown(w.store).account).toContain("away");
  });
});

/** A session recorded here, which the account lists with this PC's placement and the cloud's. */
const recordedHere = session("s1", { deviceId: "here", placements: [here, inCloud] });
const disconnected = () => new OvistError("connection lost before deleteSessions was answered", { type: "disconnected" });

/** Signed in, the session in the recorder's library and the account's; the record as a page before left it. */
async function sessionWorld(record: HeldEntry[] = [], recorderSessions: unknown[] = [recordedHere], accountSessions?: Promise<unknown>) {
  const cloud = new FakeCloud().on("listSessions", accountSessions ? () => accountSessions : { sessions: [recordedHere], nextCursor: null });
  const client = libraryClient(recorderSessions, []).on("deleteSessions", { type: "empty" });
  const heldDeletions = memoryHeldDeletionStorage(record);
  return { ...(await startedWithCloud({ cloud, client, heldDeletions })), heldDeletions };
}
type SessionWorld = Awaited<ReturnType<typeof sessionWorld>>;

const reconnect = async (w: { client: ScriptedClient }) => {
  w.client.setConnection({ type: "reconnecting", attempt: 1, retryInMs: 250, reason: "x" });
  w.client.setConnection({ type: "open" });
  await vi.advanceTimersByTimeAsync(0);
};

let accountSessions = later<unknown>();

const sessionOrders: [string, HeldEntry[], (w: SessionWorld) => Promise<void>][] = [
  [
    "deleted before the account library arrived",
    [],
    async (w) => {
      expect(w.store.getState().account).toBeNull();
      await w.store.deleteSessions(["s1"]);
      accountSessions.settle({ sessions: [recordedHere], nextCursor: null });
      await vi.advanceTimersByTimeAsync(0);
    },
  ],
  [
    "deleted here, then the account read again before the recorder's purge told the cloud",
    [],
    async (w) => {
      await w.store.deleteSessions(["s1"]);
      w.client.emit({ type: "sessionsDeleted", sessionIds: ["s1"] });
      await w.store.cloud.loadAccount();
    },
  ],
  [
    "deleted in another window, then the account read again",
    [],
    async (w) => {
      w.client.emit({ type: "sessionsDeleted", sessionIds: ["s1"] });
      await w.store.cloud.loadAccount();
    },
  ],
  [
    "a reload before the recorder's purge told the cloud",
    [{ held: "session", id: "s1" }],
    async (w) => {
      await w.store.cloud.loadAccount();
    },
  ],
  [
    "deleted here, and the connection lost before the recorder answered; the reload no longer lists it",
    [],
    async (w) => {
      w.client.on("deleteSessions", disconnected());
      const deleting = w.store.deleteSessions(["s1"]);
      await vi.advanceTimersByTimeAsync(0);
      w.client.on("listSessions", { type: "sessions", sessions: [], nextCursor: null });
      await reconnect(w);
      await deleting;
      expect(toastLines(w.store)).toEqual(["Recording deleted"]);
    },
  ],
];

describe("a session deleted on this PC stays deleted here, in every order of events", () => {
  it.each(sessionOrders)("%s", async (name, record, steps) => {
    const reloaded = record.length > 0;
    accountSessions = later<unknown>();
    const w = await sessionWorld(record, reloaded ? [] : [recordedHere], name.includes("before the account library") ? accountSessions.promise : undefined);
    await steps(w);
    await vi.advanceTimersByTimeAsync(0);
    const s = w.store.getState();
    expect(s.sessions.s1).toBeUndefined();
    // Its cloud copy stays, without this PC's placement.
    expect(s.account?.sessions.map((a) => [a.id, a.placements.map((p) => p.location.type)])).toEqual([["s1", ["cloud"]]]);
    expect(w.cloud.called("deleteSession")).toEqual([]);
  });

  it("is held until the cloud lists it without this PC's placement, and Undo brings the placement back", async () => {
    const w = await sessionWorld();
    w.client.on("restoreSessions", { type: "sessions", sessions: [recordedHere], nextCursor: null });
    await w.store.deleteSessions(["s1"]);
    expect(w.heldDeletions.current()).toEqual([{ held: "session", id: "s1" }]);
    w.store.undoLastDelete();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.store.getState().account?.sessions).toEqual([recordedHere]);
    expect(w.heldDeletions.current()).toEqual([]);

    await w.store.deleteSessions(["s1"]);
    w.cloud.on("listSessions", { sessions: [{ ...recordedHere, placements: [inCloud] }], nextCursor: null });
    await w.store.cloud.loadAccount();
    expect(w.heldDeletions.current()).toEqual([]);
  });
});

describe("a deletion whose answer the connection lost", () => {
  const disconnectedClips = () => new OvistError("connection lost before deleteClips was answered", { type: "disconnected" });

  it("is settled by the reload: gone means deleted, and Ctrl+Z restores it", async () => {
    const w = await world();
    w.client.on("deleteClips", disconnectedClips()).on("restoreClips", { type: "clips", clips: [mine], nextCursor: null });
    const deleting = w.store.deleteClips(["mine"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(toastLines(w.store)).toEqual([]);
    w.client.on("listClips", { type: "clips", clips: [], nextCursor: null });
    await reconnect(w);
    await deleting;
    expect(toastLines(w.store)).toEqual(["Ace here deleted"]);
    expect(shown(w.store).account).not.toContain("mine");
    w.store.undoLastDelete();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.client.sent.at(-1)).toEqual({ type: "restoreClips", clipIds: ["mine"] });
    expect(w.store.getState().clips.mine).toBeDefined();
    expect(shown(w.store).account).toContain("mine");
  });

  it("is settled by the reload: still listed means not deleted, with the failure shown then", async () => {
    const w = await world();
    w.client.on("deleteClips", disconnectedClips());
    const deleting = w.store.deleteClips(["mine"]);
    await reconnect(w);
    await deleting;
    expect(toastLines(w.store)).toEqual(["Couldn't delete | connection lost before deleteClips was answered"]);
    expect(shown(w.store).library).toContain("mine");
    expect(shown(w.store).account).toContain("mine");
  });
});

describe("an Undo pressed before the recorder has answered the deletion", () => {
  const other = clip("other", { title: "Triple here", recordedOn: "here", placements: [here] }) as Clip;

  it("undoes that deletion once it is answered, and never an earlier one", async () => {
    const w = await world([], [mine, other]);
    w.client.on("restoreClips", { type: "clips", clips: [mine], nextCursor: null });
    // An earlier deletion, answered, whose Undo toast still shows.
    await w.store.deleteClips(["other"]);
    const answer = later<unknown>();
    w.client.on("deleteClips", () => answer.promise as never);
    const deleting = w.store.deleteClips(["mine"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown(w.store).inbox).not.toContain("mine");
    // Ctrl+Z at once, as a person who pressed Delete by mistake does.
    w.store.undoLastDelete();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.client.sent.filter((c) => c.type === "restoreClips")).toEqual([]);
    answer.settle({ type: "empty" });
    await deleting;
    await vi.advanceTimersByTimeAsync(0);
    expect(w.client.sent.filter((c) => c.type === "restoreClips")).toEqual([{ type: "restoreClips", clipIds: ["mine"] }]);
    expect(w.store.getState().clips.mine).toBeDefined();
    expect(w.store.getState().clips.other).toBeUndefined();
    expect(toastLines(w.store)).not.toContain("Ace here deleted");
  });

  it("undoes a deletion whose answer the connection lost once the reload has settled it", async () => {
    const w = await world();
    w.client.on("deleteClips", new OvistError("connection lost before deleteClips was answered", { type: "disconnected" }));
    w.client.on("restoreClips", { type: "clips", clips: [mine], nextCursor: null });
    const deleting = w.store.deleteClips(["mine"]);
    await vi.advanceTimersByTimeAsync(0);
    w.store.undoLastDelete();
    w.client.on("listClips", { type: "clips", clips: [], nextCursor: null });
    await reconnect(w);
    await deleting;
    await vi.advanceTimersByTimeAsync(0);
    expect(w.client.sent.filter((c) => c.type === "restoreClips")).toEqual([{ type: "restoreClips", clipIds: ["mine"] }]);
    expect(w.store.getState().clips.mine).toBeDefined();
  });

  it("brings a deleted session back once the deletion is answered", async () => {
    const w = await sessionWorld();
    w.client.on("restoreSessions", { type: "sessions", sessions: [recordedHere], nextCursor: null });
    const answer = later<unknown>();
    w.client.on("deleteSessions", () => answer.promise as never);
    const deleting = w.store.deleteSessions(["s1"]);
    await vi.advanceTimersByTimeAsync(0);
    w.store.undoLastDelete();
    answer.settle({ type: "empty" });
    await deleting;
    await vi.advanceTimersByTimeAsync(0);
    expect(w.client.sent.filter((c) => c.type === "restoreSessions")).toEqual([{ type: "restoreSessions", sessionIds: ["s1"] }]);
    expect(w.store.getState().sessions.s1).toBeDefined();
  });
});
