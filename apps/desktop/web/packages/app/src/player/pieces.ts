import { useCallback, useEffect, useMemo, useState } from "react";
import { OvistError, type Clip, type MediaPlacement, type MediaUrls, type SegmentInfo, type Session } from "@halvane/protocol";
import { useApp, useMedia, useStore } from "../page/context";
import type { RemoteView } from "../lib/account/placements";
import { useLocalDeviceId } from "../page/account";
import type { DirectPieces } from "../lib/direct-playback";
import type { Playback } from "../state/playback";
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

/**
 * Where a ready clip plays from: the connected recorder's file where it holds the clip and its
 * client can serve the file (a client reaching a PC through the cloud's relay serves none), else
 * the cloud's copy; none while it saves (its file answers 409 until then), nor while the
 * recorder's address is unconfirmed.
 */
export function clipUrl(clip: Clip, held: boolean, media: MediaUrls | null, cloud: CloudMedia | null): string | null {
  if (clip.state.type !== "ready") return null;
  // Away from a recorder that serves it, a held clip waits for its address to come back.
  if (held && media?.served) return media.clipFile(clip.id);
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

/** The cloud's media while the interface is signed in to a cloud; none otherwise. */
export function useCloudMedia(): CloudMedia | null {
  const store = useStore();
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  const api = store.cloudApi;
  return useMemo(
    () =>
      api && signedIn
        ? {
            clipVideoUrl: (clipId: string) => api.clipVideoUrl(clipId),
            segmentUrl: (sessionId: string, seq: number) => api.segmentUrl(sessionId, seq),
            listSegments: (sessionId: string) => api.listSegments(sessionId),
          }
        : null,
    [api, signedIn],
  );
}

/** A clip as one piece at its range: its file here, else its cloud copy. */
export function useClipPieces(clip: Clip | null): MediaPiece[] {
  const cloud = useCloudMedia();
  const inLibrary = useApp((s) => (clip ? Boolean(s.clips[clip.id]) : false));
  const deviceId = useLocalDeviceId();
  const media = useMedia();
  const url = clip ? clipUrl(clip, heldHere(clip.placements, inLibrary, deviceId), media, cloud) : null;
  const start = clip?.range.start ?? 0;
  const end = clip?.range.end ?? 0;
  return useMemo(
    () => (clip && url ? [{ url, start, end, ...(url === media.clipFile(clip.id) ? { local: true } : {}) }] : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [url, start, end, media],
  );
}

type SegmentList = { sessionId: string | null; segments: SegmentInfo[] };
const NO_SEGMENTS: SegmentList = { sessionId: null, segments: [] };

/**
 * A session's segment list from the recorder (its `listSegments`, asked again on each reconnect
 * as the events of the time between were missed, and `segmentSealed` events) or from the cloud
 * (read again every CLOUD_POLL_MS while the session records); null until the first answer for
 * this session. Failures leave the list as it is.
 */
function useSegmentList(id: string | null, source: "local" | "cloud" | null, live: boolean, cloud: CloudMedia | null): SegmentInfo[] | null {
  const store = useStore();
  const client = store.client;
  const [list, setList] = useState<SegmentList>(NO_SEGMENTS);
  useEffect(() => {
    if (!id || !source || (source === "cloud" && !cloud)) return;
    let current = true;
    const merge = (more: readonly SegmentInfo[]) =>
      setList((l) => ({ sessionId: id, segments: mergeSegments(l.sessionId === id ? l.segments : [], more.filter((s) => s.sessionId === id)) }));
    if (source === "local") {
      const stop = client.subscribe((event) => {
        if (event.type === "segmentSealed" && event.segment.sessionId === id) merge([event.segment]);
      });
      const ask = () =>
        client.request({ type: "listSegments", sessionId: id }).then(
          (reply) => current && merge(reply.segments),
          () => {},
        );
      const reconnected = client.onConnectionChange((connection) => connection.type === "open" && void ask());
      void ask();
      return () => {
        current = false;
        stop();
        reconnected();
      };
    }
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = () => {
      cloud!.listSegments(id).then(
        (segments) => current && Array.isArray(segments) && merge(segments),
        () => {},
      );
      if (live) timer = setTimeout(read, CLOUD_POLL_MS);
    };
    read();
    return () => {
      current = false;
      if (timer) clearTimeout(timer);
    };
  }, [client, cloud, id, source, live]);
  return list.sessionId === id ? list.segments : null;
}

/** A session's pieces, one per sealed segment in order. */
export function useSessionPieces(session: Session | null): MediaPiece[] {
  const media = useMedia();
  const cloud = useCloudMedia();
  const inLibrary = useApp((s) => (session ? Boolean(s.sessions[session.id]) : false));
  const deviceId = useLocalDeviceId();
  const id = session?.id ?? null;
  const live = session?.state.type === "live";
  // Where the recorder serves media, its footage plays from it, also while it is away: its
  // pieces come back with its address rather than switching to the cloud and back. A live
  // session is its own only when its library lists it: another PC's records there, not here.
  const local = Boolean(session) && media.served && (live ? inLibrary : heldHere(session?.placements ?? [], inLibrary, deviceId));
  const fromCloud = !local && Boolean(session) && cloud !== null && inTheCloud(session?.placements ?? []);
  const segments = useSegmentList(id, local ? "local" : fromCloud ? "cloud" : null, live, cloud);
  return useMemo(() => {
    if (!id || !segments || (!local && !fromCloud)) return [];
    const out: MediaPiece[] = [];
    for (const s of segments) {
      const url = local ? media.segment(id, s.seq) : (cloud?.segmentUrl(id, s.seq) ?? null);
      if (url) out.push({ url, start: s.start, end: s.start + s.duration, ...(local ? { local: true } : {}) });
    }
    return out;
  }, [media, cloud, id, segments, local, fromCloud]);
}

/** A clip of another PC's session and whether the connected recorder has its file itself. */
export interface HeldClip {
  clip: Clip;
  held: boolean;
}

/**
 * Another PC's session as it plays from here: the cloud's segments where the cloud has the
 * recording, else its clips that the recorder or the cloud holds, on the session's clock. The
 * connected recorder doesn't have the session, and no media of it travels over the relay.
 */
export function useRemoteSessionPieces(session: Session | null, clips: readonly HeldClip[]): MediaPiece[] {
  const media = useMedia();
  const cloud = useCloudMedia();
  const id = session?.id ?? null;
  const live = session?.state.type === "live";
  const fromCloud = Boolean(session) && cloud !== null && inTheCloud(session?.placements ?? []);
  const segments = useSegmentList(id, fromCloud ? "cloud" : null, live, cloud);
  return useMemo(() => {
    if (!id) return [];
    if (fromCloud && segments && segments.length > 0) {
      const out: MediaPiece[] = [];
      for (const s of segments) out.push({ url: cloud.segmentUrl(id, s.seq) ?? "", start: s.start, end: s.start + s.duration });
      return out.filter((p) => p.url !== "");
    }
    return clipPieces(
      clips
        .filter(({ clip }) => clip.sessionId === id && !clip.deletedAt && clip.state.type === "ready")
        .map(({ clip, held }) => {
          const url = clipUrl(clip, held, media, cloud);
          return { clip, url, local: url !== null && url === media.clipFile(clip.id) };
        }),
    );
  }, [id, fromCloud, segments, cloud, clips, media]);
}

type Refusal = Extract<RemoteView, { type: "stopped" }>["reason"];
const REFUSALS: readonly Refusal[] = ["pcOffline", "notOnPc", "budget", "sendFailed", "refused"];

/** A failed playback's reason as the view words it: one it doesn't know reads as a failed send. */
const playbackFailure = (reason: string): Refusal => REFUSALS.find((r) => r === reason) ?? "sendFailed";

/** Why the cloud refused a playback, as the clip view words it. */
export function refusalReason(error: unknown): Refusal {
  if (!(error instanceof OvistError)) return "refused";
  if (error.hasCode("unavailable")) return "pcOffline";
  if (error.hasCode("rateLimited")) return "budget";
  if (error.hasCode("notFound")) return "notOnPc";
  return "refused";
}

/** A playback's pieces that can play: held from the direct path, else relayed through the cloud. */
export function remotePieces(playback: Playback | undefined, direct: DirectPieces | undefined, pieceUrl: ((id: string, seq: number) => string) | null): MediaPiece[] {
  if (!playback) return [];
  const out: MediaPiece[] = [];
  for (const p of playback.pieces ?? []) {
    const url = direct?.urls[p.seq] ?? (p.relayed && pieceUrl ? pieceUrl(playback.id, p.seq) : null);
    if (url) out.push({ url, start: p.start, end: p.end });
  }
  return out;
}

/** What the player shows of a remote playback. */
export function remoteView(refused: Refusal | null, playback: Playback | undefined, pieces: number): RemoteView {
  if (refused) return { type: "stopped", reason: refused };
  if (pieces > 0) return { type: "playing" };
  if (playback?.state.type === "failed") return { type: "stopped", reason: playbackFailure(playback.state.reason) };
  return { type: "getting" };
}

/** A clip another PC sends while the view is open: its pieces, the view, and the playhead report. */
export function useRemoteClip(clip: Clip | null, enabled: boolean): { pieces: MediaPiece[]; view: RemoteView | null; playhead: (at: number) => void } {
  const store = useStore();
  const clipId = clip?.id ?? null;
  const [opened, setOpened] = useState<{ clipId: string; id: string | null; refused: Refusal | null } | null>(null);
  useEffect(() => {
    if (!enabled || !clipId) return;
    let left = false;
    let id: string | null = null;
    store.playback.openPlayback({ type: "clip", clipId }).then(
      (playback) => {
        id = playback.id;
        if (left) store.playback.closePlayback(playback.id);
        else setOpened({ clipId, id: playback.id, refused: null });
      },
      (error: unknown) => {
        if (!left) setOpened({ clipId, id: null, refused: refusalReason(error) });
      },
    );
    return () => {
      left = true;
      setOpened(null);
      if (id) store.playback.closePlayback(id);
    };
  }, [store, clipId, enabled]);
  const current = enabled && opened?.clipId === clipId ? opened : null;
  const playback = useApp((s) => (current?.id ? s.playbacks[current.id] : undefined));
  const direct = useApp((s) => (current?.id ? s.directPieces[current.id] : undefined));
  const api = store.cloudApi;
  const pieces = useMemo(() => remotePieces(playback, direct, api ? (id, seq) => api.playbackPieceUrl(id, seq) : null), [playback, direct, api]);
  const playbackId = current?.id ?? null;
  const playhead = useCallback((at: number) => {
    if (playbackId) store.playback.setPlaybackPlayhead(playbackId, at);
  }, [store, playbackId]);
  const view = !enabled || !clipId ? null : remoteView(current?.refused ?? null, playback, pieces.length);
  return { pieces, view, playhead };
}
