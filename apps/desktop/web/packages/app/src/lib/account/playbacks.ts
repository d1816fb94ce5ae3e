import type { PlaybackPiece } from "@halvane/protocol";

// A remote playback as the interface keeps it: footage another PC of the account sends to this
// viewer, as the cloud describes it.

export type PlaybackSource = { type: "clip"; clipId: string } | { type: "session"; sessionId: string; from: number; to: number };

export type PlaybackFailureReason = "pcOffline" | "notOnPc" | "budget" | "sendFailed";

export type PlaybackState =
  | { type: "preparing" }
  | { type: "sending" }
  | { type: "ready" }
  | { type: "failed"; reason: PlaybackFailureReason | string }
  | { type: string; reason?: string };

/** The cloud's description of a playback. */
export interface Playback {
  id: string;
  deviceId?: string;
  source?: PlaybackSource;
  path?: string;
  answer?: string | null;
  pieces: PlaybackPiece[];
  state: PlaybackState;
}

/** How far a playback has got, so a late update never replaces a newer one. */
export function playbackProgress(p: Pick<Playback, "pieces" | "state">): number {
  const relayed = (p.pieces ?? []).filter((x) => x.relayed).length;
  return 2 * relayed + (p.state?.type === "ready" || p.state?.type === "failed" ? 1 : 0);
}
