import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip, UploadStatus } from "@halvane/protocol";
import {
  CLOUD,
  LastCopyError,
  fetchingClips,
  assertNotLastCopy,
  availability,
  bestSource,
  clipMarks,
  clipNotice,
  clipStateView,
  clipStatus,
  pcLocation,
  placeRows,
  placesBlocked,
  storedOnRows,
  storedSummary,
  uploadEstimate,
  uploadRate,
  type Transfer,
  type Viewer,
} from "@halvane/app/lib/account/placements";
import { gpuName, resolvePcs, type PcView } from "@halvane/app/lib/account/pcs";
import { buildLibrary, freeableHere, placedOptions, placementsMatch } from "@halvane/app/lib/account/library";
import { clipThumbnailSource, posterSegment } from "@halvane/app/lib/thumbnails";
import { CLIP_DURATIONS, DESKTOP, gameChoicesLabel, gameOptions, inBand, matchesGames, matchesSessionQuery, recallClipOrder, rememberClipOrder, sessionSearchText, withinDate } from "@halvane/app/lib/filters";
import { ClipSearch } from "@halvane/app/lib/search";
import { STATUS, S, clip as rawClip, session as rawSession } from "../support/scripted-client";

const clip = (id: string, extra: Record<string, unknown> = {}) => rawClip(id, extra) as unknown as Clip;
const pc = (id: string, extra: Partial<PcView> = {}): PcView => ({
  id, name: id.toUpperCase(), role: "recorder", presence: { type: "online" }, activity: { type: "idle" }, gpu: null, disk: null, syncedAt: null, local: false, isThisPc: false, servesPlayback: false, ...extra,
});
const on = (deviceId: string, state = "present", volumeId?: string) => ({ location: { type: "device", deviceId, ...(volumeId ? { volumeId } : {}) }, state, bytes: 1, updatedAt: 0 });
const cloud = (state = "present") => ({ location: { type: "cloud" }, state, bytes: 1, updatedAt: 0 });
const here: Viewer = { type: "pc", pcId: "me" };
const me = pc("me", { isThisPc: true, local: true, name: "Desk" });
const box = pc("box", { role: "storageBox" });

describe("availability", () => {
  it.each([
    ["a PC viewer whose only copy is in the cloud", here, [cloud()], [me], {}, "cloudOnly"],
    ["a browser with the same clip", { type: "browser", via: null }, [cloud()], [me], {}, "here"],
    ["an unplugged drive and an online box", here, [on("me", "present", "v2"), on("box")], [me, box], { me: [{ id: "v2", connected: false }] }, "elsewhere"],
    ["an unplugged drive and an offline box", here, [on("me", "present", "v2"), on("box")], [me, pc("box", { role: "storageBox", presence: { type: "offline", lastSeen: null } })], { me: [{ id: "v2", connected: false }] }, "sourceOffline"],
    ["only an unplugged drive", here, [on("me", "present", "v2")], [me], { me: [{ id: "v2", connected: false, label: "Games SSD" }] }, "driveOffline"],
  ] as [string, Viewer, unknown[], PcView[], Record<string, never>, string][])("%s: %s", (_, viewer, placements, pcs, drives, type) => {
    const a = availability(clip("a", { placements }), pcs, viewer, [], drives);
    expect(a.type).toBe(type);
    if (a.type === "sourceOffline") expect(a.pc?.id).toBe("box");
  });

  it("pending and failed clips", () => {
    expect(availability(clip("a", { state: { type: "pending" }, range: { start: 0, end: 6.6 * S } }), [], here, [], {})).toEqual({ type: "saving", seconds: 7 });
    expect(availability(clip("a", { state: { type: "failed", reason: "no" } }), [], here, [], {})).toEqual({ type: "failed", reason: "no" });
  });
});

