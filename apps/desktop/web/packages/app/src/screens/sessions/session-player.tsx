import type { ReactNode } from "react";
import type { Clip, GameEvent, MediaRange, Session } from "@halvane/protocol";
import { clipDuration, matchesOf, sessionDuration } from "../../lib/clips";
import { formatDuration } from "../../lib/format";
import type { MuteRangeLike } from "../../player/audio/listening";
import type { MediaPiece } from "../../player/engine";
import type { LiveEdge, PlayerOpening, PlayerOverlays, PlayerSelection, PlayerSource } from "../../player/props";
import { trackAspect, type TimeWindow, type ZoomLevel } from "../../player/timeline";
import type { SavedRange } from "../../player/Track";
import type { ShareSource } from "../../share/items";
import { ShareButton } from "../../share/ShareButton";
import { Button } from "../../ui/controls";

// The player's props for a session's three pages, the live session (`livePlayer`), its Recap and
// another PC's Recap (`recapPlayer`), built here once: the footage, the session's events, matches,
// saved clips, tracks and picture, the selection and where the player opens; and the footer's
// actions that share or save a selection. `Session.tsx` adds what each page has of its own
// (presets, lanes, notices, callbacks).

/** What a session's page plays and selects, as the page found it. */
export interface SessionFootage {
  session: Session;
  pieces: readonly MediaPiece[];
  /** Whether this recorder holds the session's filmstrips and peaks. */
  owned: boolean;
  events: readonly GameEvent[];
  clips: readonly Clip[];
  openClip: (clip: Clip) => void;
  mutes?: readonly MuteRangeLike[] | undefined;
  selection: MediaRange | null;
  onSelect: (range: MediaRange | null) => void;
  frame: MediaRange | undefined;
}

export interface SessionPlayerGroups {
  source: PlayerSource;
  selection: PlayerSelection;
  opening: PlayerOpening;
  overlays: PlayerOverlays;
}

function savedRanges(clips: readonly Clip[], open: (c: Clip) => void): SavedRange[] {
  return clips.map((c) => ({ id: c.id, label: `${c.title.split(" · ")[0]} · ${formatDuration(clipDuration(c))}`, range: c.range, open: () => open(c) }));
}

const videoOf = (session: Session) => (session.tracks).find((t) => t.kind.type === "video")?.kind ?? null;

function sessionPlayer(f: SessionFootage, extent: TimeWindow, zoom: ZoomLevel): SessionPlayerGroups {
  const { session } = f;
  return {
    source: {
      extent,
      pieces: f.pieces,
      owner: f.owned ? { type: "session", sessionId: session.id } : null,
      events: f.events,
      matches: matchesOf(session),
      saved: savedRanges(f.clips, f.openClip),
      audioTracks: session.tracks,
      game: session.game,
      mutes: f.mutes,
      aspect: trackAspect(videoOf(session)),
    },
    selection: { mode: "select", range: f.selection, onSelect: f.onSelect },
    opening: { zoom, frame: f.frame ?? null },
    overlays: { title: session.game?.name ?? "Session" },
  };
}

/** The live session: its extent up to the live edge, ten minutes of it in the window. */
export function livePlayer(f: SessionFootage, extent: TimeWindow, live: LiveEdge): SessionPlayerGroups {
  const base = sessionPlayer(f, extent, "tenMinutes");
  return { ...base, source: { ...base.source, live }, overlays: { ...base.overlays, subtitle: "Live" } };
}

/** A Recap: the whole session on its clock, opening at the selection's start if there is one. */
export function recapPlayer(f: SessionFootage, select: MediaRange | undefined): SessionPlayerGroups {
  const base = sessionPlayer(f, { start: 0, end: Math.max(1, sessionDuration(f.session)) }, "session");
  const video = videoOf(f.session);
  return {
    ...base,
    source: { ...base.source, startedAt: f.session.startedAt, fps: video?.type === "video" ? (video.fps ?? null) : null },
    opening: { ...base.opening, at: select?.start ?? null },
  };
}

/** The footer's actions for a session's selection: what the page puts first, then share it or save it as a clip. */
export function SelectionActions({ share, selected, save, children }: { share: ShareSource | null; selected: boolean; save: () => void; children?: ReactNode }) {
  return (
    <>
      {children}
      <ShareButton source={share} />
      <Button variant="primary" hint="Enter" disabled={!selected} onClick={save}>
        Save clip
      </Button>
    </>
  );
}
