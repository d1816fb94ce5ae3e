// The derivatives the recorder makes of a session's or a clip's media (filmstrips, storyboards,
// peaks, posters): whose they are, their URLs and the readers of their files.

import * as w from "./wire/schema";

/** Whose derivatives: a session's or a clip's. */
export const DerivativeOwner = w.tagged("DerivativeOwner", {
  session: { sessionId: w.string },
  clip: { clipId: w.string },
});
export type DerivativeOwner = w.Infer<typeof DerivativeOwner>;

/** Which kind of derivative an event reports. */
export const DerivativeKind = w.oneOf("filmstrip", "peaks", "storyboard", "poster");
export type DerivativeKind = w.Infer<typeof DerivativeKind>;

export type FilmstripLevel = "strip" | "storyboard";

export interface FilmstripTile {
  start: number;
  end: number;
  /** Position of the tile's sheet in the index's `sheets`. */
  sheet: number;
  x: number;
  y: number;
}

export interface FilmstripIndex {
  tileWidth: number;
  tileHeight: number;
  sheets: string[];
  tiles: FilmstripTile[];
}

export interface FilmstripWindow {
  from?: number;
  to?: number;
}

export interface Peaks {
  sampleRate: number;
  samplesPerPixel: number;
  valueBytes: 1 | 2;
  length: number;
  min: Int16Array;
  max: Int16Array;
}

export const PEAKS_HEADER_BYTES = 24;

export function derivativesPath(owner: DerivativeOwner): string {
  return owner.type === "session"
    ? `/sessions/${encodeURIComponent(owner.sessionId)}`
    : `/clips/${encodeURIComponent(owner.clipId)}`;
}

export function filmstripDir(level?: FilmstripLevel): string {
  return level === "storyboard" ? "storyboard" : "filmstrip";
}

const decimal = (t: number) => BigInt(Math.trunc(t)).toString();

/**
 * "?from={from}&to={to}", each bound only when given. A bound that is no finite number (a time
 * read from a media element before it knows its length) is left out, as an absent one is.
 */
export function windowQuery(window?: FilmstripWindow): string {
  const parts: string[] = [];
  const from = window?.from;
  const to = window?.to;
  if (from !== undefined && Number.isFinite(from)) parts.push(`from=${decimal(from)}`);
  if (to !== undefined && Number.isFinite(to)) parts.push(`to=${decimal(to)}`);
  return parts.length ? `?${parts.join("&")}` : "";
}

/** The tile that shows media time `t`, or null in a gap or outside the tiles. */
export function tileAt(index: FilmstripIndex, t: number): FilmstripTile | null {
  const tiles = index.tiles;
  let lo = 0;
  let hi = tiles.length;
  while (lo < hi) {
    const mid = Math.floor((lo + hi) / 2);
    if (tiles[mid]!.start <= t) lo = mid + 1;
    else hi = mid;
  }
  if (lo === 0) return null;
  const candidate = tiles[lo - 1]!;
  return t < candidate.end ? candidate : null;
}

/** Decodes an audiowaveform version 2 peaks file, as far as it holds whole pixels. */
export function decodePeaks(bytes: ArrayBuffer | Uint8Array): Peaks | Error {
  const view =
    bytes instanceof Uint8Array ? new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength) : new DataView(bytes);
  if (view.byteLength < PEAKS_HEADER_BYTES) return new Error("peaks file is shorter than its header");
  const version = view.getInt32(0, true);
  if (version !== 2) return new Error(`unsupported peaks version ${version}`);
  const flags = view.getUint32(4, true);
  const valueBytes: 1 | 2 = flags & 1 ? 1 : 2;
  const sampleRate = view.getInt32(8, true);
  const samplesPerPixel = view.getInt32(12, true);
  const headerLength = view.getUint32(16, true);
  const pair = 2 * valueBytes;
  const length = Math.min(headerLength, Math.floor((view.byteLength - PEAKS_HEADER_BYTES) / pair));
  const min = new Int16Array(length);
  const max = new Int16Array(length);
  for (let k = 0; k < length; k++) {
    const at = PEAKS_HEADER_BYTES + k * pair;
    if (valueBytes === 1) {
      min[k] = view.getInt8(at);
      max[k] = view.getInt8(at + 1);
    } else {
      min[k] = view.getInt16(at, true);
      max[k] = view.getInt16(at + 2, true);
    }
  }
  return { sampleRate, samplesPerPixel, valueBytes, length, min, max };
}
