import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError, type Clip, type PcSettings } from "@halvane/protocol";
import { openableAddress } from "@halvane/app/lib/account/addresses";
import { PlacementActions } from "@halvane/app/state/placement-actions";
import { ACCOUNT, FakeCloud, notFound, refusal } from "../support/fake-cloud";
import { signInHost, startedWithCloud, toastLines } from "../support/cloud-store";
import { clip, libraryClient, PC_SETTINGS, session } from "../support/scripted-client";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const titles = toastLines;
const started = startedWithCloud;

describe("loading the account", () => {
  it("signed in: the account, its PCs, their reports, the library and one events subscription", async () => {
    const cloud = new FakeCloud()
      .on("listDevices", [
        { id: "here", name: "Gaming PC", role: "recorder", online: true, lastSeen: 1 },
        { id: "box", name: "Basement PC", role: "storageBox", online: true, lastSeen: 2 },
      ])
      .on("getDeviceDiagnostics", (id: unknown) => ({ deviceId: id, status: null }))
      .on("listSessions", (q: unknown) =>
        (q as { cursor: string | null }).cursor === null ? { sessions: [session("a")], nextCursor: "p2" } : { sessions: [session("b")], nextCursor: null },
      )
      .on("listClips", { clips: [clip("c1")], nextCursor: null })
      .on("getSessionExpiries", [{ sessionId: "a", expiresAt: 9, noticeFrom: 5, onlyInCloud: true, kept: false, bytes: 10 }])
      .on("listTransfers", [{ id: "t1", clipId: "c1", kind: "copy", to: { type: "cloud" }, state: { type: "queued" }, createdAt: 0 }]);
    const { store, events } = await started({ cloud });
    const s = store.getState();
    expect(s.cloud).toEqual({ type: "signedIn", account: ACCOUNT });
    expect(s.devices.map((d) => d.id)).toEqual(["here", "box"]);
    expect(s.diagnostics.box).toEqual({ deviceId: "box", status: null });
    // The connected recorder's live report wins over the cloud's copy of it.
    expect(s.diagnostics.here).toEqual({ deviceId: "here" });
    expect(s.account?.sessions.map((x) => x.id)).toEqual(["a", "b"]);
    expect(cloud.called("listSessions")).toEqual([[{ cursor: null, limit: 200 }], [{ cursor: "p2", limit: 200 }]]);
    expect(cloud.called("listClips")).toEqual([[{ cursor: null, limit: 500 }]]);
    expect(Object.keys(s.expiries)).toEqual(["a"]);
    expect(Object.keys(s.transfers)).toEqual(["t1"]);
    await store.cloud.refreshCloud();
    expect(events.subscriptions).toBe(1);
  });

  it.each([
    ["the cloud's message", new OvistError("Halvane Cloud answered 502", { type: "http", status: 502 }), "Halvane Cloud answered 502"],
    ["the fixed text without one", new OvistError("", { type: "disconnected" }), "Halvane Cloud is unreachable"],
  ])("a failure reads %s", async (_name, error, message) => {
    const { store } = await started({ cloud: new FakeCloud().on("listDevices", error) });
    expect(store.getState().cloud).toEqual({ type: "error", message });
  });

  it("no account is the signed-out state with nothing of an account kept", async () => {
    const { store, events } = await started({ cloud: new FakeCloud().on("account", null) });
    const s = store.getState();
    expect(s.cloud).toEqual({ type: "signedOut" });
    expect([s.account, s.shares, s.webSessions, s.archives, s.devices]).toEqual([null, null, null, null, []]);
    expect(events.subscriptions).toBe(0);
  });

  it("without a cloud the state stays unavailable and every action does nothing", async () => {
    const { host, waits } = signInHost();
    const { store } = await started({ cloud: null, host });
    expect(store.getState().cloud).toEqual({ type: "unavailable" });
    await store.cloud.signIn("discord", "/");
    expect(waits).toHaveLength(0);
    expect(store.getState().signingIn).toBeNull();
    expect(await store.cloud.requestArchive()).toBe(false);
    expect(await store.cloud.createPairingCode()).toBeNull();
    expect(await store.cloud.publicShare("x")).toBeNull();
    expect(titles(store)).toEqual([]);
  });

  it("a library that loads after signing out is dropped; the plan refreshes silently", async () => {
    let release!: (v: unknown) => void;
    const cloud = new FakeCloud().on("listClips", () => new Promise((r) => (release = r)));
    const { store } = await started({ cloud });
    cloud.on("signOut", undefined);
    await store.cloud.signOut();
    release({ clips: [clip("late")], nextCursor: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().account).toBeNull();
    expect(titles(store)).toEqual([]);
  });
});

describe("signing in", () => {
  it("two sign-ins in a row: the first answer changes nothing; only the second clears Signing in", async () => {
    const { host, waits } = signInHost();
    const cloud = new FakeCloud().on("account", null);
    const { store } = await started({ cloud, host });
    void store.cloud.signIn("discord", "/inbox");
    void store.cloud.signIn("steam", "/inbox");
    expect(waits.map((w) => w.url)).toEqual([
      "https://cloud.test/v1/auth/discord/login?returnTo=%2Finbox",
      "https://cloud.test/v1/auth/steam/login?returnTo=%2Finbox",
    ]);
    expect(store.getState().signingIn).toBe("steam");
    waits[0]!.reject(new Error("another sign-in started"));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().signingIn).toBe("steam");
    expect(titles(store)).toEqual([]);
    cloud.on("account", ACCOUNT);
    waits[1]!.resolve("signedIn");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().signingIn).toBeNull();
    expect(store.getState().cloud.type).toBe("signedIn");
  });

  it("cancelling a sign-in and then receiving its failure shows no toast", async () => {
    const { host, waits } = signInHost();
    const { store } = await started({ cloud: new FakeCloud().on("account", null), host });
    void store.cloud.signIn("discord", "/");
    await store.cloud.cancelSignIn();
    await vi.advanceTimersByTimeAsync(0);
    expect(waits).toHaveLength(1);
    expect(store.getState().signingIn).toBeNull();
    expect(store.getState().cloud.type).toBe("signedOut");
    expect(titles(store)).toEqual([]);
  });

  it("a failed sign-in toasts and loads the account again", async () => {
    const { host, waits } = signInHost();
    const cloud = new FakeCloud().on("account", null);
    const { store } = await started({ cloud, host });
    void store.cloud.signIn("discord", "/");
    cloud.on("account", ACCOUNT);
    waits[0]!.reject(new Error("Signed in, but this PC couldn't join your account: offline"));
    await vi.advanceTimersByTimeAsync(0);
    expect(titles(store)).toEqual(["Couldn't sign in | Signed in, but this PC couldn't join your account: offline"]);
    expect(store.getState().cloud.type).toBe("signedIn");
  });
});

