import { pressMute } from "./audio/listening";
import { MixerPanel } from "./audio/MixerPanel";
import { PlayerPopover, SpeedMenu } from "./chrome";
import type { PlayerCore } from "./core";
import type { ChromeState } from "./use-chrome-state";
import type { Mixing } from "./use-mixing";
import type { Playback } from "./use-playback";
import type { Sound } from "./use-sound";

// The popover open over the bar, if any: the audio mixer (master volume and mute, each track's
// level, mute and solo, the meters where the mixer runs) or the playback speeds. Outside inline it
// opens inside the player's root, which is then in the top layer. Laid out by `Player.tsx`.

export interface PopoversProps {
  core: Pick<PlayerCore, "startedAt" | "source">;
  container: HTMLElement | null;
  chrome: Pick<ChromeState, "popover" | "setPopover" | "mixerButton" | "speedButton">;
  sound: Sound;
  mixing: Mixing;
  playback: Pick<Playback, "engine" | "state">;
  label: (t: number) => string;
}

export function PlayerPopovers({ core, container, chrome, sound, mixing, playback, label }: PopoversProps) {
  const { popover, setPopover, mixerButton, speedButton } = chrome;
  const { listening, masterMuted, mixer, mixerStatus, trackMutes, setTrackMutes, setVolume, toggleMaster, resetSound } = sound;
  const { engine, state } = playback;
  return (
    <>
      {popover === "mixer" && mixerButton.current ? (
        <PlayerPopover trigger={mixerButton.current} container={container ?? document.body} label="Audio mixer" role="dialog" onClose={() => setPopover(null)}>
          <MixerPanel
            rows={mixing.rows}
            volume={listening.volume}
            muted={masterMuted}
            reach={mixing.reach}
            game={core.source.game ?? null}
            scope={core.startedAt === null ? "clip" : "session"}
            label={label}
            meters={mixerStatus === "tracks" ? () => mixer.levels() : null}
            onVolume={setVolume}
            onMasterMute={toggleMaster}
            onLevel={(id, level) => listening.setLevel(id, level)}
            onMute={(id, solo) => setTrackMutes(pressMute(trackMutes, id, solo))}
            onReset={resetSound}
          />
        </PlayerPopover>
      ) : null}
      {popover === "speed" && speedButton.current ? (
        <PlayerPopover trigger={speedButton.current} container={container ?? document.body} label="Playback speed" role="menu" onClose={() => setPopover(null)}>
          <SpeedMenu
            rate={state.rate}
            onPick={(r) => {
              engine.setRate(r);
              setPopover(null);
            }}
          />
        </PlayerPopover>
      ) : null}
    </>
  );
}
