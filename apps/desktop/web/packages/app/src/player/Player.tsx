import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { DerivativeOwner, GameEvent, GameRef, MediaRange, TrackInfo } from "@halvane/protocol";
import { useApp, useHost, useStore } from "../App/context";
import { ClipIdContextMenu } from "../components/clips/clip-actions";
import type { MatchSummary } from "../lib/clips";
import { formatDuration, formatSpan } from "../lib/format";
import { audioTrackId } from "../lib/mutes";
import { ContextMenu, SEPARATOR, tidyMenu, useContextMenu, type MenuEntry } from "../ui/context-menu";
import { Segment, SegmentGroup } from "../ui/controls";
import { isEditable } from "../ui/focus";
import { comboOf, useShortcuts, type ShortcutMap } from "../ui/shortcuts";
import { AudioLanes } from "./audio/Lanes";
import { isCustomMix, isHeard, levelGain, NO_MUTES, pressMute, rowGains, spansIn, useListening, useTrackMutes, VOLUME_STEP, type MuteRangeLike } from "./audio/listening";
import { MixerPanel, type MixerReach, type MixerRow } from "./audio/MixerPanel";
import { ControlButton, PlayerIcon, PlayerPopover, SpeedMenu, playerEscape, usePlayerView, useIdle, volumeIcon } from "./chrome";
import type { MediaPiece } from "./engine";
import { FilmstripFrame, useFilmstrip } from "./filmstrip";
import { describeMoment, frameStep, presetRange, roundSpans, setPoint, skipTarget, type SelectPreset } from "./rounds";
import {
  LIVE_LAG,
  SEC,
  axisTicks,
  centreOn,
  initialWindowState,
  isWhole,
  matchFor,
  pageState,
  panState,
  pickPreset,
  pin,
  pressedPreset,
  showWindow,
  stageAspect,
  timeLabel,
  timeReadout,
  unpin,
  windowOf,
  zoomAt,
  zoomKey,
  zoomPresets,
  type TimeWindow,
  type WindowState,
  type ZoomLevel,
} from "./timeline";
import { Minimap, Scrubber } from "./timeline-view";
import { Track, type SavedRange, type TrackMenuTarget, type TrackMode } from "./Track";
import { useEngine, useMixer } from "./use-engine";
import "./player.css";

// The one player of every screen that shows footage: the picture on top, the thumbnail track
// below, optional audio lanes, a footer of select presets and page actions, and the bar. This
// wires the engine, the window model, the mixer and the listening levels together, lays them
// out and binds the player's keys.

/** The keys a focused slider moves by. */
const SLIDER_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);
/** Controls that answer the arrow keys themselves. */
const OWN_ARROWS = '[role="slider"], [role="menu"], [role="menuitem"], [role="listbox"], [role="option"], [role="radiogroup"], [role="spinbutton"], [data-player-popover]';

export const JUMP = 5 * SEC;

/** A session that still records: how far it reaches and how much of it is sealed (playable). */
export interface LiveEdge {
  edge: number;
  sealed: number;
}

export interface PresetButton {
  label: string;
  preset: SelectPreset;
  hint?: string;
}

export interface PlayerLanes {
  tracks: readonly TrackInfo[];
  mutes: readonly MuteRangeLike[];
  off?: readonly string[];
  decorate?: (track: TrackInfo, window: TimeWindow) => ReactNode;
  onPointerDown?: () => void;
  holdOpen?: boolean;
}

export interface SavingProgress {
  progress: number | null;
}

