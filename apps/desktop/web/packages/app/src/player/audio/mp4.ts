// The AAC audio tracks of a progressive MP4, read straight from the file: where each frame sits
// and when it plays, and ADTS framing so the web view can decode a track on its own. Only the
// boxes the mixer needs are parsed. The recorder's segments and clips are the files read.

export const MAX_MOOV = 64 * 1024 * 1024;
/** The most frames a track lists: as many as the largest moov read could size one by one. */
const MAX_FRAMES = MAX_MOOV / 4;

export type Mp4ErrorKind = "brokenBox" | "noMoov" | "notMoov" | "incompleteTable" | "http";

/** The reader's one error: "broken {type} box", "no moov box", "not a moov box", "incomplete sample table", "media answered {status}". */
export class Mp4Error extends Error {
  override readonly name = "Mp4Error";
  constructor(
    readonly kind: Mp4ErrorKind,
    message: string,
  ) {
    super(message);
  }
  static brokenBox = (type: string) => new Mp4Error("brokenBox", `broken ${type} box`);
  static noMoov = () => new Mp4Error("noMoov", "no moov box");
  static notMoov = () => new Mp4Error("notMoov", "not a moov box");
  static incompleteTable = () => new Mp4Error("incompleteTable", "incomplete sample table");
  static http = (status: number) => new Mp4Error("http", `media answered ${status}`);
}

/** Reads bytes [start, end) of a file, and tells its size. */
export interface ByteSource {
  read(start: number, end: number): Promise<Uint8Array>;
  size(): Promise<number>;
}

export interface AudioFrame {
  offset: number;
  size: number;
  /** Presentation time in seconds on the file's clock. */
  time: number;
}

export interface Mp4AudioTrack {
  id: number;
  config: Uint8Array;
  sampleRate: number;
  channels: number;
  frameDuration: number;
  frames: AudioFrame[];
}

interface Box {
  type: string;
  start: number;
  /** First payload byte. */
  payload: number;
  end: number;
}

const u16 = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const u32 = (b: Uint8Array, at: number) => ((b[at]! << 24) >>> 0) + (b[at + 1]! << 16) + (b[at + 2]! << 8) + b[at + 3]!;
const i32 = (b: Uint8Array, at: number) => u32(b, at) | 0;
const u64 = (b: Uint8Array, at: number) => u32(b, at) * 2 ** 32 + u32(b, at + 4);
const i64 = (b: Uint8Array, at: number) => i32(b, at) * 2 ** 32 + u32(b, at + 4);
const latin1 = (b: Uint8Array, at: number) => String.fromCharCode(b[at] ?? 0, b[at + 1] ?? 0, b[at + 2] ?? 0, b[at + 3] ?? 0);

/** The child boxes of bytes [start, end). */
function children(b: Uint8Array, start: number, end: number): Box[] {
  const out: Box[] = [];
  let at = start;
  while (end - at >= 8) {
    let size = u32(b, at);
    const type = latin1(b, at + 4);
    let header = 8;
    if (size === 1) {
      if (end - at < 16) break;
      size = u64(b, at + 8);
      header = 16;
    } else if (size === 0) size = end - at;
    if (size < header || at + size > end) throw Mp4Error.brokenBox(type);
    out.push({ type, start: at, payload: at + header, end: at + size });
    at += size;
  }
  return out;
}

const child = (b: Uint8Array, box: Box | null, type: string): Box | null =>
  box ? (children(b, box.payload, box.end).find((c) => c.type === type) ?? null) : null;

const path = (b: Uint8Array, box: Box | null, ...types: string[]): Box | null => types.reduce<Box | null>((at, t) => child(b, at, t), box);

