import { describe, expect, it } from "vitest";
import type { Clip, Job, JobSpec, JobState, MediaRange, Session } from "@halvane/protocol";
import { exportSections, jobClipId, jobLength, jobTitle, audioChoices, audioMix, defaultPreset, estimateBytes, estimateEncodeSeconds, exportRanges, exportsFolder, folderName, formatDetail, formatSize, presetSummary, sharePreset, sourceVideo } from "@halvane/app/lib/exports";
import { linksUnavailable } from "@halvane/app/share/actions";
import { clipShareSource, selectionShareSource, shareItems } from "@halvane/app/share/items";
import { S, clip as rawClip, session as rawSession } from "../support/scripted-client";

const clip = (id: string, extra: Record<string, unknown> = {}) => rawClip(id, extra) as unknown as Clip;
const session = (extra: Record<string, unknown> = {}) => rawSession("s", extra) as unknown as Session;
const video = { index: 0, kind: { type: "video", fps: 120, codec: "hevc", width: 2560, height: 1440 }, label: "Video" };
const audio = (trackId: string) => ({ index: 1, kind: { type: "audio", trackId, source: { type: "game" } }, label: trackId });

describe("the default share preset", () => {
  it.each([
    ["discord", 50, { type: "discord", maxMegabytes: 50 }, "for Discord"],
    ["fullQuality", 10, { type: "fullQuality", codec: "av1" }, "in full quality"],
    ["vertical", 10, { type: "vertical" }, "as vertical video"],
    ["gif", 500, { type: "gif", fps: 15, width: 720 }, "as GIF"],
  ] as const)("%s at a %i MB Discord limit", (format, discordLimit, preset, label) => {
    expect(defaultPreset({ format, discordLimit })).toEqual({ preset, label });
  });
});

describe("export estimates", () => {
  it.each([
    ["a long Discord export is 94 % of its limit", { type: "discord", maxMegabytes: 10 }, 120, null, 9_400_000],
    ["a short Discord export is 8 Mbit/s", { type: "discord", maxMegabytes: 10 }, 5, null, 5_000_000],
    ["the original's size when known", { type: "fullQuality", codec: "av1" }, 30, 77, 77],
    ["else 32 Mbit/s", { type: "fullQuality", codec: "av1" }, 2, null, 8_000_000],
    ["vertical at 6 Mbit/s", { type: "vertical" }, 4, null, 3_000_000],
    ["a 4 s GIF", { type: "gif", fps: 15, width: 720 }, 4, null, 5_200_000],
    ["a 20 s GIF is its first 6 s", { type: "gif", fps: 15, width: 720 }, 20, null, 7_800_000],
  ] as const)("%s", (_, preset, seconds, original, bytes) => {
    expect(estimateBytes(preset, seconds, original)).toBeCloseTo(bytes);
  });

  it("a full-quality share of half a 100 MB clip is 50 MB and copies the original", () => {
    expect(formatSize({ type: "fullQuality", codec: "h264" }, 10 * S, 100_000_000, 0.5)).toBe(50_000_000);
    expect(estimateEncodeSeconds({ type: "fullQuality", codec: "h264" }, 10)).toBe(0);
    expect(estimateEncodeSeconds({ type: "vertical" }, 5)).toBe(1);
    expect(estimateEncodeSeconds({ type: "discord", maxMegabytes: 10 }, 90)).toBe(10);
  });

  it("names the source video, its codec and the presets", () => {
    const tracks = session({ tracks: [video] }).tracks;
    expect(sourceVideo(tracks)).toEqual({ label: "1440p120", codec: "hevc" });
    expect(sourceVideo([])).toEqual({ label: "Original", codec: "h264" });
    expect(sharePreset("fullQuality", tracks, 10)).toEqual({ type: "fullQuality", codec: "hevc" });
    expect(formatDetail("fullQuality", tracks, 0, 10)).toBe("1440p120 · HEVC · no re-encode");
    expect(formatDetail("gif", [], 7 * S, 10)).toBe("720p · first 6 s");
    expect(formatDetail("gif", [], 4 * S, 10)).toBe("720p");
    expect(presetSummary({ type: "discord", maxMegabytes: 10 })).toBe("Discord · H.264");
    expect(presetSummary({ type: "fullQuality", codec: "av1" })).toBe("Full quality · AV1");
  });
});

