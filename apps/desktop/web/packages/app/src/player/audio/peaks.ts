import type { DerivativeOwner } from "@halvane/protocol";
import { DerivativeFormatError, type PeakBytes, type PeakLevel } from "../../lib/derivatives";

// Peaks files read lazily in chunks of pixels with range requests, held in one bounded cache
// shared by every lane on the page. A live session's file grows: when the recorder says so, the
// last two seconds read are read again and reading goes on from there.

export const PEAK_CHUNK = 32_768;
export const MAX_CHUNKS = 128;
export const REREAD_SECONDS = 2;
export const RETRY_MS = 5_000;
export const MAX_IN_FLIGHT = 4;
export const HEADER_BYTES = 24;

export interface PeakHeader {
  sampleRate: number;
  samplesPerPixel: number;
  valueBytes: 1 | 2;
  length: number;
}

/** Reads a byte range (inclusive end) of one peaks file; null when it does not exist. */
export type PeakRead = (owner: DerivativeOwner, track: number, level: PeakLevel, range: { start: number; end: number }) => Promise<PeakBytes | null>;

const formatError = (text: string) => new DerivativeFormatError(`peaks: ${text}`);

/** The header of a file's first bytes, checked. */
export function parsePeakHeader(bytes: Uint8Array): PeakHeader {
  if (bytes.length < HEADER_BYTES) throw formatError("shorter than the header");
  const v = new DataView(bytes.buffer, bytes.byteOffset, HEADER_BYTES);
  const version = v.getInt32(0, true);
  if (version !== 2) throw formatError(`unsupported version ${version}`);
  const sampleRate = v.getInt32(8, true);
  const samplesPerPixel = v.getInt32(12, true);
  if (sampleRate <= 0 || samplesPerPixel <= 0) throw formatError("no sample rate or samples per pixel");
  const channels = v.getInt32(20, true);
  if (channels !== 1) throw formatError(`${channels} channels, expected 1`);
  return { sampleRate, samplesPerPixel, valueBytes: v.getUint32(4, true) & 1 ? 1 : 2, length: v.getUint32(16, true) };
}

const pairOf = (h: PeakHeader) => 2 * h.valueBytes;
export const pixelsPerSecond = (h: PeakHeader): number => h.sampleRate / h.samplesPerPixel;

/** The bytes (inclusive end) holding pixels [from, to). */
export function pixelBytes(h: PeakHeader, from: number, to: number): { start: number; end: number } {
  const pair = pairOf(h);
  return { start: HEADER_BYTES + from * pair, end: HEADER_BYTES + Math.max(from + 1, to) * pair - 1 };
}

/** Writes the whole pairs in `bytes` (file offset `offset`) at pixel − base; returns where they start and how many. */
export function decodePixels(h: PeakHeader, bytes: Uint8Array, offset: number, base: number, min: Int16Array, max: Int16Array): { first: number; count: number } {
  const pair = pairOf(h);
  const skip = Math.max(0, HEADER_BYTES - offset);
  const misalign = (pair - ((((offset + skip - HEADER_BYTES) % pair) + pair) % pair)) % pair;
  const data = skip + misalign;
  const first = (offset + data - HEADER_BYTES) / pair;
  const count = Math.max(0, Math.floor((bytes.length - data) / pair));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const lo = Math.max(0, base - first);
  const hi = Math.min(count, base + min.length - first);
  if (h.valueBytes === 1) {
    for (let k = lo; k < hi; k += 1) {
      const at = data + k * 2;
      min[first + k - base] = view.getInt8(at);
      max[first + k - base] = view.getInt8(at + 1);
    }
  } else {
    for (let k = lo; k < hi; k += 1) {
      const at = data + k * 4;
      min[first + k - base] = view.getInt16(at, true);
      max[first + k - base] = view.getInt16(at + 2, true);
    }
  }
  return { first, count };
}

export const fullScale = (h: PeakHeader): number => (h.valueBytes === 1 ? 128 : 32_768);

interface Chunk {
  min: Int16Array;
  max: Int16Array;
  filled: number;
  valid: number;
  used: number;
}

type FileState = { type: "unknown" } | { type: "absent" } | { type: "known"; header: PeakHeader };

