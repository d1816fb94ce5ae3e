import { useEffect, useMemo } from "react";
import { audioTrackId } from "../lib/mutes";
import { isHeard, levelGain, rowGains, spansIn } from "./audio/listening";
import type { MixerReach, MixerRow } from "./audio/MixerPanel";
import { NONE, type PlayerCore } from "./core";
import type { Playback } from "./use-playback";
import type { Sound } from "./use-sound";

// Feeds the sound what plays: the mixer's pieces, mute spans, track gains, master gain and the
// playhead, or, where no mixer runs, the engine's own audio tracks switched on and off. Also the
// mixer panel's rows and how far the panel reaches. Called by `Player.tsx` after the engine.

export interface Mixing {
  rows: MixerRow[];
  reach: MixerReach;
}

export function useMixing(
  { extent, pieces, live, source, controls }: Pick<PlayerCore, "extent" | "pieces" | "live" | "source" | "controls">,
  { listening, trackMutes, masterMuted, mixer, mixerStatus }: Sound,
  { engine, state }: Pick<Playback, "engine" | "state">,
): Mixing {
  const audioTracks = useMemo(() => [...(source.audioTracks ?? NONE)].filter((t) => t.kind.type === "audio").sort((a, b) => a.index - b.index), [source.audioTracks]);
  const allMutes = source.mutes ?? controls.lanes?.mutes ?? NONE;
  const shownUntil = live ? live.edge : extent.end;
  const rows: MixerRow[] = useMemo(
    () =>
      audioTracks.flatMap((track) => {
        const id = audioTrackId(track);
        if (!id) return [];
        return [{ id, track, level: listening.level(id), heard: isHeard(trackMutes, id), soloed: trackMutes.solo === id, spans: spansIn(allMutes, id, { start: extent.start, end: shownUntil }) }];
      }),
    [audioTracks, listening, trackMutes, allMutes, extent.start, shownUntil],
  );
  useEffect(() => mixer.setPieces(pieces), [mixer, pieces]);
  const mixerMutes = useMemo(() => audioTracks.map((t) => spansIn(allMutes, audioTrackId(t) ?? "", { start: Number.NEGATIVE_INFINITY, end: Number.POSITIVE_INFINITY })), [audioTracks, allMutes]);
  useEffect(() => mixer.setMutes(mixerMutes), [mixer, mixerMutes]);
  const { gains, others } = rowGains(rows, trackMutes);
  const gainKey = gains.join(",");
  useEffect(() => mixer.setTrackGains(gains, others), [mixer, gainKey, others]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => mixer.setMasterGain(masterMuted ? 0 : levelGain(listening.volume)), [mixer, masterMuted, listening.volume]);
  useEffect(() => mixer.update(state.position, state.playing, state.rate), [mixer, state.position, state.playing, state.rate, mixerStatus]);
  useEffect(() => {
    if (mixerStatus !== "unavailable" || state.audioTrackCount === 0) return;
    audioTracks.forEach((track, i) => {
      const id = audioTrackId(track);
      engine.setTrackEnabled(i, id === null || isHeard(trackMutes, id));
    });
  }, [engine, mixerStatus, state.audioTrackCount, audioTracks, trackMutes]);
  const reach: MixerReach = mixerStatus !== "unavailable" ? "levels" : state.audioTrackCount > 0 ? "mute" : "none";
  return { rows, reach };
}