describe("marks, status and state view", () => {
  const t = (id: string, to: unknown, state: Transfer["state"], createdAt: number, kind: "copy" | "move" = "copy") => ({ id, clipId: "a", kind, to, state, createdAt }) as Transfer;
  const status = (transfers: Transfer[], placements: unknown[] = [on("me")]) => {
    const c = clip("a", { placements });
    return clipStatus(c, availability(c, [me, box], here, transfers, {}), { transfers, pcs: [me, box], viewer: here });
  };

  it("marks: PCs first, the cloud last, offline drives dim", () =>
    expect(clipMarks(clip("a", { placements: [cloud(), on("box"), on("zz")] }), [me, box], {})).toEqual([
      { kind: "box", label: "On BOX", offline: false },
      { kind: "pc", label: "On another PC", offline: false },
      { kind: "cloud", label: "In Halvane Cloud", offline: false },
    ]));

  it("two failed uploads then a successful one show no failure", () =>
    expect(status([t("1", CLOUD, { type: "failed", error: "x" }, 1), t("2", CLOUD, { type: "failed", error: "x" }, 2), t("3", CLOUD, { type: "done" }, 3)])).toBeNull());

  it("a failed copy to a PC and an active upload read Couldn't copy", () => {
    const s = status([t("1", pcLocation("box"), { type: "failed", error: "x" }, 1), t("2", CLOUD, { type: "running", progress: 0.4, bytesDone: 40 }, 2)]);
    expect(clipStateView(s, [], { pcs: [me, box], viewer: here })).toMatchObject({ line: "Couldn't copy", problem: true, action: { type: "retryTransfer" } });
  });

  it("transfers queued to three places show the oldest with +2", () => {
    const s = status([t("2", pcLocation("box"), { type: "queued" }, 2), t("1", CLOUD, { type: "running", progress: 0.4, bytesDone: 40 }, 1), t("3", pcLocation("x"), { type: "queued" }, 3, "move")]);
    expect(clipStateView(s, [], { pcs: [me, box], viewer: here }).line).toBe("Uploading to the cloud · 40% +2");
  });

  it("a saving clip with its cut progress", () => {
    const c = clip("a", { state: { type: "pending" } });
    const s = clipStatus(c, availability(c, [], here, [], {}), { transfers: [], pcs: [], viewer: here, cutProgress: 0.25 });
    expect(clipStateView(s, [], { pcs: [], viewer: here })).toMatchObject({ line: "Saving… 25%", progress: 0.25 });
  });
});

