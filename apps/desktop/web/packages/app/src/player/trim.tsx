import { useEffect, useMemo, useRef, useState } from "react";
import type { Clip, DerivativeOwner, GameEvent, MediaRange, Session } from "@halvane/protocol";
import { useApp, useStore } from "../page/context";
import { clipGame, clipHeading, clipTracks, cutProgress } from "../lib/clips";
import { useSessionEvents } from "../page/session-data";
import { formatSpan } from "../lib/format";
import { clipTimeLabel } from "../lib/clip-view";
import { Button, ProblemIcon } from "../ui/controls";
import type { MenuEntry } from "../ui/context-menu";
import type { MuteRangeLike } from "./audio/listening";
import { useClipMuteDisplay } from "./audio/mute-spans";
import type { MediaPiece } from "./engine";
import { useClipPieces } from "./pieces";
import { ClipPlayNotice } from "../components/clips/ClipPlayNotice";
import type { LibraryClip } from "../lib/account/library";
import { clipNotice, type ClipNotice } from "../lib/account/placements";
import { useLibrary } from "../page/account";
import { Player } from "./Player";
import type { PlayerCallbacks, PlayerOverlays, PlayerSelection, PlayerSource, SavingProgress } from "./props";
import type { AppStore } from "../state/store";
import { trackAspect } from "./timeline";

// A clip in the player in trim mode: the track's handles are the clip's trim, held in the view
// and recut to (`updateClip` with the new range) only when the person leaves the clip, presses
// Enter, or before a share link is made. Also the saving state of a clip still being written,
// the notice in place of a clip that couldn't be saved, and the player's props for a clip's trim,
// which the Inbox's player and the clip page share.

export interface ClipTrim {
  trim: MediaRange;
  trimmed: boolean;
  set: (range: MediaRange | null) => void;
  reset: () => void;
  /** Recuts the clip to the trim; settles once the recorder has answered (at once when untrimmed). */
  apply: () => Promise<void>;
}

const same = (a: MediaRange, b: MediaRange) => a.start === b.start && a.end === b.end;

/**
 * Recuts a clip to a range: the recorder's `updateClip` for its own clips, else the cloud for a
 * clip only the account library holds. Nothing for a clip neither knows.
 */
function recut(store: AppStore, clipId: string, range: MediaRange): Promise<void> {
  const state = store.getState();
  const clip = state.clips[clipId] ?? state.account?.clips.find((c) => c.id === clipId);
  if (!clip || same(clip.range, range)) return Promise.resolve();
  // The recorder's clip is recut by the recorder, one only the account library holds by the cloud.
  return store.patchClip(clipId, { range }).then(() => {});
}

export function useClipTrim(clip: Clip, reach: MediaRange = clip.range): ClipTrim {
  const store = useStore();
  const { start, end } = clip.range;
  const [held, setHeld] = useState({ start, end, trim: { start, end } });
  const trim = useMemo(() => (held.start === start && held.end === end ? held.trim : { start, end }), [held, start, end]);
  const latest = useRef({ trim, id: clip.id });
  latest.current = { trim, id: clip.id };

  // Leaving the clip recuts it to the last trim, without waiting for the answer.
  useEffect(
    () => () => {
      const { trim: last, id } = latest.current;
      void recut(store, id, last);
    },
    [store, clip.id],
  );

  return useMemo(() => {
    const put = (r: MediaRange) => setHeld({ start, end, trim: r });
    return {
      trim,
      trimmed: !same(trim, clip.range),
      set: (r) => put(r ? { start: Math.max(reach.start, r.start), end: Math.min(reach.end, r.end) } : { start, end }),
      reset: () => put({ start, end }),
      apply: () => (same(trim, clip.range) ? Promise.resolve() : recut(store, clip.id, trim)),
    };
  }, [trim, clip.range, clip.id, start, end, reach.start, reach.end, store]);
}

export function useClipSaving(clip: Clip): SavingProgress | null {
  const jobs = useApp((s) => s.jobs);
  if (clip.state.type !== "pending") return null;
  return { progress: cutProgress(jobs, clip.id) };
}

export interface ClipShareSource {
  title: string;
  saved: Clip;
  session: Session | null;
  duration: number;
  originalBytes: number | null;
  kept: number;
  clip: Clip;
  ranges: MediaRange[];
  apply: () => Promise<void>;
}

/** What the share actions read of a clip; none until it is ready (every share reads its file). */
export function useClipShareSource(clip: Clip, session: Session | null, trim: ClipTrim): ClipShareSource | null {
  if (clip.state.type !== "ready") return null;
  const length = trim.trim.end - trim.trim.start;
  return {
    title: clip.title,
    saved: clip,
    session,
    duration: length,
    originalBytes: clip.size,
    kept: length / Math.max(1, clip.range.end - clip.range.start),
    clip,
    ranges: [trim.trim],
    apply: trim.apply,
  };
}

export function trimMenu(trim: ClipTrim, saveAsNew?: () => void): MenuEntry[] {
  if (!trim.trimmed) return [];
  return [
    { type: "action", label: "Save trim", run: () => void trim.apply() },
    ...(saveAsNew ? [{ type: "action" as const, label: "Save as new clip", run: saveAsNew }] : []),
    { type: "action", label: "Reset trim", run: trim.reset },
  ];
}

const clipTime = clipTimeLabel;

export function TrimReadout({ clip, trim }: { clip: Clip; trim: ClipTrim }) {
  return (
    <span className="trim-readout">
      <span>Trim</span>
      <span className="tabular">{`${clipTime(clip, trim.trim.start)} → ${clipTime(clip, trim.trim.end)}`}</span>
      <span className="tabular">{formatSpan(trim.trim.end - trim.trim.start)}</span>
      <Button size="xs" variant="quiet" disabled={!trim.trimmed} onClick={trim.reset}>
        Reset
      </Button>
    </span>
  );
}

