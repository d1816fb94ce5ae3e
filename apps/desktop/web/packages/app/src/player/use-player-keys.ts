import { useEffect, useRef } from "react";
import { isEditable } from "../ui/focus";
import { comboOf, useShortcuts, type ShortcutMap } from "../ui/shortcuts";
import { VOLUME_STEP } from "./audio/listening";
import { playerEscape } from "./chrome";
import type { PlayerCore } from "./core";
import { frameStep } from "./rounds";
import { SEC, showWindow, zoomKey } from "./timeline";
import type { ChromeState } from "./use-chrome-state";
import type { LaneFold } from "./lanes-area";
import type { Playback } from "./use-playback";
import type { Seeking } from "./use-seeking";
import type { Sound } from "./use-sound";
import type { TimeWindowing } from "./use-time-window";

// The player's keys: play, seek and step, zoom, in and out points, the display modes, Escape (its
// popover, its mode, its selection), save, mute and the lanes' fold; inline they are the page's
// shortcuts while the player has them on, ↑ and ↓ change the volume only while focus is inside the
// player; in cinema and fullscreen the player takes every key first. Called by `Player.tsx`.

/** The keys a focused slider moves by. */
const SLIDER_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);
/** Controls that answer the arrow keys themselves. */
const OWN_ARROWS = '[role="slider"], [role="menu"], [role="menuitem"], [role="listbox"], [role="option"], [role="radiogroup"], [role="spinbutton"], [data-player-popover]';

export const JUMP = 5 * SEC;

export interface KeyPieces {
  playback: Pick<Playback, "engine" | "playhead" | "bounding" | "following" | "loop" | "setLoop">;
  sound: Pick<Sound, "listening" | "toggleMaster" | "setVolume">;
  time: Pick<TimeWindowing, "inputs" | "setWindowState">;
  seeking: Pick<Seeking, "toggle" | "seek" | "within" | "jumpToLive" | "skip" | "point">;
  chrome: Pick<ChromeState, "popover" | "setPopover" | "idle">;
  lanes: Pick<LaneFold, "foldable" | "folded" | "setFolded">;
}

export function usePlayerKeys(
  { root, extent, live, mode, trim, selection, onSelect, view, setView, toggleView, framed, shortcutsOn, source, controls, callbacks }: PlayerCore,
  { playback, sound, time, seeking, chrome, lanes }: KeyPieces,
): void {
  const { engine, playhead, bounding, following, loop, setLoop } = playback;
  const { listening, toggleMaster, setVolume } = sound;
  const { inputs, setWindowState } = time;
  const { toggle, seek, within, jumpToLive, skip, point } = seeking;
  const { popover, setPopover, idle } = chrome;
  const { foldable, folded, setFolded } = lanes;

  const escaping = playerEscape(view, popover !== null, !trim && selection !== null);
  const escape = () => {
    if (escaping === "popover") setPopover(null);
    else if (escaping === "inline") setView("inline");
    else if (escaping === "selection") (callbacks.onEscape ?? (() => onSelect(null)))();
  };

  const keys: ShortcutMap = {
    " ": toggle,
    k: toggle,
    j: () => seek(within(playhead - JUMP)),
    l: () => (live && !bounding ? jumpToLive() : seek(within(playhead + JUMP))),
    Home: () => skip("back"),
    End: () => skip("forward"),
    ArrowLeft: () => {
      engine.pause();
      seek(playhead - frameStep(source.fps, false));
    },
    ArrowRight: () => {
      engine.pause();
      seek(playhead + frameStep(source.fps, false));
    },
    "Shift+ArrowLeft": () => seek(playhead - SEC),
    "Shift+ArrowRight": () => seek(playhead + SEC),
    "+": () => setWindowState((s) => zoomKey(s, inputs, playhead, true)),
    "=": () => setWindowState((s) => zoomKey(s, inputs, playhead, true)),
    "-": () => setWindowState((s) => zoomKey(s, inputs, playhead, false)),
    "0": () => setWindowState(showWindow(extent, extent, following, false)),
    i: () => point("in"),
    o: () => point("out"),
    c: () => toggleView("cinema"),
    f: () => toggleView("fullscreen"),
    ...(escaping ? { Escape: escape } : {}),
    ...(mode === "select" ? { "\\": () => setLoop(!loop) } : {}),
    ...(callbacks.onSave ? { Enter: callbacks.onSave } : {}),
    ...((controls.muteKey ?? true) ? { m: toggleMaster } : {}),
    ...(foldable ? { a: () => setFolded(!folded) } : {}),
  };
  const volumeKeys: ShortcutMap = {
    ArrowUp: () => setVolume(listening.volume + VOLUME_STEP),
    ArrowDown: () => setVolume(listening.volume - VOLUME_STEP),
  };
  useShortcuts(keys, shortcutsOn && !framed);
  const latestVolumeKeys = useRef(volumeKeys);
  latestVolumeKeys.current = volumeKeys;
  useEffect(() => {
    if (!shortcutsOn || framed) return;
    // Inline, ↑ and ↓ change the volume only while focus is inside the player. There they come
    // before the page's own ↑ and ↓ (the Inbox's next and previous clip), so they are taken as the
    // key goes down to its target; a control with arrow keys of its own (a handle, a slider, a
    // menu) has its turn first, and the volume takes only what it left.
    const onKey = (early: boolean) => (e: KeyboardEvent) => {
      const handler = latestVolumeKeys.current[comboOf(e)];
      if (!handler || e.defaultPrevented || isEditable(e.target) || !root.current?.contains(document.activeElement)) return;
      const ownArrows = e.target instanceof Element && e.target.closest(OWN_ARROWS) !== null;
      if (ownArrows === early) return;
      e.preventDefault();
      handler(e);
    };
    const early = onKey(true);
    const late = onKey(false);
    globalThis.window.addEventListener("keydown", early, true);
    globalThis.window.addEventListener("keydown", late);
    return () => {
      globalThis.window.removeEventListener("keydown", early, true);
      globalThis.window.removeEventListener("keydown", late);
    };
  }, [shortcutsOn, framed]); // eslint-disable-line react-hooks/exhaustive-deps
  const latestKeys = useRef({ ...keys, ...volumeKeys });
  latestKeys.current = { ...keys, ...volumeKeys };
  useEffect(() => {
    if (!framed) return;
    const onKey = (e: KeyboardEvent) => {
      idle.poke();
      const target = e.target instanceof Element ? e.target : null;
      // A popover's or a menu's own keys come first: Escape closes that before it leaves the mode.
      if (target?.closest("[data-player-popover], [data-floating]") || isEditable(e.target)) return;
      // So do a focused handle's or slider's moving keys.
      if (target?.closest('[role="slider"]') && SLIDER_KEYS.has(e.key)) return;
      const handler = latestKeys.current[comboOf(e)];
      if (!handler) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      handler(e);
    };
    globalThis.window.addEventListener("keydown", onKey, true);
    return () => globalThis.window.removeEventListener("keydown", onKey, true);
  }, [framed, idle.poke]); // eslint-disable-line react-hooks/exhaustive-deps
}