describe("clips other PCs send, and the player's notice", () => {
  const piece = (seq: number, bytes: number, relayed = false) => ({ seq, bytes, relayed });
  const playback = (extra: Record<string, unknown>) => ({ deviceId: "box", source: { type: "clip", clipId: "a" }, pieces: [], state: { type: "sending" }, ...extra });

  it("progress counts relayed pieces and those the direct path received, by bytes", () => {
    const got = fetchingClips({ p1: playback({ pieces: [piece(0, 100, true), piece(1, 100), piece(2, 200)] }) }, [box], { p1: { received: new Set([1]) } });
    expect(got.a).toEqual({ pc: box, progress: 0.5 });
  });

  it.each([
    ["every piece arrived", playback({ pieces: [piece(0, 10, true)] }), [box], undefined],
    ["from a PC not on the list", playback({ deviceId: "gone" }), [box], undefined],
    ["ready", playback({ state: { type: "ready" }, pieces: [piece(0, 10)] }), [box], undefined],
    ["a session's playback", playback({ source: { type: "session", sessionId: "s" } }), [box], undefined],
    ["no pieces yet", playback({ state: { type: "preparing" } }), [box], { pc: box, progress: null }],
  ])("%s", (_name, p, pcs, want) => {
    expect(fetchingClips({ p1: p }, pcs, {}).a).toEqual(want);
  });

  const elsewhere = { type: "elsewhere", pc: box, driven: false } as const;
  it.each([
    ["another PC, no remote playback", elsewhere, null, { icon: "monitor", title: "On BOX", line: "It plays on that PC.", download: true, pcOffline: false }],
    ["the driven PC", { ...elsewhere, driven: true }, null, { icon: "monitor", title: "On BOX", line: "It plays on that PC.", download: false, pcOffline: false }],
    ["the PC went offline", elsewhere, { type: "stopped", reason: "pcOffline" }, { icon: "offline", title: "On BOX", line: "BOX went offline.", download: true, pcOffline: true }],
    ["not on the PC any more", elsewhere, { type: "stopped", reason: "notOnPc" }, { icon: "monitor", title: "On BOX", line: "BOX doesn't have it any more.", download: true, pcOffline: false }],
    ["the day's playback used", elsewhere, { type: "stopped", reason: "budget" }, { icon: "monitor", title: "On BOX", line: "You've used today's playback from your PCs. It starts again at midnight UTC.", download: true, pcOffline: false }],
    ["refused", elsewhere, { type: "stopped", reason: "refused" }, { icon: "monitor", title: "On BOX", line: "Couldn't get it from BOX. It plays on that PC.", download: true, pcOffline: false }],
    ["in the cloud", { type: "cloudOnly" }, null, { icon: "cloud", title: "In the cloud", line: null, download: true, pcOffline: false }],
    ["on an unplugged drive", { type: "driveOffline", pc: me, drive: { id: "v2", connected: false, label: "Games SSD" } }, null, { icon: "drive", title: "On Games SSD · not connected", line: null, download: false, pcOffline: false }],
    ["on no PC online", { type: "sourceOffline", pc: null }, null, { icon: "offline", title: "Not on any PC that is online", line: null, download: false, pcOffline: true }],
  ] as const)("notice: %s", (_name, avail, remote, want) => {
    expect(clipNotice(avail, 0, remote)).toEqual(want);
  });

  it("no notice while the remote playback gets or plays, nor where it plays or still saves", () => {
    expect(clipNotice(elsewhere, 0, { type: "getting" })).toBeNull();
    expect(clipNotice(elsewhere, 0, { type: "playing" })).toBeNull();
    expect(clipNotice({ type: "here" }, 0, null)).toBeNull();
    expect(clipNotice({ type: "saving", seconds: 3 }, 0, null)).toBeNull();
  });
});

