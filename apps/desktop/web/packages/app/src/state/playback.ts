import { playbackProgress, type Playback, type PlaybackSource } from "../lib/account/playbacks";
import { DirectPlayback, type DirectPieces } from "../lib/direct-playback";
import type { PeerFactory } from "../host/peers";
import type { CloudApi, PlaybackEvents } from "./cloud";
import type { StoreCore } from "./core";
import { put, without } from "./state";

export { playbackProgress, type Playback, type PlaybackSource, type PlaybackState } from "../lib/account/playbacks";

// Remote playbacks: footage another PC of the account sends to this viewer, through the cloud's
// relay, and directly over a WebRTC data channel where the host offers peers.

/** Updates and candidates kept for playbacks whose opening answer hasn't arrived yet. */
export const EARLY_PLAYBACKS = 8;
export const EARLY_CANDIDATES = 32;

/** The store's remote playbacks. */
export class StorePlayback implements PlaybackEvents {
  private early: Playback[] = [];
  private readonly earlySignals = new Map<string, string[]>();
  private readonly direct = new Map<string, DirectPlayback>();

  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly peers: PeerFactory | null,
  ) {}

  /** Opens a playback of footage another PC holds; completes with the playback or fails. */
  async openPlayback(source: PlaybackSource): Promise<Playback> {
    const api = this.api;
    if (!api) throw new Error("Sign in to Halvane Cloud to play this here");
    let direct: DirectPlayback | null = null;
    let offer: string | null = null;
    if (this.peers) {
      try {
        const ice = await api.playbackIce();
        const made = await DirectPlayback.create(this.peers, { stunUrls: ice?.stunUrls ?? [] });
        direct = made.playback;
        offer = made.offer;
      } catch {
        direct = null;
        offer = null;
      }
    }
    let answer: Playback;
    try {
      answer = await api.createPlayback(offer === null ? { source } : { source, offer });
    } catch (error) {
      direct?.close();
      throw error;
    }
    const early = this.takeEarly(answer.id);
    const stored = early && playbackProgress(early) > playbackProgress(answer) ? early : answer;
    this.core.change((s) => ({ playbacks: put(s.playbacks, stored.id, stored) }));
    if (direct) this.connectDirect(direct, answer);
    return stored;
  }

  private connectDirect(direct: DirectPlayback, answer: Playback): void {
    const id = answer.id;
    const candidates = this.earlySignals.get(id) ?? [];
    this.earlySignals.delete(id);
    if (answer.path !== "direct" || !answer.answer) {
      direct.close();
      return;
    }
    const api = this.api!;
    this.direct.set(id, direct);
    direct.connect(
      {
        playbackId: id,
        signalPlayback: (playbackId, candidate) => api.signalPlayback(playbackId, candidate),
        relayPlayback: (playbackId, from) => api.relayPlayback(playbackId, from),
        plan: () => this.core.getState().playbacks[id]?.pieces ?? answer.pieces ?? [],
        changed: (pieces: DirectPieces) => {
          if (this.direct.get(id) !== direct) return;
          this.core.change((s) => ({ directPieces: put(s.directPieces, id, pieces) }));
        },
      },
      answer.answer,
    );
    for (const c of candidates) direct.addRemoteCandidate(c);
  }

  /** The viewer left: the PC stops sending. */
  closePlayback(id: string): void {
    if (!this.core.getState().playbacks[id]) return;
    const direct = this.direct.get(id);
    this.direct.delete(id);
    direct?.close();
    this.core.change((s) => ({ playbacks: without(s.playbacks, [id]), directPieces: without(s.directPieces, [id]) }));
    this.api?.stopPlayback(id).catch(() => {});
  }

  /** Where the viewer is, so the direct path drops pieces long played. */
  setPlaybackPlayhead(id: string, at: number): void {
    this.direct.get(id)?.setPlayhead(at);
  }

  // ---- the cloud's events ----

  playbackUpdated(playback: Playback): void {
    const known = this.core.getState().playbacks[playback.id];
    if (!known) {
      this.keepEarly(playback);
      return;
    }
    if (playbackProgress(playback) < playbackProgress(known)) return;
    this.core.change((s) => ({ playbacks: put(s.playbacks, playback.id, playback) }));
  }

  playbackSignal(playbackId: string, candidate: string): void {
    const direct = this.direct.get(playbackId);
    if (direct) {
      direct.addRemoteCandidate(candidate);
      return;
    }
    if (this.core.getState().playbacks[playbackId]) return;
    const list = this.earlySignals.get(playbackId) ?? [];
    this.earlySignals.delete(playbackId);
    list.push(candidate);
    if (list.length > EARLY_CANDIDATES) list.shift();
    this.earlySignals.set(playbackId, list);
    if (this.earlySignals.size > EARLY_PLAYBACKS) this.earlySignals.delete(this.earlySignals.keys().next().value!);
  }

  private keepEarly(playback: Playback): void {
    const before = this.early.find((p) => p.id === playback.id);
    if (before && playbackProgress(playback) < playbackProgress(before)) return;
    this.early = [...this.early.filter((p) => p.id !== playback.id), playback].slice(-EARLY_PLAYBACKS);
  }

  private takeEarly(id: string): Playback | null {
    const found = this.early.find((p) => p.id === id) ?? null;
    if (found) this.early = this.early.filter((p) => p.id !== id);
    return found;
  }
}
