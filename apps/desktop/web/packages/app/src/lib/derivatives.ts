import type { DerivativeOwner, FilmstripIndex, FilmstripLevel, FilmstripTile, MediaRange, MediaUrls } from "@halvane/protocol";

// How the interface reads an owner's filmstrips and peaks: the adapter over the media URLs, the
// index check and the tile arithmetic of the bands, frames and thumbnail scrubs. Pure but for
// `UrlDerivatives`, which only fetches.

export type PeakLevel = 100 | 1000;

/** Bytes of a peaks file and the file offset they start at. */
export interface PeakBytes {
  bytes: Uint8Array;
  offset: number;
}

/** An index with the URL of each of its sheets. */
export interface Filmstrip {
  index: FilmstripIndex;
  sheetUrl: (name: string) => string;
}

/** Where the views read derivatives from; none where no derivatives are served. */
export interface DerivativesAdapter {
  filmstrip(owner: DerivativeOwner, range?: MediaRange, level?: FilmstripLevel): Promise<Filmstrip | null>;
  /** Bytes [start, end] (inclusive) of a peaks file; null when the file does not exist. */
  peakBytes(owner: DerivativeOwner, track: number, level: PeakLevel, range: { start: number; end: number }): Promise<PeakBytes | null>;
}

/** A derivative that is there but malformed. */
export class DerivativeFormatError extends Error {
  override readonly name = "DerivativeFormatError";
}

export const peakLevel = (pixelsPerSecond: number): PeakLevel => (pixelsPerSecond > 100 ? 1000 : 100);

export const ownerKey = (o: DerivativeOwner | null) => (o ? (o.type === "session" ? `s:${o.sessionId}` : `c:${o.clipId}`) : "");
export const sameOwner = (o: DerivativeOwner | null | undefined, b: DerivativeOwner): boolean => !!o && o.type === b.type && ownerKey(o) === ownerKey(b);

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const nonNegative = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === "string");
const fail = (text: string): never => {
  throw new DerivativeFormatError(`filmstrip index: ${text}`);
};

/** The non-negative number `from` holds as `field`, or the fault. */
function counted(from: Record<string, unknown>, field: string): number {
  const v = from[field];
  if (!nonNegative(v)) return fail(`${field} is not a non-negative number`);
  return v;
}

function tileOf(value: unknown, i: number, sheets: number): FilmstripTile {
  if (!isRecord(value)) return fail(`tile ${i} is not an object`);
  const tile: FilmstripTile = {
    start: counted(value, "start"),
    end: counted(value, "end"),
    sheet: counted(value, "sheet"),
    x: counted(value, "x"),
    y: counted(value, "y"),
  };
  if (tile.sheet >= sheets) fail(`tile ${i} names sheet ${tile.sheet} of ${sheets}`);
  if (tile.end < tile.start) fail(`tile ${i} ends before it starts`);
  return tile;
}

/** Checks an index.json body and returns it with its tiles sorted by start. */
export function parseFilmstripIndex(value: unknown): FilmstripIndex {
  if (!isRecord(value)) return fail("not an object");
  const tileWidth = counted(value, "tileWidth");
  const tileHeight = counted(value, "tileHeight");
  if (tileWidth === 0 || tileHeight === 0) fail("empty tile size");
  const { sheets, tiles } = value;
  if (!isTextList(sheets)) return fail("sheets are not file names");
  if (!Array.isArray(tiles)) return fail("tiles missing");
  const read = tiles.map((tile: unknown, i) => tileOf(tile, i, sheets.length));
  read.sort((a, b) => a.start - b.start);
  return { tileWidth, tileHeight, sheets: [...sheets], tiles: read };
}

