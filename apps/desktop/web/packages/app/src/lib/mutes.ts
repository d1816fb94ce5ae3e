import type { MediaRange, MuteMode, MuteRange, MuteSource, Session, TrackInfo } from "@halvane/protocol";

// Mute spans of a session's audio tracks: making and resizing them, and their texts. Times are
// on the session clock in microseconds.

export const MIN_MUTE = 500_000;
export const NEW_MUTE = 5_000_000;

export type { MuteSource };
/** One muted span of a track, as the recorder keeps it. */
export type MuteSpan = MuteRange;

export const MUTE_SOURCE_TEXT: Record<MuteSource, string> = {
  user: "Muted in the editor",
  pushToTalk: "Push to talk was up",
  hotkey: "Muted with the hotkey",
};

export const MUTE_MODE_LABEL: Record<MuteMode, string> = { marker: "Mark it (undo later)", silence: "Record silence" };

export const muteSourceText = (span: Pick<MuteSpan, "source">): string => MUTE_SOURCE_TEXT[span.source] ?? MUTE_SOURCE_TEXT.user;

/** A new span at `at`, always inside the session and at least the shortest span long. */
export function newMuteRange(at: number, duration: number, length = NEW_MUTE): MediaRange {
  const start = Math.max(0, Math.min(at, duration - MIN_MUTE));
  return { start, end: Math.min(duration, start + Math.max(length, MIN_MUTE)) };
}

/** Moves one edge of a span, never closer than the shortest span to the other nor out of the session. */
export function resizeRange(range: MediaRange, edge: "start" | "end", at: number, duration: number): MediaRange {
  if (edge === "start") return { start: Math.max(0, Math.min(at, range.end - MIN_MUTE)), end: range.end };
  return { start: range.start, end: Math.min(duration, Math.max(at, range.start + MIN_MUTE)) };
}

/** The mute identity of a track: its audio track id, none for video. */
export function audioTrackId(track: TrackInfo): string | null {
  return track.kind.type === "audio" ? track.kind.trackId : null;
}

/** The track "Mute span" acts on: the first microphone, else the first audio track. */
export function defaultMuteTrack(session: Pick<Session, "tracks">): string | null {
  const audio = session.tracks.filter((t) => audioTrackId(t) !== null);
  const mic = audio.find((t) => t.kind.type === "audio" && t.kind.source.type === "microphone");
  const track = mic ?? audio[0];
  return track ? audioTrackId(track) : null;
}

/** A span the live session is still muting: listed up to the edge, not editable until it closes. */
export function isOpenMute(session: Pick<Session, "state"> | null | undefined, span: Pick<MuteSpan, "range">): boolean {
  return session?.state.type === "live" && span.range.end >= session.state.sealedUntil;
}
