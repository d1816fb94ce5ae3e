import type { Playback } from "@halvane/protocol";

// A remote playback: footage another PC of the account sends to this viewer, as the cloud
// describes it.

export type { Playback, PlaybackSource, PlaybackState } from "@halvane/protocol";

/** How far a playback has got, so a late update never replaces a newer one. */
export function playbackProgress(p: Pick<Playback, "pieces" | "state">): number {
  const relayed = (p.pieces ?? []).filter((x) => x.relayed).length;
  return 2 * relayed + (p.state?.type === "ready" || p.state?.type === "failed" ? 1 : 0);
}
