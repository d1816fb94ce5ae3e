import { useEffect, useMemo, useState } from "react";
import type { Clip, MediaPlacement, MediaUrls, SegmentInfo, Session } from "@halvane/protocol";
import { useApp, useStore } from "../App/context";
import type { MediaPiece } from "./engine";

// Which files of a clip or a session play from here and at which URLs: the recorder's own files
// where it holds the footage, else the cloud's copies. A recording session's list grows from the
// recorder's `segmentSealed` events (or by polling the cloud).

export const CLOUD_POLL_MS = 4_000;

/** What the player needs of the cloud's media; none until the interface has a cloud client. */
export interface CloudMedia {
  clipVideoUrl(clipId: string): string | null;
  segmentUrl(sessionId: string, seq: number): string | null;
  listSegments(sessionId: string): Promise<SegmentInfo[]>;
}

export const inTheCloud = (placements: readonly MediaPlacement[]): boolean =>
  placements.some((p) => p.location.type === "cloud" && (p.state === "present" || p.state === "copying"));

/** Whether the connected recorder has the media itself. Its URLs answer for any id, so they count only then. */
export function heldHere(placements: readonly MediaPlacement[], inLibrary: boolean, deviceId: string | null): boolean {
  if (!inLibrary) return false;
  const present = placements.filter((p) => p.state === "present");
  if (present.length === 0) return true;
  return present.some((p) => p.location.type === "device" && (deviceId === null || p.location.deviceId === deviceId));
}

/** Where a ready clip plays from; none while it saves (its file answers 409 until then). */
export function clipUrl(clip: Clip, held: boolean, media: MediaUrls | null, cloud: CloudMedia | null): string | null {
  if (clip.state.type !== "ready") return null;
  if (held) return media?.clipFile(clip.id) ?? null;
  if (cloud && inTheCloud(clip.placements)) return cloud.clipVideoUrl(clip.id);
  return null;
}

/** Clips as pieces on their session's clock; a clip starting before the previous piece ends is left out. */
export function clipPieces(clips: readonly { clip: Clip; url: string | null; local?: boolean }[]): MediaPiece[] {
  const out: MediaPiece[] = [];
  const sorted = clips.filter((c) => c.url).sort((a, b) => a.clip.range.start - b.clip.range.start);
  for (const { clip, url, local } of sorted) {
    const last = out[out.length - 1];
    if (last && clip.range.start < last.end) continue;
    out.push({ url: url!, start: clip.range.start, end: clip.range.end, ...(local ? { local: true } : {}) });
  }
  return out;
}

/** Merges segments by sequence number (a later copy wins), sorted by start. */
export function mergeSegments(list: readonly SegmentInfo[], more: readonly SegmentInfo[]): SegmentInfo[] {
  const bySeq = new Map<number, SegmentInfo>();
  for (const s of list) bySeq.set(s.seq, s);
  for (const s of more) bySeq.set(s.seq, s);
  return [...bySeq.values()].sort((a, b) => a.start - b.start);
}

export function useClipPieces(clip: Clip | null, cloud: CloudMedia | null = null): MediaPiece[] {
  const store = useStore();
  const inLibrary = useApp((s) => (clip ? Boolean(s.clips[clip.id]) : false));
  const deviceId = useApp((s) => s.deviceId);
  const media = store.client.media;
  const url = clip ? clipUrl(clip, heldHere(clip.placements, inLibrary, deviceId), media, cloud) : null;
  const start = clip?.range.start ?? 0;
  const end = clip?.range.end ?? 0;
  return useMemo(
    () => (clip && url ? [{ url, start, end, ...(url === media.clipFile(clip.id) ? { local: true } : {}) }] : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [url, start, end],
  );
}

/** A session's pieces, one per sealed segment in order. */
export function useSessionPieces(session: Session | null, cloud: CloudMedia | null = null): MediaPiece[] {
  const store = useStore();
  const client = store.client;
  const inLibrary = useApp((s) => (session ? Boolean(s.sessions[session.id]) : false));
  const deviceId = useApp((s) => s.deviceId);
  const id = session?.id ?? null;
  const live = session?.state.type === "live";
  const local = Boolean(session) && client.media.segment(session?.id ?? "", 0) !== null && (live || heldHere(session?.placements ?? [], inLibrary, deviceId));
  const fromCloud = !local && Boolean(session) && cloud !== null && inTheCloud(session?.placements ?? []);
  const [list, setList] = useState<{ sessionId: string | null; segments: SegmentInfo[] }>({ sessionId: null, segments: [] });

  useEffect(() => {
    if (!id || (!local && !fromCloud)) return;
    let current = true;
    const merge = (more: readonly SegmentInfo[]) =>
      setList((l) => ({ sessionId: id, segments: mergeSegments(l.sessionId === id ? l.segments : [], more.filter((s) => s.sessionId === id)) }));
    if (local) {
      const stop = client.subscribe((event) => {
        if (event.type === "segmentSealed" && (event.segment as SegmentInfo).sessionId === id) merge([event.segment as SegmentInfo]);
      });
      client.request({ type: "listSegments", sessionId: id }).then(
        (reply) => current && merge((reply.segments as SegmentInfo[]) ?? []),
        () => {},
      );
      return () => {
        current = false;
        stop();
      };
    }
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = () => {
      cloud!.listSegments(id).then(
        (segments) => current && merge(segments),
        () => {},
      );
      if (live) timer = setTimeout(read, CLOUD_POLL_MS);
    };
    read();
    return () => {
      current = false;
      if (timer) clearTimeout(timer);
    };
  }, [client, cloud, id, local, fromCloud, live]);

  const segments = list.sessionId === id ? list.segments : null;
  return useMemo(() => {
    if (!id || !segments) return [];
    const out: MediaPiece[] = [];
    for (const s of segments) {
      const url = local ? client.media.segment(id, s.seq) : (cloud?.segmentUrl(id, s.seq) ?? null);
      if (url) out.push({ url, start: s.start, end: s.start + s.duration, ...(local ? { local: true } : {}) });
    }
    return out;
  }, [client, cloud, id, segments, local]);
}