describe("Stored on, last copy and the selection's places", () => {
  const inputs = (placements: unknown[], extra: Record<string, unknown> = {}) => ({ clip: clip("a", { placements, recordedOn: "me", size: 1_000_000 }), pcs: [me, box], transfers: [], uploads: null, cloud: true, uploadKbps: 10_000, now: 0, ...extra });

  it("the only present copy is locked; with a second present copy neither is", () => {
    expect(storedOnRows(inputs([on("me")])).map((r) => [r.name, r.detail, r.checked, r.locked])).toEqual([
      ["Desk", "This PC · original", true, true],
      ["BOX", "Storage box · not stored", false, false],
      ["Halvane Cloud", "Not stored · about 5 s to upload", false, false],
    ]);
    expect(storedOnRows(inputs([on("me"), on("box")])).map((r) => r.locked)).toEqual([false, false, false]);
  });

  const queue = (clips: { clipId: string; bytes: number; uploadedBytes: number }[], extra: Partial<UploadStatus> = {}): UploadStatus => ({
    state: { type: "uploading" }, queuedBytes: 0, bytesPerSecond: 0, capKbps: null, sessions: [], clips, ...extra,
  });
  it.each([
    ["a clip the recorder is uploading", [{ clipId: "a", bytes: 1_000_000, uploadedBytes: 400_000 }], "Uploading · 40%"],
    ["a clip waiting in the recorder's queue", [{ clipId: "a", bytes: 1_000_000, uploadedBytes: 0 }], "Queued for upload"],
    ["another clip in the queue", [{ clipId: "b", bytes: 1_000_000, uploadedBytes: 400_000 }], "Not stored · about 5 s to upload"],
  ])("the cloud row of %s", (_, clips, detail) => {
    expect(storedOnRows(inputs([on("me")], { uploads: queue(clips) })).at(-1)?.detail).toBe(detail);
  });

  it.each<[string, Partial<UploadStatus> | null, number | null, number | null]>([
    ["the rate the recorder measures while it uploads", { bytesPerSecond: 1_250_000 }, 5_000, 10_000],
    ["the last speed test while nothing uploads", { bytesPerSecond: 0 }, 5_000, 5_000],
    ["the speed test with no recorder queue", null, 5_000, 5_000],
    ["no faster than the cap", { bytesPerSecond: 1_250_000, capKbps: 2_000 }, null, 2_000],
    ["a cap alone is no rate", { capKbps: 2_000 }, null, null],
    ["nothing measured nor tested", { bytesPerSecond: 0 }, 0, null],
  ])("the upload rate: %s", (_, status, tested, kbps) => {
    expect(uploadRate(status ? queue([], status) : null, tested)).toBe(kbps);
  });

  it.each([
    [1_000_000, 10_000, "about 5 s to upload"],
    [100_000_000, 1_000, "about 13 min to upload"],
    [null, 1_000, "uploads when you tick it"],
  ])("a %s byte clip at %s kbit/s: %s", (size, kbps, text) => expect(uploadEstimate(size, kbps)).toBe(text));

  it("the last copy can't be removed", () => {
    expect(() => assertNotLastCopy([on("me")] as never, pcLocation("me"))).toThrow(LastCopyError);
    expect(() => assertNotLastCopy([on("me"), cloud()] as never, pcLocation("me"))).not.toThrow();
    expect(() => assertNotLastCopy([on("me"), cloud("copying")] as never, pcLocation("me"))).toThrow("The last copy can't be removed; move it instead");
  });

  it("the best source prefers this PC, then the cloud, then an online PC", () => {
    const off = pc("off", { presence: { type: "offline", lastSeen: null } });
    expect(bestSource([on("off"), on("box"), cloud()] as never, [me, box, off], "me")?.location.type).toBe("cloud");
    expect(bestSource([on("off"), on("box")] as never, [me, box, off], "me")?.location).toEqual({ type: "device", deviceId: "box" });
    expect(storedSummary([on("box"), cloud(), on("me"), on("me", "copying")] as never, [me, box])).toBe("BOX · Cloud · This PC");
  });

  it.each([
    [[clip("a", { state: { type: "pending" } })], "1 clip is still saving"],
    [[clip("a", { state: { type: "pending" } }), clip("b", { state: { type: "pending" } }), clip("c", { state: { type: "pending" } })], "3 clips are still saving"],
    [[clip("a", { placements: [] }), clip("b", { placements: [on("me")] })], "1 clip couldn't be saved"],
    [[clip("a", { placements: [on("me")] })], null],
  ])("placesBlocked %#", (clips, text) => expect(placesBlocked(clips.map((c) => ({ clip: c })))).toBe(text));

  it("two clips of which one is already on the box: 1 of 2 there, copy enabled", () => {
    const entries = [clip("a", { placements: [on("me"), on("box")] }), clip("b", { placements: [on("me")] })].map((c) => ({ clip: c }));
    const [, boxRow, cloudRow] = placeRows(entries, [me, box], true);
    expect(boxRow!.copy).toEqual({ disabled: null, detail: "1 of 2 there" });
    expect(cloudRow!.copy.detail).toBe("Upload · 2 KB");
    expect(placeRows(entries, [me], false)[0]!.copy.disabled).toBe("All 2 are here");
    expect(placeRows([entries[1]!], [me], false)[0]!.move.disabled).toBe("It's only here already");
  });
});

