import type { ByteSource } from "../../packages/app/src/player/audio/mp4";

// A tiny MP4 writer for the reader's tests: boxes by hand, with the sample tables of AAC tracks.

const enc = new TextEncoder();

export function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function u32(...values: number[]): Uint8Array {
  const out = new Uint8Array(values.length * 4);
  const view = new DataView(out.buffer);
  values.forEach((v, i) => view.setUint32(i * 4, v >>> 0));
  return out;
}

export function u64(...values: number[]): Uint8Array {
  const out = new Uint8Array(values.length * 8);
  const view = new DataView(out.buffer);
  values.forEach((v, i) => view.setBigUint64(i * 8, BigInt(v)));
  return out;
}

const u16 = (v: number) => new Uint8Array([(v >> 8) & 0xff, v & 0xff]);

export function box(type: string, ...body: Uint8Array[]): Uint8Array {
  const payload = concat(...body);
  return concat(u32(payload.length + 8), enc.encode(type), payload);
}

/** A box with a 64-bit size in its header. */
export function wideBox(type: string, ...body: Uint8Array[]): Uint8Array {
  const payload = concat(...body);
  return concat(u32(1), enc.encode(type), u64(payload.length + 16), payload);
}

const full = (type: string, version: number, ...body: Uint8Array[]) => box(type, new Uint8Array([version, 0, 0, 0]), ...body);

export interface AacTrack {
  id: number;
  /** AudioSpecificConfig bytes. */
  config: Uint8Array;
  timescale: number;
  /** Sample durations on the media clock (stts entries as [count, delta]). */
  stts: [number, number][];
  sizes: number[];
  /** Chunk offsets into the file, with samples per chunk. */
  chunks: { offset: number; samples: number }[];
  /** Edit list entries as [duration in movie units, media time]. */
  edits?: [number, number][];
  wide?: boolean;
  /** Both chunk tables, the 64-bit one true. */
  both?: { stco: number[] };
}

function esds(config: Uint8Array): Uint8Array {
  const dsi = concat(new Uint8Array([0x05, config.length]), config);
  const dcd = concat(new Uint8Array([0x04, 13 + dsi.length, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]), dsi);
  const es = concat(new Uint8Array([0x03, 3 + dcd.length, 0, 1, 0]), dcd);
  return full("esds", 0, es);
}

export function aacTrak(t: AacTrack): Uint8Array {
  const mp4a = box("mp4a", new Uint8Array(6), u16(1), new Uint8Array(8), u16(2), u16(16), new Uint8Array(4), u32(t.timescale << 16), esds(t.config));
  const stsd = full("stsd", 0, u32(1), mp4a);
  const stts = full("stts", 0, u32(t.stts.length), ...t.stts.map(([c, d]) => u32(c, d)));
  const stsz = full("stsz", 0, u32(0, t.sizes.length), ...t.sizes.map((s) => u32(s)));
  const runs: [number, number][] = [];
  t.chunks.forEach((c, i) => {
    if (runs.at(-1)?.[1] !== c.samples) runs.push([i + 1, c.samples]);
  });
  const stsc = full("stsc", 0, u32(runs.length), ...runs.map(([first, n]) => u32(first, n, 1)));
  const offsets = t.chunks.map((c) => c.offset);
  const tables = t.both
    ? [full("stco", 0, u32(t.both.stco.length, ...t.both.stco)), full("co64", 0, u32(offsets.length), u64(...offsets))]
    : [t.wide ? full("co64", 0, u32(offsets.length), u64(...offsets)) : full("stco", 0, u32(offsets.length, ...offsets))];
  const stbl = box("stbl", stsd, stts, stsc, stsz, ...tables);
  const mdhd = full("mdhd", 0, u32(0, 0, t.timescale, 0), new Uint8Array(4));
  const hdlr = full("hdlr", 0, u32(0), enc.encode("soun"), new Uint8Array(12), new Uint8Array([0]));
  const mdia = box("mdia", mdhd, hdlr, box("minf", stbl));
  const tkhd = full("tkhd", 0, u32(0, 0, t.id, 0, 0), new Uint8Array(60));
  const edts = t.edits ? box("edts", full("elst", 0, u32(t.edits.length), ...t.edits.map(([d, m]) => u32(d, m >>> 0, 0x10000)))) : new Uint8Array(0);
  return box("trak", tkhd, edts, mdia);
}

export function videoTrak(id: number): Uint8Array {
  const hdlr = full("hdlr", 0, u32(0), enc.encode("vide"), new Uint8Array(13));
  return box("trak", full("tkhd", 0, u32(0, 0, id, 0, 0), new Uint8Array(60)), box("mdia", full("mdhd", 0, u32(0, 0, 90000, 0), new Uint8Array(4)), hdlr));
}

export function moov(movieScale: number, ...traks: Uint8Array[]): Uint8Array {
  return box("moov", full("mvhd", 0, u32(0, 0, movieScale, 0), new Uint8Array(80)), ...traks);
}

export const ftyp = () => box("ftyp", enc.encode("isom"), u32(0x200), enc.encode("isomiso2mp41"));

/** A file held in memory, each read recorded. */
export class MemorySource implements ByteSource {
  readonly reads: [number, number][] = [];
  constructor(readonly bytes: Uint8Array) {}
  async read(start: number, end: number): Promise<Uint8Array> {
    this.reads.push([start, end]);
    return this.bytes.slice(start, end);
  }
  async size(): Promise<number> {
    return this.bytes.length;
  }
}

export interface AacFileOptions {
  /** Frames in each track, all `frameSize` bytes, 1024 samples at 48 kHz. */
  frames: number;
  tracks?: number;
  frameSize?: number;
  edits?: [number, number][];
}

/** A whole file: ftyp, the frames in one mdat, then the moov of its AAC tracks. */
export function aacFile({ frames, tracks = 1, frameSize = 8, edits }: AacFileOptions): Uint8Array {
  const head = ftyp();
  const data = new Uint8Array(frames * tracks * frameSize).map((_, i) => i & 0xff);
  const mdat = box("mdat", data);
  const traks = Array.from({ length: tracks }, (_, t) =>
    aacTrak({
      id: t + 2,
      config: new Uint8Array([0x11, 0x90]),
      timescale: 48000,
      stts: [[frames, 1024]],
      sizes: Array<number>(frames).fill(frameSize),
      chunks: [{ offset: head.length + 8 + t * frames * frameSize, samples: frames }],
      ...(edits ? { edits } : {}),
    }),
  );
  return concat(head, mdat, moov(1000, ...traks));
}
