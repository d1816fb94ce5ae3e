import type { GameEvent, MediaRange } from "@halvane/protocol";
import type { MatchSummary } from "../lib/clips";
import { plural } from "../lib/format";
import { MIN_RANGE, SEC, matchFor } from "./timeline";

// Rounds, selections and moments of a player: the rules under the track's labels and handles,
// the select presets, in and out points and the moment caption.

export interface RoundSpan {
  round: number;
  start: number;
  end: number;
  won: boolean | null;
  open: boolean;
}

/** Rounds from the game events, in order; a round still being played runs to `openEnd`. */
export function roundSpans(events: readonly GameEvent[], openEnd: number): RoundSpan[] {
  const rounds: RoundSpan[] = [];
  const closeLast = (at: number) => {
    const last = rounds[rounds.length - 1];
    if (last?.open) Object.assign(last, { end: at, open: false });
  };
  for (const e of events) {
    const kind = e.kind;
    if (kind.type === "roundStart") {
      closeLast(e.at);
      rounds.push({ round: kind.round ?? rounds.length + 1, start: e.at, end: openEnd, won: null, open: true });
    } else if (kind.type === "roundEnd") {
      for (let i = rounds.length - 1; i >= 0; i -= 1) {
        const r = rounds[i]!;
        if (r.open && r.round === kind.round) {
          Object.assign(r, { end: e.at, won: typeof kind.won === "boolean" ? kind.won : null, open: false });
          break;
        }
      }
    } else if (kind.type === "matchEnd") closeLast(e.at);
  }
  return rounds;
}

export function roundLabel(span: RoundSpan, live: boolean): string {
  if (span.open && live) return `R${span.round} · now`;
  if (span.won === true) return `R${span.round} · won`;
  if (span.won === false) return `R${span.round} · lost`;
  return `R${span.round}`;
}

/** Moves one end of a range within bounds, never closer than 1 s to the other end. */
export function moveEdge(range: MediaRange, edge: "start" | "end", t: number, bounds: MediaRange): MediaRange {
  const at = Math.min(bounds.end, Math.max(bounds.start, t));
  return edge === "start" ? { start: Math.min(at, range.end - MIN_RANGE), end: range.end } : { start: range.start, end: Math.max(at, range.start + MIN_RANGE) };
}

export const LABEL_PX = 76;

/** The round labels above the strip: the round under the window's start first, where it has room. */
export function roundLabels(rounds: readonly RoundSpan[], window: MediaRange, width: number | null): RoundSpan[] {
  const inside = rounds.filter((r) => r.start >= window.start && r.start < window.end);
  const under = rounds.find((r) => r.start < window.start && r.end > window.start) ?? null;
  if (width === null) return under ? [under, ...inside] : inside;
  const xOf = (t: number) => ((Math.max(t, window.start) - window.start) / Math.max(1, window.end - window.start)) * width;
  const kept: RoundSpan[] = [];
  for (const r of inside) if (kept.length === 0 || xOf(r.start) - xOf(kept[kept.length - 1]!.start) >= LABEL_PX) kept.push(r);
  if (under && (kept.length === 0 || xOf(kept[0]!.start) >= LABEL_PX)) kept.unshift(under);
  return kept;
}

/** The round at t, else the last one that ended at or before it. */
export function roundAt(events: readonly GameEvent[], t: number, openEnd: number): RoundSpan | null {
  const rounds = roundSpans(events, openEnd);
  const inside = rounds.find((r) => r.start <= t && t <= r.end);
  if (inside) return inside;
  let last: RoundSpan | null = null;
  for (const r of rounds) if (r.end <= t) last = r;
  return last;
}

export type SelectPreset = { type: "seconds"; seconds: number } | { type: "round" } | { type: "match" };

/** The range a select preset covers, ending at (or around) `at`. */
export function presetRange(preset: SelectPreset, at: number, bounds: MediaRange, events: readonly GameEvent[], matches: readonly MatchSummary[]): MediaRange | null {
  const long = (r: MediaRange) => (r.end - r.start >= MIN_RANGE ? r : null);
  if (preset.type === "seconds") return long({ start: Math.max(bounds.start, at - preset.seconds * SEC), end: at });
  if (preset.type === "round") {
    const round = roundAt(events, at, bounds.end);
    if (!round) return null;
    return long({ start: Math.max(bounds.start, round.start), end: Math.min(round.open ? at : round.end, bounds.end) });
  }
  const match = matches.find((m) => m.range.start <= at && (!m.result || m.range.end >= at));
  if (!match) return null;
  const end = match.result ? match.range.end : Math.max(at, match.range.end);
  return { start: Math.max(bounds.start, match.range.start), end: Math.min(end, bounds.end) };
}

export const DEFAULT_POINT_SPAN = 30 * SEC;

/** I and O: the in or out point at t, keeping the other end where it is far enough away. */
export function setPoint(selection: MediaRange | null, which: "in" | "out", t: number, bounds: MediaRange): MediaRange {
  const at = Math.min(bounds.end, Math.max(bounds.start, t));
  if (which === "in") {
    const end = selection && selection.end >= at + MIN_RANGE ? selection.end : Math.min(bounds.end, at + DEFAULT_POINT_SPAN);
    return { start: Math.min(at, end - MIN_RANGE), end };
  }
  const start = selection && selection.start <= at - MIN_RANGE ? selection.start : Math.max(bounds.start, at - DEFAULT_POINT_SPAN);
  return { start, end: Math.max(at, start + MIN_RANGE) };
}

export function frameStep(fps: number | null | undefined, coarse: boolean): number {
  if (coarse) return SEC;
  return Math.round(SEC / (fps && fps > 0 ? fps : 30));
}

/** "Mirage · round 19 · 2 kills" for the moment t; none when nothing applies. */
export function describeMoment(events: readonly GameEvent[], matches: readonly MatchSummary[], t: number, openEnd: number): string | null {
  const parts: string[] = [];
  const match = matchFor(matches, t);
  if (match && t >= match.range.start && (!match.result || t <= match.range.end) && match.map) parts.push(match.map);
  const round = roundAt(events, t, openEnd);
  if (round && round.start <= t && t <= round.end) {
    parts.push(`round ${round.round}`);
    const kills = events.filter((e) => e.kind.type === "kill" && e.at >= round.start && e.at <= t).length;
    if (kills > 0) parts.push(plural(kills, "kill"));
  }
  return parts.length ? parts.join(" · ") : null;
}

/** Where Home and End go: the selection's ends, else the round starts, else the bounds. */
export function skipTarget(direction: "back" | "forward", playhead: number, selection: MediaRange | null, rounds: readonly RoundSpan[], bounds: MediaRange, live: boolean): number | "live" {
  if (selection) return direction === "back" ? selection.start : selection.end;
  if (direction === "back") {
    let target: number | null = null;
    for (const r of rounds) if (r.start < playhead - SEC) target = r.start;
    return target ?? bounds.start;
  }
  const next = rounds.find((r) => r.start > playhead);
  if (next) return next.start;
  return live ? "live" : bounds.end;
}
