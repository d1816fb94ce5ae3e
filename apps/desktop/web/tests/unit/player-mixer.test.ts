import { afterEach, describe, expect, it } from "vitest";
import { audibleParts, bufferOrigin, byteRuns } from "../../packages/app/src/player/audio/blocks";
import { levelGain, pressMute, rowGains, NO_MUTES } from "../../packages/app/src/player/audio/listening";
import { meterLevel, PlaybackMixer } from "../../packages/app/src/player/audio/mixer";
import { FakeAudioContext, settle } from "../support/audio";
import { MemorySource, aacFile } from "../support/mp4";

// 75 frames of 1024 samples at 48 kHz are exactly 1.6 s, so a piece's audio covers its span.
const SPAN = 1_600_000;
const FRAME = 1024 / 48000;

function rig(files: Record<string, Uint8Array>) {
  const ctx = new FakeAudioContext();
  let now = 0;
  const sources: MemorySource[] = [];
  const mixer = new PlaybackMixer({
    createContext: () => ctx as unknown as AudioContext,
    createSource: (url) => {
      const s = new MemorySource(files[url]!);
      sources.push(s);
      return s;
    },
    now: () => now,
  });
  return { ctx, mixer, sources, advance: (ms: number) => (now += ms) };
}

const pieces = [
  { url: "a", start: 0, end: SPAN },
  { url: "b", start: SPAN, end: 2 * SPAN },
];

async function playing(files: Record<string, Uint8Array>, list = pieces) {
  const r = rig(files);
  r.mixer.setPieces(list);
  r.mixer.update(0, false, 1);
  await settle();
  expect(r.mixer.status).toBe("tracks");
  r.mixer.update(0, true, 1);
  await settle();
  return r;
}

let mixers: PlaybackMixer[] = [];
afterEach(() => {
  for (const m of mixers) m.dispose();
  mixers = [];
});

describe("scheduling the sound", () => {
  it("joins two pieces sample-contiguously, playing the second one's own first sample at the join", async () => {
    const { ctx, mixer } = await playing({ a: aacFile({ frames: 75 }), b: aacFile({ frames: 75 }) });
    mixers.push(mixer);
    const [first, second] = ctx.live();
    expect(first && second).toBeTruthy();
    // Sources start on the context's sample grid.
    for (const s of [first!, second!]) expect(Math.abs(s.when * 48000 - Math.round(s.when * 48000))).toBeLessThan(1e-6);
    expect(second!.when).toBeCloseTo(first!.when + first!.duration / first!.rate, 9);
    // The second buffer begins with two frames of the first piece that prime its decoder.
    expect(second!.buffer.frames).toBe(77);
    expect(second!.offset).toBeCloseTo(2 * FRAME, 4);
    expect(first!.when).toBeCloseTo(0.05, 9);
  });

  it("leaves a track's mute spans out of what it plays", async () => {
    const { ctx, mixer } = rig({ a: aacFile({ frames: 75 }) });
    mixers.push(mixer);
    mixer.setMutes([[{ start: 500_000, end: 1_000_000 }]]);
    mixer.setPieces([pieces[0]!]);
    mixer.update(0, false, 1);
    await settle();
    mixer.update(0, true, 1);
    await settle();
    const [before, after] = ctx.live();
    // Session time of a source's end: the anchor maps context 0.05 s to session 0.06 s.
    const session = (when: number) => 0.06 + (when - 0.05);
    expect(session(before!.when + before!.duration)).toBeCloseTo(0.5, 4);
    expect(session(after!.when)).toBeCloseTo(1.0, 4);
    expect(after!.offset).toBeCloseTo(1.0, 4);
  });

  it("restarts when the sound drifts from the picture for 400 ms, at once past 800 ms", async () => {
    const { ctx, mixer, advance } = await playing({ a: aacFile({ frames: 75 }), b: aacFile({ frames: 75 }) });
    mixers.push(mixer);
    const count = () => ctx.started.length;
    const before = count();
    ctx.currentTime = 0.3;
    mixer.update(250_000 + 300_000, true, 1);
    expect(count()).toBe(before);
    advance(399);
    mixer.update(250_000 + 300_000, true, 1);
    expect(count()).toBe(before);
    advance(1);
    mixer.update(250_000 + 300_000, true, 1);
    await settle();
    expect(count()).toBeGreaterThan(before);
    expect(ctx.started.slice(0, before).every((s) => s.stopped)).toBe(true);

    // Heard is 550 ms now; a picture 950 ms ahead is past four times the tolerance.
    const again = count();
    mixer.update(1_500_000, true, 1);
    await settle();
    expect(count()).toBeGreaterThan(again);
  });

  it("stops every source on pause and starts none while paused", async () => {
    const { ctx, mixer } = await playing({ a: aacFile({ frames: 75 }), b: aacFile({ frames: 75 }) });
    mixers.push(mixer);
    mixer.update(100_000, false, 1);
    expect(ctx.live()).toEqual([]);
  });
});

