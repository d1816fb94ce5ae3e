import { formatDuration, formatSpan } from "../lib/format";
import type { PlayerCore } from "./core";
import { describeMoment } from "./rounds";
import { axisTicks, matchFor, timeLabel, timeReadout, type AxisTicks, type TimeWindow } from "./timeline";
import type { Playback } from "./use-playback";

// The player's texts at the playhead: the time labels, the readout, the moment of the game, the
// selection's and the range's lines, the axis, the track's end label, the gutter's map and how
// far behind live it plays. Pure; `Player.tsx` makes them once a render for the bar, the track and
// the footer.

export interface PlayerTexts {
  label: (t: number) => string;
  readout: string;
  moment: string | null;
  selectedText: string | null;
  rangeText: string | null;
  ticks: AxisTicks;
  endLabel: string | null;
  gutterLabel: string | null;
  behind: string | null;
}

export function playerTexts(
  { extent, startedAt, events, matches, live, trim, selection, controls }: Pick<PlayerCore, "extent" | "startedAt" | "events" | "matches" | "live" | "trim" | "selection" | "controls">,
  { playhead, bounds, bounding, following }: Pick<Playback, "playhead" | "bounds" | "bounding" | "following">,
  window: TimeWindow,
  remaining: boolean,
): PlayerTexts {
  const label = (t: number) => timeLabel(t, extent, startedAt);
  const readout = timeReadout(playhead, extent, bounds, startedAt, remaining);
  const moment = startedAt !== null ? describeMoment(events, matches, playhead, live ? live.edge : extent.end) : null;
  const selectedText = !trim && selection ? `${formatDuration(Math.max(0, Math.min(selection.end, playhead) - selection.start))} of ${formatDuration(selection.end - selection.start)} selected` : null;
  const rangeText = selection
    ? `${label(selection.start)} → ${label(selection.end)} · ${formatSpan(selection.end - selection.start)} · ${trim || bounding ? "plays inside the selection" : "plays freely"}${trim ? "" : " · Esc clears"}`
    : null;
  const ticks = axisTicks(extent, startedAt);
  const endLabel = following && live && window.end >= live.edge ? "Now" : startedAt === null && window.end >= extent.end ? formatDuration(extent.end - extent.start) : null;
  const gutterLabel = controls.lanes?.tracks.length ? (matchFor(matches, playhead)?.map ?? null) : null;
  const behind = live && !following ? `${formatDuration(Math.max(0, live.edge - playhead))} behind live` : null;
  return { label, readout, moment, selectedText, rangeText, ticks, endLabel, gutterLabel, behind };
}