/** One level of one track of one owner. */
export class PeakFile {
  state: FileState = { type: "unknown" };
  readonly chunks = new Map<number, Chunk>();
  length = 0;
  open = true;
  failedAt = Number.NEGATIVE_INFINITY;
  whole: Uint8Array | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly owner: DerivativeOwner,
    readonly track: number,
    readonly level: PeakLevel,
    private readonly cache: PeakCache,
  ) {}

  /** The known header, or a placeholder until it is read. */
  get header(): PeakHeader {
    return this.state.type === "known" ? this.state.header : { sampleRate: this.level, samplesPerPixel: 1, valueBytes: 1, length: 0 };
  }

  get loaded(): boolean {
    return this.state.type === "known";
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  changed(): void {
    for (const l of [...this.listeners]) l();
  }

  /** 0.6 × the mean plus 0.4 × the largest magnitude of the loaded pixels of [from, to); −1 with none loaded. */
  loudness(from: number, to: number): number {
    let sum = 0;
    let most = 0;
    let n = 0;
    const now = this.cache.tick();
    for (let c = Math.floor(from / PEAK_CHUNK); c * PEAK_CHUNK < to; c += 1) {
      const chunk = this.chunks.get(c);
      if (!chunk) continue;
      chunk.used = now;
      const base = c * PEAK_CHUNK;
      const lo = Math.max(from, base) - base;
      const hi = Math.min(to - base, chunk.filled);
      for (let k = lo; k < hi; k += 1) {
        const m = Math.max(chunk.max[k]!, -chunk.min[k]!);
        sum += m;
        if (m > most) most = m;
        n += 1;
      }
    }
    return n === 0 ? -1 : 0.6 * (sum / n) + 0.4 * most;
  }

  wants(c: number): boolean {
    if (this.state.type === "absent" || this.cache.clockNow() - this.failedAt < RETRY_MS) return false;
    if (this.state.type === "known" && !this.open && c * PEAK_CHUNK >= this.length) return false;
    const chunk = this.chunks.get(c);
    if (!chunk) return true;
    const reach = this.open ? PEAK_CHUNK : Math.min(PEAK_CHUNK, this.length - c * PEAK_CHUNK);
    return chunk.valid < reach;
  }

  /** The file grew to `until` (µs on the owner's clock) or was announced again. */
  grew(until: number | null): void {
    if (this.state.type === "absent") this.state = { type: "unknown" };
    this.whole = null;
    this.failedAt = Number.NEGATIVE_INFINITY;
    this.open = true;
    if (this.state.type !== "known") return;
    const pps = pixelsPerSecond(this.state.header);
    const reread = Math.max(0, this.length - Math.ceil(pps * REREAD_SECONDS));
    if (until !== null) this.length = Math.max(this.length, Math.floor((until * pps) / 1_000_000));
    for (const [c, chunk] of this.chunks) chunk.valid = Math.min(chunk.valid, Math.max(0, reread - c * PEAK_CHUNK));
  }

  reset(): void {
    this.state = { type: "unknown" };
    this.chunks.clear();
    this.length = 0;
    this.open = true;
    this.failedAt = Number.NEGATIVE_INFINITY;
    this.whole = null;
  }
}

const ownerKey = (o: DerivativeOwner) => (o.type === "session" ? `s:${o.sessionId}` : `c:${o.clipId}`);

/** Every peaks file read on the page, in at most 128 chunks, with at most four reads at once. */
export class PeakCache {
  private readonly files = new Map<string, PeakFile>();
  private readonly reads = new Map<string, Promise<void>>();
  private readonly queue: (() => void)[] = [];
  private inFlight = 0;
  private clock = 0;

  constructor(
    private readonly readBytes: PeakRead,
    private readonly now: () => number = () => Date.now(),
  ) {}

  tick(): number {
    this.clock += 1;
    return this.clock;
  }

  clockNow(): number {
    return this.now();
  }

  file(owner: DerivativeOwner, track: number, level: PeakLevel): PeakFile {
    const key = `${ownerKey(owner)}|${track}|${level}`;
    let file = this.files.get(key);
    if (!file) {
      file = new PeakFile(owner, track, level, this);
      this.files.set(key, file);
    }
    return file;
  }

  filesOf(owner: DerivativeOwner): PeakFile[] {
    const prefix = `${ownerKey(owner)}|`;
    return [...this.files].filter(([k]) => k.startsWith(prefix)).map(([, f]) => f);
  }

  /** The recorder's `derivativesUpdated` of kind peaks: a clip's files are reset, a session's grew. */
  updated(owner: DerivativeOwner, until: number | null): void {
    for (const file of this.filesOf(owner)) {
      if (until === null) file.reset();
      else file.grew(until);
      file.changed();
    }
  }

