import type { Clip, MediaRange, Session, TrackInfo } from "@halvane/protocol";
import { clipTracks } from "../lib/clips";
import { estimateBytes, formatSize, sharePreset, sourceVideo, type ShareFormat } from "../lib/exports";
import { formatBytes } from "../lib/format";
import type { IconName } from "../ui/icons";

// What a share acts on and the share menu's rows.

export interface ShareSource {
  title: string;
  /** The saved clip a link plays; none for a live selection that becomes a clip when shared. */
  saved: Clip | null;
  session: Session | null;
  /** The tracks of what is shared: a saved clip's own (its session's when it has none noted), a selection's session's. */
  tracks: readonly TrackInfo[];
  duration: number;
  originalBytes: number | null;
  kept: number;
  /** The clip to export, ready; a live selection is saved first. None gives up. */
  clip: () => Promise<Clip | null>;
  ranges: () => MediaRange[];
  beforeLink?: () => void | Promise<void>;
  /** Why the clip's file can't be read here (a copy only on another PC or in the cloud); none when it can. */
  away?: string | null;
}

export type ShareItemId = ShareFormat | "link" | "options";

export interface ShareItem {
  id: ShareItemId;
  label: string;
  detail: string;
  key: string | null;
  icon: IconName;
  disabled: string | null;
  group: boolean;
}

const inCloud = (clip: Clip | null) => Boolean(clip?.placements.some((p) => p.location.type === "cloud" && p.state === "present"));
const GIF_SECONDS = 6;

export function shareItems(source: ShareSource, linkReason: string | null, discordLimit: number): ShareItem[] {
  const size = (format: ShareFormat) => formatBytes(formatSize(sharePreset(format, source.tracks, discordLimit), source.duration, source.originalBytes, source.kept));
  const cloud = inCloud(source.saved);
  const away = source.away ?? null;
  const original = source.originalBytes !== null ? source.originalBytes * source.kept : estimateBytes({ type: "fullQuality", codec: "h264" }, source.duration / 1_000_000, null);
  return [
    { id: "discord", label: "Copy for Discord", detail: `1080p60 · ${size("discord")}`, key: "Ctrl C", icon: "copyFile", disabled: away, group: false },
    {
      id: "link",
      label: cloud ? "Copy link" : "Upload and copy link",
      detail: linkReason ?? (cloud ? "Anyone with the link can watch" : `Uploads ${formatBytes(original)} to Halvane Cloud first`),
      key: "Ctrl Shift C",
      icon: "link",
      disabled: linkReason,
      group: false,
    },
    { id: "fullQuality", label: "Save original", detail: `${sourceVideo(source.tracks).label} · ${size("fullQuality")}`, key: null, icon: "download", disabled: away, group: true },
    { id: "vertical", label: "Vertical for Shorts", detail: `9:16 · ${size("vertical")}`, key: null, icon: "vertical", disabled: away, group: false },
    { id: "gif", label: "GIF", detail: `${source.duration > GIF_SECONDS * 1_000_000 ? "First 6 s" : "720p"} · ${size("gif")}`, key: null, icon: "gif", disabled: away, group: false },
    { id: "options", label: "Export options…", detail: "Format, audio and where it runs", key: "X", icon: "options", disabled: null, group: true },
  ];
}

/** A saved clip's share source: the trim's ranges and its share of the clip's file. */
export function clipShareSource(clip: Clip, session: Session | null, trim: MediaRange, beforeLink?: () => void | Promise<void>, away: string | null = null): ShareSource {
  const length = trim.end - trim.start;
  return {
    title: clip.title,
    saved: clip,
    session,
    tracks: clipTracks(clip, session),
    duration: length,
    originalBytes: typeof clip.size === "number" ? clip.size : null,
    kept: length / Math.max(1, clip.range.end - clip.range.start),
    clip: async () => clip,
    ranges: () => [trim],
    ...(beforeLink ? { beforeLink } : {}),
    ...(away ? { away } : {}),
  };
}

/**
 * A selection's share source: no saved clip yet; the first share saves the selection as a clip and
 * waits until it is ready, and every later share of the same source uses that clip.
 */
export function selectionShareSource(session: Session, duration: number, save: () => Promise<Clip | null>, whenReady: (clipId: string) => Promise<Clip | null>): ShareSource {
  let made: Promise<Clip | null> | null = null;
  let ready: Clip | null = null;
  return {
    title: "this selection",
    saved: null,
    session,
    tracks: session.tracks,
    duration: Math.max(0, duration),
    originalBytes: null,
    kept: 1,
    clip: () =>
      (made ??= save()
        .then((clip) => (clip ? whenReady(clip.id) : null))
        .then((clip) => (ready = clip))),
    ranges: () => (ready ? [ready.range] : []),
  };
}
