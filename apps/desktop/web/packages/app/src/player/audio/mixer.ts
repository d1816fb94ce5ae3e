import type { MediaRange } from "@halvane/protocol";
import { audibleParts, blockAt, blockSpan, decodeBlock, PREVIOUS_TOLERANCE, type DecodedBlock, type PieceLike, type TrackTable } from "./blocks";
import { HttpSource, parseAudioTracks, readMoov, type ByteSource } from "./mp4";
import { meterFraction } from "../../lib/meter";

// The playback mixer: every recorded audio track of the player's pieces through its own gain into
// a master gain, each metered, decoded in blocks straight from the files and scheduled on the
// session clock, so a segment boundary is a sample-exact join. The picture's clock leads: the
// sound restarts where the picture is after a seek or when the two drift apart. Where it cannot
// play the tracks it says `unavailable` for good and the video elements play their own sound.

export type MixerStatus = "idle" | "loading" | "tracks" | "unavailable";
export type Level = [number, number];
export interface MixerLevels {
  master: Level;
  tracks: Level[];
}

export const LOOKAHEAD = 2;
export const START_LEAD = 0.05;
export const DRIFT = 200_000;
export const DRIFT_MS = 400;
export const KEEP_BEHIND = 2_000_000;
export const KEEP_AHEAD = 30_000_000;
export const GLIDE = 0.015;
export const FRAME_EPSILON = 1e-6;
export const BLOCKS_PER_FILL = 32;

const SILENT: Level = [0, 0];

export interface MixerOptions {
  /** The audio context; none where the web view has no Web Audio. */
  createContext?: () => AudioContext | null;
  createSource?: (url: string) => ByteSource;
  now?: () => number;
}

export function webAudioContext(): AudioContext | null {
  if (typeof AudioContext !== "function") return null;
  try {
    return new AudioContext({ latencyHint: "playback" });
  } catch {
    return null;
  }
}

/** A peak on a 0 to 1 scale mapping −60 to 0 dBFS. */
export function meterLevel(peak: number): number {
  return peak <= 0.000001 ? 0 : meterFraction(20 * Math.log10(peak));
}

interface Meter {
  left: AnalyserNode;
  right: AnalyserNode;
}

interface Row {
  gain: GainNode;
  meter: Meter;
}

const sameSpans = (a: readonly (readonly MediaRange[])[], b: readonly (readonly MediaRange[])[]) =>
  a.length === b.length && a.every((row, i) => row.length === b[i]!.length && row.every((s, k) => s.start === b[i]![k]!.start && s.end === b[i]![k]!.end));

export class PlaybackMixer {
  private statusValue: MixerStatus = "idle";
  private rowCount = 0;
  private readonly listeners = new Set<() => void>();
  private readonly makeContext: () => AudioContext | null;
  private readonly makeSource: (url: string) => ByteSource;
  private readonly now: () => number;
  private ctx: AudioContext | null = null;
  private master: GainNode | null = null;
  private masterMeter: Meter | null = null;
  private rows: Row[] = [];
  private gains: number[] = [];
  private others = 1;
  private masterGain = 1;
  private mutes: MediaRange[][] = [];
  private pieces: readonly PieceLike[] = [];
  private tables = new Map<string, Promise<TrackTable>>();
  private decoded = new Map<string, DecodedBlock>();
  private decoding = new Set<string>();
  private sources = new Set<AudioBufferSourceNode>();
  private reach: { nominal: number; actual: number }[] = [];
  private position = 0;
  private playing = false;
  private wantPlay = false;
  private rate = 1;
  private anchor: { pos: number; ctx: number } | null = null;
  private scheduledUntil = 0;
  private driftSince: number | null = null;
  private disposed = false;
  private readonly sample = new Float32Array(512);

  constructor(options: MixerOptions = {}) {
    this.makeContext = options.createContext ?? webAudioContext;
    this.makeSource = options.createSource ?? ((url) => new HttpSource(url));
    this.now = options.now ?? (() => performance.now());
    if (!options.createContext && typeof AudioContext !== "function") this.statusValue = "unavailable";
  }