export interface PlayerProps {
  extent: TimeWindow;
  pieces: readonly MediaPiece[];
  owner: DerivativeOwner | null;
  events?: readonly GameEvent[];
  matches?: readonly MatchSummary[];
  saved?: readonly SavedRange[];
  selection: MediaRange | null;
  onSelect: (range: MediaRange | null) => void;
  mode: TrackMode;
  live?: LiveEdge | null;
  zoom?: ZoomLevel | null;
  frame?: MediaRange | null;
  at?: number | null;
  reach?: MediaRange | null;
  onEscape?: () => void;
  zoomBar?: boolean;
  aspect?: number | null;
  startedAt?: number | null;
  badge?: string | null;
  presets?: readonly PresetButton[];
  lanes?: PlayerLanes | null;
  actions?: ReactNode;
  notice?: ReactNode;
  trackNote?: ReactNode;
  saving?: SavingProgress | null;
  onSave?: () => void;
  trackMenu?: (selection: MediaRange | null) => (MenuEntry | null)[];
  onEnded?: () => void;
  onPosition?: (t: number) => void;
  fps?: number | null;
  muted?: boolean;
  autoPlay?: boolean;
  audioTracks?: readonly TrackInfo[];
  game?: GameRef | null;
  mutes?: readonly MuteRangeLike[];
  shortcuts?: boolean;
  muteKey?: boolean;
  track?: "full" | "scrubber";
  title?: string | null;
  subtitle?: string | null;
  modeBar?: ReactNode;
  className?: string;
}

// Loop is remembered per owner for as long as the application runs.
const loops = new Map<string, boolean>();
const ownerKey = (o: DerivativeOwner | null) => (o ? (o.type === "session" ? `s:${o.sessionId}` : `c:${o.clipId}`) : "");
const sameRange = (a: MediaRange | null | undefined, b: MediaRange | null | undefined) => (a ?? null) === (b ?? null) || (!!a && !!b && a.start === b.start && a.end === b.end);
const inside = (t: number, r: MediaRange) => t >= r.start && t <= r.end;
const MARKER_WORD: Record<string, string> = { kill: "kill", death: "death", bookmark: "bookmark" };
const NONE: readonly never[] = [];
const GUTTER = 120;