export function TrimRow({ clip, trim, edit, blocked }: { clip: Clip; trim: ClipTrim; edit: () => void; blocked: string | null }) {
  const saving = clip.state.type === "pending";
  const span = formatSpan(trim.trim.end - trim.trim.start);
  const note = saving ? " · trim once it's saved" : trim.trimmed ? "" : " · drag the ends of the track to trim";
  return (
    <div className="trim-row">
      <span className="trim-row-label">Trim</span>
      <span className="tabular">{`${clipTime(clip, trim.trim.start)} → ${clipTime(clip, trim.trim.end)}`}</span>
      <span className="trim-row-span tabular">{`${span}${note}`}</span>
      <Button size="sm" variant="quiet" disabled={!trim.trimmed} onClick={trim.reset}>
        Reset
      </Button>
      <Button size="sm" hint="E" disabled={saving || blocked !== null} title={blocked ?? undefined} onClick={edit}>
        Open editor
      </Button>
    </div>
  );
}

export function ClipCouldntSave({ clip }: { clip: Clip }) {
  const store = useStore();
  if (clip.state.type !== "failed") return null;
  return (
    <div className="clip-couldnt-save" role="status">
      <ProblemIcon size={16} />
      <div>
        <strong>Couldn't save this clip</strong>
        <p>{`Reason: ${clip.state.reason}`}</p>
      </div>
      <Button variant="primary" size="sm" onClick={() => void store.retryClip(clip)}>
        Try again
      </Button>
    </div>
  );
}

/** What a clip's trim player plays beside the clip itself, as its screen found it. */
export interface ClipTrimFootage {
  extent: MediaRange;
  pieces: readonly MediaPiece[];
  owner: DerivativeOwner;
  events: readonly GameEvent[];
  mutes: readonly MuteRangeLike[];
  saving: SavingProgress | null;
  /** Why this PC can't play the clip, with its library entry; none where it plays. */
  notice: ClipNotice | null;
  entry: LibraryClip | null;
  /** The track menu's "Save as new clip", where the trim can be saved as one. */
  saveAsNew?: (() => void) | undefined;
  onSave?: (() => void) | undefined;
  onEnded?: (() => void) | undefined;
}

export interface ClipTrimPlayerGroups {
  source: PlayerSource;
  selection: PlayerSelection;
  overlays: PlayerOverlays;
  callbacks: PlayerCallbacks;
}

/** The player's props for a clip in trim mode: its tracks and picture, the trim, its texts and its menu. */
export function clipTrimPlayer(clip: Clip, session: Session | null, trim: ClipTrim, footage: ClipTrimFootage): ClipTrimPlayerGroups {
  const { notice, entry } = footage;
  const tracks = clipTracks(clip, session);
  const video = tracks.find((t) => t.kind.type === "video")?.kind ?? null;
  const heading = clipHeading(clip, session);
  return {
    source: {
      extent: footage.extent,
      pieces: footage.pieces,
      owner: footage.owner,
      saving: footage.saving,
      events: footage.events,
      audioTracks: tracks,
      game: clipGame(clip, session),
      mutes: footage.mutes,
      fps: video?.type === "video" ? (video.fps ?? null) : null,
      aspect: trackAspect(video),
    },
    selection: { mode: "trim", range: trim.trim, onSelect: trim.set, trackMenu: () => trimMenu(trim, footage.saveAsNew) },
    overlays: {
      title: heading.title,
      subtitle: heading.subtitle,
      modeBar: <TrimReadout clip={clip} trim={trim} />,
      badge: trim.trimmed ? `Trimmed to ${clipTime(clip, trim.trim.start)} – ${clipTime(clip, trim.trim.end)}` : null,
      notice: notice && entry ? <ClipPlayNotice notice={notice} entry={entry} /> : null,
    },
    callbacks: { onSave: footage.onSave, onEnded: footage.onEnded },
  };
}

export interface ClipTrimPlayerProps {
  clip: Clip;
  session: Session | null;
  trim: ClipTrim;
  ended?: () => void;
  save?: () => void;
  shortcuts?: boolean;
  className?: string;
}

export function ClipTrimPlayer({ clip, session, trim, ended, save, shortcuts = true, className }: ClipTrimPlayerProps) {
  const sessionEvents = useSessionEvents(clip.sessionId);
  const events = useMemo(() => sessionEvents.filter((e) => e.at >= clip.range.start && e.at <= clip.range.end), [sessionEvents, clip.range.start, clip.range.end]);
  const pieces = useClipPieces(clip);
  const saving = useClipSaving(clip);
  // A clip this PC can't play (on an unplugged drive, another PC or only in the cloud) says where it is.
  const entry = useLibrary().byId.get(clip.id) ?? null;
  const now = useApp((s) => s.now);
  const notice = entry && pieces.length === 0 ? clipNotice(entry.availability, now, null) : null;
  const pending = clip.state.type === "pending";
  const owner = useMemo(() => (pending ? { type: "session" as const, sessionId: clip.sessionId } : { type: "clip" as const, clipId: clip.id }), [pending, clip.sessionId, clip.id]);
  const mutes = useClipMuteDisplay(clip, session).mutes;
  const footage = { extent: clip.range, pieces, owner, events, mutes, saving, notice, entry, onSave: save, onEnded: ended };
  return <Player className={className} {...clipTrimPlayer(clip, session, trim, footage)} controls={{ shortcuts }} />;
}
