import { useEffect, useRef, useState, type RefObject } from "react";
import type { PlayerCore } from "./core";
import { useIdle } from "./chrome";
import type { Playback } from "./use-playback";

// The chrome's own state: the popover open over the bar (the mixer or the speeds), whether the
// readout counts down, and whether the chrome shows outside inline (held while paused, while the
// pointer is over it or drags from it, and while a popover is open). Called by `Player.tsx`; the
// stage, the bar, the popovers and the keys read it.

export type PlayerPopoverName = "mixer" | "speed";

export interface ChromeState {
  popover: PlayerPopoverName | null;
  setPopover: (popover: PlayerPopoverName | null) => void;
  remaining: boolean;
  setRemaining: (remaining: boolean) => void;
  mixerButton: RefObject<HTMLButtonElement | null>;
  speedButton: RefObject<HTMLButtonElement | null>;
  idle: { shown: boolean; poke: () => void };
  /** What the chrome's own elements listen to, so that it stays while the pointer is on it. */
  chromeEvents: { onPointerEnter: () => void; onPointerLeave: () => void; onPointerDown: () => void };
}

export function useChromeState({ framed }: Pick<PlayerCore, "framed">, { state }: Pick<Playback, "state">): ChromeState {
  const [popover, setPopover] = useState<PlayerPopoverName | null>(null);
  const [remaining, setRemaining] = useState(false);
  const [overChrome, setOverChrome] = useState(false);
  const [chromeDrag, setChromeDrag] = useState(false);
  const mixerButton = useRef<HTMLButtonElement>(null);
  const speedButton = useRef<HTMLButtonElement>(null);
  const idle = useIdle(framed, !state.playing || overChrome || chromeDrag || popover !== null);
  useEffect(() => {
    if (!chromeDrag) return;
    const up = () => setChromeDrag(false);
    globalThis.window.addEventListener("pointerup", up);
    globalThis.window.addEventListener("pointercancel", up);
    return () => {
      globalThis.window.removeEventListener("pointerup", up);
      globalThis.window.removeEventListener("pointercancel", up);
    };
  }, [chromeDrag]);
  const chromeEvents = {
    onPointerEnter: () => setOverChrome(true),
    onPointerLeave: () => setOverChrome(false),
    onPointerDown: () => setChromeDrag(true),
  };
  return { popover, setPopover, remaining, setRemaining, mixerButton, speedButton, idle, chromeEvents };
}