export function Player(props: PlayerProps) {
  const { extent, pieces, owner, selection, onSelect, mode, live = null, startedAt = null, saving = null } = props;
  const events = props.events ?? NONE;
  const matches = props.matches ?? NONE;
  const saved = props.saved ?? NONE;
  const store = useStore();
  const host = useHost();
  const connection = useApp((s) => s.connection.type);
  const audioLanesPref = useApp((s) => s.prefs.audioLanes);
  const root = useRef<HTMLDivElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const key = ownerKey(owner);
  const trim = mode === "trim";
  const shortcutsOn = (props.shortcuts ?? true) && !saving;

  // ---- state ----
  const [following, setFollowing] = useState(() => live !== null && props.at == null);
  const [heldMute, setHeldMute] = useState(() => props.muted ?? live !== null);
  const [freed, setFreed] = useState<MediaRange | null>(null);
  const [loop, setLoopState] = useState(() => loops.get(key) ?? false);
  const setLoop = (on: boolean) => {
    loops.set(key, on);
    setLoopState(on);
  };
  const [trackMutes, setTrackMutes] = useTrackMutes(key);
  const [windowState, setWindowState] = useState<WindowState>(() => initialWindowState(props.frame, props.zoom, live !== null, extent));
  const [popover, setPopover] = useState<"mixer" | "speed" | null>(null);
  const [remaining, setRemaining] = useState(false);
  const [overChrome, setOverChrome] = useState(false);
  const [chromeDrag, setChromeDrag] = useState(false);
  const mixerButton = useRef<HTMLButtonElement>(null);
  const speedButton = useRef<HTMLButtonElement>(null);
  const listening = useListening();
  const { view, set: setView, toggle: toggleView } = usePlayerView(root, host.fullscreen);
  const framed = view !== "inline";

  // ---- bounds and range ----
  const sealed = live ? Math.max(extent.start, live.sealed) : null;
  const bounds = useMemo<MediaRange>(() => {
    if (trim && selection) return selection;
    if (live) return { start: extent.start, end: Math.max(extent.start, live.sealed) };
    return extent;
  }, [trim, selection, live?.sealed, extent.start, extent.end]); // eslint-disable-line react-hooks/exhaustive-deps
  const bounding = !trim && selection !== null && !sameRange(freed, selection);
  const range = trim ? null : bounding ? selection : null;
  const selBounds = { start: props.reach?.start ?? extent.start, end: Math.min(props.reach?.end ?? extent.end, live ? live.edge : Number.POSITIVE_INFINITY) };

  // ---- engine and mixer ----
  const { mixer, status: mixerStatus } = useMixer();
  const masterMuted = heldMute || listening.muted;
  const { engine, state, bind } = useEngine({
    pieces,
    bounds,
    range,
    loop: loop && range !== null,
    live: live !== null,
    muted: mixerStatus !== "unavailable" ? true : masterMuted,
    volume: levelGain(listening.volume),
    autoPlay: props.autoPlay ?? (live !== null && props.at == null),
    ...(props.onEnded ? { onEnded: props.onEnded } : {}),
  });
  const playhead = state.position;

  useEffect(() => {
    if (props.at != null) engine.seek(props.at);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine]);
  const wasOpen = useRef(connection === "open");
  useEffect(() => {
    if (connection === "open" && !wasOpen.current) engine.clearBroken();
    wasOpen.current = connection === "open";
  }, [connection, engine]);
  useEffect(() => props.onPosition?.(playhead), [playhead]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- sound ----
  const audioTracks = useMemo(() => [...(props.audioTracks ?? NONE)].filter((t) => t.kind.type === "audio").sort((a, b) => a.index - b.index), [props.audioTracks]);
  const allMutes = props.mutes ?? props.lanes?.mutes ?? NONE;
  const shownUntil = live ? live.edge : extent.end;
  const rows: MixerRow[] = useMemo(
    () =>
      audioTracks.flatMap((track) => {
        const id = audioTrackId(track);
        if (!id) return [];
        return [{ id, track, level: listening.level(id), heard: isHeard(trackMutes, id), soloed: trackMutes.solo === id, spans: spansIn(allMutes, id, { start: extent.start, end: shownUntil }) }];
      }),
    [audioTracks, listening, trackMutes, allMutes, extent.start, shownUntil],
  );
  useEffect(() => mixer.setPieces(pieces), [mixer, pieces]);
  const mixerMutes = useMemo(() => audioTracks.map((t) => spansIn(allMutes, audioTrackId(t) ?? "", { start: Number.NEGATIVE_INFINITY, end: Number.POSITIVE_INFINITY })), [audioTracks, allMutes]);
  useEffect(() => mixer.setMutes(mixerMutes), [mixer, mixerMutes]);
  const { gains, others } = rowGains(rows, trackMutes);
  const gainKey = gains.join(",");
  useEffect(() => mixer.setTrackGains(gains, others), [mixer, gainKey, others]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => mixer.setMasterGain(masterMuted ? 0 : levelGain(listening.volume)), [mixer, masterMuted, listening.volume]);
  useEffect(() => mixer.update(state.position, state.playing, state.rate), [mixer, state.position, state.playing, state.rate, mixerStatus]);
  useEffect(() => {
    if (mixerStatus !== "unavailable" || state.audioTrackCount === 0) return;
    audioTracks.forEach((track, i) => {
      const id = audioTrackId(track);
      engine.setTrackEnabled(i, id === null || isHeard(trackMutes, id));
    });
  }, [engine, mixerStatus, state.audioTrackCount, audioTracks, trackMutes]);
  const reach: MixerReach = mixerStatus !== "unavailable" ? "levels" : state.audioTrackCount > 0 ? "mute" : "none";

  // ---- filmstrips ----
  const strip = useFilmstrip(owner, "strip");
  const storyboard = useFilmstrip(owner, "storyboard");
  const picture = storyboard ?? strip;
  const origin = owner?.type === "clip" ? extent.start : 0;
  const localPieces = useMemo(() => pieces.filter((p) => p.local), [pieces]);
  const tileAspect = picture ? picture.index.tileWidth / picture.index.tileHeight : null;
  const aspect = stageAspect(state.aspect, props.aspect, tileAspect);

  // ---- the window ----
  const focus = following && live ? live.edge : playhead;
  const inputs = { extent, matches, focus, following };
  const window = windowOf(windowState, inputs);
  const presetsOffered = props.zoomBar === false ? [] : zoomPresets(extent, matches, startedAt === null ? "Fit" : "Session");
  const pressed = pressedPreset(windowState, presetsOffered, window, extent);
  const previous = useRef(playhead);
  useEffect(() => {
    const before = previous.current;
    previous.current = playhead;
    setWindowState((s) => pageState(s, windowOf(s, inputs), before, playhead));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playhead]);

  // ---- seeking ----
  const stopFollowing = () => {
    if (!following) return;
    setFollowing(false);
    setWindowState((s) => unpin(s, windowOf(s, inputs)));
  };
  const freeIfOutside = (t: number) => {
    if (!trim && selection && !inside(t, selection)) setFreed(selection);
  };
  const seek = (t: number) => {
    if (live) stopFollowing();
    freeIfOutside(t);
    engine.seek(t);
    mixer.resync();
  };
  const scrubStart = () => {
    if (live) stopFollowing();
    engine.beginScrub();
  };
  const scrub = (t: number) => {
    freeIfOutside(t);
    engine.scrubTo(t);
  };
  const toggle = () => {
    if (live && state.playing) stopFollowing();
    engine.toggle();
  };
  const playFrom = (t: number) => {
    seek(t);
    engine.play();
  };
  const jumpToLive = () => {
    if (!live) return;
    engine.seek(Math.max(extent.start, live.sealed - LIVE_LAG));
    mixer.resync();
    setFollowing(true);
    setWindowState((s) => pin(s));
    engine.play();
  };
  useEffect(() => {
    if (following && live && live.sealed - playhead > 3 * LIVE_LAG) {
      engine.seek(Math.max(extent.start, live.sealed - LIVE_LAG));
      mixer.resync();
    }
  }, [following, live?.sealed, playhead]); // eslint-disable-line react-hooks/exhaustive-deps

  const rounds = useMemo(() => roundSpans(events, live ? live.edge : extent.end), [events, live?.edge, extent.end]); // eslint-disable-line react-hooks/exhaustive-deps
  const skip = (direction: "back" | "forward") => {
    const target = skipTarget(direction, playhead, selection, rounds, bounds, live !== null);
    if (target === "live") jumpToLive();
    else seek(target);
  };
  const within = (t: number) => (range ? Math.min(range.end, Math.max(range.start, t)) : t);
  const point = (which: "in" | "out") => onSelect(setPoint(selection, which, playhead, selBounds));
  const reference = following && live ? live.edge : playhead;
  const presetOf = (p: SelectPreset) => presetRange(p, reference, selBounds, events, matches);

  // ---- sound controls ----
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

  // ---- zoom ----
  const zoomTo = (anchor: number, factor: number) => setWindowState((s) => zoomAt(s, inputs, anchor, factor));
  const panTo = (delta: number) => setWindowState((s) => panState(s, inputs, delta));
  const escaping = playerEscape(view, popover !== null, !trim && selection !== null);
  const escape = () => {
    if (escaping === "popover") setPopover(null);
    else if (escaping === "inline") setView("inline");
    else if (escaping === "selection") (props.onEscape ?? (() => onSelect(null)))();
  };

  const foldable = props.lanes && !props.lanes.holdOpen;
  const folded = !props.lanes?.holdOpen && audioLanesPref !== "unfolded";
  const setFolded = (f: boolean) => store.updatePrefs((p) => ({ ...p, audioLanes: f ? "folded" : "unfolded" }));

  const keys: ShortcutMap = {
    " ": toggle,
    k: toggle,
    j: () => seek(within(playhead - JUMP)),
    l: () => (live && !bounding ? jumpToLive() : seek(within(playhead + JUMP))),
    Home: () => skip("back"),
    End: () => skip("forward"),
    ArrowLeft: () => {
      engine.pause();
      seek(playhead - frameStep(props.fps, false));
    },
    ArrowRight: () => {
      engine.pause();
      seek(playhead + frameStep(props.fps, false));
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
    ...(props.onSave ? { Enter: props.onSave } : {}),
    ...((props.muteKey ?? true) ? { m: toggleMaster } : {}),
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
  }, [shortcutsOn, framed]);
  const idle = useIdle(framed, !state.playing || overChrome || chromeDrag || popover !== null);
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

  // ---- the height under the stage ----
  useLayoutEffect(() => {
    const el = root.current;
    const st = stage.current;
    if (!el || !st || typeof ResizeObserver !== "function") return;
    const measure = () => {
      if (view !== "inline") return el.style.removeProperty("--player-below");
      el.style.setProperty("--player-below", `${Math.max(0, Math.round(el.getBoundingClientRect().height - st.getBoundingClientRect().height))}px`);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [view]);

  // ---- texts ----
  const label = (t: number) => timeLabel(t, extent, startedAt);
  const readout = timeReadout(playhead, extent, bounds, startedAt, remaining);
  const moment = startedAt !== null ? describeMoment(events, matches, playhead, live ? live.edge : extent.end) : null;
  const selectedText = !trim && selection ? `${formatDuration(Math.max(0, Math.min(selection.end, playhead) - selection.start))} of ${formatDuration(selection.end - selection.start)} selected` : null;
  const rangeText = selection
    ? `${label(selection.start)} → ${label(selection.end)} · ${formatSpan(selection.end - selection.start)} · ${trim || bounding ? "plays inside the selection" : "plays freely"}${trim ? "" : " · Esc clears"}`
    : null;
  const ticks = axisTicks(extent, startedAt);
  const endLabel = following && live && window.end >= live.edge ? "Now" : startedAt === null && window.end >= extent.end ? formatDuration(extent.end - extent.start) : null;
  const gutterLabel = props.lanes?.tracks.length ? (matchFor(matches, playhead)?.map ?? null) : null;
  const covered = state.covered;
  const behind = live && !following ? `${formatDuration(Math.max(0, live.edge - playhead))} behind live` : null;

  // ---- the track's menu ----
  const menu = useContextMenu<TrackMenuTarget>();
  const menuItems = (target: Extract<TrackMenuTarget, { type: "time" }>): MenuEntry[] => {
    const { at, marker } = target;
    const word = marker ? (MARKER_WORD[marker.kind.type] ?? "marker") : null;
    return tidyMenu([
      marker ? { type: "action", label: `Play from the ${word}`, run: () => playFrom(marker.at) } : null,
      { type: "action", label: "Play from here", run: () => playFrom(at) },
      SEPARATOR,
      { type: "action", label: trim ? "Trim start here" : "Set in here", ...(shortcutsOn ? { hint: "I" } : {}), run: () => onSelect(setPoint(selection, "in", at, selBounds)) },
      { type: "action", label: trim ? "Trim end here" : "Set out here", ...(shortcutsOn ? { hint: "O" } : {}), run: () => onSelect(setPoint(selection, "out", at, selBounds)) },
      ...(props.presets ?? [])
        .filter((p) => p.preset.type !== "seconds")
        .map((p): MenuEntry | null => {
          const r = presetRange(p.preset, at, selBounds, events, matches);
          return r ? { type: "action", label: `Select the ${p.label.toLowerCase()}`, run: () => onSelect(r) } : null;
        }),
      !trim && selection ? { type: "action", label: "Clear selection", ...(shortcutsOn ? { hint: "Esc" } : {}), run: () => onSelect(null) } : null,
      SEPARATOR,
      ...(props.trackMenu?.(selection) ?? []),
    ]);
  };

  const popoverContainer = framed ? root.current : null;
  const chromeShown = idle.shown;
  const chromeEvents = {
    onPointerEnter: () => setOverChrome(true),
    onPointerLeave: () => setOverChrome(false),
    onPointerDown: () => setChromeDrag(true),
  };
  const savingPct = saving ? Math.round(Math.min(1, Math.max(0, saving.progress ?? 0)) * 100) : 0;

  return (
    <div
      ref={root}
      className={["player", props.className].filter(Boolean).join(" ")}
      data-view={view}
      data-chrome={chromeShown ? "shown" : "hidden"}
      onPointerMove={() => framed && idle.poke()}
    >
      <div
        ref={stage}
        className="player-stage"
        style={{ aspectRatio: String(aspect) }}
        data-live={live ? (following ? "following" : "behind") : undefined}
        data-saving={saving ? "" : undefined}
      >
        {[0, 1].map((i) => (
          <video
            key={i}
            ref={bind[i as 0 | 1]}
            className="player-video"
            playsInline
            preload="auto"
            style={{ opacity: covered ? 1 : 0 }}
            data-active={state.active === i || undefined}
          />
        ))}
        {!covered ? (
          <div className="player-fallback">
            <FilmstripFrame filmstrip={picture} time={playhead - origin} />
          </div>
        ) : null}
        {saving ? (
          <div className="player-saving" role="status">
            <span>{saving.progress === null ? "Saving" : `Saving · ${savingPct}%`}</span>
            <span className="player-saving-bar" style={{ width: `${savingPct}%` }} />
          </div>
        ) : (
          <div className="player-hit" onClick={toggle} onDoubleClick={() => toggleView("fullscreen")} />
        )}
        {!covered && !saving && props.notice ? <div className="player-notice">{props.notice}</div> : null}
        {behind ? <span className="player-behind">{behind}</span> : null}
        {framed ? (
          <div className="player-top" data-shown={chromeShown || undefined} {...chromeEvents}>
            <span className="player-title">
              {props.title ? <strong>{props.title}</strong> : null}
              {props.subtitle ? <span>{props.subtitle}</span> : null}
            </span>
            <ControlButton label={view === "cinema" ? "Exit cinema" : "Exit fullscreen"} keys={[view === "cinema" ? "C" : "Esc"]} align="end" onClick={() => setView("inline")}>
              <PlayerIcon name={view === "cinema" ? "cinemaExit" : "fullscreenExit"} />
            </ControlButton>
          </div>
        ) : null}
        {!saving ? (
          <div className="player-bar" data-shown={chromeShown || undefined} {...chromeEvents}>
            {props.track === "scrubber" ? (
              <Scrubber bounds={bounds} playhead={playhead} label={label(playhead)} onScrubStart={scrubStart} onScrub={scrub} onScrubEnd={() => engine.endScrub()} onSeek={seek} />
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
              {framed && props.modeBar ? <div className="player-bar-middle">{props.modeBar}</div> : null}
              <div className="player-bar-right">
                {live ? (
                  following ? (
                    <span className="player-live">Live</span>
                  ) : (
                    <ControlButton label="Jump to live" keys={["L"]} onClick={jumpToLive}>
                      Jump to live
                    </ControlButton>
                  )
                ) : !framed && props.badge ? (
                  <span className="player-badge">{props.badge}</span>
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
        ) : null}
      </div>
      {popover === "mixer" && mixerButton.current ? (
        <PlayerPopover trigger={mixerButton.current} container={popoverContainer ?? document.body} label="Audio mixer" role="dialog" onClose={() => setPopover(null)}>
          <MixerPanel
            rows={rows}
            volume={listening.volume}
            muted={masterMuted}
            reach={reach}
            game={props.game ?? null}
            scope={startedAt === null ? "clip" : "session"}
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
        <PlayerPopover trigger={speedButton.current} container={popoverContainer ?? document.body} label="Playback speed" role="menu" onClose={() => setPopover(null)}>
          <SpeedMenu
            rate={state.rate}
            onPick={(r) => {
              engine.setRate(r);
              setPopover(null);
            }}
          />
        </PlayerPopover>
      ) : null}
      {presetsOffered.length && props.track !== "scrubber" && !saving ? (
        <div className="player-zoom" data-shown={chromeShown || undefined}>
          <span className="player-zoom-label">Zoom</span>
          <SegmentGroup label="Zoom">
            {presetsOffered.map((p) => (
              <Segment key={p.level} pressed={pressed === p.level} onClick={() => setWindowState(p.level === "session" ? showWindow(extent, extent, following, false) : pickPreset(p.level, following, playhead))}>
                {p.label}
              </Segment>
            ))}
          </SegmentGroup>
          <span className="player-hint">{trim ? "Scroll to zoom · drag an end to trim" : "Scroll to zoom · drag to select · \\ loops the selection"}</span>
          <Minimap extent={extent} window={window} matches={matches} saved={saved} live={live !== null} onCentre={(c) => setWindowState((s) => centreOn(s, inputs, c))} />
        </div>
      ) : null}
      {props.track !== "scrubber" ? (
        <div className="player-track-area" data-shown={chromeShown || undefined} inert={saving ? true : undefined} style={{ ["--gutter" as string]: props.lanes?.tracks.length ? `${GUTTER}px` : "0px" }}>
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
            onScrubEnd={() => engine.endScrub()}
            menu={menu.trigger}
            savedMenu={menu.trigger}
          />
          {menu.open?.target.type === "saved" ? (
            <ClipIdContextMenu key={menu.open.target.saved.id} clipId={menu.open.target.saved.id} placement={menu.open.placement} container={popoverContainer} />
          ) : menu.open?.target.type === "time" ? (
            <ContextMenu {...menu.open.placement} label="Track" items={menuItems(menu.open.target)} container={popoverContainer} />
          ) : null}
        </div>
      ) : null}
      {props.track !== "scrubber" && props.trackNote ? <div className="player-track-note">{props.trackNote}</div> : null}
      {!presetsOffered.length && props.track !== "scrubber" && !isWhole(window, extent) ? (
        <Minimap extent={extent} window={window} matches={matches} saved={saved} live={live !== null} onCentre={(c) => setWindowState((s) => centreOn(s, inputs, c))} />
      ) : null}
      {props.lanes && props.lanes.tracks.length ? (
        <AudioLanes
          owner={owner}
          origin={origin}
          lanes={props.lanes.tracks.map((track) => {
            const id = audioTrackId(track);
            return { track, quiet: (id !== null && !isHeard(trackMutes, id)) || (id !== null && (props.lanes?.off ?? []).includes(id)) };
          })}
          mutes={props.lanes.mutes}
          window={window}
          bounds={bounds}
          playhead={playhead}
          selection={selection}
          game={props.game ?? null}
          {...(props.lanes.decorate ? { decorate: props.lanes.decorate } : {})}
          folded={folded}
          onFold={foldable ? setFolded : null}
          {...(props.lanes.onPointerDown ? { onPointerDown: props.lanes.onPointerDown } : {})}
          gutter={GUTTER}
          onZoom={zoomTo}
          onPan={panTo}
          onScrubStart={scrubStart}
          onScrub={scrub}
          onScrubEnd={() => engine.endScrub()}
        />
      ) : null}
      {props.presets?.length || props.actions ? (
        <div className="player-footer">
          {props.presets?.length ? (
            <>
              <span className="player-footer-label">Select</span>
              <SegmentGroup label="Select">
                {props.presets.map((p) => {
                  const r = presetOf(p.preset);
                  return (
                    <Segment key={p.label} pressed={sameRange(r, selection)} disabled={!r} title={p.hint} onClick={() => r && onSelect(r)}>
                      {p.label}
                    </Segment>
                  );
                })}
              </SegmentGroup>
            </>
          ) : null}
          {rangeText ? <span className="player-range tabular">{rangeText}</span> : null}
          {props.actions}
        </div>
      ) : null}
    </div>
  );
}