describe("what an export sends", () => {
  // A clip's share reads the tracks of its own file: they outlive its session, and win over a
  // session whose tracks have since changed; a clip with none noted falls back to its session.
  it.each([
    ["its own tracks, its session gone", [video, audio("game"), audio("mic")], null, ["game", "mic"], "1440p120"],
    ["its own tracks over its session's", [audio("game")], [video, audio("game"), audio("voice")], ["game"], "Original"],
    ["its session's when it has none noted", undefined, [video, audio("voice")], ["voice"], "1440p120"],
    ["none without either", undefined, null, [], "Original"],
  ] as const)("a clip's share offers %s", (_, own, sessionTracks, ids, label) => {
    const saved = clip("c1", own ? { tracks: own } : {});
    const source = clipShareSource(saved, sessionTracks ? session({ tracks: sessionTracks }) : null, saved.range);
    expect(audioChoices(source.tracks).map((c) => c.trackId)).toEqual(ids);
    expect(sourceVideo(source.tracks).label).toBe(label);
  });

  it("one track off sends only it with gain 0; all on sends no mix", () => {
    expect(audioMix([{ trackId: "game", label: "Game", on: true }, { trackId: "mic", label: "Mic", on: false }])).toEqual([{ trackId: "mic", gain: 0, mutes: [] }]);
    expect(audioMix([{ trackId: "game", label: "Game", on: true }])).toBeUndefined();
  });

  it("ranges are relative to the clip, the whole clip sends none, and a range before it goes negative", () => {
    const c = clip("c", { range: { start: 100 * S, end: 130 * S } });
    expect(exportRanges(c, [c.range])).toEqual([]);
    expect(exportRanges(c, [{ start: 90 * S, end: 110 * S }, { start: 120 * S, end: 130 * S }])).toEqual([
      { start: -10 * S, end: 10 * S },
      { start: 20 * S, end: 30 * S },
    ]);
  });
});

describe("the exports folder", () => {
  it.each([
    ["/home/u/Videos/Halvane/a.mp4", "Videos"],
    ["/Halvane/a.mp4", "Videos"],
    ["/data/Ovist/a.mp4", "data"],
    ["/mnt/lib/exports/a.mp4", "exports"],
    ["C:\\Users\\u\\Videos\\Halvane\\a.mp4", "Videos"],
    ["a.mp4", "a.mp4"],
  ])("%s reads %s", (path, name) => {
    expect(folderName(path)).toBe(name);
  });

  it("is the newest export's folder, else exports in the library", () => {
    expect(exportsFolder("/lib/exports/a.mp4", "/other")).toBe("/lib/exports");
    expect(exportsFolder(null, "/lib/")).toBe("/lib/exports");
    expect(exportsFolder(null, null)).toBeNull();
  });
});

describe("job facts", () => {
  const STATES: Record<JobState["type"], JobState> = {
    queued: { type: "queued" },
    running: { type: "running", progress: 0.5 },
    done: { type: "done", output: null },
    failed: { type: "failed", error: "encoder lost" },
    cancelled: { type: "cancelled" },
  };
  const exportOf = (ranges: MediaRange[] = []): JobSpec => ({ type: "export", clipId: "c", preset: { type: "vertical" }, ranges });
  const job = (id: string, state: JobState["type"], createdAt: number, spec: JobSpec = exportOf()): Job => ({
    id,
    spec,
    placement: { type: "local" },
    state: STATES[state],
    createdAt,
    updatedAt: createdAt,
  });
  const cut: JobSpec = { type: "cut", sessionId: "s", range: { start: 0, end: S }, precision: "keyframe", clipId: "c" };

  it("sorts running before queued, oldest first, and leaves cancelled and other kinds out", () => {
    const { active, recent } = exportSections([job("q1", "queued", 1), job("r", "running", 3), job("q0", "queued", 0), job("d1", "done", 5), job("x", "cancelled", 6), job("f", "failed", 7), job("cut", "done", 8, cut)]);
    expect(active.map((j) => j.id)).toEqual(["r", "q0", "q1"]);
    expect(recent.map((j) => j.id)).toEqual(["f", "d1"]);
  });

  it("titles and measures a job by its ranges, else its clip", () => {
    const c = clip("c", { title: "Ace", range: { start: 0, end: 30 * S } });
    const edit = job("e", "done", 0, exportOf([{ start: 0, end: 5 * S }, { start: 10 * S, end: 12 * S }]));
    expect(jobTitle(edit, c)).toBe("Ace · 2 ranges");
    expect(jobLength(edit, c)).toBe(7 * S);
    expect(jobTitle(job("w", "done", 0), null)).toBe("Deleted clip");
    expect(jobLength(job("w", "done", 0), c)).toBe(30 * S);
    expect(jobLength(job("w", "done", 0), null)).toBe(0);
    expect(jobClipId({ spec: { type: "exportSequence", pieces: [], preset: { type: "vertical" } } })).toBeNull();
  });
});

