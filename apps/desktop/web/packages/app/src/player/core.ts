import { useRef, type RefObject } from "react";
import type { DerivativeOwner, GameEvent, MediaRange } from "@halvane/protocol";
import { useHost } from "../page/context";
import type { MatchSummary } from "../lib/clips";
import { usePlayerView, type PlayerView } from "./chrome";
import type { MediaPiece } from "./engine";
import type { LiveEdge, PlayerCallbacks, PlayerControls, PlayerOpening, PlayerOverlays, PlayerProps, PlayerSelection, PlayerSource, SavingProgress } from "./props";
import type { TimeWindow } from "./timeline";
import type { SavedRange, TrackMode } from "./Track";

// What every piece of the player stands on: the caller's props with their defaults filled in, the
// owner's key, the root element and its display mode. `Player.tsx` makes it first; each of the
// player's hooks and components takes the part of it it reads and, of the other pieces' results,
// only what it uses.

export interface PlayerCore {
  extent: TimeWindow;
  pieces: readonly MediaPiece[];
  owner: DerivativeOwner | null;
  live: LiveEdge | null;
  startedAt: number | null;
  saving: SavingProgress | null;
  events: readonly GameEvent[];
  matches: readonly MatchSummary[];
  saved: readonly SavedRange[];
  /** The source's group as the caller gave it: its picture, tracks and game. */
  source: PlayerSource;
  /** The selection or trim the track edits, and where it goes. */
  selection: MediaRange | null;
  onSelect: (range: MediaRange | null) => void;
  mode: TrackMode;
  trim: boolean;
  /** The selection's group as the caller gave it: its reach, presets and menu entries. */
  selecting: PlayerSelection;
  opening: PlayerOpening;
  overlays: PlayerOverlays;
  controls: PlayerControls;
  callbacks: PlayerCallbacks;
  /** The clip or session the loop and the track mutes are remembered for. */
  key: string;
  /** Whether the player's keys work: not while the clip is still being written. */
  shortcutsOn: boolean;
  root: RefObject<HTMLDivElement | null>;
  view: PlayerView;
  setView: (view: PlayerView) => void;
  toggleView: (view: Exclude<PlayerView, "inline">) => void;
  /** Cinema or fullscreen. */
  framed: boolean;
}

export const NONE: readonly never[] = [];
// The groups a caller left out: the same object each render.
const NO_OPENING: PlayerOpening = {};
const NO_OVERLAYS: PlayerOverlays = {};
const NO_CONTROLS: PlayerControls = {};
const NO_CALLBACKS: PlayerCallbacks = {};

const ownerKey = (o: DerivativeOwner | null) => (o ? (o.type === "session" ? `s:${o.sessionId}` : `c:${o.clipId}`) : "");
export const sameRange = (a: MediaRange | null | undefined, b: MediaRange | null | undefined) => (a ?? null) === (b ?? null) || (!!a && !!b && a.start === b.start && a.end === b.end);

export function usePlayerCore(props: PlayerProps): PlayerCore {
  const { source } = props;
  const { range: selection, onSelect, mode } = props.selection;
  const opening = props.opening ?? NO_OPENING;
  const overlays = props.overlays ?? NO_OVERLAYS;
  const controls = props.controls ?? NO_CONTROLS;
  const callbacks = props.callbacks ?? NO_CALLBACKS;
  const host = useHost();
  const root = useRef<HTMLDivElement>(null);
  const saving = source.saving ?? null;
  const { view, set: setView, toggle: toggleView } = usePlayerView(root, host.fullscreen);
  return {
    extent: source.extent,
    pieces: source.pieces,
    owner: source.owner,
    live: source.live ?? null,
    startedAt: source.startedAt ?? null,
    saving,
    events: source.events ?? NONE,
    matches: source.matches ?? NONE,
    saved: source.saved ?? NONE,
    source,
    selection,
    onSelect,
    mode,
    trim: mode === "trim",
    selecting: props.selection,
    opening,
    overlays,
    controls,
    callbacks,
    key: ownerKey(source.owner),
    shortcutsOn: (controls.shortcuts ?? true) && !saving,
    root,
    view,
    setView,
    toggleView,
    framed: view !== "inline",
  };
}
