import type { MediaRange } from "@halvane/protocol";
import type { MatchSummary } from "../lib/clips";
import { formatDuration, formatResult } from "../lib/format";

// The player's window on the session clock: zoom presets, zooming around the pointer, panning,
// following a live edge, paging with playback, the wheel, the minimap, the axis and the time
// labels. Pure arithmetic on microseconds; the player holds the state.

export const SEC = 1_000_000;
export const MIN = 60 * SEC;
export const MIN_SPAN = 2 * SEC;
export const MIN_RANGE = SEC;
export const KEY_ZOOM = 1.5;
export const LIVE_LAG = 2 * SEC;
export const ASPECT_MIN = 9 / 16;
export const ASPECT_MAX = 32 / 9;

export type TimeWindow = MediaRange;

/** Where t sits in w, in percent. */
export const pct = (t: number, w: TimeWindow): number => ((t - w.start) / Math.max(1, w.end - w.start)) * 100;

const length = (w: TimeWindow) => w.end - w.start;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export type ZoomLevel = "session" | "match" | "tenMinutes" | "minute";

export const ZOOM_LEVELS: readonly { level: ZoomLevel; label: string }[] = [
  { level: "session", label: "Session" },
  { level: "match", label: "Match" },
  { level: "tenMinutes", label: "10 min" },
  { level: "minute", label: "1 min" },
];

export function presetSpan(level: ZoomLevel): number | null {
  return level === "tenMinutes" ? 10 * MIN : level === "minute" ? MIN : null;
}

export interface ZoomPreset {
  level: ZoomLevel;
  label: string;
}

/** The presets worth offering; empty when only the whole extent would be left. */
export function zoomPresets(extent: TimeWindow, matches: readonly MatchSummary[], wholeLabel = "Session"): ZoomPreset[] {
  const out: ZoomPreset[] = [];
  for (const { level, label } of ZOOM_LEVELS) {
    if (level === "session") out.push({ level, label: wholeLabel });
    else if (level === "match") {
      if (matches.length > 0) out.push({ level, label });
    } else if (presetSpan(level)! < length(extent)) out.push({ level, label });
  }
  return out.length > 1 ? out : [];
}

export function clampWindow(w: TimeWindow, extent: TimeWindow): TimeWindow {
  const max = Math.max(1, length(extent));
  const min = Math.min(MIN_SPAN, max);
  const span = clamp(length(w), min, max);
  const start = Math.round(Math.max(extent.start, Math.min(extent.end - span, w.start)));
  return { start, end: Math.round(start + span) };
}

export const isWhole = (w: TimeWindow, extent: TimeWindow): boolean => w.start <= extent.start && w.end >= extent.end;

/** Zooms by a factor (below 1 zooms in) keeping the time under `anchor` where it is. */
export function zoomAround(w: TimeWindow, anchor: number, factor: number, extent: TimeWindow): TimeWindow {
  const max = Math.max(1, length(extent));
  const min = Math.min(MIN_SPAN, max);
  const span = length(w);
  const next = clamp(span * factor, min, max);
  const at = span > 0 ? (anchor - w.start) / span : 0.5;
  const start = anchor - at * next;
  return clampWindow({ start, end: start + next }, extent);
}

export const panBy = (w: TimeWindow, delta: number, extent: TimeWindow): TimeWindow =>
  clampWindow({ start: w.start + delta, end: w.end + delta }, extent);

/** The last match starting at or before t, else the first; none without matches. */
export function matchFor(matches: readonly MatchSummary[], t: number): MatchSummary | null {
  let found: MatchSummary | null = null;
  for (const m of matches) if (m.range.start <= t) found = m;
  return found ?? matches[0] ?? null;
}

/** The window of a zoom preset. */
export function zoomWindow(
  level: ZoomLevel,
  extent: TimeWindow,
  matches: readonly MatchSummary[],
  focus: number,
  anchor: number | null,
  pinEnd: boolean,
): TimeWindow {
  if (level === "session" || length(extent) <= 0) return { ...extent };
  if (level === "match") {
    const match = matchFor(matches, focus);
    if (match) {
      const open = match === matches[matches.length - 1] && !match.result;
      const end = open ? Math.max(match.range.end, extent.end) : match.range.end;
      return { start: Math.max(extent.start, match.range.start), end: Math.min(extent.end, Math.max(end, match.range.start + MIN_RANGE)) };
    }
  }
  const span = presetSpan(level) ?? 10 * MIN;
  if (span >= length(extent)) return { ...extent };
  if (pinEnd && anchor === null) return { start: extent.end - span, end: extent.end };
  const start = Math.max(extent.start, Math.min(extent.end - span, anchor ?? focus - span / 2));
  return { start, end: start + span };
}

/** None while the playhead is inside the window; else the start that puts it a tenth into it. */
export function pageTo(w: TimeWindow, playhead: number): number | null {
  if (playhead >= w.start && playhead <= w.end) return null;
  return playhead - 0.1 * length(w);
}

