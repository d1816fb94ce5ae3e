import type { ReactNode } from "react";
import type { DerivativeOwner, GameEvent, GameRef, MediaRange, TrackInfo } from "@halvane/protocol";
import type { MatchSummary } from "../lib/clips";
import type { MenuEntry } from "../ui/context-menu";
import type { MuteRangeLike } from "./audio/listening";
import type { MediaPiece } from "./engine";
import type { SelectPreset } from "./rounds";
import type { TimeWindow, ZoomLevel } from "./timeline";
import type { SavedRange, TrackMode } from "./Track";

// What a screen hands the player, in six groups: the source (what plays and what is known of it),
// the selection or trim the track edits, where it opens, what it draws over and around the
// picture, which controls it offers, and what it tells the screen. The screens build them once
// per kind of caller (`screens/sessions/session-player.tsx`, `player/trim.tsx`); `core.ts` reads
// them for the player's pieces.

/** A session that still records: how far it reaches and how much of it is sealed (playable). */
export interface LiveEdge {
  edge: number;
  sealed: number;
}

/** A clip still being written: how far along (none while unknown). */
export interface SavingProgress {
  progress: number | null;
}

/** What plays: the owner's timeline, its footage, and what the picture, the sound and the track know of it. */
export interface PlayerSource {
  extent: TimeWindow;
  pieces: readonly MediaPiece[];
  /** Whose filmstrips and peaks the player shows; none for footage this recorder has none of. */
  owner: DerivativeOwner | null;
  live?: LiveEdge | null;
  /** A session's start on the wall clock: times read as clock times. None for a clip's own times. */
  startedAt?: number | null;
  aspect?: number | null;
  fps?: number | null;
  audioTracks?: readonly TrackInfo[];
  game?: GameRef | null;
  mutes?: readonly MuteRangeLike[];
  events?: readonly GameEvent[];
  matches?: readonly MatchSummary[];
  saved?: readonly SavedRange[];
  saving?: SavingProgress | null;
}

export interface PresetButton {
  label: string;
  preset: SelectPreset;
  hint?: string;
}

/** The range the track edits: a selection of a session, or a clip's trim. */
export interface PlayerSelection {
  mode: TrackMode;
  range: MediaRange | null;
  onSelect: (range: MediaRange | null) => void;
  /** Where a selection may reach, when not the whole extent. */
  reach?: MediaRange | null;
  presets?: readonly PresetButton[];
  /** The track menu's own entries for the selection. */
  trackMenu?: (selection: MediaRange | null) => (MenuEntry | null)[];
}

/** Where the player opens and how it starts. */
export interface PlayerOpening {
  zoom?: ZoomLevel | null;
  frame?: MediaRange | null;
  at?: number | null;
  autoPlay?: boolean;
  muted?: boolean;
}

/** The texts and nodes over and around the picture. */
export interface PlayerOverlays {
  title?: string | null;
  subtitle?: string | null;
  badge?: string | null;
  notice?: ReactNode;
  trackNote?: ReactNode;
  modeBar?: ReactNode;
  actions?: ReactNode;
}

export interface PlayerLanes {
  tracks: readonly TrackInfo[];
  mutes: readonly MuteRangeLike[];
  off?: readonly string[];
  decorate?: (track: TrackInfo, window: TimeWindow) => ReactNode;
  onPointerDown?: () => void;
  holdOpen?: boolean;
}

/** Which controls and keys the player offers. */
export interface PlayerControls {
  zoomBar?: boolean;
  track?: "full" | "scrubber";
  shortcuts?: boolean;
  muteKey?: boolean;
  lanes?: PlayerLanes | null;
}

/** What the player tells its screen. */
export interface PlayerCallbacks {
  onSave?: () => void;
  onEscape?: () => void;
  onEnded?: () => void;
  onPosition?: (t: number) => void;
}

export interface PlayerProps {
  source: PlayerSource;
  selection: PlayerSelection;
  opening?: PlayerOpening;
  overlays?: PlayerOverlays;
  controls?: PlayerControls;
  callbacks?: PlayerCallbacks;
  className?: string;
}
