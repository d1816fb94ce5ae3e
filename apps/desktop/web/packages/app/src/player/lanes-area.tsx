import { useApp, useStore } from "../page/context";
import { audioTrackId } from "../lib/mutes";
import { AudioLanes } from "./audio/Lanes";
import { isHeard, type TrackMutes } from "./audio/listening";
import type { PlayerCore } from "./core";
import type { PlayerLanes } from "./props";
import type { Pictures } from "./use-pictures";
import type { Playback } from "./use-playback";
import type { Seeking } from "./use-seeking";
import type { TimeWindowing } from "./use-time-window";

// The audio lanes under the player's track, when the screen offers them, folded or not as the
// person last left them (a preference), with the gutter they share with the track. `Player.tsx`
// lays them out; the keys fold them.

/** The width of the gutter left of the track and the lanes, where the lanes' names stand. */
export const GUTTER = 120;

export interface LaneFold {
  /** Whether the person may fold the lanes: not while the screen holds them open. */
  foldable: boolean;
  folded: boolean;
  setFolded: (folded: boolean) => void;
}

export function useLaneFold(lanes: PlayerLanes | null | undefined): LaneFold {
  const store = useStore();
  const audioLanesPref = useApp((s) => s.prefs.audioLanes);
  const foldable = Boolean(lanes && !lanes.holdOpen);
  const folded = !lanes?.holdOpen && audioLanesPref !== "unfolded";
  const setFolded = (f: boolean) => store.updatePrefs((p) => ({ ...p, audioLanes: f ? "folded" : "unfolded" }));
  return { foldable, folded, setFolded };
}

export interface LanesAreaProps {
  core: Pick<PlayerCore, "owner" | "selection" | "source" | "controls">;
  fold: LaneFold;
  trackMutes: TrackMutes;
  pictures: Pick<Pictures, "origin">;
  time: Pick<TimeWindowing, "window" | "zoomTo" | "panTo">;
  playback: Pick<Playback, "bounds" | "playhead">;
  seeking: Pick<Seeking, "scrubStart" | "scrub" | "endScrub">;
}

export function LanesArea({ core, fold, trackMutes, pictures, time, playback, seeking }: LanesAreaProps) {
  const lanes = core.controls.lanes;
  if (!lanes || !lanes.tracks.length) return null;
  return (
    <AudioLanes
      owner={core.owner}
      origin={pictures.origin}
      lanes={lanes.tracks.map((track) => {
        const id = audioTrackId(track);
        return { track, quiet: (id !== null && !isHeard(trackMutes, id)) || (id !== null && (lanes.off ?? []).includes(id)) };
      })}
      mutes={lanes.mutes}
      window={time.window}
      bounds={playback.bounds}
      playhead={playback.playhead}
      selection={core.selection}
      game={core.source.game ?? null}
      {...(lanes.decorate ? { decorate: lanes.decorate } : {})}
      folded={fold.folded}
      onFold={fold.foldable ? fold.setFolded : null}
      {...(lanes.onPointerDown ? { onPointerDown: lanes.onPointerDown } : {})}
      gutter={GUTTER}
      onZoom={time.zoomTo}
      onPan={time.panTo}
      onScrubStart={seeking.scrubStart}
      onScrub={seeking.scrub}
      onScrubEnd={seeking.endScrub}
    />
  );
}
