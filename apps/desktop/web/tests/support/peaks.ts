import type { DerivativeOwner } from "@halvane/protocol";
import type { PeakBytes, PeakLevel } from "../../packages/app/src/lib/derivatives";

/** An audiowaveform v2 file of one channel: 16-bit pairs unless `eight`. */
export interface PeaksFileOptions {
  rate?: number;
  perPixel?: number;
  eight?: boolean;
  channels?: number;
  version?: number;
  /** The magnitude of pixel i. */
  value?: (i: number) => number;
}

export function peaksFile(pixels: number, { rate = 48000, perPixel = 480, eight = false, channels = 1, version = 2, value = () => 16384 }: PeaksFileOptions = {}): Uint8Array {
  const pair = eight ? 2 : 4;
  const out = new Uint8Array(24 + pixels * pair);
  const v = new DataView(out.buffer);
  v.setInt32(0, version, true);
  v.setUint32(4, eight ? 1 : 0, true);
  v.setInt32(8, rate, true);
  v.setInt32(12, perPixel, true);
  v.setUint32(16, pixels, true);
  v.setInt32(20, channels, true);
  for (let i = 0; i < pixels; i += 1) {
    const m = value(i);
    if (eight) {
      v.setInt8(24 + i * 2, -m);
      v.setInt8(25 + i * 2, m);
    } else {
      v.setInt16(24 + i * 4, -m, true);
      v.setInt16(26 + i * 4, m, true);
    }
  }
  return out;
}

/** A peaks server over files the test can replace: answers ranges as the recorder does, null for none. */
export function peakReader(files: Map<string, Uint8Array>) {
  const reads: { key: string; start: number; end: number }[] = [];
  const read = async (owner: DerivativeOwner, track: number, level: PeakLevel, range: { start: number; end: number }): Promise<PeakBytes | null> => {
    const key = `${owner.type === "session" ? owner.sessionId : owner.clipId}/${track}/${level}`;
    reads.push({ key, ...range });
    const file = files.get(key);
    if (!file) return null;
    if (range.start >= file.length) return { bytes: new Uint8Array(0), offset: range.start };
    return { bytes: file.slice(range.start, Math.min(file.length, range.end + 1)), offset: range.start };
  };
  return { read, reads };
}
