import type { Clip, MediaUrls, SegmentInfo } from "@halvane/protocol";
import type { ThumbnailSource } from "../ui/pictures";

// Which picture a clip tile tries, and which segment a session's poster shows.

export const POSTER_AFTER = 10_000_000;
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