describe("PCs and the merged library", () => {
  it("signed out with a live recorder: one PC named by the computer name, local and this PC", () => {
    const pcs = resolvePcs({ devices: [], diagnostics: {}, localId: null, onThisPc: true, status: { ...STATUS, computerName: "Desk" } });
    expect(pcs).toMatchObject([{ id: "this-pc", name: "Desk", local: true, isThisPc: true, disk: { path: "/data" } }]);
  });

  it("a device matching the recorder takes its live role; offline devices keep their report but idle", () => {
    const status = { ...STATUS, state: { type: "storageBox", receiving: "open" } } as never;
    const devices = [
      { id: "far", owner: "u1", name: "Far", role: "recorder" as const, online: false, lastSeen: 5, syncClipList: false },
      { id: "me", owner: "u1", name: "Me", role: "recorder" as const, online: true, lastSeen: null, syncClipList: false },
    ];
    const encoder = { vendor: "nvidia", name: "NVIDIA GeForce RTX 4080 · NVENC", codecs: ["h264"], element: "nvh264enc" };
    const diagnostics = { far: { status: { ...STATUS, state: { type: "recording", sessionId: "s", game: null, elapsed: 1 }, encoder } } as never };
    const pcs = resolvePcs({ devices, diagnostics, localId: "me", onThisPc: false, status });
    expect(pcs.map((p) => [p.id, p.role, p.activity.type, p.gpu])).toEqual([
      ["me", "storageBox", "idle", null],
      ["far", "recorder", "idle", "RTX 4080"],
    ]);
  });

  it("gpuName drops the vendor word and the encoder", () => {
    expect(gpuName({ name: "NVIDIA GeForce RTX 4080 · NVENC", vendor: "nvidia" })).toBe("RTX 4080");
    expect(gpuName({ name: "x264", vendor: "software" })).toBeNull();
  });

  it("a clip both in the recorder and in the account is listed once, as local; freeable clips live elsewhere too", () => {
    const local = { a: clip("a", { placements: [on("me"), cloud()], size: 10, createdAt: 1 }), b: clip("b", { placements: [on("me")], createdAt: 5 }) };
    const lib = buildLibrary({ localClips: local, localSessions: {}, accountClips: [clip("a"), clip("c", { createdAt: 9 }), clip("d", { deletedAt: 1 })], accountSessions: [], pcs: [me], viewer: here, transfers: [], drives: {} });
    expect(lib.clips.map((e) => [e.clip.id, e.local])).toEqual([["c", false], ["b", true], ["a", true]]);
    expect(freeableHere(lib)).toMatchObject({ pcId: "me", bytes: 10 });
    expect(placementsMatch(local.b.placements, { type: "notHere" }, me)).toBe(false);
    expect(placementsMatch(local.b.placements, { type: "on", location: { type: "device", deviceId: "me", volumeId: "v" } }, me)).toBe(true);
    expect(placedOptions([me, box], false).map((o) => o.label)).toEqual(["Anywhere", "This PC", "BOX", "Not on this PC"]);
  });
});

