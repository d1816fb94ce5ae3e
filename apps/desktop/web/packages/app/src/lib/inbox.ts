import type { Clip, MediaRange, MuteRange, Session, TrackKind } from "@halvane/protocol";
import { clipTracks, gameLabel, isLive, matchAt, matchLabel } from "./clips";

// Which clips the Inbox holds, how they group by match, and the audio line of a clip.

export const VOICE_CHAT_ID = "voice-chat";

export function programName(file: string): string {
  return file.replace(/\.exe$/i, "");
}

export interface InboxGroup {
  key: string;
  label: string;
  desktop: boolean;
  at: number;
  clips: Clip[];
}

/** Unreviewed clips, plus every clip of the latest session, newest first. */
export function inboxClips(clips: Readonly<Record<string, Clip>>): Clip[] {
  const live = Object.values(clips).filter((c) => c.deletedAt === null || c.deletedAt === undefined);
  live.sort((a, b) => b.createdAt - a.createdAt);
  const latest = live[0]?.sessionId;
  return live.filter((c) => !c.reviewed || c.sessionId === latest);
}

export function groupByMatch(clips: readonly Clip[], sessions: Readonly<Record<string, Session>>): InboxGroup[] {
  const groups: InboxGroup[] = [];
  const byKey = new Map<string, InboxGroup>();
  for (const clip of clips) {
    const session = sessions[clip.sessionId];
    const match = matchAt(session, clip.range);
    const key = match ? `${clip.sessionId}:${match.index}` : clip.sessionId;
    const known = byKey.get(key);
    if (known) {
      known.clips.push(clip);
      continue;
    }
    const group: InboxGroup = {
      key,
      label: match ? matchLabel(match, session ? isLive(session) : false) : gameLabel(clip.game),
      desktop: !match && !clip.game,
      at: match && session ? session.startedAt + match.match.range.start / 1000 : clip.createdAt,
      clips: [clip],
    };
    byKey.set(key, group);
    groups.push(group);
  }
  return groups;
}

/** Where the selection goes after a single delete: the next clip, else the one before. */
export function neighbourOf(ordered: readonly { id: string }[], id: string): string | null {
  const at = ordered.findIndex((c) => c.id === id);
  if (at < 0) return null;
  return ordered[at + 1]?.id ?? ordered[at - 1]?.id ?? null;
}

/** The clip shown after removing the picked clips. */
export function nextAfterRemoval(ordered: readonly { id: string }[], current: string | null, picked: ReadonlySet<string>): string | null {
  const at = current ? ordered.findIndex((c) => c.id === current) : -1;
  for (let i = at + 1; i < ordered.length; i += 1) if (!picked.has(ordered[i]!.id)) return ordered[i]!.id;
  return ordered.find((c) => !picked.has(c.id))?.id ?? null;
}

export type { MuteRange };

export type MutedPart = "none" | "some" | "all";

export function mutedPart(mutes: readonly MuteRange[], range: MediaRange): MutedPart {
  const spans = mutes.filter((m) => m.range.start < range.end && m.range.end > range.start).sort((a, b) => a.range.start - b.range.start);
  if (spans.length === 0) return "none";
  let mark = range.start;
  for (const span of spans) {
    if (span.range.start > mark) return "some";
    mark = Math.max(mark, span.range.end);
  }
  return mark >= range.end ? "all" : "some";
}

type AudioKind = Extract<TrackKind, { type: "audio" }>;

function trackName(kind: AudioKind): string {
  switch (kind.source.type) {
    case "game":
      return "game";
    case "microphone":
      return "mic";
    case "desktop":
      return "everything else";
    default: {
      if (kind.trackId === VOICE_CHAT_ID) return "voice";
      const exe = kind.source.type === "app" ? kind.source.executables[0] : undefined;
      return exe ? programName(exe) : "an app";
    }
  }
}

/**
 * The audio line of a clip, from what the clip carries: the tracks of its file (its session's for a
 * clip that has none noted) and its own mute list. Null where it can't be told: no tracks are known,
 * or the mute list could not be read (null), which can't say which track is heard.
 */
export function audioSummary(clip: Pick<Clip, "tracks" | "range">, session: Pick<Session, "tracks"> | null | undefined, mutes: readonly MuteRange[] | null): string | null {
  const known = clipTracks(clip, session);
  if (known.length === 0 || mutes === null) return null;
  const tracks = known.map((t) => t.kind).filter((k): k is AudioKind => k.type === "audio");
  if (tracks.length === 0) return "No audio";
  const heard: string[] = [];
  const muted: string[] = [];
  for (const kind of tracks) {
    const name = trackName(kind);
    const part = mutedPart(mutes.filter((m) => m.trackId === kind.trackId), clip.range);
    if (part === "all") muted.push(`${name} muted`);
    else {
      heard.push(name);
      if (part === "some") muted.push(`${name} muted in parts`);
    }
  }
  const line = [heard.join(" + "), ...muted].filter(Boolean).join(" · ");
  return line.charAt(0).toUpperCase() + line.slice(1);
}
