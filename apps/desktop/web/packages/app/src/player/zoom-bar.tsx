import { Segment, SegmentGroup } from "../ui/controls";
import type { PlayerCore } from "./core";
import { centreOn, isWhole, pickPreset, showWindow } from "./timeline";
import { Minimap } from "./timeline-view";
import type { ChromeState } from "./use-chrome-state";
import type { Playback } from "./use-playback";
import type { TimeWindowing } from "./use-time-window";

// The zoom bar above the player's track: the zoom presets the extent offers, the hint of what the
// pointer does, and the minimap of the window; where no presets are offered, the minimap alone
// under the track while the window shows less than the whole. Laid out by `Player.tsx`.

export interface ZoomProps {
  core: Pick<PlayerCore, "extent" | "matches" | "saved" | "live" | "trim" | "saving" | "controls">;
  time: Pick<TimeWindowing, "window" | "inputs" | "setWindowState" | "presetsOffered" | "pressed">;
  playback: Pick<Playback, "following" | "playhead">;
  chrome: Pick<ChromeState, "idle">;
}

function WindowMinimap({ core, time }: Pick<ZoomProps, "core" | "time">) {
  const { extent, matches, saved, live } = core;
  const { window, inputs, setWindowState } = time;
  return <Minimap extent={extent} window={window} matches={matches} saved={saved} live={live !== null} onCentre={(c) => setWindowState((s) => centreOn(s, inputs, c))} />;
}

export function ZoomBar({ core, time, playback, chrome }: ZoomProps) {
  const { extent, trim, saving, controls } = core;
  const { setWindowState, presetsOffered, pressed } = time;
  const { following, playhead } = playback;
  if (!(presetsOffered.length && controls.track !== "scrubber" && !saving)) return null;
  return (
    <div className="player-zoom" data-shown={chrome.idle.shown || undefined}>
      <span className="player-zoom-label">Zoom</span>
      <SegmentGroup label="Zoom">
        {presetsOffered.map((p) => (
          <Segment key={p.level} pressed={pressed === p.level} onClick={() => setWindowState(p.level === "session" ? showWindow(extent, extent, following, false) : pickPreset(p.level, following, playhead))}>
            {p.label}
          </Segment>
        ))}
      </SegmentGroup>
      <span className="player-hint">{trim ? "Scroll to zoom · drag an end to trim" : "Scroll to zoom · drag to select · \\ loops the selection"}</span>
      <WindowMinimap core={core} time={time} />
    </div>
  );
}

/** The minimap on its own, where the screen offers no zoom presets and the window is not the whole. */
export function LoneMinimap({ core, time }: Pick<ZoomProps, "core" | "time">) {
  if (time.presetsOffered.length || core.controls.track === "scrubber" || isWhole(time.window, core.extent)) return null;
  return <WindowMinimap core={core} time={time} />;
}
