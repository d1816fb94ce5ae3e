import type { MediaRange } from "@halvane/protocol";
import { fullScale, pixelsPerSecond, type PeakFile } from "./peaks";

// From cached peaks to a lane's shape: columns on a grid anchored to media time (so panning moves
// columns instead of re-binning them), the mix of several tracks, and the filled waveform painted
// at the device pixel ratio.

export interface Columns {
  width: number;
  gap: number;
}

export const BAR: Columns = { width: 7, gap: 1 };
export const WAVE: Columns = { width: 2, gap: 0 };
export const SILENCE = 0.02;
export const WAVE_COLOR = "rgb(255 255 255 / 0.3)";
export const MUTED_ALPHA = 0.35;

export interface BarGrid {
  duration: number;
  first: number;
  count: number;
  pitch: number;
  width: number;
  x0: number;
}

export function barGrid(window: MediaRange, deviceWidth: number, ratio: number, columns: Columns = BAR): BarGrid | null {
  const span = window.end - window.start;
  if (span <= 0 || deviceWidth <= 0) return null;
  const scale = Math.max(1, ratio);
  const pitch = (columns.width + columns.gap) * scale;
  const width = Math.max(1, Math.round(columns.width * scale));
  const duration = (pitch * span) / deviceWidth;
  const first = Math.floor(window.start / duration);
  const x0 = ((first * duration - window.start) / span) * deviceWidth;
  return { duration, first, count: Math.ceil((deviceWidth - x0) / pitch), pitch, width, x0 };
}

/** Each column's level from 0 to 1; NaN where nothing is loaded. */
export function barLevels(file: PeakFile, grid: BarGrid): Float64Array {
  const header = file.header;
  const pps = pixelsPerSecond(header);
  const scale = fullScale(header);
  const levels = new Float64Array(grid.count);
  const pixel = (t: number) => (t * pps) / 1_000_000;
  for (let i = 0; i < grid.count; i += 1) {
    const k = grid.first + i;
    const from = Math.floor(pixel(k * grid.duration));
    const to = Math.max(from + 1, Math.floor(pixel((k + 1) * grid.duration)));
    const loud = to <= 0 ? -1 : file.loudness(Math.max(0, from), to);
    levels[i] = loud < 0 ? Number.NaN : Math.min(1, loud / scale);
  }
  return levels;
}

export interface MixPart {
  levels: ArrayLike<number>;
  muted: readonly MediaRange[];
}

const insideAny = (spans: readonly MediaRange[], t: number) => spans.some((s) => s.start <= t && t < s.end);

/** Tracks add in power; a track inside one of its mute spans adds nothing. */
export function mixLevels(parts: readonly MixPart[], grid: BarGrid): Float64Array {
  const out = new Float64Array(grid.count);
  for (let i = 0; i < grid.count; i += 1) {
    const centre = (grid.first + i + 0.5) * grid.duration;
    let power = 0;
    let any = false;
    for (const part of parts) {
      const level = part.levels[i];
      if (level === undefined || Number.isNaN(level)) continue;
      any = true;
      if (!insideAny(part.muted, centre)) power += level * level;
    }
    out[i] = any ? Math.min(1, Math.sqrt(power)) : Number.NaN;
  }
  return out;
}

export function isSilent(levels: ArrayLike<number>): boolean {
  let loaded = false;
  for (let i = 0; i < levels.length; i += 1) {
    const v = levels[i]!;
    if (Number.isNaN(v)) continue;
    loaded = true;
    if (v >= SILENCE) return false;
  }
  return loaded;
}

export const waveHalf = (level: number, maxHalf: number): number => (level > 0 ? Math.min(1, level) ** 0.7 * maxHalf : 0);

export interface WavePoint {
  x: number;
  half: number;
  muted: boolean;
}

export interface LaneShape {
  width: number;
  height: number;
  muted: readonly MediaRange[];
}

/** The shape's runs of points; a mute edge splits a run but keeps the shape joined. */
export function waveRuns(levels: ArrayLike<number>, grid: BarGrid, shape: LaneShape): WavePoint[][] {
  const maxHalf = shape.height / 2;
  const runs: WavePoint[][] = [];
  let run: WavePoint[] = [];
  const close = () => {
    if (run.length) runs.push(run);
    run = [];
  };
  for (let i = 0; i < grid.count; i += 1) {
    const level = levels[i]!;
    const x = grid.x0 + i * grid.pitch + grid.width / 2;
    if (Number.isNaN(level) || x + grid.pitch < 0 || x - grid.pitch > shape.width) {
      close();
      continue;
    }
    const point = { x, half: waveHalf(level, maxHalf), muted: insideAny(shape.muted, (grid.first + i + 0.5) * grid.duration) };
    const last = run[run.length - 1];
    if (last && last.muted !== point.muted) {
      close();
      run.push({ ...last, muted: point.muted });
    }
    run.push(point);
  }
  close();
  return runs;
}

/** Fills each run's shape: along the top left to right, back along the bottom. */
export function paintWave(ctx: CanvasRenderingContext2D, runs: readonly WavePoint[][], shape: LaneShape): void {
  ctx.clearRect(0, 0, shape.width, shape.height);
  ctx.fillStyle = WAVE_COLOR;
  const mid = shape.height / 2;
  for (const run of runs) {
    if (!run.some((p) => p.half > 0)) continue;
    ctx.globalAlpha = run[0]!.muted ? MUTED_ALPHA : 1;
    ctx.beginPath();
    ctx.moveTo(run[0]!.x, mid - run[0]!.half);
    for (let k = 1; k < run.length; k += 1) ctx.lineTo(run[k]!.x, mid - run[k]!.half);
    for (let k = run.length - 1; k >= 0; k -= 1) ctx.lineTo(run[k]!.x, mid + run[k]!.half);
    ctx.closePath();
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

export function mixLabel(heard: number): string {
  return heard === 0 ? "Audio · muted" : `Audio · ${heard} ${heard === 1 ? "track" : "tracks"}`;
}