  /** Reads what the file lacks of pixels [from, to); settles once the reads it started settle. */
  ensure(file: PeakFile, from: number, to: number): Promise<void> {
    const first = Math.max(0, Math.floor(from / PEAK_CHUNK));
    const last = Math.max(first, Math.ceil(to / PEAK_CHUNK) - 1);
    if (file.state.type === "absent") return Promise.resolve();
    if (file.state.type === "unknown") {
      if (this.now() - file.failedAt < RETRY_MS) return Promise.resolve();
      return this.load(file, 0);
    }
    const loads: Promise<void>[] = [];
    for (let c = first; c <= last; c += 1) if (file.wants(c)) loads.push(this.load(file, c));
    return Promise.all(loads).then(() => {});
  }

  private load(file: PeakFile, c: number): Promise<void> {
    const key = `${ownerKey(file.owner)}|${file.track}|${file.level}|${file.state.type === "known" ? c : "header"}`;
    const running = this.reads.get(key);
    if (running) return running;
    const work = new Promise<void>((resolve) => {
      const start = () => {
        this.inFlight += 1;
        this.readChunk(file, c)
          .then(
            (changed) => changed && file.changed(),
            () => {
              file.failedAt = this.now();
            },
          )
          .finally(() => {
            this.reads.delete(key);
            this.inFlight -= 1;
            this.queue.shift()?.();
            resolve();
          });
      };
      if (this.inFlight < MAX_IN_FLIGHT) start();
      else this.queue.push(start);
    });
    this.reads.set(key, work);
    return work;
  }

  private async readChunk(file: PeakFile, c: number): Promise<boolean> {
    if (file.state.type === "absent") return false;
    let header: PeakHeader | null = file.state.type === "known" ? file.state.header : null;
    const range = header
      ? pixelBytes(header, c * PEAK_CHUNK + (file.chunks.get(c)?.valid ?? 0), (c + 1) * PEAK_CHUNK)
      : { start: 0, end: HEADER_BYTES + 2 * PEAK_CHUNK - 1 };
    const got = header && file.whole ? { bytes: file.whole, offset: 0 } : await this.readBytes(file.owner, file.track, file.level, range);
    if (!got) {
      file.state = { type: "absent" };
      return true;
    }
    if (!header) {
      if (got.offset !== 0) throw formatError("a ranged read came back without the header");
      header = parsePeakHeader(got.bytes);
      file.state = { type: "known", header };
      file.length = header.length;
      file.open = true;
    }
    const pair = pairOf(header);
    const wholeFile = got.offset === 0 && (range.start !== 0 || got.bytes.length > range.end + 1);
    if (wholeFile) file.whole = got.bytes;
    const askedEnd = Math.floor((range.end + 1 - HEADER_BYTES) / pair);
    const firstPixel = Math.max(0, Math.ceil((got.offset - HEADER_BYTES) / pair));
    const total = firstPixel + Math.max(0, Math.floor((got.bytes.length - Math.max(0, HEADER_BYTES - got.offset)) / pair));
    if (c * PEAK_CHUNK < total) {
      let chunk = file.chunks.get(c);
      if (!chunk) {
        chunk = { min: new Int16Array(PEAK_CHUNK), max: new Int16Array(PEAK_CHUNK), filled: 0, valid: 0, used: 0 };
        file.chunks.set(c, chunk);
      }
      const { first, count } = decodePixels(header, got.bytes, got.offset, c * PEAK_CHUNK, chunk.min, chunk.max);
      const end = Math.min(PEAK_CHUNK, first + count - c * PEAK_CHUNK);
      if (end > 0) {
        chunk.filled = Math.max(chunk.filled, end);
        chunk.valid = Math.max(Math.min(chunk.valid, Math.max(0, first - c * PEAK_CHUNK)), end);
        chunk.used = this.tick();
      }
    }
    if (wholeFile || total < askedEnd) {
      file.length = total;
      file.open = false;
    } else file.length = Math.max(file.length, total);
    this.trim();
    return true;
  }

  private trim(): void {
    const all: { file: PeakFile; c: number; used: number }[] = [];
    for (const file of this.files.values()) for (const [c, chunk] of file.chunks) all.push({ file, c, used: chunk.used });
    if (all.length <= MAX_CHUNKS) return;
    all.sort((a, b) => a.used - b.used);
    for (const { file, c } of all.slice(0, all.length - MAX_CHUNKS)) file.chunks.delete(c);
  }
}

/** [preferred, other]: the 1000 level above 100 device pixels per second of media. */
export const levelsFor = (devicePixelsPerSecond: number): [PeakLevel, PeakLevel] => (devicePixelsPerSecond > 100 ? [1000, 100] : [100, 1000]);

export function lanePixelsPerSecond(cssWidth: number, span: number, ratio: number): number {
  if (cssWidth <= 0 || span <= 0) return 0;
  return (cssWidth * Math.max(1, ratio)) / (span / 1_000_000);
}
