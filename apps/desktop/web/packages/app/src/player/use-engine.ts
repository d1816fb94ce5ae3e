import { useCallback, useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import { PlayerEngine, type EngineOptions, type EngineSnapshot, type FrameSource } from "./engine";
import { PlaybackMixer, type MixerOptions, type MixerStatus } from "./audio/mixer";

// The engine and the mixer as a component holds them: one each for the component's life, fed
// the latest options on every render.

export function useEngine(options: EngineOptions, frames?: FrameSource): { engine: PlayerEngine; state: EngineSnapshot; bind: [(v: HTMLVideoElement | null) => void, (v: HTMLVideoElement | null) => void] } {
  const [engine] = useState(() => new PlayerEngine(options, frames));
  useLayoutEffect(() => engine.setOptions(options));
  useEffect(() => () => engine.dispose(), [engine]);
  const state = useSyncExternalStore(engine.subscribe, () => engine.snapshot);
  const bind0 = useCallback((v: HTMLVideoElement | null) => engine.bindElement(0, v), [engine]);
  const bind1 = useCallback((v: HTMLVideoElement | null) => engine.bindElement(1, v), [engine]);
  return { engine, state, bind: [bind0, bind1] };
}

/** The player's one mixer: opened while shown, disposed when it goes away. */
export function useMixer(options?: MixerOptions): { mixer: PlaybackMixer; status: MixerStatus } {
  const [mixer] = useState(() => new PlaybackMixer(options));
  useEffect(() => {
    mixer.open();
    return () => mixer.dispose();
  }, [mixer]);
  const subscribe = useCallback((l: () => void) => mixer.subscribe(l), [mixer]);
  const status = useSyncExternalStore(subscribe, () => mixer.status);
  return { mixer, status };
}