/** The whole top-level `moov` box, found with 16-byte header reads. */
export async function readMoov(source: ByteSource): Promise<Uint8Array> {
  const size = await source.size();
  let at = 0;
  while (size - at >= 8) {
    const head = await source.read(at, Math.min(at + 16, size));
    if (head.length < 8) break;
    let length = u32(head, 0);
    const type = latin1(head, 4);
    if (length === 1) {
      if (head.length < 16) break;
      length = u64(head, 8);
    } else if (length === 0) length = size - at;
    if (length < 8) throw Mp4Error.brokenBox(type);
    if (type === "moov") {
      if (length > MAX_MOOV || at + length > size) throw Mp4Error.brokenBox("moov");
      const moov = await source.read(at, at + length);
      if (moov.length !== length) throw Mp4Error.brokenBox("moov");
      return moov;
    }
    at += length;
  }
  throw Mp4Error.noMoov();
}

const SAMPLE_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350, 48000, 48000];

export interface AudioConfig {
  objectType: number;
  frequencyIndex: number;
  sampleRate: number;
  channels: number;
}

/** Object type, frequency index, sample rate and channel configuration of an AudioSpecificConfig. */
export function parseAudioConfig(config: Uint8Array): AudioConfig {
  let bit = 0;
  const read = (n: number) => {
    let v = 0;
    for (let i = 0; i < n; i += 1, bit += 1) v = v * 2 + (((config[bit >> 3] ?? 0) >> (7 - (bit & 7))) & 1);
    return v;
  };
  let objectType = read(5);
  if (objectType === 31) objectType = 32 + read(6);
  const frequencyIndex = read(4);
  const sampleRate = frequencyIndex === 15 ? read(24) : SAMPLE_RATES[frequencyIndex]!;
  return { objectType, frequencyIndex, sampleRate, channels: read(4) };
}

/** The AudioSpecificConfig inside an `esds` payload; none without a decoder-specific descriptor. */
function esdsConfig(b: Uint8Array, box: Box): Uint8Array | null {
  const walk = (start: number, end: number): Uint8Array | null => {
    let at = start;
    while (at < end) {
      const tag = b[at++]!;
      let length = 0;
      for (let i = 0; i < 4 && at < end; i += 1) {
        const byte = b[at++]!;
        length = length * 128 + (byte & 0x7f);
        if ((byte & 0x80) === 0) break;
      }
      const bodyEnd = Math.min(end, at + length);
      if (tag === 0x03) {
        let p = at + 2;
        const flags = b[p++] ?? 0;
        if (flags & 0x80) p += 2;
        if (flags & 0x40) p += 1 + (b[p] ?? 0);
        if (flags & 0x20) p += 2;
        const found = walk(p, bodyEnd);
        if (found) return found;
      } else if (tag === 0x04) {
        const found = walk(at + 13, bodyEnd);
        if (found) return found;
      } else if (tag === 0x05) return b.slice(at, bodyEnd);
      at = bodyEnd;
    }
    return null;
  };
  return walk(box.payload + 4, box.end);
}

function sampleConfig(b: Uint8Array, stbl: Box): Uint8Array | null {
  const stsd = child(b, stbl, "stsd");
  if (!stsd) return null;
  const entry = children(b, stsd.payload + 8, stsd.end)[0];
  if (!entry || entry.type !== "mp4a") return null;
  const version = entry.payload + 10 <= entry.end ? u16(b, entry.payload + 8) : 0;
  const first = entry.payload + 28 + (version === 1 ? 16 : version === 2 ? 36 : 0);
  if (first > entry.end) return null;
  for (const c of children(b, first, entry.end)) {
    if (c.type === "esds") return esdsConfig(b, c);
    if (c.type === "wave") {
      const esds = child(b, c, "esds");
      if (esds) return esdsConfig(b, esds);
    }
  }
  return null;
}

const scaleAt = (b: Uint8Array, box: Box) => u32(b, box.payload + (b[box.payload] === 1 ? 20 : 12));

