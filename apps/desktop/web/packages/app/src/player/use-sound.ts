import { useState } from "react";
import { NO_MUTES, useListening, useTrackMutes, type Listening, type TrackMutes } from "./audio/listening";
import type { MixerStatus, PlaybackMixer } from "./audio/mixer";
import type { PlayerCore } from "./core";
import { useMixer } from "./use-engine";

// The player's sound as the person sets it: the listening levels (kept in the preferences), the
// mute a player opens with, this owner's track mutes and the mixer they drive, with the controls
// the bar, the mixer panel and the keys call. `Player.tsx` makes it before the engine, whose own
// muting depends on whether the mixer runs; `use-mixing.ts` feeds the mixer.

export interface Sound {
  listening: Listening;
  trackMutes: TrackMutes;
  setTrackMutes: (mutes: TrackMutes) => void;
  /** The master mute: held from the opening until a sound control is used, or the person's own. */
  masterMuted: boolean;
  mixer: PlaybackMixer;
  mixerStatus: MixerStatus;
  setVolume: (volume: number) => void;
  toggleMaster: () => void;
  resetSound: () => void;
}

export function useSound({ key, live, opening }: Pick<PlayerCore, "key" | "live" | "opening">): Sound {
  const [heldMute, setHeldMute] = useState(() => opening.muted ?? live !== null);
  const [trackMutes, setTrackMutes] = useTrackMutes(key);
  const listening = useListening();
  const { mixer, status: mixerStatus } = useMixer();
  const masterMuted = heldMute || listening.muted;

  const setVolume = (v: number) => {
    setHeldMute(false);
    listening.setVolume(v);
  };
  const toggleMaster = () => {
    if (masterMuted) {
      setHeldMute(false);
      listening.setMuted(false);
    } else listening.setMuted(true);
  };
  const resetSound = () => {
    setHeldMute(false);
    listening.resetLevels();
    listening.setMuted(false);
    setTrackMutes(NO_MUTES);
  };
  return { listening, trackMutes, setTrackMutes, masterMuted, mixer, mixerStatus, setVolume, toggleMaster, resetSound };
}