describe("what the mixer can play", () => {
  it("turns unavailable for good on a file that isn't MP4, having read its size and first header", async () => {
    const { ctx, mixer, sources } = rig({ a: new TextEncoder().encode("placeholder segment 0\n") });
    mixers.push(mixer);
    mixer.setPieces([pieces[0]!]);
    mixer.update(0, true, 1);
    await settle();
    expect(mixer.status).toBe("unavailable");
    expect(sources[0]!.reads[0]).toEqual([0, 16]);
    mixer.update(0, true, 1);
    expect(ctx.started).toEqual([]);
  });

  it("is unavailable without a context", async () => {
    const mixer = new PlaybackMixer({ createContext: () => null, createSource: () => new MemorySource(aacFile({ frames: 10 })) });
    mixers.push(mixer);
    mixer.setPieces([pieces[0]!]);
    mixer.update(0, true, 1);
    await settle();
    expect(mixer.status).toBe("unavailable");
  });

  it("gives each track its row's gain, and tracks past the rows none under a solo", async () => {
    const { ctx, mixer } = rig({ a: aacFile({ frames: 20, tracks: 4 }) });
    mixers.push(mixer);
    mixer.setPieces([pieces[0]!]);
    mixer.update(0, false, 1);
    await settle();
    expect(mixer.tracks).toBe(4);
    const rows = ["game", "voice", "mic"].map((id) => ({ id, level: 100 }));
    const soloed = pressMute(NO_MUTES, "voice", true);
    const { gains, others } = rowGains(
      rows.map((r) => ({ level: r.level, heard: r.id === soloed.solo })),
      soloed,
    );
    expect([gains, others]).toEqual([[0, 1, 0], 0]);
    mixer.setTrackGains(gains, others);
    // The first gain is the master's.
    expect(ctx.gains.slice(1).map((g) => g.gain.value)).toEqual([0, 1, 0, 0]);
    mixer.setTrackGains([1, 0.25], 1);
    expect(ctx.gains.slice(1).map((g) => g.gain.value)).toEqual([1, 0.25, 1, 1]);
  });

  it("meters each side from its analyser's peak", async () => {
    const { ctx, mixer } = await playing({ a: aacFile({ frames: 75 }), b: aacFile({ frames: 75 }) });
    mixers.push(mixer);
    for (const a of ctx.analysers) a.peak = 0.5;
    const levels = mixer.levels();
    expect(levels.master[0]).toBeCloseTo(0.9, 2);
    expect(levels.tracks).toHaveLength(1);
  });
});

describe("levels and blocks", () => {
  it.each([
    [0.5, 0.8997],
    [1, 1],
    [2, 1],
    [0.001, 0],
    [0, 0],
  ])("a peak of %d meters %d", (peak, level) => {
    expect(meterLevel(peak)).toBeCloseTo(level, 3);
  });

  it.each([
    [100, 1],
    [50, 0.25],
    [0, 0],
    [150, 1],
    [Number.NaN, 1],
  ])("level %d is gain %d", (level, gain) => {
    expect(levelGain(level)).toBe(gain);
  });

  it("merges frames within the gap into one read", () => {
    const frames = [
      { offset: 0, size: 10 },
      { offset: 20, size: 10 },
      { offset: 1000, size: 10 },
    ];
    expect(byteRuns(frames, 100)).toEqual([
      { start: 0, end: 30 },
      { start: 1000, end: 1010 },
    ]);
    expect(byteRuns(frames, 10)).toHaveLength(2);
    expect(byteRuns(frames, 9)).toHaveLength(3);
  });

  it("cuts mute spans out of a stretch, overlapping ones together", () => {
    expect(audibleParts(0, 100, [{ start: 40, end: 60 }, { start: 10, end: 20 }, { start: 50, end: 70 }])).toEqual([
      { start: 0, end: 10 },
      { start: 20, end: 40 },
      { start: 70, end: 100 },
    ]);
    expect(audibleParts(0, 100, [{ start: -5, end: 200 }])).toEqual([]);
  });

  it("places a buffer whose decoder trimmed its priming later by what was trimmed", () => {
    expect(bufferOrigin(1_000_000, 10, FRAME, 10 * FRAME)).toBe(1_000_000);
    expect(bufferOrigin(1_000_000, 10, FRAME, 10 * FRAME - 0.01)).toBe(1_010_000);
  });
});