const wheelPixels = (delta: number, mode: number, cap: number) => clamp(delta * (mode === 1 ? 16 : mode === 2 ? 800 : 1), -cap, cap);

export function wheelZoomFactor(deltaY: number, mode: number, pinch: boolean): number {
  return pinch ? Math.exp(wheelPixels(deltaY, mode, 50) * 0.01) : Math.exp(wheelPixels(deltaY, mode, 120) * 0.003);
}

export function wheelPan(delta: number, mode: number, span: number, width: number): number {
  return width > 0 ? (wheelPixels(delta, mode, 400) / width) * span : 0;
}

const AXIS_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400].map((s) => s * SEC);

export interface AxisMark {
  t: number;
  label: string;
}

/** At most `count` marks on round steps inside the window. */
export function axisMarks(w: TimeWindow, origin: number, count: number, label: (t: number, step: number) => string): AxisMark[] {
  const span = length(w);
  if (span <= 0 || count <= 0) return [];
  const step = AXIS_STEPS.find((s) => span / s <= count) ?? AXIS_STEPS[AXIS_STEPS.length - 1]!;
  const marks: AxisMark[] = [];
  for (let t = origin + Math.ceil((w.start - origin) / step) * step; t < w.end - 0.25 * step; t += step) marks.push({ t, label: label(t, step) });
  return marks;
}

export const axisCount = (width: number, labelPx: number): number => Math.max(1, Math.floor(width / labelPx));

/** The first usable aspect of the candidates, clamped; 16/9 when none is known. */
export function stageAspect(...candidates: (number | null | undefined)[]): number {
  const known = candidates.find((c): c is number => typeof c === "number" && Number.isFinite(c) && c > 0);
  return known === undefined ? 16 / 9 : clamp(known, ASPECT_MIN, ASPECT_MAX);
}

export function trackAspect(kind: { type: string; width?: number; height?: number } | null | undefined): number | null {
  return kind?.type === "video" && kind.width && kind.height ? kind.width / kind.height : null;
}

// ---- the window state of a player ----

export type WindowState = { type: "preset"; level: ZoomLevel; anchor: number | null } | { type: "free"; start: number | null; span: number };

export const WHOLE: WindowState = { type: "preset", level: "session", anchor: null };

export interface WindowInputs {
  extent: TimeWindow;
  matches: readonly MatchSummary[];
  /** The live edge while following, else the playhead. */
  focus: number;
  following: boolean;
}

export function windowOf(state: WindowState, { extent, matches, focus, following }: WindowInputs): TimeWindow {
  if (state.type === "preset") return zoomWindow(state.level, extent, matches, focus, state.anchor, following);
  if (following && state.start === null) return clampWindow({ start: extent.end - state.span, end: extent.end }, extent);
  const start = state.start ?? focus - state.span / 2;
  return clampWindow({ start, end: start + state.span }, extent);
}

export const isPinned = (state: WindowState, following: boolean): boolean =>
  following && (state.type === "preset" ? state.anchor === null : state.start === null);

/** The preset shown pressed, or none. */
export function pressedPreset(state: WindowState, offered: readonly ZoomPreset[], window: TimeWindow, extent: TimeWindow): ZoomLevel | null {
  if (state.type !== "preset") return null;
  if (offered.some((p) => p.level === state.level)) return state.level;
  return isWhole(window, extent) ? "session" : null;
}

export function initialWindowState(opening: TimeWindow | null | undefined, level: ZoomLevel | null | undefined, live: boolean, extent: TimeWindow): WindowState {
  if (opening) return { type: "free", start: opening.start, span: Math.max(1, length(opening)) };
  if (level) return { type: "preset", level, anchor: live ? null : extent.start };
  return WHOLE;
}

/** Show a window: the whole extent, or a free window, pinned to the live edge where it reaches it. */
export function showWindow(w: TimeWindow, extent: TimeWindow, following: boolean, keepPinned: boolean): WindowState {
  if (isWhole(w, extent)) return WHOLE;
  return { type: "free", start: following && (keepPinned || w.end >= extent.end) ? null : w.start, span: length(w) };
}

export function zoomAt(state: WindowState, inputs: WindowInputs, anchor: number, factor: number): WindowState {
  const w = windowOf(state, inputs);
  const pinned = isPinned(state, inputs.following);
  return showWindow(zoomAround(w, pinned ? w.end : anchor, factor, inputs.extent), inputs.extent, inputs.following, pinned);
}

/** "+" and "=" zoom in by 1.5, "−" out, around the playhead (or the pinned end), bringing it into view. */
export function zoomKey(state: WindowState, inputs: WindowInputs, playhead: number, zoomIn: boolean): WindowState {
  const factor = zoomIn ? 1 / KEY_ZOOM : KEY_ZOOM;
  const w = windowOf(state, inputs);
  const pinned = isPinned(state, inputs.following);
  if (pinned || (playhead >= w.start && playhead <= w.end)) return zoomAt(state, inputs, playhead, factor);
  const next = length(w) * factor;
  return showWindow(clampWindow({ start: playhead - next / 2, end: playhead + next / 2 }, inputs.extent), inputs.extent, inputs.following, false);
}

