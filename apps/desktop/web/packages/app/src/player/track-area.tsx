import { ClipIdContextMenu } from "../components/clips/clip-actions";
import { ContextMenu, SEPARATOR, tidyMenu, type MenuEntry, type useContextMenu } from "../ui/context-menu";
import type { PlayerCore } from "./core";
import { GUTTER } from "./lanes-area";
import { presetRange, setPoint } from "./rounds";
import type { PlayerTexts } from "./texts";
import { Track, type TrackMenuTarget } from "./Track";
import type { ChromeState } from "./use-chrome-state";
import type { Pictures } from "./use-pictures";
import type { Playback } from "./use-playback";
import type { Seeking } from "./use-seeking";
import type { TimeWindowing } from "./use-time-window";

// The player's track with its gutter and its menu: a saved clip's own clip menu, or at a time,
// playing from there (or from the marker there), the in and out points, the screen's presets as
// selections and the screen's own entries; and the screen's note under the track. Laid out by
// `Player.tsx` wherever the screen has a track rather than the bar's scrubber.

const MARKER_WORD: Record<string, string> = { kill: "kill", death: "death", bookmark: "bookmark" };

export interface TrackAreaProps {
  core: Pick<PlayerCore, "trim" | "mode" | "selection" | "onSelect" | "selecting" | "events" | "matches" | "saved" | "live" | "saving" | "framed" | "shortcutsOn" | "controls" | "overlays">;
  menu: ReturnType<typeof useContextMenu<TrackMenuTarget>>;
  container: HTMLElement | null;
  playback: Pick<Playback, "bounds" | "selBounds" | "playhead" | "sealed">;
  pictures: Pick<Pictures, "strip" | "picture" | "localPieces" | "origin">;
  time: Pick<TimeWindowing, "window" | "zoomTo" | "panTo">;
  seeking: Pick<Seeking, "seek" | "scrubStart" | "scrub" | "endScrub" | "playFrom" | "rounds">;
  chrome: Pick<ChromeState, "idle">;
  texts: Pick<PlayerTexts, "ticks" | "endLabel" | "label" | "gutterLabel">;
}

export function TrackArea({ core, menu, container, playback, pictures, time, seeking, chrome, texts }: TrackAreaProps) {
  const { trim, mode, selection, onSelect, selecting, events, matches, saved, live, saving, framed, shortcutsOn, controls, overlays } = core;
  const { bounds, selBounds, playhead, sealed } = playback;
  const { strip, picture, localPieces, origin } = pictures;
  const { window, zoomTo, panTo } = time;
  const { seek, scrubStart, scrub, endScrub, playFrom, rounds } = seeking;
  const { ticks, endLabel, label, gutterLabel } = texts;
  if (controls.track === "scrubber") return null;

  const menuItems = (target: Extract<TrackMenuTarget, { type: "time" }>): MenuEntry[] => {
    const { at, marker } = target;
    const word = marker ? (MARKER_WORD[marker.kind.type] ?? "marker") : null;
    return tidyMenu([
      marker ? { type: "action", label: `Play from the ${word}`, run: () => playFrom(marker.at) } : null,
      { type: "action", label: "Play from here", run: () => playFrom(at) },
      SEPARATOR,
      { type: "action", label: trim ? "Trim start here" : "Set in here", ...(shortcutsOn ? { hint: "I" } : {}), run: () => onSelect(setPoint(selection, "in", at, selBounds)) },
      { type: "action", label: trim ? "Trim end here" : "Set out here", ...(shortcutsOn ? { hint: "O" } : {}), run: () => onSelect(setPoint(selection, "out", at, selBounds)) },
      ...(selecting.presets ?? [])
        .filter((p) => p.preset.type !== "seconds")
        .map((p): MenuEntry | null => {
          const r = presetRange(p.preset, at, selBounds, events, matches);
          return r ? { type: "action", label: `Select the ${p.label.toLowerCase()}`, run: () => onSelect(r) } : null;
        }),
      !trim && selection ? { type: "action", label: "Clear selection", ...(shortcutsOn ? { hint: "Esc" } : {}), run: () => onSelect(null) } : null,
      SEPARATOR,
      ...(selecting.trackMenu?.(selection) ?? []),
    ]);
  };

  return (
    <>
      <div className="player-track-area" data-shown={chrome.idle.shown || undefined} inert={saving ? true : undefined} style={{ ["--gutter" as string]: controls.lanes?.tracks.length ? `${GUTTER}px` : "0px" }}>
        {!framed && gutterLabel ? <span className="player-gutter">{gutterLabel}</span> : null}
        <Track
          window={window}
          reach={selBounds}
          playable={bounds}
          filmstrip={strip}
          preview={picture}
          pieces={localPieces}
          origin={origin}
          events={events}
          rounds={rounds}
          live={live !== null}
          saved={saved}
          selection={selection}
          selectionHidden={saving !== null}
          mode={mode}
          playhead={playhead}
          sealed={sealed}
          ticks={ticks}
          endLabel={endLabel}
          label={label}
          onSeek={seek}
          onSelect={onSelect}
          onZoom={zoomTo}
          onPan={panTo}
          onScrubStart={scrubStart}
          onScrub={scrub}
          onScrubEnd={endScrub}
          menu={menu.trigger}
          savedMenu={menu.trigger}
        />
        {menu.open?.target.type === "saved" ? (
          <ClipIdContextMenu key={menu.open.target.saved.id} clipId={menu.open.target.saved.id} placement={menu.open.placement} container={container} />
        ) : menu.open?.target.type === "time" ? (
          <ContextMenu {...menu.open.placement} label="Track" items={menuItems(menu.open.target)} container={container} />
        ) : null}
      </div>
      {overlays.trackNote ? <div className="player-track-note">{overlays.trackNote}</div> : null}
    </>
  );
}