describe("cloud events", () => {
  it("a device going offline gets the current time as last seen; coming back keeps it and loads its report", async () => {
    vi.setSystemTime(1_000_000);
    const cloud = new FakeCloud().on("listDevices", [{ id: "box", name: "Box", online: true, lastSeen: 5 }]).on("getDeviceDiagnostics", notFound());
    const { store, events } = await started({ cloud });
    vi.setSystemTime(2_000_000);
    events.emit({ type: "deviceOffline", deviceId: "box" });
    expect(store.getState().devices[0]).toMatchObject({ online: false, lastSeen: 2_000_000 });
    vi.setSystemTime(3_000_000);
    events.emit({ type: "deviceOnline", deviceId: "box" });
    expect(store.getState().devices[0]).toMatchObject({ online: true, lastSeen: 2_000_000 });
    expect(cloud.called("getDeviceDiagnostics")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(titles(store)).toEqual([]);
  });

  it("an archive toasts once when it becomes ready, and once when it fails", async () => {
    const { store, events, cloud } = await started({ cloud: new FakeCloud().on("listArchives", [{ id: "a1", state: { type: "building" } }]) });
    const ready = { id: "a1", state: { type: "ready" as const, bytes: 5, expiresAt: 9 } };
    events.emit({ type: "archiveUpdated", archive: ready });
    events.emit({ type: "archiveUpdated", archive: ready });
    expect(titles(store)).toEqual(["Your archive is ready | Kept for 7 days"]);
    cloud.on("archiveDownload", { url: "https://storage.test/a1.zip?sig=1" });
    store.getState().toasts[0]!.action!.run();
    events.emit({ type: "archiveUpdated", archive: { id: "a2", state: { type: "failed", message: "too big" } } });
    expect(titles(store)).toContain("Your archive couldn't be made | too big");
    expect(store.getState().archives?.map((a) => a.id)).toEqual(["a2", "a1"]);
  });

  it("reduces the account's events into the store", async () => {
    const cloud = new FakeCloud()
      .on("listClips", { clips: [clip("c1"), clip("c2")], nextCursor: null })
      .on("listSessions", { sessions: [session("s1"), session("s2")], nextCursor: null })
      .on("getSessionExpiries", [{ sessionId: "s1", expiresAt: 1, noticeFrom: 0, onlyInCloud: true, kept: false, bytes: 1 }]);
    const { store, events } = await started({ cloud });
    events.emit({ type: "clipUpdated", clip: clip("c2", { title: "Renamed" }) as Clip });
    events.emit({ type: "clipUpdated", clip: clip("c3") as Clip });
    events.emit({ type: "clipPurged", clipId: "c1" });
    events.emit({ type: "sessionPurged", sessionId: "s1" });
    events.emit({ type: "sessionExpiring", expiry: { sessionId: "s2", expiresAt: 7, noticeFrom: 3, onlyInCloud: true, kept: false, bytes: 2 } });
    events.emit({ type: "deviceUpdated", device: { id: "new", owner: "u1", name: "New PC", role: "recorder", lastSeen: null, online: false, syncClipList: false } });
    events.emit({ type: "jobUpdated", job: { id: "j1", spec: { type: "detectHighlights" }, state: { type: "done" } } });
    events.emit({ type: "planChanged", plan: { ...ACCOUNT.plan, plan: "plus" } });
    events.emit({ type: "segmentIngested", sessionId: "s2" });
    const s = store.getState();
    expect(s.account?.clips.map((c) => [c.id, c.title])).toEqual([
      ["c3", "Clip c3"],
      ["c2", "Renamed"],
    ]);
    expect(s.account?.sessions.map((x) => x.id)).toEqual(["s2"]);
    expect(Object.keys(s.expiries)).toEqual(["s2"]);
    expect(s.devices.map((d) => d.id)).toEqual(["new"]);
    expect(Object.keys(s.cloudJobs)).toEqual(["j1"]);
    expect(s.cloud.type === "signedIn" && s.cloud.account.plan.plan).toBe("plus");
  });

  it("a mirror is loaded again when its PC's settings change, and only when it is loaded", async () => {
    const cloud = new FakeCloud().on("getDeviceSettings", (id: unknown) => ({ deviceId: id, settings: PC_SETTINGS, pending: null }));
    const { store, events } = await started({ cloud });
    await store.cloud.loadMirror("box");
    await store.cloud.loadMirror("box");
    events.emit({ type: "deviceSettingsChanged", deviceId: "other" });
    events.emit({ type: "deviceSettingsChanged", deviceId: "box" });
    await vi.advanceTimersByTimeAsync(0);
    expect(cloud.called("getDeviceSettings")).toEqual([["box"], ["box"]]);
  });

  it("events stop with the sign-out", async () => {
    const { store, events, cloud } = await started();
    cloud.on("signOut", undefined);
    await store.cloud.signOut();
    expect(events.listening).toBe(0);
    expect(store.getState().cloud.type).toBe("signedOut");
  });
});

describe("PCs", () => {
  it("an edit of another PC's settings shows at once and is put back when the cloud refuses", async () => {
    let answer: (v: unknown) => void = () => {};
    const cloud = new FakeCloud()
      .on("getDeviceSettings", { deviceId: "box", settings: PC_SETTINGS, pending: null, reportedAt: 1, pendingSince: null })
      .on("updateDeviceSettings", () => new Promise((_, reject) => (answer = reject)));
    const { store } = await started({ cloud });
    await store.cloud.loadMirror("box");
    const saving = store.cloud.updateRemotePcSettings("box", (s) => ({ ...s, disk: { ...s.disk, keepSessionsDays: 90 } }));
    expect(store.getState().mirrors.box?.pending?.disk.keepSessionsDays).toBe(90);
    expect(cloud.called("updateDeviceSettings")[0]![1]).toMatchObject({ ...PC_SETTINGS, disk: { keepSessionsDays: 90 } });
    answer(refusal("the PC is gone"));
    expect(await saving).toBe(false);
    expect(store.getState().mirrors.box?.pending).toBeNull();
    expect(titles(store)).toEqual(["Couldn't save that PC's settings | the PC is gone"]);
  });

  describe("two edits of another PC's settings, the second sent before the first is answered", () => {
    const held = { deviceId: "box", settings: PC_SETTINGS, pending: null, reportedAt: 1, pendingSince: null };
    const days = (n: number) => (s: PcSettings) => ({ ...s, disk: { ...s.disk, keepSessionsDays: n } });
    /** A cloud that holds each update's answer until the test gives it. */
    async function twoEdits() {
      const answers: { ok: (v: unknown) => void; no: (e: unknown) => void; settings: PcSettings }[] = [];
      const cloud = new FakeCloud()
        .on("getDeviceSettings", held)
        .on("updateDeviceSettings", (_id: unknown, settings: unknown) => new Promise((ok, no) => answers.push({ ok, no, settings: settings as PcSettings })));
      const { store, events } = await started({ cloud });
      await store.cloud.loadMirror("box");
      const first = store.cloud.updateRemotePcSettings("box", days(30));
      const second = store.cloud.updateRemotePcSettings("box", (s) => ({ ...s, syncClipList: true }));
      expect(store.getState().mirrors.box?.pending).toMatchObject({ syncClipList: true, disk: { keepSessionsDays: 30 } });
      expect(answers).toHaveLength(2);
      const accepted = (i: number) => ({ ...held, pending: answers[i]!.settings, pendingSince: 5 });
      return { store, cloud, events, answers, accepted, edits: [first, second] as const };
    }

    it.each([
      ["both refused, the first answered first", [0, 1], [false, false], () => held],
      ["both refused, the second answered first", [1, 0], [false, false], () => held],
      ["the first taken and the second refused, in order", [0, 1], [true, false], (r: (i: number) => unknown) => r(0)],
      ["the first taken and the second refused, the refusal first", [1, 0], [true, false], (r: (i: number) => unknown) => r(0)],
      ["the first refused and the second taken, in order", [0, 1], [false, true], (r: (i: number) => unknown) => r(1)],
      ["the first refused and the second taken, the taking first", [1, 0], [false, true], (r: (i: number) => unknown) => r(1)],
    ])("%s: the mirror is the cloud's", async (_name, order, taken, want) => {
      const { store, answers, accepted, edits } = await twoEdits();
      for (const i of order) {
        if (taken[i]) answers[i]!.ok(accepted(i));
        else answers[i]!.no(refusal("the PC is gone"));
        await vi.advanceTimersByTimeAsync(0);
      }
      expect(await Promise.all(edits)).toEqual(taken);
      expect(store.getState().mirrors.box).toEqual(want(accepted));
    });

    it("a refusal while the other edit waits leaves that edit shown, then the cloud's copy", async () => {
      const { store, answers, edits } = await twoEdits();
      answers[1]!.no(refusal("the PC is gone"));
      await edits[1];
      // The first is still on its way: it stays shown until it is answered.
      expect(store.getState().mirrors.box?.pending).toMatchObject({ syncClipList: false, disk: { keepSessionsDays: 30 } });
      answers[0]!.no(refusal("the PC is gone"));
      await edits[0];
      expect(store.getState().mirrors.box).toEqual(held);
    });

    it("a reload in between is what a refusal puts back", async () => {
      const { store, cloud, events, answers, edits } = await twoEdits();
      const changed = { ...held, settings: { ...PC_SETTINGS, syncClipList: true }, reportedAt: 9 };
      cloud.on("getDeviceSettings", changed);
      events.emit({ type: "deviceSettingsChanged", deviceId: "box" });
      await vi.advanceTimersByTimeAsync(0);
      for (const a of answers) a.no(refusal("the PC is gone"));
      await Promise.all(edits);
      expect(store.getState().mirrors.box).toEqual(changed);
    });

    it("a sign-out the page learns only from the cloud, between the edits' answers, brings nothing back", async () => {
      const { store, cloud, answers, accepted, edits } = await twoEdits();
      answers[0]!.ok(accepted(0));
      await vi.advanceTimersByTimeAsync(0);
      cloud.on("account", null);
      await store.cloud.refreshCloud();
      expect(store.getState().cloud.type).toBe("signedOut");
      answers[1]!.no(refusal("signed out"));
      await Promise.all(edits);
      expect(store.getState().mirrors).toEqual({});
    });

    it("a slow reload that a change event starts while both wait ends as the cloud's copy", async () => {
      const { store, cloud, events, answers, edits } = await twoEdits();
      const changed = { ...held, settings: { ...PC_SETTINGS, syncClipList: true }, reportedAt: 9 };
      let load: (v: unknown) => void = () => {};
      cloud.on("getDeviceSettings", () => new Promise((ok) => (load = ok)));
      events.emit({ type: "deviceSettingsChanged", deviceId: "box" });
      await vi.advanceTimersByTimeAsync(0);
      for (const a of answers) a.no(refusal("the PC is gone"));
      await Promise.all(edits);
      expect(store.getState().mirrors.box).toEqual(held);
      load(changed);
      await vi.advanceTimersByTimeAsync(0);
      expect(store.getState().mirrors.box).toEqual(changed);
    });

    it("a refusal learnt after signing out brings nothing of the account back", async () => {
      const { store, cloud, answers, edits } = await twoEdits();
      cloud.on("signOut", undefined);
      await store.cloud.signOut();
      for (const a of answers) a.no(refusal("signed out"));
      await Promise.all(edits);
      expect(store.getState().mirrors).toEqual({});
    });
  });

  it("a pending edit is the base of the next one", async () => {
    const mirror = { deviceId: "box", settings: PC_SETTINGS, pending: { ...PC_SETTINGS, syncClipList: true }, reportedAt: 1, pendingSince: 2 };
    const cloud = new FakeCloud().on("getDeviceSettings", mirror).on("updateDeviceSettings", (_id: unknown, settings: unknown) => ({ ...mirror, pending: settings }));
    const { store } = await started({ cloud });
    await store.cloud.loadMirror("box");
    expect(await store.cloud.updateRemotePcSettings("box", (s) => s)).toBe(true);
    expect(cloud.called("updateDeviceSettings")[0]![1]).toMatchObject({ syncClipList: true });
  });

  it.each([
    ["an online PC's fresh logs", true, { collect: { url: "https://logs.test/fresh" } }, ["https://logs.test/fresh"], []],
    ["its last upload when it doesn't answer", true, { collect: refusal("offline"), last: { url: "https://logs.test/last" } }, ["https://logs.test/last"], []],
    ["an offline PC's last upload", false, { last: { url: "http://127.0.0.1:9/logs" } }, ["http://127.0.0.1:9/logs"], []],
    ["none yet", false, { last: notFound() }, [], ["Basement PC hasn't uploaded logs yet | PCs upload them while they're online"]],
    ["an address it may not open", false, { last: { url: "http://logs.example/x" } }, [], ["Couldn't download the logs | Halvane Cloud gave an address that can't be opened"]],
  ])("downloading logs: %s", async (_name, online, answers, opened, toasts) => {
    const { host, opened: seen } = signInHost();
    const cloud = new FakeCloud()
      .on("collectDeviceLogs", (answers as { collect?: unknown }).collect ?? refusal("x"))
      .on("getDeviceLogs", (answers as { last?: unknown }).last ?? notFound());
    const { store } = await started({ cloud, host });
    expect(await store.cloud.downloadDeviceLogs("box", "Basement PC", online)).toBe(opened.length > 0);
    expect(seen).toEqual(opened);
    expect(titles(store)).toEqual(toasts);
  });

  it("a missing report is silent, another failure toasts", async () => {
    const cloud = new FakeCloud().on("getDeviceDiagnostics", notFound());
    const { store } = await started({ cloud });
    await store.cloud.loadDiagnostics("box");
    expect(titles(store)).toEqual([]);
    cloud.on("getDeviceDiagnostics", refusal("busy"));
    await store.cloud.loadDiagnostics("box");
    expect(titles(store)).toEqual(["Couldn't load that PC's diagnostics | busy"]);
  });

  it("removing a PC takes it off the list and says how to get it back", async () => {
    const cloud = new FakeCloud().on("listDevices", [{ id: "old", name: "Old PC" }]).on("getDeviceDiagnostics", notFound()).on("revokeDevice", undefined);
    const { store } = await started({ cloud });
    expect(await store.cloud.removeDevice({ id: "old", name: "Old PC" })).toBe(true);
    expect(store.getState().devices).toEqual([]);
    expect(titles(store)).toEqual(["Old PC removed | Pair it again to reconnect it"]);
  });
});

describe("links, sessions and data", () => {
  it.each([
    ["cloud data", "cloudData", { clips: 1, sessions: 2 }, "Cloud data deleted | 1 clip and 2 sessions left the cloud. Files on your PCs are untouched.", "signedIn"],
    ["the account", "account", { clips: 3, sessions: 0 }, "Account deleted | Recordings on your PCs are untouched", "signedOut"],
  ] as const)("deleting %s", async (_name, scope, answer, toast, after) => {
    const cloud = new FakeCloud().on("deleteCloudData", answer).on("signOut", undefined);
    const { store } = await started({ cloud });
    expect(await store.cloud.deleteCloudData(scope)).toBe(true);
    expect(cloud.called("deleteCloudData")).toEqual([[scope]]);
    expect(titles(store)).toEqual([toast]);
    expect(store.getState().cloud.type).toBe(after);
  });

  it("keeping a session stores its expiry and refreshes the plan", async () => {
    const kept = { sessionId: "s1", expiresAt: 1, noticeFrom: 0, onlyInCloud: true, kept: true, bytes: 5 };
    const cloud = new FakeCloud().on("keepSession", kept).on("getPlan", { ...ACCOUNT.plan, usage: { ...ACCOUNT.plan.usage, storage: 7 } });
    const { store } = await started({ cloud });
    expect(await store.cloud.keepSession("s1", true)).toBe(true);
    expect(store.getState().expiries.s1).toEqual(kept);
    const s = store.getState();
    expect(s.cloud.type === "signedIn" && (s.cloud.account.plan.usage as { storage: number }).storage).toBe(7);
    cloud.on("releaseSession", refusal("no"));
    expect(await store.cloud.keepSession("s1", false)).toBe(false);
    expect(titles(store)).toEqual(["Couldn't stop keeping the session | no"]);
  });

  it("new links expire through the account settings; revoking a link toasts", async () => {
    const client = libraryClient().on("updateAccountSettings", (c) => ({ type: "accountSettings", settings: c.settings }));
    const cloud = new FakeCloud().on("listShares", [{ id: "sh1", clipId: "c1", url: "u", title: "t", views: 1, createdAt: 0, expiresAt: null }]).on("revokeShare", undefined);
    const { store } = await started({ cloud, client });
    await store.cloud.setNewLinksExpire({ type: "days", days: 30 });
    expect(store.getState().accountSettings?.sharing?.linkExpiryDays).toBe(30);
    await store.cloud.setNewLinksExpire({ type: "never" });
    expect(store.getState().accountSettings?.sharing?.linkExpiryDays).toBeNull();
    await store.cloud.revokeLink("sh1");
    expect(store.getState().shares).toEqual([]);
    expect(titles(store)).toEqual(["Link revoked"]);
  });
});

describe("cloud jobs", () => {
  it("with an active job the poll runs every 5 s and stops at the first list with none active", async () => {
    const lists = [
      [{ id: "j1", spec: { type: "export" }, state: { type: "running" } }],
      [{ id: "j1", spec: { type: "export" }, state: { type: "running" } }],
      [{ id: "j1", spec: { type: "export" }, state: { type: "done" } }],
    ];
    let n = 0;
    const cloud = new FakeCloud().on("listJobs", () => lists[Math.min(n++, lists.length - 1)]);
    const { store } = await started({ cloud });
    expect(n).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(n).toBe(2);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(n).toBe(3);
    expect(store.getState().cloudJobs.j1?.state.type).toBe("done");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(n).toBe(3);
  });

  it("a full session that ends starts highlight detection when the preference is on", async () => {
    const live = session("s9", { state: { type: "live", liveEdge: 0, sealedUntil: 0 } });
    const cloud = new FakeCloud().on("createJob", { id: "h1", spec: { type: "detectHighlights" }, state: { type: "queued" } });
    const { store, client } = await started({ cloud, client: libraryClient([live]) });
    client.emit({ type: "sessionUpdated", session: session("s9") });
    await vi.advanceTimersByTimeAsync(0);
    expect(cloud.called("createJob")).toEqual([[{ type: "detectHighlights", sessionId: "s9" }]]);
    expect(store.getState().cloudJobs.h1).toBeDefined();
  });
});

describe("placements through the cloud", () => {
  it("a clip of another PC is copied by the cloud, and the clip is read again", async () => {
    const remote = clip("r1", { recordedOn: "box", placements: [{ location: { type: "device", deviceId: "box" }, state: "present" }] }) as unknown as Clip;
    const transfer = { id: "t9", clipId: "r1", kind: "copy", to: { type: "cloud" }, state: { type: "queued" }, createdAt: 0 };
    const cloud = new FakeCloud()
      .on("listClips", { clips: [remote], nextCursor: null })
      .on("createTransfer", transfer)
      .on("getClip", { ...remote, title: "Fresh" });
    const { store } = await started({ cloud });
    const actions = new PlacementActions(store.core, store.cloudApi, store.transfers, store.cloud, () => "here");
    const entry = { clip: remote, local: false, recordedOn: null, session: null, availability: { type: "cloudOnly" as const } };
    expect(await actions.copyClipsTo([entry], { type: "cloud" }, "Halvane Cloud", [])).toBe(true);
    expect(cloud.called("createTransfer")).toEqual([["r1", { kind: "copy", from: { type: "device", deviceId: "box" }, to: { type: "cloud" }, priority: "user" }]]);
    expect(store.getState().transfers.t9).toBeDefined();
    expect(store.getState().account?.clips[0]?.title).toBe("Fresh");
  });
});

describe("cloud addresses", () => {
  it.each([
    ["https://storage.test/a.zip?X-Sig=1", "https://storage.test/a.zip?X-Sig=1"],
    ["http://127.0.0.1:4000/logs", "http://127.0.0.1:4000/logs"],
    ["http://localhost/logs", "http://localhost/logs"],
    ["http://storage.test/a.zip", null],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["not an address", null],
    [42, null],
  ])("%s opens as %s", (address, expected) => {
    expect(openableAddress(address)).toBe(expected);
  });
});