/** Where presentation time 0 of the track sits on its media clock, in seconds. */
function editShift(b: Uint8Array, trak: Box, movieScale: number, mediaScale: number): number {
  const elst = path(b, trak, "edts", "elst");
  if (!elst) return 0;
  const version = b[elst.payload];
  const count = u32(b, elst.payload + 4);
  const size = version === 1 ? 20 : 12;
  let delay = 0;
  for (let i = 0; i < count; i += 1) {
    const at = elst.payload + 8 + i * size;
    if (at + size > elst.end) break;
    const duration = version === 1 ? u64(b, at) : u32(b, at);
    const mediaTime = version === 1 ? i64(b, at + 8) : i32(b, at + 4);
    if (mediaTime === -1) delay += duration / movieScale;
    else return delay - mediaTime / mediaScale;
  }
  return delay;
}

/**
 * Every frame of a track, from its sample table. Counts are held against their tables' bytes, and
 * a frame reaching past the end of the file ends the list: a table of one fixed size names any
 * number of frames in a few bytes, and none of them can be read beyond the file.
 */
function sampleFrames(b: Uint8Array, stbl: Box, mediaScale: number, shift: number, fileSize: number): AudioFrame[] {
  const stts = child(b, stbl, "stts");
  const stsz = child(b, stbl, "stsz");
  const stsc = child(b, stbl, "stsc");
  const co64 = child(b, stbl, "co64");
  const chunks = co64 ?? child(b, stbl, "stco");
  if (!stts || !stsz || !stsc || !chunks) throw Mp4Error.incompleteTable();
  const room = (box: Box, from: number, count: number, each: number) => {
    if (box.payload + from + count * each > box.end) throw Mp4Error.incompleteTable();
  };
  if (stsz.payload + 12 > stsz.end) throw Mp4Error.incompleteTable();
  const fixed = u32(b, stsz.payload + 4);
  const samples = Math.min(u32(b, stsz.payload + 8), MAX_FRAMES);
  if (fixed === 0) room(stsz, 12, samples, 4);
  const sizeOf = (i: number) => (fixed !== 0 ? fixed : u32(b, stsz.payload + 12 + 4 * i));

  const chunkCount = u32(b, chunks.payload + 4);
  const wide = chunks === co64;
  room(chunks, 8, chunkCount, wide ? 8 : 4);
  const chunkOffset = (c: number) => (wide ? u64(b, chunks.payload + 8 + 8 * c) : u32(b, chunks.payload + 8 + 4 * c));

  const runs = u32(b, stsc.payload + 4);
  room(stsc, 8, runs, 12);
  const entries = u32(b, stts.payload + 4);
  room(stts, 8, entries, 8);
  // The deltas are walked beside the frames, never spread out: an entry counts up to 2^32 samples.
  let entry = -1;
  let left = 0;
  let last = 1024;
  const nextDelta = () => {
    while (left === 0 && entry + 1 < entries) {
      entry += 1;
      left = u32(b, stts.payload + 8 + 8 * entry);
    }
    if (left === 0) return last;
    left -= 1;
    last = u32(b, stts.payload + 12 + 8 * entry);
    return last;
  };

  const frames: AudioFrame[] = [];
  let dts = 0;
  for (let r = 0; r < runs && frames.length < samples; r += 1) {
    const firstChunk = u32(b, stsc.payload + 8 + 12 * r) - 1;
    const perChunk = u32(b, stsc.payload + 12 + 12 * r);
    const lastChunk = r + 1 < runs ? u32(b, stsc.payload + 8 + 12 * (r + 1)) - 1 : chunkCount;
    for (let c = Math.max(0, firstChunk); c < Math.min(lastChunk, chunkCount) && frames.length < samples; c += 1) {
      let offset = chunkOffset(c);
      for (let k = 0; k < perChunk && frames.length < samples; k += 1) {
        const size = sizeOf(frames.length);
        if (offset + size > fileSize) return frames;
        frames.push({ offset, size, time: dts / mediaScale + shift });
        offset += size;
        dts += nextDelta();
      }
    }
  }
  return frames;
}

