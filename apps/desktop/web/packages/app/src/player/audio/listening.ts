import { useCallback, useMemo, useState } from "react";
import type { MediaRange, TrackInfo } from "@halvane/protocol";
import { useApp, useStore } from "../../page/context";
import { programName } from "../../lib/inbox";

// Listening levels (a preference that carries across clips and restarts, never into exports) and
// the track mutes and solo of the clip or session being viewed.

export const LEVEL_MAX = 100;
export const VOLUME_STEP = 5;

export const clampLevel = (level: number): number => (Number.isFinite(level) ? Math.min(LEVEL_MAX, Math.max(0, Math.round(level))) : LEVEL_MAX);

/** Linear gain on a square curve, so the slider's middle sounds like the middle. */
export const levelGain = (level: number): number => (clampLevel(level) / LEVEL_MAX) ** 2;

export interface TrackMutes {
  muted: ReadonlySet<string>;
  solo: string | null;
}

export const NO_MUTES: TrackMutes = { muted: new Set(), solo: null };

export const isHeard = (mutes: TrackMutes, id: string): boolean => (mutes.solo !== null ? mutes.solo === id : !mutes.muted.has(id));

/** A click on a track's mute; with Alt it solos. */
export function pressMute(mutes: TrackMutes, id: string, solo: boolean): TrackMutes {
  if (solo) return { muted: mutes.muted, solo: mutes.solo === id ? null : id };
  if (mutes.solo !== null) {
    const muted = new Set(mutes.muted);
    muted.delete(id);
    return { muted, solo: mutes.solo === id ? null : mutes.solo };
  }
  const muted = new Set(mutes.muted);
  if (muted.has(id)) muted.delete(id);
  else muted.add(id);
  return { muted, solo: null };
}

/** Each row's gain in the mixer, and the gain of tracks past the rows: none of them under a solo. */
export function rowGains(rows: readonly { heard: boolean; level: number }[], mutes: TrackMutes): { gains: number[]; others: number } {
  return { gains: rows.map((r) => (r.heard ? levelGain(r.level) : 0)), others: mutes.solo !== null ? 0 : 1 };
}

export const isCustomMix = (mutes: TrackMutes): boolean => mutes.solo !== null || mutes.muted.size > 0;

export { audioTrackId as trackIdOf } from "../../lib/mutes";

/** The grey word after a track's name: an application track's program. */
export function trackDetail(track: TrackInfo): string | null {
  if (track.kind.type !== "audio" || track.kind.source.type !== "app") return null;
  const exe = track.kind.source.executables?.[0];
  return exe ? programName(exe) : "app";
}

export interface MuteRangeLike {
  trackId: string;
  range: MediaRange;
}

/** The track's mute ranges that cross `within`, cut to it, by start. */
export function spansIn(ranges: readonly MuteRangeLike[], id: string, within: MediaRange): MediaRange[] {
  return ranges
    .filter((r) => r.trackId === id && r.range.start < within.end && r.range.end > within.start)
    .map((r) => ({ start: Math.max(within.start, r.range.start), end: Math.min(within.end, r.range.end) }))
    .sort((a, b) => a.start - b.start);
}

export interface Listening {
  volume: number;
  muted: boolean;
  level(id: string): number;
  setVolume(volume: number): void;
  setMuted(muted: boolean): void;
  setLevel(id: string, level: number): void;
  resetLevels(): void;
}

/** The listening levels from the preferences; every change is saved there. */
export function useListening(): Listening {
  const store = useStore();
  const player = useApp((s) => s.prefs.player);
  const change = useCallback(
    (next: (p: typeof player) => typeof player) => store.updatePrefs((prefs) => ({ ...prefs, player: next(prefs.player) })),
    [store],
  );
  return useMemo(
    () => ({
      volume: clampLevel(player.volume),
      muted: player.muted,
      level: (id) => {
        const entry = player.levels.find((l) => l.trackId === id);
        return entry ? clampLevel(entry.level) : LEVEL_MAX;
      },
      setVolume: (volume) => change((p) => ({ ...p, volume: clampLevel(volume), muted: false })),
      setMuted: (muted) => change((p) => ({ ...p, muted })),
      setLevel: (id, level) =>
        change((p) => {
          const others = p.levels.filter((l) => l.trackId !== id);
          const v = clampLevel(level);
          return { ...p, levels: v === LEVEL_MAX ? others : [...others, { trackId: id, level: v }] };
        }),
      resetLevels: () => change((p) => ({ ...p, volume: LEVEL_MAX, levels: [] })),
    }),
    [player, change],
  );
}

/** The track mutes of the clip or session `key`; they start clear whenever the key changes. */
export function useTrackMutes(key: string): [TrackMutes, (mutes: TrackMutes) => void] {
  const [state, setState] = useState<{ key: string; mutes: TrackMutes }>({ key, mutes: NO_MUTES });
  const mutes = state.key === key ? state.mutes : NO_MUTES;
  const set = useCallback((next: TrackMutes) => setState({ key, mutes: next }), [key]);
  return [mutes, set];
}
