import type { Clip, MediaRange, Session } from "@halvane/protocol";
import { isLive, sessionDuration } from "./clips";
import { formatDuration } from "./format";

// The clip view's rules: the track window around a clip, the session frame, the pieces around a
// clip, the reach line and the order the clip view walks.

const SEC = 1_000_000;
export const CLIP_PAD = 3 * SEC;
export const SESSION_FRAME = 10 * 60 * SEC;

/** The session when it still keeps its footage around the clip. */
export function clipContext(session: Session | null | undefined): Session | null {
  if (!session || session.kind !== "full") return null;
  return isLive(session) || session.placements.some((p) => p.state === "present") ? session : null;
}

/** How far a trim may reach: the whole session with a context, else the clip itself. */
export function clipReach(clip: Pick<Clip, "range">, context: Session | null): MediaRange {
  return context ? { start: 0, end: Math.max(sessionDuration(context), clip.range.end) } : clip.range;
}

/** The track: the clip and its trim with CLIP_PAD either side, within the session. */
export function clipWindow(clip: MediaRange, trim: MediaRange, sessionLength: number): MediaRange {
  const bound = Math.max(sessionLength, clip.end, trim.end);
  return { start: Math.max(0, Math.min(clip.start, trim.start) - CLIP_PAD), end: Math.min(bound, Math.max(clip.end, trim.end) + CLIP_PAD) };
}

/** Ten minutes of the session centred on the range, or all of a shorter session. */
export function frameAround(range: MediaRange, sessionLength: number, span = SESSION_FRAME): MediaRange {
  const length = Math.max(sessionLength, range.end);
  const width = Math.min(length, Math.max(span, range.end - range.start));
  const start = Math.round(Math.max(0, Math.min(length - width, (range.start + range.end - width) / 2)));
  return { start, end: start + width };
}

/** The clip's own file inside the clip, the session's segments only outside it. */
export function aroundClip<Piece extends MediaRange>(session: readonly Piece[], own: readonly Piece[], clip: MediaRange): Piece[] {
  if (own.length === 0) return [...session];
  return [...session.filter((p) => p.end <= clip.start), ...own, ...session.filter((p) => p.start >= clip.end)];
}

export function reachLine(trim: MediaRange, reach: MediaRange): string | null {
  const earlier = Math.max(0, trim.start - reach.start);
  const later = Math.max(0, reach.end - trim.end);
  const parts = [earlier ? `${formatDuration(earlier)} earlier` : null, later ? `${formatDuration(later)} later` : null].filter(Boolean);
  return parts.length ? `Reaches ${parts.join(" and ")} in the session · drag an end past the edge to go further` : null;
}

export const shortTitle = (title: string): string => title.split(" · ")[0]!;

/** A session time as clip time; a trim pulled before the clip reads how far before it, "−0:20". */
export function clipTimeLabel(clip: Pick<Clip, "range">, t: number): string {
  return t < clip.range.start ? `−${formatDuration(clip.range.start - t)}` : formatDuration(t - clip.range.start);
}

export type OrderOrigin = { type: "session"; sessionId: string } | { type: "inbox" } | { type: "other" };

/**
 * The clips the clip view walks: a session page's clips by time; the Inbox's list; the Clips
 * page's remembered order; else the clip's own session's clips by time.
 */
export function clipOrder(clip: Clip, origin: OrderOrigin, clips: ReadonlyMap<string, Clip>, inbox: readonly Clip[], remembered: readonly string[]): Clip[] {
  const ofSession = (sessionId: string) =>
    [...clips.values()].filter((c) => c.sessionId === sessionId && !c.deletedAt).sort((a, b) => a.range.start - b.range.start);
  if (origin.type === "session") return ofSession(origin.sessionId);
  if (origin.type === "inbox" && inbox.some((c) => c.id === clip.id)) return [...inbox];
  if (origin.type === "other" && remembered.includes(clip.id)) return remembered.map((id) => clips.get(id)).filter((c): c is Clip => Boolean(c));
  return ofSession(clip.sessionId);
}
