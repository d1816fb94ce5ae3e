import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { PlayerCore } from "./core";
import { initialWindowState, pageState, panState, pressedPreset, windowOf, zoomAt, zoomPresets, type TimeWindow, type WindowInputs, type WindowState, type ZoomLevel, type ZoomPreset } from "./timeline";
import type { Playback } from "./use-playback";

// The window of the timeline the track and the lanes show: its state (a zoom preset or a free
// span, pinned to a live edge while following), the presets offered, and zooming, panning and
// paging along with the playhead. Called by `Player.tsx`; the zoom bar, the track, the lanes and
// the keys read it.

export interface TimeWindowing {
  window: TimeWindow;
  inputs: WindowInputs;
  setWindowState: Dispatch<SetStateAction<WindowState>>;
  presetsOffered: ZoomPreset[];
  pressed: ZoomLevel | null;
  zoomTo: (anchor: number, factor: number) => void;
  panTo: (delta: number) => void;
}

export function useTimeWindow(
  { extent, matches, live, startedAt, opening, controls }: Pick<PlayerCore, "extent" | "matches" | "live" | "startedAt" | "opening" | "controls">,
  { playhead, following }: Pick<Playback, "playhead" | "following">,
): TimeWindowing {
  const [windowState, setWindowState] = useState<WindowState>(() => initialWindowState(opening.frame, opening.zoom, live !== null, extent));
  const focus = following && live ? live.edge : playhead;
  const inputs = { extent, matches, focus, following };
  const window = windowOf(windowState, inputs);
  const presetsOffered = controls.zoomBar === false ? [] : zoomPresets(extent, matches, startedAt === null ? "Fit" : "Session");
  const pressed = pressedPreset(windowState, presetsOffered, window, extent);
  const previous = useRef(playhead);
  useEffect(() => {
    const before = previous.current;
    previous.current = playhead;
    setWindowState((s) => pageState(s, windowOf(s, inputs), before, playhead));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playhead]);
  const zoomTo = (anchor: number, factor: number) => setWindowState((s) => zoomAt(s, inputs, anchor, factor));
  const panTo = (delta: number) => setWindowState((s) => panState(s, inputs, delta));
  return { window, inputs, setWindowState, presetsOffered, pressed, zoomTo, panTo };
}