  get status(): MixerStatus {
    return this.statusValue;
  }

  get tracks(): number {
    return this.rowCount;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private setStatus(status: MixerStatus): void {
    if (this.statusValue === status || this.statusValue === "unavailable") return;
    this.statusValue = status;
    if (status === "unavailable") this.stopAll();
    for (const l of [...this.listeners]) l();
  }

  // ---- the graph ----

  private meterOn(node: AudioNode, ctx: AudioContext): Meter {
    const split = ctx.createChannelSplitter(2);
    const left = ctx.createAnalyser();
    const right = ctx.createAnalyser();
    left.fftSize = 512;
    right.fftSize = 512;
    node.connect(split);
    split.connect(left, 0);
    split.connect(right, 1);
    return { left, right };
  }

  private context(): AudioContext | null {
    if (this.ctx) return this.ctx;
    if (this.statusValue === "unavailable") return null;
    const ctx = this.makeContext();
    if (!ctx) {
      this.setStatus("unavailable");
      return null;
    }
    this.ctx = ctx;
    this.master = ctx.createGain();
    this.master.gain.value = this.masterGain;
    this.master.connect(ctx.destination);
    this.masterMeter = this.meterOn(this.master, ctx);
    this.buildRows();
    return ctx;
  }

  private buildRows(): void {
    const ctx = this.ctx;
    if (!ctx || !this.master) return;
    while (this.rows.length < this.rowCount) {
      const gain = ctx.createGain();
      gain.channelCount = 2;
      gain.channelCountMode = "explicit";
      gain.channelInterpretation = "speakers";
      gain.connect(this.master);
      this.rows.push({ gain, meter: this.meterOn(gain, ctx) });
    }
    this.applyGains();
  }

  private applyGains(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    this.rows.forEach((row, i) => row.gain.gain.setTargetAtTime(this.gains[i] ?? this.others, ctx.currentTime, GLIDE));
  }

  // ---- tables ----

  private table(url: string): Promise<TrackTable> {
    let known = this.tables.get(url);
    if (!known) {
      const source = this.makeSource(url);
      known = readMoov(source).then(async (moov) => ({ source, tracks: parseAudioTracks(moov, await source.size()) }));
      this.tables.set(url, known);
    }
    return known;
  }

  private readFirstTable(): void {
    const piece = this.pieces.find((p) => p.start <= this.position && this.position < p.end) ?? this.pieces[0];
    if (!piece || this.statusValue === "unavailable") return;
    if (this.statusValue === "idle") this.setStatus("loading");
    const tables = this.tables;
    this.table(piece.url).then(
      (table) => {
        if (this.disposed || tables !== this.tables) return;
        if (table.tracks.length === 0) return this.setStatus("unavailable");
        if (table.tracks.length > this.rowCount) {
          this.rowCount = table.tracks.length;
          this.buildRows();
        }
        if (this.statusValue === "loading" && this.context()) {
          this.setStatus("tracks");
          if (this.wantPlay) this.update(this.position, true, this.rate);
        }
      },
      () => {
        if (!this.disposed && tables === this.tables) this.setStatus("unavailable");
      },
    );
  }

  // ---- inputs ----

  setPieces(pieces: readonly PieceLike[]): void {
    if (pieces === this.pieces) return;
    this.pieces = pieces;
    this.readFirstTable();
    if (this.playing && this.statusValue === "tracks") this.fill();
  }

  setTrackGains(gains: readonly number[], others = 1): void {
    this.gains = [...gains];
    this.others = others;
    this.applyGains();
  }

  setMasterGain(gain: number): void {
    this.masterGain = gain;
    if (this.ctx && this.master) this.master.gain.setTargetAtTime(gain, this.ctx.currentTime, GLIDE);
  }

  setMutes(spans: readonly (readonly MediaRange[])[]): void {
    if (sameSpans(spans, this.mutes)) return;
    this.mutes = spans.map((row) => row.map((s) => ({ start: s.start, end: s.end })));
    if (this.playing && this.statusValue === "tracks") this.restart();
  }

  // ---- the clock ----

  private latency(): number {
    const ctx = this.ctx!;
    const out = (ctx as { outputLatency?: number }).outputLatency;
    if (typeof out === "number" && Number.isFinite(out) && out !== 0) return out;
    return ctx.baseLatency || 0;
  }

  /** The session time heard now. */
  heard(): number {
    if (!this.ctx || !this.anchor) return this.position;
    return this.anchor.pos + (this.ctx.currentTime - this.latency() - this.anchor.ctx) * this.rate * 1_000_000;
  }

  private contextTimeOf(t: number): number {
    return this.anchor!.ctx + (t - this.anchor!.pos) / 1_000_000 / this.rate;
  }

  private restart(): void {
    const ctx = this.context();
    if (!ctx) return;
    this.stopAll();
    this.driftSince = null;
    const at = ctx.currentTime + START_LEAD;
    const pos = this.position + (START_LEAD + this.latency()) * this.rate * 1_000_000;
    this.anchor = { pos, ctx: at };
    this.scheduledUntil = pos;
    this.fill();
  }

  update(position: number, playing: boolean, rate: number): void {
    if (this.disposed) return;
    const jumped = !playing && Math.abs(position - this.position) > DRIFT;
    this.position = position;
    if (this.statusValue === "idle") this.readFirstTable();
    if (!playing) {
      if (this.playing || jumped) this.stopAll();
      this.playing = false;
      this.wantPlay = false;
      this.anchor = null;
      return;
    }
    if (this.statusValue !== "tracks") {
      this.wantPlay = true;
      this.rate = rate;
      return;
    }
    const ctx = this.context();
    if (!ctx) return;
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    if (!this.playing || rate !== this.rate || !this.anchor) {
      this.playing = true;
      this.rate = rate;
      this.restart();
      return;
    }
    const drift = this.heard() - position;
    if (Math.abs(drift) > DRIFT) {
      const now = this.now();
      this.driftSince ??= now;
      if (now - this.driftSince >= DRIFT_MS || Math.abs(drift) > 4 * DRIFT) {
        this.restart();
        return;
      }
    } else this.driftSince = null;
    this.fill();
  }

  /** Starts the sound again at the picture (after a seek while playing). */
  resync(): void {
    if (this.playing && this.statusValue === "tracks" && !this.disposed) this.restart();
  }

  // ---- scheduling ----

  private fill(): void {
    const ctx = this.ctx;
    if (!ctx || !this.anchor || !this.playing) return;
    const h = this.heard();
    for (const [key, block] of this.decoded) if (block.span.end < h - KEEP_BEHIND || block.span.start > h + KEEP_AHEAD) this.decoded.delete(key);
    let t = Math.max(this.scheduledUntil, h);
    const horizon = h + LOOKAHEAD * 1_000_000;
    for (let round = 0; round < BLOCKS_PER_FILL && t < horizon; round += 1) {
      let piece: PieceLike | null = null;
      for (const p of this.pieces) if (p.start <= t && p.end > t) piece = p;
      if (!piece) {
        const next = this.pieces.find((p) => p.start > t);
        if (!next || next.start >= horizon) break;
        t = next.start;
        continue;
      }
      const index = blockAt(piece, t);
      const key = `${piece.url}#${index}`;
      const block = this.decoded.get(key);
      if (!block) {
        this.decode(piece, index, key);
        break;
      }
      this.schedule(block, t, block.span.end);
      t = block.span.end;
    }
    this.scheduledUntil = t;
  }

  private decode(piece: PieceLike, index: number, key: string): void {
    if (this.decoding.has(key)) return;
    this.decoding.add(key);
    const ctx = this.ctx!;
    const tables = this.tables;
    const previous = index === 0 ? this.pieces.find((p) => p !== piece && Math.abs(p.end - piece.start) <= PREVIOUS_TOLERANCE) : undefined;
    const work = async () => {
      const table = await this.table(piece.url);
      const prior = previous ? await this.table(previous.url).then((t) => ({ piece: previous, table: t }), () => null) : null;
      return decodeBlock({ piece, span: blockSpan(piece, index), table, previous: prior, decode: (bytes) => ctx.decodeAudioData(bytes) });
    };
    work().then(
      (block) => {
        if (this.disposed || tables !== this.tables) return;
        this.decoding.delete(key);
        this.decoded.set(key, block);
        if (block.tracks.length > this.rowCount) {
          this.rowCount = block.tracks.length;
          this.buildRows();
        }
        if (this.playing && this.statusValue === "tracks") this.fill();
      },
      () => {
        if (this.disposed || tables !== this.tables) return;
        this.decoding.delete(key);
        this.setStatus("unavailable");
      },
    );
  }

  private schedule(block: DecodedBlock, from: number, to: number): void {
    const ctx = this.ctx!;
    const rate = this.rate;
    const sr = ctx.sampleRate;
    block.tracks.forEach((placed, i) => {
      const row = this.rows[i];
      if (!placed || !row) return;
      const { buffer, origin } = placed;
      for (const part of audibleParts(from, to, this.mutes[i] ?? [])) {
        const reach = this.reach[i];
        const start = reach && reach.nominal === part.start ? reach.actual : part.start;
        let when = this.contextTimeOf(start);
        let offset = (start - origin) / 1_000_000;
        let duration = (part.end - start) / 1_000_000;
        if (offset < 0) {
          when -= offset / rate;
          duration += offset;
          offset = 0;
        }
        const late = ctx.currentTime - when;
        if (late > 0) {
          offset += late * rate;
          duration -= late * rate;
          when = ctx.currentTime;
        }
        const lead = Math.ceil(when * sr - FRAME_EPSILON) / sr - when;
        when += lead;
        offset += lead * rate;
        duration -= lead * rate;
        if (duration <= 0.001 || offset >= buffer.duration) continue;
        const played = (Math.floor((Math.min(duration, buffer.duration - offset) / rate) * sr + FRAME_EPSILON) / sr) * rate;
        const source = ctx.createBufferSource();
        source.buffer = buffer;
        source.playbackRate.value = rate;
        source.connect(row.gain);
        source.onended = () => {
          if (this.sources.delete(source)) source.disconnect();
        };
        source.start(when, offset, played);
        this.sources.add(source);
        this.reach[i] = { nominal: part.end, actual: origin + (offset + played) * 1_000_000 };
      }
    });
  }

  private stopAll(): void {
    for (const source of this.sources) {
      try {
        source.stop();
      } catch {
        // Never started: only disconnected.
      }
      source.disconnect();
    }
    this.sources.clear();
    this.reach = [];
    this.scheduledUntil = 0;
  }

  // ---- meters and lifecycle ----

  private read(meter: Meter | undefined): Level {
    if (!meter) return SILENT;
    const side = (a: AnalyserNode) => {
      a.getFloatTimeDomainData(this.sample);
      let peak = 0;
      for (const v of this.sample) peak = Math.max(peak, Math.abs(v));
      return meterLevel(peak);
    };
    return [side(meter.left), side(meter.right)];
  }

  levels(): MixerLevels {
    if (!this.playing || !this.ctx) return { master: SILENT, tracks: this.rows.map(() => SILENT) };
    return { master: this.read(this.masterMeter ?? undefined), tracks: this.rows.map((r) => this.read(r.meter)) };
  }

  open(): void {
    this.disposed = false;
  }

  dispose(): void {
    this.disposed = true;
    this.stopAll();
    const ctx = this.ctx;
    if (ctx) ctx.close().catch(() => {});
    this.ctx = null;
    this.master = null;
    this.masterMeter = null;
    this.rows = [];
    this.rowCount = 0;
    this.tables = new Map();
    this.decoding = new Set();
    this.decoded = new Map();
    this.anchor = null;
    this.playing = false;
    this.wantPlay = false;
    this.pieces = [];
    if (this.statusValue !== "unavailable") this.statusValue = "idle";
  }
}