/** The AAC tracks of a `moov` box, in file order; frames past `fileSize` bytes are left out. */
export function parseAudioTracks(moov: Uint8Array, fileSize = Number.POSITIVE_INFINITY): Mp4AudioTrack[] {
  const top = children(moov, 0, moov.length)[0];
  if (!top || top.type !== "moov") throw Mp4Error.notMoov();
  const mvhd = child(moov, top, "mvhd");
  const movieScale = mvhd ? scaleAt(moov, mvhd) : 1000;
  const tracks: Mp4AudioTrack[] = [];
  for (const trak of children(moov, top.payload, top.end)) {
    if (trak.type !== "trak") continue;
    const hdlr = path(moov, trak, "mdia", "hdlr");
    if (!hdlr || latin1(moov, hdlr.payload + 8) !== "soun") continue;
    const tkhd = child(moov, trak, "tkhd");
    const mdhd = path(moov, trak, "mdia", "mdhd");
    const stbl = path(moov, trak, "mdia", "minf", "stbl");
    if (!tkhd || !mdhd || !stbl) continue;
    const config = sampleConfig(moov, stbl);
    const mediaScale = scaleAt(moov, mdhd);
    if (!config || mediaScale === 0) continue;
    const { sampleRate, channels } = parseAudioConfig(config);
    const frames = sampleFrames(moov, stbl, mediaScale, editShift(moov, trak, movieScale || 1000, mediaScale), fileSize);
    const frameDuration = frames.length >= 2 ? frames[1]!.time - frames[0]!.time : 1024 / sampleRate;
    tracks.push({ id: u32(moov, tkhd.payload + (moov[tkhd.payload] === 1 ? 20 : 12)), config, sampleRate, channels: Math.max(1, channels), frameDuration, frames });
  }
  return tracks;
}

/** One stream of the frames, each behind a 7-byte ADTS header. */
export function adtsStream(config: Uint8Array, frames: readonly Uint8Array[]): Uint8Array {
  const { objectType, frequencyIndex, channels } = parseAudioConfig(config);
  const profile = Math.min(3, Math.max(0, objectType - 1));
  const freq = frequencyIndex === 15 ? 3 : frequencyIndex;
  const out = new Uint8Array(frames.reduce((n, f) => n + f.length + 7, 0));
  let at = 0;
  for (const frame of frames) {
    const length = frame.length + 7;
    out[at] = 0xff;
    out[at + 1] = 0xf1;
    out[at + 2] = (profile << 6) | (freq << 2) | ((channels >> 2) & 1);
    out[at + 3] = ((channels & 3) << 6) | ((length >> 11) & 3);
    out[at + 4] = (length >> 3) & 0xff;
    out[at + 5] = ((length & 7) << 5) | 0x1f;
    out[at + 6] = 0xfc;
    out.set(frame, at + 7);
    at += length;
  }
  return out;
}

/** A byte source over a URL with HTTP range requests; the size is read once, with "bytes=0-0". */
export class HttpSource implements ByteSource {
  private known: Promise<number> | null = null;

  constructor(
    private readonly url: string,
    private readonly fetcher: typeof fetch = (input, init) => globalThis.fetch(input, init),
  ) {}

  async read(start: number, end: number): Promise<Uint8Array> {
    const response = await this.fetcher(this.url, { headers: { range: `bytes=${start}-${end - 1}` } });
    if (!response.ok) throw Mp4Error.http(response.status);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return response.status === 206 ? bytes : bytes.slice(start, end);
  }

  size(): Promise<number> {
    this.known ??= (async () => {
      const response = await this.fetcher(this.url, { headers: { range: "bytes=0-0" } });
      if (!response.ok) throw Mp4Error.http(response.status);
      const total = /\/(\d+)\s*$/.exec(response.headers.get("content-range") ?? "");
      if (total) {
        void response.body?.cancel().catch(() => {});
        return Number(total[1]);
      }
      return (await response.arrayBuffer()).byteLength;
    })();
    return this.known;
  }
}