/** The newest tile that starts at or before t: the picture past a growing session's derived edge. */
export function newestTileBefore(index: FilmstripIndex, t: number): FilmstripTile | null {
  let lo = 0;
  let hi = index.tiles.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (index.tiles[mid]!.start <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo === 0 ? null : index.tiles[lo - 1]!;
}

/** The reach of a filmstrip: the end of its last tile, 0 when it has none. */
export const filmstripReach = (index: FilmstripIndex): number => index.tiles.reduce((reach, t) => Math.max(reach, t.end), 0);

/** A growing session's index with a later fetch laid over it from the fetch's first tile on. */
export function mergeFilmstrip(base: FilmstripIndex, update: FilmstripIndex): FilmstripIndex {
  const sheets = [...base.sheets];
  const mapped = update.sheets.map((name) => {
    const at = sheets.indexOf(name);
    if (at >= 0) return at;
    sheets.push(name);
    return sheets.length - 1;
  });
  const first = update.tiles[0];
  const kept = first ? base.tiles.filter((t) => t.start < first.start) : base.tiles;
  return {
    tileWidth: update.tileWidth || base.tileWidth,
    tileHeight: update.tileHeight || base.tileHeight,
    sheets,
    tiles: [...kept, ...update.tiles.map((t) => ({ ...t, sheet: mapped[t.sheet]! }))],
  };
}

/** Slot i of a band w px wide with tiles tw px wide shows the tile at `times[i]`. */
export function bandTiles(width: number, tileWidth: number, window: MediaRange): { left: number; time: number }[] {
  if (!(width > 0) || !(tileWidth > 0)) return [];
  // No slot is narrower than a pixel: the tile's aspect comes from the index, and a tile of
  // 1 × 4,000,000,000 pixels would otherwise ask for billions of slots.
  const step = Math.max(1, tileWidth);
  const count = Math.ceil(width / step);
  const slots: { left: number; time: number }[] = [];
  for (let i = 0; i < count; i += 1) {
    const middle = (i * step + Math.min((i + 1) * step, width)) / 2;
    slots.push({ left: i * step, time: window.start + (middle / width) * (window.end - window.start) });
  }
  return slots;
}

/** Each sheet's size: one tile at least, grown to the furthest tile placed on it. */
export function sheetSizes(index: FilmstripIndex): { width: number; height: number }[] {
  const sizes = index.sheets.map(() => ({ width: index.tileWidth, height: index.tileHeight }));
  for (const t of index.tiles) {
    const size = sizes[t.sheet];
    if (!size) continue;
    size.width = Math.max(size.width, t.x + index.tileWidth);
    size.height = Math.max(size.height, t.y + index.tileHeight);
  }
  return sizes;
}

export interface UrlDerivativesOptions {
  fetch?: typeof fetch;
  credentials?: RequestCredentials;
}

type DerivativeUrls = Pick<MediaUrls, "filmstripIndex" | "filmstripSheet" | "peaks"> & { readonly served?: boolean };

/** A URL as an error may show it: without its query (where the token rides), at most 120 characters. */
export const errorUrl = (url: string): string => url.split("?")[0]!.slice(0, 120);

const httpError = (status: number, url: string) => new Error(`derivatives: HTTP ${status} for ${errorUrl(url)}`);

/** The derivatives adapter over a set of media URLs: the recorder's, or the cloud's. */
export class UrlDerivatives implements DerivativesAdapter {
  private readonly fetcher: typeof fetch;
  private readonly credentials: RequestCredentials | undefined;

  constructor(
    private readonly urls: DerivativeUrls,
    options: UrlDerivativesOptions = {},
  ) {
    this.fetcher = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.credentials = options.credentials;
  }

  /** No address: none where these URLs serve nothing, a failure (tried again later) where their recorder is away. */
  private none(): null {
    if (this.urls.served) throw new Error("derivatives: the recorder's address isn't confirmed");
    return null;
  }

  private init(headers: Record<string, string>, extra: RequestInit = {}): RequestInit {
    return { headers, ...extra, ...(this.credentials ? { credentials: this.credentials } : {}) };
  }

  async filmstrip(owner: DerivativeOwner, range?: MediaRange, level: FilmstripLevel = "strip"): Promise<Filmstrip | null> {
    const window =
      owner.type === "session" && range
        ? { from: Math.floor(range.start), ...(Number.isFinite(range.end) ? { to: Math.ceil(range.end) } : {}) }
        : undefined;
    const url = this.urls.filmstripIndex(owner, window, level);
    if (!url) return this.none();
    const response = await this.fetcher(url, this.init({ accept: "application/json" }));
    if (response.status === 404) return null;
    if (!response.ok) throw httpError(response.status, url);
    const index = parseFilmstripIndex(await response.json());
    return { index, sheetUrl: (name) => this.urls.filmstripSheet(owner, name, level) ?? "" };
  }

  async peakBytes(owner: DerivativeOwner, track: number, level: PeakLevel, range: { start: number; end: number }): Promise<PeakBytes | null> {
    const url = this.urls.peaks(owner, String(track), level);
    if (!url) return this.none();
    const ranged = !url.startsWith("data:");
    const response = await this.fetcher(url, this.init(ranged ? { range: `bytes=${range.start}-${range.end}` } : {}, { cache: "no-store" }));
    if (response.status === 404) return null;
    if (response.status === 416) return { bytes: new Uint8Array(0), offset: range.start };
    if (!response.ok) throw httpError(response.status, url);
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (response.status !== 206) return { bytes, offset: 0 };
    const match = /^bytes (\d+)-/.exec(response.headers.get("content-range") ?? "");
    return { bytes, offset: match ? Number(match[1]) : range.start };
  }
}
