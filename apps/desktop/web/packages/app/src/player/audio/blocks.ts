import type { MediaRange } from "@halvane/protocol";
import { adtsStream, type AudioFrame, type ByteSource, type Mp4AudioTrack } from "./mp4";

// Decode blocks: the session clock cut into 4-second stretches of one piece, each fetched in as
// few range reads as the frames' layout allows and decoded into one buffer per track, placed
// exactly on the session clock. The first block of a segment borrows the previous segment's last
// two frames, the overlap the encoder primed it with.

export const BLOCK = 4_000_000;
export const PREROLL_FRAMES = 2;
export const MERGE_GAP = 262_144;
export const PREVIOUS_TOLERANCE = 100_000;

export interface PieceLike {
  url: string;
  start: number;
  end: number;
}

export interface BlockSpan {
  index: number;
  start: number;
  end: number;
}

/** A piece's byte source and its audio tracks in file order; track i is mixer row i. */
export interface TrackTable {
  source: ByteSource;
  tracks: Mp4AudioTrack[];
}

/** A decoded buffer and the session time of its first sample. */
export interface PlacedBuffer {
  buffer: AudioBuffer;
  origin: number;
}

export interface DecodedBlock {
  span: BlockSpan;
  tracks: (PlacedBuffer | null)[];
}

export function blockAt(piece: PieceLike, t: number): number {
  return Math.max(0, Math.floor((t - piece.start) / BLOCK));
}

export function blockSpan(piece: PieceLike, index: number): BlockSpan {
  const start = piece.start + index * BLOCK;
  return { index, start, end: Math.min(piece.end, start + BLOCK) };
}

/** The frames a block plays, and the ones before them that prime the decoder. */
export function blockFrames(track: Pick<Mp4AudioTrack, "frames" | "frameDuration">, piece: PieceLike, span: BlockSpan): { from: number; first: number; end: number; preroll: number } {
  const start = (span.start - piece.start) / 1_000_000;
  const stop = (span.end - piece.start) / 1_000_000;
  const frames = track.frames;
  const search = (ok: (f: AudioFrame) => boolean) => {
    let lo = 0;
    let hi = frames.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (ok(frames[mid]!)) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const first = search((f) => f.time + track.frameDuration > start);
  const end = Math.max(first, search((f) => f.time >= stop));
  const from = Math.max(0, first - PREROLL_FRAMES);
  return { from, first, end, preroll: first - from };
}

export interface ByteRun {
  start: number;
  end: number;
}

/** The frames' bytes merged into runs: a frame joins the run it starts within `gap` bytes of. */
export function byteRuns(frames: readonly Pick<AudioFrame, "offset" | "size">[], gap: number): ByteRun[] {
  const sorted = [...frames].sort((a, b) => a.offset - b.offset);
  const runs: ByteRun[] = [];
  for (const f of sorted) {
    const last = runs[runs.length - 1];
    if (last && f.offset <= last.end + gap) last.end = Math.max(last.end, f.offset + f.size);
    else runs.push({ start: f.offset, end: f.offset + f.size });
  }
  return runs;
}

/** The parts of [start, end) outside every mute span. */
export function audibleParts(start: number, end: number, mutes: readonly MediaRange[]): MediaRange[] {
  const spans = mutes.filter((m) => m.start < end && m.end > start).sort((a, b) => a.start - b.start);
  const parts: MediaRange[] = [];
  let point = start;
  for (const span of spans) {
    if (span.start > point) parts.push({ start: point, end: span.start });
    point = Math.max(point, span.end);
  }
  if (point < end) parts.push({ start: point, end });
  return parts;
}

/** The decoder trims its priming samples, so the buffer begins that much after its first frame. */
export function bufferOrigin(firstTime: number, count: number, frameDuration: number, decoded: number): number {
  const trimmed = Math.max(0, count * frameDuration - decoded);
  return firstTime + Math.round(trimmed * 1_000_000);
}

/** Reads the frames of one source in merged runs and cuts each frame out of its run. */
async function readFrames(source: ByteSource, frames: readonly AudioFrame[]): Promise<Map<AudioFrame, Uint8Array>> {
  const runs = byteRuns(frames, MERGE_GAP);
  const bytes = await Promise.all(runs.map((r) => source.read(r.start, r.end)));
  const out = new Map<AudioFrame, Uint8Array>();
  for (const f of frames) {
    const i = runs.findIndex((r) => f.offset >= r.start && f.offset + f.size <= r.end);
    const run = runs[i];
    const data = bytes[i];
    if (!run || !data || f.offset + f.size - run.start > data.length) continue;
    out.set(f, data.subarray(f.offset - run.start, f.offset - run.start + f.size));
  }
  return out;
}

export interface BlockInputs {
  piece: PieceLike;
  span: BlockSpan;
  table: TrackTable;
  /** The previous piece and its table, for the first block; none without a neighbour within 100 ms. */
  previous: { piece: PieceLike; table: TrackTable } | null;
  decode: (bytes: ArrayBuffer) => Promise<AudioBuffer>;
}

/** Decodes one block of every track; rejects on a read or decode failure. */
export async function decodeBlock({ piece, span, table, previous, decode }: BlockInputs): Promise<DecodedBlock> {
  const plans = table.tracks.map((track, i) => {
    const { from, first, end, preroll } = blockFrames(track, piece, span);
    const own = track.frames.slice(from, end);
    const missing = PREROLL_FRAMES - preroll;
    const prior = previous && missing > 0 && first === 0 ? (previous.table.tracks[i]?.frames.slice(-missing) ?? []) : [];
    const firstTime = prior.length && previous ? previous.piece.start + prior[0]!.time * 1_000_000 : piece.start + (own[0]?.time ?? 0) * 1_000_000;
    return { track, own: end > first ? own : [], prior, firstTime };
  });
  const [ownBytes, priorBytes] = await Promise.all([
    readFrames(table.source, plans.flatMap((p) => p.own)),
    previous ? readFrames(previous.table.source, plans.flatMap((p) => p.prior)) : Promise.resolve(new Map<AudioFrame, Uint8Array>()),
  ]);
  const tracks = await Promise.all(
    plans.map(async (plan): Promise<PlacedBuffer | null> => {
      if (plan.own.length === 0) return null;
      const frames = [...plan.prior.map((f) => priorBytes.get(f)), ...plan.own.map((f) => ownBytes.get(f))].filter((f): f is Uint8Array => f !== undefined);
      const stream = adtsStream(plan.track.config, frames);
      const buffer = await decode(stream.buffer.slice(stream.byteOffset, stream.byteOffset + stream.byteLength) as ArrayBuffer);
      return { buffer, origin: bufferOrigin(plan.firstTime, frames.length, plan.track.frameDuration, buffer.duration) };
    }),
  );
  return { span, tracks };
}
