import { useMemo, type ComponentProps } from "react";
import type { Clip } from "@halvane/protocol";
import { useApp, useMedia, useStore } from "../../page/context";
import { clipThumbnailSource, type CloudPosters } from "../../lib/thumbnails";
import { Thumbnail } from "../../ui/pictures";

/** The cloud's clip posters while the interface is signed in to a cloud; none otherwise. */
export function useCloudPosters(): CloudPosters | null {
  const api = useStore().cloudApi;
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  return useMemo(() => (api && signedIn ? { clipThumbnail: (clipId: string) => api.clipThumbnailUrl(clipId) } : null), [api, signedIn]);
}

/**
 * A clip's tile: the connected recorder's thumbnail where the recorder has the clip, then the
 * cloud's poster of its cloud copy; every other property goes to the tile.
 */
export function ClipThumbnail({ clip, ...tile }: { clip: Clip } & Omit<ComponentProps<typeof Thumbnail>, "source">) {
  const media = useMedia();
  const inLibrary = useApp((s) => s.clips[clip.id] !== undefined);
  const cloud = useCloudPosters();
  return <Thumbnail source={clipThumbnailSource(clip, inLibrary, media, cloud)} {...tile} />;
}
