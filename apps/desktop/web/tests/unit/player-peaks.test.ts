import { describe, expect, it } from "vitest";
import type { DerivativeOwner } from "@halvane/protocol";
import { DerivativeFormatError, type PeakBytes } from "../../packages/app/src/lib/derivatives";
import { barGrid, barLevels, isSilent, mixLabel, mixLevels, waveRuns } from "../../packages/app/src/player/audio/lanes";
import { decodePixels, MAX_CHUNKS, PeakCache, parsePeakHeader } from "../../packages/app/src/player/audio/peaks";
import { peakReader, peaksFile } from "../support/peaks";

const session: DerivativeOwner = { type: "session", sessionId: "s1" };

describe("peaks headers", () => {
  it.each([
    [peaksFile(4, { channels: 2 }), "peaks: 2 channels, expected 1"],
    [peaksFile(4, { version: 1 }), "peaks: unsupported version 1"],
    [peaksFile(4).slice(0, 20), "peaks: shorter than the header"],
    [peaksFile(4, { rate: 0 }), "peaks: no sample rate or samples per pixel"],
  ])("refuses a bad header: %#", (bytes, text) => {
    expect(() => parsePeakHeader(bytes)).toThrow(new DerivativeFormatError(text));
  });

  it("reads 8- and 16-bit files", () => {
    expect(parsePeakHeader(peaksFile(9, { eight: true }))).toEqual({ sampleRate: 48000, samplesPerPixel: 480, valueBytes: 1, length: 9 });
    expect(parsePeakHeader(peaksFile(9)).valueBytes).toBe(2);
  });

  it("decodes only whole pairs of bytes that start mid-pair", () => {
    const file = peaksFile(10, { value: (i) => i * 100 });
    const h = parsePeakHeader(file);
    const min = new Int16Array(10);
    const max = new Int16Array(10);
    // From pixel 2's third byte to pixel 7's first: pixels 3 to 6 are whole.
    const got = decodePixels(h, file.slice(24 + 2 * 4 + 2, 24 + 7 * 4 + 1), 24 + 2 * 4 + 2, 0, min, max);
    expect(got).toEqual({ first: 3, count: 4 });
    expect([...max.slice(2, 8)]).toEqual([0, 300, 400, 500, 600, 0]);
  });
});

describe("the peaks cache", () => {
  it("re-reads the last two seconds when a live file grows: from 8,300 on growth to 90 s, length 9,000", async () => {
    const files = new Map([["s1/1/100", peaksFile(8_500)]]);
    const { read, reads } = peakReader(files);
    const cache = new PeakCache(read);
    const file = cache.file(session, 1, 100);
    await cache.ensure(file, 0, 9_000);
    expect(file.length).toBe(8_500);
    expect(file.open).toBe(false);
    files.set("s1/1/100", peaksFile(9_000));
    cache.updated(session, 90_000_000);
    expect(file.length).toBe(9_000);
    reads.length = 0;
    await cache.ensure(file, 0, 9_000);
    expect(reads).toHaveLength(1);
    expect((reads[0]!.start - 24) / 4).toBe(8_300);
    expect(file.loudness(8_900, 9_000)).toBeGreaterThan(0);
  });

  it("drops the least recently drawn chunk for the 129th", async () => {
    const files = new Map<string, Uint8Array>();
    for (let t = 0; t <= MAX_CHUNKS; t += 1) files.set(`s1/${t}/100`, peaksFile(100));
    const cache = new PeakCache(peakReader(files).read);
    const tracks = Array.from({ length: MAX_CHUNKS + 1 }, (_, t) => cache.file(session, t, 100));
    for (const f of tracks.slice(0, MAX_CHUNKS)) await cache.ensure(f, 0, 100);
    // Drawing track 0 again makes track 1 the least recently drawn.
    tracks[0]!.loudness(0, 100);
    await cache.ensure(tracks[MAX_CHUNKS]!, 0, 100);
    expect(tracks[0]!.chunks.size).toBe(1);
    expect(tracks[1]!.chunks.size).toBe(0);
    expect(tracks[MAX_CHUNKS]!.chunks.size).toBe(1);
  });

  it("reads at most four at once; the fifth waits for one to finish", async () => {
    const waiting: ((b: PeakBytes | null) => void)[] = [];
    const cache = new PeakCache(() => new Promise((resolve) => waiting.push(resolve)));
    const done = Array.from({ length: 5 }, (_, t) => cache.ensure(cache.file(session, t, 100), 0, 10));
    expect(waiting).toHaveLength(4);
    waiting[0]!(null);
    await done[0];
    expect(waiting).toHaveLength(5);
    for (const w of waiting.slice(1)) w(null);
    await Promise.all(done);
  });

  it("takes a missing file as absent and asks no more until it is announced", async () => {
    const files = new Map<string, Uint8Array>();
    const { read, reads } = peakReader(files);
    const cache = new PeakCache(read);
    const file = cache.file(session, 1, 100);
    await cache.ensure(file, 0, 100);
    await cache.ensure(file, 0, 100);
    expect(reads).toHaveLength(1);
    files.set("s1/1/100", peaksFile(50));
    cache.updated(session, 500_000);
    await cache.ensure(file, 0, 100);
    expect(file.loaded).toBe(true);
  });

  it("retries a failed read only after five seconds", async () => {
    let now = 0;
    let calls = 0;
    const cache = new PeakCache(async () => {
      calls += 1;
      throw new Error("down");
    }, () => now);
    const file = cache.file(session, 1, 100);
    await cache.ensure(file, 0, 10);
    now = 4_999;
    await cache.ensure(file, 0, 10);
    expect(calls).toBe(1);
    now = 5_000;
    await cache.ensure(file, 0, 10);
    expect(calls).toBe(2);
  });
});

