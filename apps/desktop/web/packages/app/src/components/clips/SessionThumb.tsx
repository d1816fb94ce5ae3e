import { useEffect, useMemo, useState, type ReactNode } from "react";
import type { Session } from "@halvane/protocol";
import { useApp, useMedia, useStore } from "../../App/context";
import type { PcView } from "../../lib/account/pcs";
import { NO_PICTURE_TEXT, sessionPicture, type SessionPicture } from "../../lib/thumbnails";
import { sameOwner } from "../../player/filmstrip";
import { Icon } from "../../ui/icons";
import { NO_THUMBNAIL, Thumbnail, type ThumbnailSource } from "../../ui/pictures";

/**
 * A session's picture: the recorder's poster, reloaded each time the recorder announces a new one,
 * else the reason there is none.
 */
export function useSessionPicture(session: Session, pcs: readonly PcView[]): SessionPicture {
  const store = useStore();
  const media = useMedia();
  const inLibrary = useApp((s) => s.sessions[session.id] !== undefined);
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const owner = { type: "session" as const, sessionId: session.id };
    return store.client.subscribe((event) => {
      if (event.type === "derivativesUpdated" && event.kind === "poster" && sameOwner(event.owner, owner)) setVersion((v) => v + 1);
    });
  }, [store, session.id]);
  const poster = inLibrary ? media.sessionPoster(session.id) : null;
  // The cloud copy's frame comes with the cloud client; until then a remote session names its reason.
  return useMemo(() => sessionPicture(session, { inLibrary, poster, version, pcs, cloudFrame: null }), [session, inLibrary, poster, version, pcs]);
}

// One source object per address, so a tile's failed address stays failed across redraws.
const sources = new Map<string, ThumbnailSource>();
const sourceOf = (url: string): ThumbnailSource => {
  let source = sources.get(url);
  if (!source) {
    if (sources.size > 500) sources.clear();
    source = { type: "image", urls: [url] };
    sources.set(url, source);
  }
  return source;
};

export function SessionThumb({ picture, compact = false, badge, width, height, children }: { picture: SessionPicture; compact?: boolean; badge?: ReactNode; width?: number | string; height?: number | string; children?: ReactNode }) {
  const source = picture.type === "image" ? sourceOf(picture.url) : NO_THUMBNAIL;
  const reason = picture.type === "none" && !compact ? picture.reason : null;
  return (
    <Thumbnail source={source} badge={badge} width={width} height={height}>
      {reason ? (
        <span className="thumb-reason" data-reason={reason}>
          {reason === "recording" ? <Icon name="record" size={10} /> : null}
          {NO_PICTURE_TEXT[reason]}
        </span>
      ) : null}
      {children}
    </Thumbnail>
  );
}