export function panState(state: WindowState, inputs: WindowInputs, delta: number): WindowState {
  return showWindow(panBy(windowOf(state, inputs), delta, inputs.extent), inputs.extent, inputs.following, false);
}

export function pickPreset(level: ZoomLevel, following: boolean, playhead: number): WindowState {
  const span = presetSpan(level) ?? 10 * MIN;
  return { type: "preset", level, anchor: following ? null : playhead - span / 2 };
}

export function centreOn(state: WindowState, inputs: WindowInputs, centre: number): WindowState {
  const span = length(windowOf(state, inputs));
  return showWindow(clampWindow({ start: centre - span / 2, end: centre + span / 2 }, inputs.extent), inputs.extent, inputs.following, false);
}

/** Stops following: a pinned window stays where it is. */
export function unpin(state: WindowState, window: TimeWindow): WindowState {
  if (state.type === "preset") return state.anchor === null ? { ...state, anchor: window.start } : state;
  return state.start === null ? { ...state, start: window.start } : state;
}

/** Pins again (jump to live). */
export function pin(state: WindowState): WindowState {
  return state.type === "preset" ? { ...state, anchor: null } : { ...state, start: null };
}

/** The window pages along when the playhead runs out of it, not when the person panned away. */
export function pageState(state: WindowState, window: TimeWindow, previous: number, playhead: number): WindowState {
  const movable = state.type === "free" ? state.start !== null : state.anchor !== null && state.level !== "session" && state.level !== "match";
  if (!movable || previous < window.start || previous > window.end) return state;
  const start = pageTo(window, playhead);
  if (start === null) return state;
  return state.type === "free" ? { ...state, start } : { ...state, anchor: start };
}

// ---- labels ----

const pad2 = (n: number) => String(n).padStart(2, "0");

/** A time label: clip time from the extent start, or the wall clock of a session. */
export function timeLabel(t: number, extent: TimeWindow, startedAt: number | null, seconds = true): string {
  if (startedAt === null) return formatDuration(t - extent.start);
  const d = new Date(startedAt + t / 1000);
  const hm = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return seconds ? `${hm}:${pad2(d.getSeconds())}` : hm;
}

export const CLIP_LABEL_PX = 56;
export const WALL_LABEL_PX = 84;

export interface AxisTicks {
  origin: number;
  label: (t: number, step: number) => string;
  px: number;
}

export function axisTicks(extent: TimeWindow, startedAt: number | null): AxisTicks {
  if (startedAt === null) return { origin: extent.start, label: (t) => timeLabel(t, extent, null), px: CLIP_LABEL_PX };
  return { origin: -(startedAt * 1000), label: (t, step) => timeLabel(t, extent, startedAt, step < MIN), px: WALL_LABEL_PX };
}

/** The bar's time readout. */
export function timeReadout(playhead: number, extent: TimeWindow, bounds: TimeWindow, startedAt: number | null, remaining: boolean): string {
  if (startedAt !== null) return timeLabel(playhead, extent, startedAt);
  if (remaining) return `−${formatDuration(Math.max(0, bounds.end - playhead))}`;
  return `${formatDuration(playhead - extent.start)} / ${formatDuration(length(extent))}`;
}

// ---- the minimap ----

export interface MinimapBar {
  left: number;
  width: number;
}

export function minimapExtent(extent: TimeWindow): TimeWindow {
  return length(extent) > 0 ? extent : { start: extent.start, end: extent.start + 1 };
}

export function minimapBars(extent: TimeWindow, matches: readonly MatchSummary[], live: boolean): MinimapBar[] {
  const e = minimapExtent(extent);
  if (matches.length === 0) return [{ left: 0, width: 100 }];
  return matches.map((m, i) => {
    const open = live && i === matches.length - 1 && !m.result;
    const start = Math.max(e.start, m.range.start);
    const end = open ? e.end : Math.min(e.end, m.range.end);
    const left = pct(start, e);
    return { left, width: Math.max(0.3, pct(end, e) - left) };
  });
}

export function minimapLabel(m: MatchSummary, index: number, last: boolean, live: boolean): string {
  const name = m.map || `Match ${index + 1}`;
  if (m.result) return `${name} · ${formatResult(m.result)}`;
  if (live && last) return `${name} · now`;
  return name;
}

/** The zoom window's rectangle on the minimap: at least 0.6 % wide; none when whole. */
export function minimapWindow(window: TimeWindow, extent: TimeWindow): MinimapBar | null {
  if (isWhole(window, extent)) return null;
  const e = minimapExtent(extent);
  const left = pct(window.start, e);
  return { left, width: Math.max(0.6, pct(window.end, e) - left) };
}
