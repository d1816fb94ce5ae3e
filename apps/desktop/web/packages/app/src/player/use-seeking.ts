import { useEffect, useMemo } from "react";
import type { MediaRange } from "@halvane/protocol";
import type { PlayerCore } from "./core";
import { presetRange, roundSpans, setPoint, skipTarget, type RoundSpan, type SelectPreset } from "./rounds";
import { LIVE_LAG, pin, unpin, windowOf } from "./timeline";
import type { Playback } from "./use-playback";
import type { Sound } from "./use-sound";
import type { TimeWindowing } from "./use-time-window";

// Moving the playhead as the person asks: seeks, scrubs, play and pause, playing from a time,
// skipping by rounds, jumping to (and keeping up with) a live session's edge, and setting the
// selection's in and out points and presets at the playhead. Called by `Player.tsx`; the bar, the
// track, the lanes, the footer and the keys call it.

export interface Seeking {
  seek: (t: number) => void;
  scrubStart: () => void;
  scrub: (t: number) => void;
  endScrub: () => void;
  toggle: () => void;
  playFrom: (t: number) => void;
  jumpToLive: () => void;
  skip: (direction: "back" | "forward") => void;
  /** A time kept inside the range playback keeps to. */
  within: (t: number) => number;
  point: (which: "in" | "out") => void;
  /** A select preset's range at the playhead (or the live edge while following). */
  presetOf: (preset: SelectPreset) => MediaRange | null;
  rounds: RoundSpan[];
}

const inside = (t: number, r: MediaRange) => t >= r.start && t <= r.end;

export function useSeeking(
  { extent, live, trim, selection, onSelect, events, matches }: Pick<PlayerCore, "extent" | "live" | "trim" | "selection" | "onSelect" | "events" | "matches">,
  { engine, state, playhead, bounds, range, selBounds, following, setFollowing, setFreed }: Playback,
  { mixer }: Pick<Sound, "mixer">,
  { inputs, setWindowState }: Pick<TimeWindowing, "inputs" | "setWindowState">,
): Seeking {
  const stopFollowing = () => {
    if (!following) return;
    setFollowing(false);
    setWindowState((s) => unpin(s, windowOf(s, inputs)));
  };
  const freeIfOutside = (t: number) => {
    if (!trim && selection && !inside(t, selection)) setFreed(selection);
  };
  const seek = (t: number) => {
    if (live) stopFollowing();
    freeIfOutside(t);
    engine.seek(t);
    mixer.resync();
  };
  const scrubStart = () => {
    if (live) stopFollowing();
    engine.beginScrub();
  };
  const scrub = (t: number) => {
    freeIfOutside(t);
    engine.scrubTo(t);
  };
  const toggle = () => {
    if (live && state.playing) stopFollowing();
    engine.toggle();
  };
  const playFrom = (t: number) => {
    seek(t);
    engine.play();
  };
  const jumpToLive = () => {
    if (!live) return;
    engine.seek(Math.max(extent.start, live.sealed - LIVE_LAG));
    mixer.resync();
    setFollowing(true);
    setWindowState((s) => pin(s));
    engine.play();
  };
  useEffect(() => {
    if (following && live && live.sealed - playhead > 3 * LIVE_LAG) {
      engine.seek(Math.max(extent.start, live.sealed - LIVE_LAG));
      mixer.resync();
    }
  }, [following, live?.sealed, playhead]); // eslint-disable-line react-hooks/exhaustive-deps

  const rounds = useMemo(() => roundSpans(events, live ? live.edge : extent.end), [events, live?.edge, extent.end]); // eslint-disable-line react-hooks/exhaustive-deps
  const skip = (direction: "back" | "forward") => {
    const target = skipTarget(direction, playhead, selection, rounds, bounds, live !== null);
    if (target === "live") jumpToLive();
    else seek(target);
  };
  const within = (t: number) => (range ? Math.min(range.end, Math.max(range.start, t)) : t);
  const point = (which: "in" | "out") => onSelect(setPoint(selection, which, playhead, selBounds));
  const reference = following && live ? live.edge : playhead;
  const presetOf = (p: SelectPreset) => presetRange(p, reference, selBounds, events, matches);
  return { seek, scrubStart, scrub, endScrub: () => engine.endScrub(), toggle, playFrom, jumpToLive, skip, within, point, presetOf, rounds };
}
