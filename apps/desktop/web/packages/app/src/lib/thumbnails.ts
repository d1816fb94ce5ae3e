import type { Clip, MediaUrls, SegmentInfo, Session } from "@halvane/protocol";
import { isLive, recordingCleanedUp, remoteMedia } from "./clips";
import type { PcView } from "./account/pcs";

// Which picture a clip tile tries, and which segment a session's poster shows.

export const POSTER_AFTER = 10_000_000;
export type ThumbnailSource = { type: "image"; urls: string[] } | { type: "none" } | { type: "deleted" };
export const NO_THUMBNAIL: ThumbnailSource = { type: "none" };
export const DELETED_THUMBNAIL: ThumbnailSource = { type: "deleted" };

export interface CloudPosters {
  clipThumbnail(clipId: string): string;
}

export function clipThumbnailSource(clip: Clip, inLibrary: boolean, media: MediaUrls | null, cloud: CloudPosters | null): ThumbnailSource {
  if (clip.deletedAt) return DELETED_THUMBNAIL;
  const urls: string[] = [];
  if (inLibrary && clip.state.type !== "pending") {
    const url = media?.clipThumbnail(clip.id);
    if (url) urls.push(url);
  }
  if (cloud && clip.state.type === "ready" && clip.placements.some((p) => p.location.type === "cloud" && p.state === "present")) urls.push(cloud.clipThumbnail(clip.id));
  if (urls.length === 0) return { type: "none" };
  return stableSource(clip, urls);
}

// The same clip record with the same addresses gives the same source object, so a tile's failed
// addresses stay failed across redraws; a changed record (a thumbnail made since comes with
// clipUpdated) or address gives a new source that tries again.
const sources = new WeakMap<Clip, { key: string; source: ThumbnailSource }>();
function stableSource(clip: Clip, urls: string[]): ThumbnailSource {
  const key = urls.join("\n");
  const known = sources.get(clip);
  if (known?.key === key) return known.source;
  const source: ThumbnailSource = { type: "image", urls };
  sources.set(clip, { key, source });
  return source;
}

export function posterSegment(segments: readonly SegmentInfo[]): SegmentInfo | null {
  const first = segments[0];
  if (!first) return null;
  return segments.find((s) => s.start >= first.start + POSTER_AFTER) ?? segments[Math.floor(segments.length / 2)]!;
}

// A session card's picture: the recorder's poster, else the cloud copy's frame, else why there is none.

export type NoPicture = "none" | "recording" | "offline" | "cleanedUp";
export type SessionPicture = { type: "image"; url: string } | { type: "none"; reason: NoPicture };

export const NO_PICTURE_TEXT: Record<NoPicture, string> = {
  none: "No thumbnail",
  recording: "Recording",
  offline: "PC offline",
  cleanedUp: "Recording cleaned up",
};

/** The address with the poster's version, so a tile reloads once the recorder announces a new one. */
export function withVersion(url: string, version: number): string {
  if (version <= 0 || url.startsWith("data:")) return url;
  return `${url}${url.includes("?") ? "&" : "?"}v=${version}`;
}

/** The cloud filmstrip sheet holding a segment's first frame: its sequence number as eight digits. */
export const posterSheetName = (segment: Pick<SegmentInfo, "seq">): string => `${String(segment.seq).padStart(8, "0")}.jpg`;

export interface SessionPictureInputs {
  /** The connected recorder has the session. */
  inLibrary: boolean;
  /** The recorder's poster address of the session. */
  poster: string | null;
  /** How many times the recorder announced a new poster since the page started. */
  version: number;
  pcs: readonly PcView[];
  /** The cloud copy's frame at the poster segment, when the cloud streams the session. */
  cloudFrame: string | null;
}

export function sessionPicture(session: Session, inputs: SessionPictureInputs): SessionPicture {
  const live = isLive(session);
  if (inputs.inLibrary && inputs.poster && (live || !recordingCleanedUp(session))) return { type: "image", url: withVersion(inputs.poster, inputs.version) };
  const media = remoteMedia(session, inputs.pcs);
  if (media.type === "streams" && inputs.cloudFrame) return { type: "image", url: inputs.cloudFrame };
  if (live) return { type: "none", reason: "recording" };
  if (media.type === "pcOffline") return { type: "none", reason: "offline" };
  if (media.type === "cleanedUp") return { type: "none", reason: "cleanedUp" };
  return { type: "none", reason: "none" };
}