describe("filters, thumbnails and search", () => {
  it.each([
    [30 * S, "medium", true],
    [30 * S, "short", false],
    [120 * S, "long", true],
  ])("a clip of %s µs is %s: %s", (us, band, yes) => expect(inBand(CLIP_DURATIONS, band as never, us)).toBe(yes));

  it("Last 7 days at 00:05 reaches six calendar days back", () => {
    const now = new Date(2026, 11, 17, 0, 5).getTime();
    expect(withinDate(new Date(2026, 11, 11, 0, 0).getTime(), "week", now)).toBe(true);
    expect(withinDate(new Date(2026, 11, 10, 23, 59).getTime(), "week", now)).toBe(false);
  });

  it("Desktop alone keeps only items without a game; options name a game by its last name", () => {
    const v = { id: "v", name: "Val" };
    expect([matchesGames(null, [DESKTOP]), matchesGames(v, [DESKTOP]), matchesGames(v, [DESKTOP, { type: "game", id: "v" }])]).toEqual([true, false, true]);
    const options = gameOptions([v, null, { id: "a", name: "Apex Legends" }, { id: "v", name: "Valorant" }, { id: "z", name: "Z" }]);
    expect(options.map((o) => o.name)).toEqual(["Valorant", "Apex Legends", "Z", "Desktop"]);
    expect(gameChoicesLabel(options.slice(0, 3).map((o) => o.choice), options)).toBe("Valorant, Apex Legends +1");
  });

  it("a session search matches a map and a mode in either order", () => {
    const s = rawSession("s", { matches: [{ range: { start: 0, end: 1 }, map: "Ascent", mode: "Competitive" }] }) as never;
    const text = sessionSearchText(s, "Session, 20:00 to 21:00");
    expect(matchesSessionQuery(text, "competitive   ascent")).toBe(true);
    expect(matchesSessionQuery(text, "ascent haven")).toBe(false);
  });

  it.each([
    ["not JSON", "{oops", []],
    ["not an array", '{"a":1}', []],
    ["mixed items", '["a",2,"b",null]', ["a", "b"]],
  ])("a corrupt ovist.clipOrder (%s) reads as %j", (_, raw, ids) => {
    sessionStorage.setItem("ovist.clipOrder", raw);
    expect(recallClipOrder()).toEqual(ids);
  });

  it("the clip order round-trips through the tab's storage", () => {
    rememberClipOrder(["x", "y"]);
    expect(recallClipOrder()).toEqual(["x", "y"]);
    sessionStorage.removeItem("ovist.clipOrder");
    expect(recallClipOrder()).toEqual([]);
  });

  it("a pending clip has no recorder thumbnail; a ready one with a cloud copy tries the recorder first; deleted shows deleted", () => {
    const media = { clipThumbnail: (id: string) => `rec/${id}` } as never;
    const cloudPosters = { clipThumbnail: (id: string) => `cloud/${id}` };
    expect(clipThumbnailSource(clip("a", { state: { type: "pending" }, placements: [cloud()] }), true, media, cloudPosters)).toEqual({ type: "none" });
    expect(clipThumbnailSource(clip("a", { placements: [cloud()] }), true, media, cloudPosters)).toEqual({ type: "image", urls: ["rec/a", "cloud/a"] });
    expect(clipThumbnailSource(clip("a", { deletedAt: 5 }), true, media, cloudPosters)).toEqual({ type: "deleted" });
  });

  it("segments at 0, 4, 8, 12, 16 s give the poster at 12 s; at 0 and 4 s the second", () => {
    const seg = (start: number, seq: number) => ({ sessionId: "s", seq, start: start * S, duration: 4 * S, size: 1 });
    expect(posterSegment([0, 4, 8, 12, 16].map(seg))?.start).toBe(12 * S);
    expect(posterSegment([seg(0, 0), seg(4, 1)])?.seq).toBe(1);
    expect(posterSegment([])).toBeNull();
  });
});

describe("the clip search", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("abc then abcd within 150 ms sends one search, for abcd; a late answer for an older text is ignored", async () => {
    const sent: string[] = [];
    const answers = new Map<string, (ids: Set<string>) => void>();
    const search = new ClipSearch((text) => {
      sent.push(text);
      return new Promise((resolve) => answers.set(text, resolve));
    }, () => {});
    search.set("abc");
    vi.advanceTimersByTime(100);
    search.set(" abcd ");
    vi.advanceTimersByTime(150);
    expect(sent).toEqual(["abcd"]);
    search.set("xyz");
    vi.advanceTimersByTime(150);
    answers.get("abcd")!(new Set(["old"]));
    await vi.runAllTimersAsync();
    expect(search.hits).toBeNull();
    answers.get("xyz")!(new Set(["new"]));
    await vi.runAllTimersAsync();
    expect([...search.hits!]).toEqual(["new"]);
    search.set("  ");
    expect(search.hits).toBeNull();
  });
});
