import type { TrackLevel } from "@halvane/protocol";

// Level meter ballistics and the gain and volume scales of the audio sliders.

export const METER_FLOOR_DB = -60;
export const CLIP_ZONE_DB = -3;
export const ATTACK_MS = 8;
export const RELEASE_MS = 300;
export const PEAK_HOLD_MS = 1000;
export const PEAK_FALL_DB_PER_S = 24;
export const CLIP_HOLD_MS = 1000;
export const STALE_MS = 250;
export const DRAG_COMMIT_MS = 100;

export interface MeterState {
  peak: number;
  rms: number;
  hold: number;
  heldAt: number;
  clippedAt: number | null;
}

export const SILENT_METER: MeterState = { peak: METER_FLOOR_DB, rms: METER_FLOOR_DB, hold: METER_FLOOR_DB, heldAt: 0, clippedAt: null };

/** A reading for the meter: a track's level, or a level whose figures did not come through (null). */
export type MeterInput = { peakDb: TrackLevel["peakDb"] | null; rmsDb: TrackLevel["rmsDb"] | null; clipping: boolean } | null;

const floored = (db: number | null | undefined) => (typeof db === "number" && Number.isFinite(db) ? Math.max(METER_FLOOR_DB, db) : METER_FLOOR_DB);

function toward(current: number, target: number, dt: number): number {
  const tau = target > current ? ATTACK_MS : RELEASE_MS;
  return current + (target - current) * (1 - Math.exp(-Math.max(0, dt) / tau));
}

export function stepMeter(state: MeterState, input: MeterInput, elapsedMs: number, now: number): MeterState {
  const peakIn = floored(input?.peakDb);
  const rmsIn = floored(input?.rmsDb);
  const peak = toward(state.peak, peakIn, elapsedMs);
  const rms = toward(state.rms, rmsIn, elapsedMs);
  let hold = state.hold;
  let heldAt = state.heldAt;
  if (peakIn >= hold) {
    hold = peakIn;
    heldAt = now;
  } else if (now - heldAt > PEAK_HOLD_MS) {
    hold = Math.max(peak, hold - (PEAK_FALL_DB_PER_S * Math.max(0, elapsedMs)) / 1000);
  }
  hold = Math.max(METER_FLOOR_DB, hold);
  return { peak, rms, hold, heldAt, clippedAt: input?.clipping ? now : state.clippedAt };
}

export function isClipping(state: MeterState, now: number): boolean {
  return state.clippedAt !== null && now - state.clippedAt <= CLIP_HOLD_MS;
}

export function meterFraction(level: number): number {
  if (!Number.isFinite(level)) return 0;
  return Math.min(1, Math.max(0, (level - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

export function meterAria(label: string) {
  return {
    role: "meter",
    "aria-label": `${label} level`,
    "aria-valuemin": METER_FLOOR_DB,
    "aria-valuemax": 0,
    "aria-valuenow": METER_FLOOR_DB,
    "aria-valuetext": "dBFS",
  } as const;
}

// ---- gain: a linear factor 0..2 shown as 0..200 % ----

export const UNITY = 1;
export const GAIN_MAX = 2;

const hundredths = (v: number) => Math.round(v * 100) / 100;
/** How far from the middle a slider position still reads as 100 %. */
const SNAP = 0.02;

export function normalizeGain(gain: number | null | undefined): number {
  if (typeof gain !== "number" || !Number.isFinite(gain)) return UNITY;
  return Math.min(GAIN_MAX, Math.max(0, gain));
}

export const gainToSlider = (gain: number | null | undefined): number => normalizeGain(gain) / GAIN_MAX;

export function sliderToGain(position: number): number {
  const p = Number.isFinite(position) ? Math.min(1, Math.max(0, position)) : 0.5;
  // The snap zone's ends belong to it: 0.48 - 0.5 is a hair over 0.02 in binary floating point.
  if (Math.abs(p - 0.5) <= SNAP + 1e-9) return UNITY;
  return hundredths(p * GAIN_MAX);
}

export type StepKey = "ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown" | "Home" | "End";

export function stepGain(gain: number, key: StepKey, large: boolean): number {
  if (key === "Home") return 0;
  if (key === "End") return GAIN_MAX;
  const g = normalizeGain(gain);
  const step = (large ? 0.1 : 0.01) * (key === "ArrowRight" || key === "ArrowUp" ? 1 : -1);
  let next = hundredths(g + step);
  if ((g < UNITY && next > UNITY) || (g > UNITY && next < UNITY)) next = UNITY;
  return Math.min(GAIN_MAX, Math.max(0, next));
}

export function stepVolume(volume: number, key: StepKey, large: boolean): number {
  if (key === "Home") return 0;
  if (key === "End") return 1;
  const step = (large ? 0.1 : 0.01) * (key === "ArrowRight" || key === "ArrowUp" ? 1 : -1);
  return Math.min(1, Math.max(0, hundredths(volume + step)));
}

export const formatGain = (gain: number | null | undefined): string => `${Math.round(normalizeGain(gain) * 100)}%`;
export const formatVolume = (volume: number): string => `${Math.round(volume * 100)}%`;

export function formatGainDb(gain: number | null | undefined): string {
  const g = normalizeGain(gain);
  if (g === 0) return "−∞ dB";
  const db = Math.round(20 * Math.log10(g) * 10) / 10;
  if (db === 0) return "0 dB";
  return `${db > 0 ? "+" : "−"}${Math.abs(db).toFixed(1)} dB`;
}
