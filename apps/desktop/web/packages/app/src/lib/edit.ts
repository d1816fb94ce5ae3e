import type { Clip, GameEvent, MediaRange } from "@halvane/protocol";

// The editor's rules: the edit's ranges and their history, the timeline's window, range names and
// the commands that change the edit.

const SEC = 1_000_000;
export const MIN_RANGE = SEC;
export const HISTORY_LIMIT = 50;
export const ADDED_RANGE = 10 * SEC;

export interface Edit {
  ranges: MediaRange[];
  history: MediaRange[][];
}

const byStart = (ranges: readonly MediaRange[]) => [...ranges].sort((a, b) => a.start - b.start);

/** A committed change: the current list goes onto history (the newest 50 kept) and the new one is sorted. */
export function commit(edit: Edit, ranges: readonly MediaRange[]): Edit {
  return { ranges: byStart(ranges), history: [...edit.history, edit.ranges].slice(-HISTORY_LIMIT) };
}

export function undo(edit: Edit): Edit | null {
  const last = edit.history[edit.history.length - 1];
  return last ? { ranges: last, history: edit.history.slice(0, -1) } : null;
}

export const editTotal = (ranges: readonly MediaRange[]): number => ranges.reduce((n, r) => n + (r.end - r.start), 0);

/** The stretch of the session the timeline shows: the zoom's minutes centred on the clip. */
export function editWindow(duration: number, zoomMinutes: number, clip: MediaRange): MediaRange {
  const span = Math.min(duration, zoomMinutes * 60 * SEC);
  const centre = (clip.start + clip.end) / 2;
  const start = Math.max(0, Math.min(duration - span, centre - span / 2));
  return { start, end: start + span };
}

/** The first range the playhead lies more than a second inside, split there; none when none does. */
export function split(ranges: readonly MediaRange[], playhead: number): MediaRange[] | null {
  const i = ranges.findIndex((r) => r.start + MIN_RANGE < playhead && playhead < r.end - MIN_RANGE);
  if (i < 0) return null;
  const r = ranges[i]!;
  return [...ranges.slice(0, i), { start: r.start, end: playhead }, { start: playhead, end: r.end }, ...ranges.slice(i + 1)];
}

/** Ten seconds from the playhead, within the window's start and the session's last ten seconds, never before 0. */
export function addedRange(window: MediaRange, playhead: number, duration: number): MediaRange {
  const start = Math.min(Math.max(0, Math.min(Math.max(window.start, playhead), duration - ADDED_RANGE)), Math.max(0, duration));
  return { start, end: start + ADDED_RANGE };
}

export function resize(range: MediaRange, edge: "start" | "end", t: number): MediaRange {
  return edge === "start" ? { start: Math.min(t, range.end - MIN_RANGE), end: range.end } : { start: range.start, end: Math.max(t, range.start + MIN_RANGE) };
}

/** A range's name: the clip's title for the clip itself, else its round and its kills. */
export function rangeName(range: MediaRange, clip: Pick<Clip, "range" | "title">, events: readonly GameEvent[]): string {
  if (range.start === clip.range.start && range.end === clip.range.end) return clip.title;
  let round: number | null = null;
  let seen = 0;
  for (const e of events) {
    if (e.kind.type !== "roundStart") continue;
    seen += 1;
    if (e.at <= range.end) round = typeof e.kind.round === "number" ? e.kind.round : seen;
  }
  const kills = events.filter((e) => e.kind.type === "kill" && e.at >= range.start && e.at < range.end).length;
  const name = round !== null ? `Round ${round}` : "Range";
  return kills === 0 ? name : `${name} · ${kills >= 5 ? "ace" : `${kills} ${kills === 1 ? "kill" : "kills"}`}`;
}

/**
 * Whether the edit must go as session pieces: the recorder exports only spans inside a ready
 * clip's file, so an edit reaching outside the clip (or of a clip still being cut) reads the session.
 */
export function needsSessionPieces(clip: Pick<Clip, "range" | "state">, ranges: readonly MediaRange[]): boolean {
  return clip.state.type !== "ready" || ranges.some((r) => r.start < clip.range.start || r.end > clip.range.end);
}

/** Axis marks: every step from the window's start, 30 s up to 5 minutes of zoom, 2 min up to 15, else 5 min. */
export function axisMarks(window: MediaRange, zoomMinutes: number): number[] {
  const step = (zoomMinutes <= 5 ? 30 : zoomMinutes <= 15 ? 120 : 300) * SEC;
  const out: number[] = [];
  for (let t = Math.ceil(window.start / step) * step; t <= window.end; t += step) out.push(t);
  return out;
}

const PREVIEW_LEAD = 50_000;
const inside = (r: MediaRange, t: number) => r.start <= t && t < r.end;

/**
 * Where playing the edit starts: the playhead when it lies in a range and in the clip's file, else
 * the first range that begins inside the clip; none when no range has any of its start in the file.
 */
export function previewStart(ranges: readonly MediaRange[], clip: MediaRange, playhead: number): number | null {
  if (inside(clip, playhead) && ranges.some((r) => inside(r, playhead))) return playhead;
  return ranges.find((r) => inside(clip, r.start))?.start ?? null;
}

/**
 * One frame of the edit's playback at clip time `t` (session clock): keep following it while it
 * lies in a range and before the clip's end, else jump to the next range starting inside the clip,
 * else stop. Parts of ranges outside the clip have no file to play and are skipped.
 */
export function previewStep(ranges: readonly MediaRange[], clip: MediaRange, t: number): { type: "follow" } | { type: "jump"; to: number } | { type: "stop" } {
  if (t < clip.end && ranges.some((r) => r.start - PREVIEW_LEAD <= t && t < r.end)) return { type: "follow" };
  const next = ranges.find((r) => r.start > t && inside(clip, r.start));
  return next ? { type: "jump", to: next.start } : { type: "stop" };
}