describe("lane levels", () => {
  const grid = (count: number) => ({ duration: 1_000_000, first: 0, count, pitch: 8, width: 7, x0: 0 });

  it("mixes tracks in power and leaves a muted track out", () => {
    const out = mixLevels([{ levels: [0.6, 0.6], muted: [] }, { levels: [0.8, 0.8], muted: [{ start: 1_000_000, end: 2_000_000 }] }], grid(2));
    expect(out[0]).toBeCloseTo(1.0, 9);
    expect(out[1]).toBeCloseTo(0.6, 9);
    expect(Number.isNaN(mixLevels([{ levels: [Number.NaN], muted: [] }], grid(1))[0])).toBe(true);
  });

  it.each([
    [0, "Audio · muted"],
    [1, "Audio · 1 track"],
    [3, "Audio · 3 tracks"],
  ])("a folded lane of %d heard tracks reads %s", (n, text) => {
    expect(mixLabel(n)).toBe(text);
  });

  it("reads a column's level from the loaded pixels, NaN before they load", async () => {
    const files = new Map([["s1/1/100", peaksFile(1_000, { value: (i) => (i < 500 ? 16384 : 0) })]]);
    const cache = new PeakCache(peakReader(files).read);
    const file = cache.file(session, 1, 100);
    const g = barGrid({ start: 0, end: 10_000_000 }, 80, 1)!;
    expect(Number.isNaN(barLevels(file, g)[0])).toBe(true);
    await cache.ensure(file, 0, 1_000);
    const levels = barLevels(file, g);
    expect(levels[0]).toBeCloseTo(0.5, 3);
    expect(levels[levels.length - 1]).toBe(0);
    expect(isSilent(levels)).toBe(false);
    expect(isSilent(levels.slice(6))).toBe(true);
  });

  it("anchors columns to media time, so panning shifts them without re-binning", () => {
    const a = barGrid({ start: 0, end: 10_000_000 }, 800, 1)!;
    const b = barGrid({ start: 250_000, end: 10_250_000 }, 800, 1)!;
    expect(b.duration).toBe(a.duration);
    expect(b.first * b.duration).toBeLessThanOrEqual(250_000);
    expect(b.x0).toBeLessThanOrEqual(0);
  });

  it("splits the wave at a mute edge but keeps the shape joined", () => {
    const g = grid(4);
    const runs = waveRuns([0.5, 0.5, 0.5, 0.5], g, { width: 40, height: 20, muted: [{ start: 2_000_000, end: 4_000_000 }] });
    expect(runs.map((r) => r.map((p) => p.muted))).toEqual([[false, false], [true, true, true]]);
    expect(runs[1]![0]!.x).toBe(runs[0]![1]!.x);
  });
});
