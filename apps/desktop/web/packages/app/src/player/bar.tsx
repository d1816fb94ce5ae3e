import { isCustomMix } from "./audio/listening";
import { ControlButton, PlayerIcon, volumeIcon } from "./chrome";
import type { PlayerCore } from "./core";
import type { PlayerTexts } from "./texts";
import { Scrubber } from "./timeline-view";
import type { ChromeState } from "./use-chrome-state";
import type { Playback } from "./use-playback";
import type { Seeking } from "./use-seeking";
import type { Sound } from "./use-sound";

// The player's bar over the foot of the stage: the scrubber where the screen has no track, then
// skip, play and the readout with the moment or the selection on the left, the screen's mode bar
// in the middle outside inline, and live, loop, the mixer, the speed and the display modes on the
// right. Laid out by `Player.tsx` inside the stage.

export interface BarProps {
  core: Pick<PlayerCore, "trim" | "selection" | "startedAt" | "live" | "framed" | "view" | "toggleView" | "overlays" | "controls">;
  playback: Pick<Playback, "state" | "bounds" | "playhead" | "following" | "loop" | "setLoop">;
  seeking: Pick<Seeking, "scrubStart" | "scrub" | "endScrub" | "seek" | "skip" | "toggle" | "jumpToLive">;
  sound: Pick<Sound, "masterMuted" | "listening" | "trackMutes">;
  chrome: Pick<ChromeState, "idle" | "chromeEvents" | "remaining" | "setRemaining" | "popover" | "setPopover" | "mixerButton" | "speedButton">;
  texts: Pick<PlayerTexts, "label" | "readout" | "selectedText" | "moment">;
}

export function PlayerBar({ core, playback, seeking, sound, chrome, texts }: BarProps) {
  const { trim, selection, startedAt, live, framed, view, toggleView, overlays, controls } = core;
  const { state, bounds, playhead, following, loop, setLoop } = playback;
  const { scrubStart, scrub, endScrub, seek, skip, toggle, jumpToLive } = seeking;
  const { masterMuted, listening, trackMutes } = sound;
  const { chromeEvents, remaining, setRemaining, popover, setPopover, mixerButton, speedButton } = chrome;
  const { label, readout, selectedText, moment } = texts;
  const chromeShown = chrome.idle.shown;
  return (
    <div className="player-bar" data-shown={chromeShown || undefined} {...chromeEvents}>
      {controls.track === "scrubber" ? (
        <Scrubber bounds={bounds} playhead={playhead} label={label(playhead)} onScrubStart={scrubStart} onScrub={scrub} onScrubEnd={endScrub} onSeek={seek} />
      ) : null}
      <div className="player-bar-row">
        <div className="player-bar-left">
          {!trim ? (
            <ControlButton label={selection ? "To the selection's start" : "Previous round"} keys={["Home"]} align="start" onClick={() => skip("back")}>
              <PlayerIcon name="skipBack" />
            </ControlButton>
          ) : null}
          <ControlButton label={state.playing ? "Pause" : "Play"} keys={["K"]} align="start" onClick={toggle}>
            <PlayerIcon name={state.playing ? "pause" : "play"} />
          </ControlButton>
          {!trim ? (
            <ControlButton label={selection ? "To the selection's end" : "Next round"} keys={["End"]} onClick={() => skip("forward")}>
              <PlayerIcon name="skipForward" />
            </ControlButton>
          ) : null}
          {startedAt === null ? (
            // The stylesheet draws the readout; the name starts with it, then what a press does.
            <ControlButton
              className="player-readout tabular"
              label={`${readout} · ${remaining ? "Show elapsed" : "Show remaining"}`}
              tooltip={remaining ? "Show elapsed" : "Show remaining"}
              onClick={() => setRemaining(!remaining)}
            >
              <span data-text={readout} />
            </ControlButton>
          ) : (
            <span className="player-readout tabular">{readout}</span>
          )}
          {selectedText ?? (moment ? <span className="player-moment">{moment}</span> : null)}
        </div>
        {framed && overlays.modeBar ? <div className="player-bar-middle">{overlays.modeBar}</div> : null}
        <div className="player-bar-right">
          {live ? (
            following ? (
              <span className="player-live">Live</span>
            ) : (
              <ControlButton label="Jump to live" keys={["L"]} onClick={jumpToLive}>
                Jump to live
              </ControlButton>
            )
          ) : !framed && overlays.badge ? (
            <span className="player-badge">{overlays.badge}</span>
          ) : null}
          {!trim ? (
            <ControlButton label={loop ? "Stop looping" : "Loop the selection"} tooltip="Loop" keys={["\\"]} on={loop} aria-pressed={loop} onClick={() => setLoop(!loop)}>
              <PlayerIcon name="loop" />
              <span>Loop</span>
            </ControlButton>
          ) : null}
          <ControlButton
            ref={mixerButton}
            // The name starts with the level the button shows, as the readout's and the speed's do.
            label={`${masterMuted ? "Muted" : String(listening.volume)} · Volume`}
            tooltip="Mixer"
            keys={["M"]}
            aria-haspopup="dialog"
            aria-expanded={popover === "mixer"}
            onClick={() => setPopover(popover === "mixer" ? null : "mixer")}
          >
            <PlayerIcon name={volumeIcon(listening.volume, masterMuted)} />
            <span className="tabular" data-text={masterMuted ? "Muted" : String(listening.volume)} />
            {isCustomMix(trackMutes) ? <span className="player-dot" aria-hidden="true" /> : null}
          </ControlButton>
          {!live ? (
            <ControlButton
              ref={speedButton}
              label={`${state.rate}× · Playback speed`}
              tooltip="Speed"
              on={state.rate !== 1}
              aria-haspopup="menu"
              aria-expanded={popover === "speed"}
              onClick={() => setPopover(popover === "speed" ? null : "speed")}
            >
              <span className="tabular" data-text={`${state.rate}×`} />
            </ControlButton>
          ) : null}
          <ControlButton label={view === "cinema" ? "Exit cinema" : "Cinema"} keys={["C"]} onClick={() => toggleView("cinema")}>
            <PlayerIcon name={view === "cinema" ? "cinemaExit" : "cinema"} />
          </ControlButton>
          <ControlButton label={view === "fullscreen" ? "Exit fullscreen" : "Fullscreen"} keys={[view === "fullscreen" ? "Esc" : "F"]} align="end" onClick={() => toggleView("fullscreen")}>
            <PlayerIcon name={view === "fullscreen" ? "fullscreenExit" : "fullscreen"} />
          </ControlButton>
        </div>
      </div>
    </div>
  );
}
