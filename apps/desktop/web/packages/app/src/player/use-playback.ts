import { useEffect, useMemo, useRef, useState } from "react";
import type { MediaRange } from "@halvane/protocol";
import { useApp } from "../page/context";
import { levelGain } from "./audio/listening";
import { sameRange, type PlayerCore } from "./core";
import type { EngineSnapshot, PlayerEngine } from "./engine";
import { useEngine } from "./use-engine";
import type { Sound } from "./use-sound";

// What plays and where: the engine over the pieces, the bounds the playhead keeps to (a trim, the
// sealed part of a live session, or the extent), the selection it plays inside until a seek frees
// it, the loop, and following a live session's edge. `Player.tsx` makes it after the sound; the
// seeking (`use-seeking.ts`), the window and the pieces on screen read it.

export interface Playback {
  engine: PlayerEngine;
  state: EngineSnapshot;
  bind: [(v: HTMLVideoElement | null) => void, (v: HTMLVideoElement | null) => void];
  playhead: number;
  /** Where the playhead may go. */
  bounds: MediaRange;
  /** Whether playback keeps inside the selection (until a seek outside frees it). */
  bounding: boolean;
  /** The range playback keeps inside; none in trim mode, where the bounds are the trim. */
  range: MediaRange | null;
  /** Where a selection may reach. */
  selBounds: MediaRange;
  /** How much of a live session is sealed; none otherwise. */
  sealed: number | null;
  following: boolean;
  setFollowing: (following: boolean) => void;
  setFreed: (freed: MediaRange | null) => void;
  loop: boolean;
  setLoop: (on: boolean) => void;
}

// Loop is remembered per owner for as long as the application runs.
const loops = new Map<string, boolean>();

export function usePlayback(core: Pick<PlayerCore, "extent" | "pieces" | "live" | "selection" | "trim" | "key" | "opening" | "callbacks" | "selecting">, sound: Pick<Sound, "masterMuted" | "mixerStatus" | "listening">): Playback {
  const { extent, pieces, live, selection, trim, key, opening, callbacks } = core;
  const connection = useApp((s) => s.connection.type);
  const [following, setFollowing] = useState(() => live !== null && opening.at == null);
  const [freed, setFreed] = useState<MediaRange | null>(null);
  const [loop, setLoopState] = useState(() => loops.get(key) ?? false);
  const setLoop = (on: boolean) => {
    loops.set(key, on);
    setLoopState(on);
  };

  // ---- bounds and range ----
  const sealed = live ? Math.max(extent.start, live.sealed) : null;
  const bounds = useMemo<MediaRange>(() => {
    if (trim && selection) return selection;
    if (live) return { start: extent.start, end: Math.max(extent.start, live.sealed) };
    return extent;
  }, [trim, selection, live?.sealed, extent.start, extent.end]); // eslint-disable-line react-hooks/exhaustive-deps
  const bounding = !trim && selection !== null && !sameRange(freed, selection);
  const range = trim ? null : bounding ? selection : null;
  const reach = core.selecting.reach;
  const selBounds = { start: reach?.start ?? extent.start, end: Math.min(reach?.end ?? extent.end, live ? live.edge : Number.POSITIVE_INFINITY) };

  // ---- the engine ----
  const { engine, state, bind } = useEngine({
    pieces,
    bounds,
    range,
    loop: loop && range !== null,
    live: live !== null,
    muted: sound.mixerStatus !== "unavailable" ? true : sound.masterMuted,
    volume: levelGain(sound.listening.volume),
    autoPlay: opening.autoPlay ?? (live !== null && opening.at == null),
    ...(callbacks.onEnded ? { onEnded: callbacks.onEnded } : {}),
  });
  const playhead = state.position;

  useEffect(() => {
    if (opening.at != null) engine.seek(opening.at);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine]);
  const wasOpen = useRef(connection === "open");
  useEffect(() => {
    if (connection === "open" && !wasOpen.current) engine.clearBroken();
    wasOpen.current = connection === "open";
  }, [connection, engine]);
  useEffect(() => callbacks.onPosition?.(playhead), [playhead]); // eslint-disable-line react-hooks/exhaustive-deps

  return { engine, state, bind, playhead, bounds, bounding, range, selBounds, sealed, following, setFollowing, setFreed, loop, setLoop };
}
