import { bench, describe } from "vitest";
import { decodePeaks, type DerivativeOwner } from "@halvane/protocol";
import { barGrid, barLevels } from "@halvane/app/player/audio/lanes";
import { decodePixels, PEAK_CHUNK, PeakCache, parsePeakHeader } from "@halvane/app/player/audio/peaks";
import { peakReader, peaksFile } from "../support/peaks";

// One 32,768-pixel chunk decoded by the lane cache beside the protocol's whole-file decoder of
// the same bytes; and one 1,920-device-pixel lane's columns over a 3-hour file at 100 px/s,
// every chunk loaded. A frame is 16 ms.
const chunk = peaksFile(PEAK_CHUNK, { value: (i) => (i * 37) % 32_000 });
const header = parsePeakHeader(chunk);
const min = new Int16Array(PEAK_CHUNK);
const max = new Int16Array(PEAK_CHUNK);

const owner: DerivativeOwner = { type: "session", sessionId: "long" };
const PIXELS = 3 * 3600 * 100;
const cache = new PeakCache(peakReader(new Map([["long/1/100", peaksFile(PIXELS, { value: (i) => (i * 13) % 30_000 })]])).read);
const file = cache.file(owner, 1, 100);
await cache.ensure(file, 0, PIXELS);
await cache.ensure(file, 0, PIXELS);
if (file.chunks.size !== Math.ceil(PIXELS / PEAK_CHUNK)) throw new Error(`only ${file.chunks.size} chunks loaded`);
const grid = barGrid({ start: 0, end: 3 * 3600 * 1_000_000 }, 1920, 1)!;

describe("peaks chunk decode, 32,768 pixels", () => {
  bench("decodePixels", () => {
    decodePixels(header, chunk, 0, 0, min, max);
  });
  bench("protocol decodePeaks", () => {
    decodePeaks(chunk);
  });
});

describe("lane columns", () => {
  bench("barLevels, 1,920 px over 3 hours", () => {
    barLevels(file, grid);
  });
});
