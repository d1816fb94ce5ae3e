import { useEffect, useMemo, useState, type ReactNode } from "react";
import type { SegmentInfo, Session } from "@halvane/protocol";
import type { CloudApi } from "../../state/cloud";
import { useApp, useMedia, useStore } from "../../page/context";
import type { PcView } from "../../lib/account/pcs";
import { NO_PICTURE_TEXT, posterSegment, posterSheetName, sessionPicture, type SessionPicture, NO_THUMBNAIL, type ThumbnailSource } from "../../lib/thumbnails";
import { isLive, recordingCleanedUp, remoteMedia } from "../../lib/clips";
import { sameOwner } from "../../lib/derivatives";
import { Icon } from "../../ui/icons";
import { Thumbnail } from "../../ui/pictures";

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
  const usesPoster = inLibrary && poster !== null && (isLive(session) || !recordingCleanedUp(session));
  const cloudFrame = useCloudFrame(session, store.cloudApi, pcs, usesPoster);
  return useMemo(() => sessionPicture(session, { inLibrary, poster, version, pcs, cloudFrame }), [session, inLibrary, poster, version, pcs, cloudFrame]);
}

// The cloud's segment listings, one a session for as long as the cloud client lives; a failed
// listing counts as none and is not asked again.
const listings = new WeakMap<CloudApi, Map<string, Promise<SegmentInfo[]>>>();

function cloudSegments(api: CloudApi, sessionId: string): Promise<SegmentInfo[]> {
  let byId = listings.get(api);
  if (!byId) {
    byId = new Map();
    listings.set(api, byId);
  }
  let listing = byId.get(sessionId);
  if (!listing) {
    listing = api.listSegments(sessionId).catch((): SegmentInfo[] => []);
    byId.set(sessionId, listing);
  }
  return listing;
}

/** The cloud copy's filmstrip frame at the poster's segment, for a session the cloud streams. */
function useCloudFrame(session: Session, api: CloudApi | null, pcs: readonly PcView[], hasPoster: boolean): string | null {
  const [frame, setFrame] = useState<string | null>(null);
  const streams = remoteMedia(session, pcs).type === "streams";
  const wanted = Boolean(api) && streams && !hasPoster;
  useEffect(() => {
    if (!wanted || !api) return;
    let live = true;
    void cloudSegments(api, session.id).then((segments) => {
      const segment = posterSegment(segments);
      if (!live || !segment) return;
      setFrame(api.filmstripSheetUrl({ type: "session", sessionId: session.id }, posterSheetName(segment)));
    });
    return () => {
      live = false;
    };
  }, [wanted, api, session.id]);
  return wanted ? frame : null;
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