describe("the share menu", () => {
  const long = clip("c", { range: { start: 0, end: 60 * S }, size: 100_000_000 });
  const items = (c: Clip, reason: string | null) => shareItems(clipShareSource(c, null, c.range), reason, 10);

  it("reads the formats' sizes", () => {
    const rows = Object.fromEntries(items(long, "Links need Halvane Cloud").map((i) => [i.id, i]));
    expect(rows.discord!.detail).toBe("1080p60 · 9.4 MB");
    expect(rows.gif!.detail).toBe("First 6 s · 7.8 MB");
    expect(rows.fullQuality!.detail).toBe("Original · 100 MB");
    expect(rows.link).toMatchObject({ label: "Upload and copy link", disabled: "Links need Halvane Cloud", detail: "Links need Halvane Cloud" });
    expect(items(clip("s", { range: { start: 0, end: 4 * S } }), null).find((i) => i.id === "gif")!.detail).toBe("720p · 5.2 MB");
  });

  it("offers Copy link for a clip already in the cloud", () => {
    const inCloud = clip("c", { placements: [{ location: { type: "cloud" }, state: "present", bytes: 1 }] });
    expect(items(inCloud, null).find((i) => i.id === "link")).toMatchObject({ label: "Copy link", detail: "Anyone with the link can watch", disabled: null });
  });

  it.each([
    [{ type: "signedIn", account: { user: { id: "u1" }, identities: null, plan: {} } }, null],
    [{ type: "signedOut" }, "Sign in to Halvane Cloud to share links"],
    [{ type: "loading" }, "Connecting to Halvane Cloud"],
    [{ type: "error", message: "x" }, "Halvane Cloud is unreachable right now"],
    [{ type: "unavailable" }, "Links need Halvane Cloud"],
  ] as const)("links while %j", (cloud, reason) => {
    expect(linksUnavailable(cloud)).toBe(reason);
  });

  it("a trimmed share keeps the trim's share of the file", () => {
    const source = clipShareSource(long, session({ tracks: [audio("game")] }), { start: 0, end: 30 * S });
    expect(source.kept).toBe(0.5);
    expect(source.ranges()).toEqual([{ start: 0, end: 30 * S }]);
  });
});

describe("a selection's share source", () => {
  const s = rawSession("s1") as unknown as Session;
  const saved = rawClip("new", { state: { type: "pending" }, range: { start: 8 * S, end: 30 * S } }) as unknown as Clip;
  const ready = { ...saved, state: { type: "ready" } } as Clip;

  it("saves the selection once, waits until it is ready and exports the new clip's range", async () => {
    let saves = 0;
    const waited: string[] = [];
    const source = selectionShareSource(s, 20 * S, async () => (saves++, saved), async (id) => (waited.push(id), ready));
    expect(source.title).toBe("this selection");
    expect(source.saved).toBeNull();
    expect(source.ranges()).toEqual([]);
    const [a, b] = await Promise.all([source.clip(), source.clip()]);
    expect(a).toBe(ready);
    expect(b).toBe(ready);
    expect(saves).toBe(1);
    expect(waited).toEqual(["new"]);
    expect(source.ranges()).toEqual([ready.range]);
  });

  it("gives up when saving fails or the clip never gets ready", async () => {
    expect(await selectionShareSource(s, 20 * S, async () => null, async () => ready).clip()).toBeNull();
    const stuck = selectionShareSource(s, -5, async () => saved, async () => null);
    expect(await stuck.clip()).toBeNull();
    expect(stuck.ranges()).toEqual([]);
    expect(stuck.duration).toBe(0);
  });
});
