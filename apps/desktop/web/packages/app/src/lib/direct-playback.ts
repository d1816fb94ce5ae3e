import { PLAYBACK_CHANNEL, PlaybackChannelMessage, wire, type PlaybackPiece } from "@halvane/protocol";
import type { PeerFactory, PlaybackChannel, PlaybackPeer } from "../host/peers";

// The viewer's side of a direct remote playback: a WebRTC data channel to the PC that holds the
// footage, over which the PC may send the playback's pieces itself. Pieces are checked against
// their SHA-256, held as object URLs within a bound, and anything that goes wrong hands the rest
// over to the cloud's relay, once, from the first piece that did not arrive.

/** How long the channel may take to open after the PC's answer. */
export const PLAYBACK_OPEN_TIMEOUT_MS = 5_000;
/** The bytes of received pieces one playback may hold. */
export const PLAYBACK_HELD_BYTES = 600_000_000;

/** One standalone MP4 piece of a playback, as the cloud and the PC describe it. */
export type { PlaybackPiece };

export interface PlaybackIce {
  stunUrls: readonly string[];
}

/** What the direct path tells its owner: the pieces it still holds, and every seq that arrived intact. */
export interface DirectPieces {
  urls: Readonly<Record<number, string>>;
  received: ReadonlySet<number>;
}

// ---- what a direct playback needs of its owner ----

export interface DirectLink {
  playbackId: string;
  signalPlayback(playbackId: string, candidate: string): Promise<unknown>;
  relayPlayback(playbackId: string, from: number): Promise<unknown>;
  /** The playback's pieces as the cloud last described them. */
  plan(): readonly PlaybackPiece[];
  changed(pieces: DirectPieces): void;
}

/** Hashing and holding pieces; the platform's by default, swapped in tests. */
export interface PieceStore {
  /** Lower-case hexadecimal SHA-256; rejects where the host cannot hash. */
  sha256(bytes: Uint8Array): Promise<string>;
  hold(bytes: Uint8Array): string;
  release(url: string): void;
}

export const platformPieces: PieceStore = {
  async sha256(bytes) {
    const subtle = globalThis.crypto?.subtle;
    if (!subtle) throw new Error("this host can't hash");
    const digest = new Uint8Array(await subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
    return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  },
  hold: (bytes) => URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "video/mp4" })),
  release: (url) => URL.revokeObjectURL(url),
};

export interface DirectOptions {
  pieces?: PieceStore;
  /** The bound on held bytes; smaller in tests. */
  heldBytes?: number;
}

export type DirectPhase = "offered" | "connecting" | "open" | "ended" | "complete" | "relaying" | "closed";

interface Arriving {
  piece: PlaybackPiece;
  chunks: Uint8Array[];
  length: number;
}

interface Held {
  piece: PlaybackPiece;
  url: string;
}

/** The viewer's direct path of one playback. */
export class DirectPlayback {
  private phaseNow: DirectPhase = "offered";
  private link: DirectLink | null = null;
  private channelOpen = false;
  private openTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly localQueue: string[] = [];
  private gatheringDone = false;
  private readonly remoteQueue: string[] = [];
  private remoteSet = false;
  private arriving: Arriving | null = null;
  private verifying: Promise<void> = Promise.resolve();
  private readonly received = new Set<number>();
  private readonly held = new Map<number, Held>();
  private heldBytes = 0;
  private playhead: number | null = null;

  private constructor(
    private readonly peer: PlaybackPeer,
    private readonly channel: PlaybackChannel,
    private readonly pieces: PieceStore,
    private readonly heldLimit: number,
  ) {
    peer.onicecandidate = (candidate) => this.localCandidate(candidate);
    peer.oniceconnectionstatechange = (state) => {
      if (state === "failed") this.fallBack();
    };
    channel.onopen = () => {
      this.channelOpen = true;
      if (this.phaseNow !== "connecting") return;
      this.phaseNow = "open";
      this.stopTimer();
    };
    channel.onclose = () => {
      this.channelOpen = false;
      if (this.phaseNow === "connecting" || this.phaseNow === "open") this.fallBack();
    };
    channel.onmessage = (data) => this.message(data);
  }

  /** A peer with the ICE servers, the "pieces" channel and the offer; any failure closes the peer. */
  static async create(peers: PeerFactory, ice: PlaybackIce, options: DirectOptions = {}): Promise<{ playback: DirectPlayback; offer: string }> {
    const urls = [...ice.stunUrls];
    const peer = peers({ iceServers: urls.length ? [{ urls }] : [] });
    try {
      const channel = peer.createDataChannel(PLAYBACK_CHANNEL, { ordered: true });
      const playback = new DirectPlayback(peer, channel, options.pieces ?? platformPieces, options.heldBytes ?? PLAYBACK_HELD_BYTES);
      const offer = await peer.createOffer();
      if (!offer.sdp) throw new Error("the browser made an empty offer");
      await peer.setLocalDescription(offer);
      return { playback, offer: offer.sdp };
    } catch (error) {
      peer.close();
      throw error;
    }
  }

  get phase(): DirectPhase {
    return this.phaseNow;
  }

  /** The PC answered the offer: start connecting. Only once, from `offered`. */
  connect(link: DirectLink, answer: string): void {
    if (this.phaseNow !== "offered") return;
    this.link = link;
    this.phaseNow = "connecting";
    for (const candidate of this.localQueue.splice(0)) this.sendCandidate(candidate);
    this.openTimer = setTimeout(() => {
      this.openTimer = null;
      this.fallBack();
    }, PLAYBACK_OPEN_TIMEOUT_MS);
    this.peer.setRemoteDescription({ type: "answer", sdp: answer }).then(
      () => {
        if (!this.live()) return;
        this.remoteSet = true;
        for (const candidate of this.remoteQueue.splice(0)) this.addCandidate(candidate);
      },
      () => this.fallBack(),
    );
  }

  /** One of the PC's candidates; the empty text ends them. */
  addRemoteCandidate(candidate: string): void {
    if (!this.remoteSet) {
      this.remoteQueue.push(candidate);
      return;
    }
    this.addCandidate(candidate);
  }

  /** Where the viewer is, in media time: pieces played before it go first when room is needed. */
  setPlayhead(at: number): void {
    this.playhead = at;
  }

  /** The viewer left. */
  close(): void {
    if (this.phaseNow === "closed") return;
    this.phaseNow = "closed";
    this.stopTimer();
    this.arriving = null;
    if (this.channelOpen) {
      try {
        this.channel.send(JSON.stringify({ type: "stop" }));
      } catch {
        // Closing the peer stops the PC too.
      }
    }
    this.release();
    for (const { url } of this.held.values()) this.pieces.release(url);
    this.held.clear();
    this.heldBytes = 0;
  }

  // ---- candidates ----

  private live(): boolean {
    return this.phaseNow === "connecting" || this.phaseNow === "open";
  }

  private localCandidate(candidate: string | null): void {
    if (this.gatheringDone) return;
    const text = candidate ?? "";
    if (candidate === null) this.gatheringDone = true;
    if (this.phaseNow === "offered") this.localQueue.push(text);
    else this.sendCandidate(text);
  }

  private sendCandidate(candidate: string): void {
    if (!this.live() || !this.link) return;
    this.link.signalPlayback(this.link.playbackId, candidate).catch(() => {});
  }

  private addCandidate(candidate: string): void {
    if (!this.live()) return;
    this.peer.addIceCandidate({ candidate, sdpMLineIndex: 0 }).catch(() => {});
  }

  // ---- receiving ----

  private message(data: string | ArrayBuffer): void {
    if (this.phaseNow !== "open") return;
    if (typeof data === "string") this.control(data);
    else this.chunk(new Uint8Array(data));
  }

  private control(text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return this.fallBack();
    }
    const decoded = wire.decode(PlaybackChannelMessage, message);
    if (!decoded.ok || this.arriving) return this.fallBack();
    switch (decoded.value.type) {
      case "piece": {
        const piece = decoded.value.piece;
        if (piece.bytes === 0 || !this.matchesPlan(piece)) return this.fallBack();
        this.arriving = { piece, chunks: [], length: 0 };
        return;
      }
      case "end":
        this.phaseNow = "ended";
        this.verifying = this.verifying.then(() => this.finish());
        return;
      case "stop":
        return;
      default:
        return this.fallBack();
    }
  }

  /** An announced piece must be one of the plan's, as planned, and small enough to hold. */
  private matchesPlan(piece: PlaybackPiece): boolean {
    if (piece.bytes > this.heldLimit) return false;
    const plan = this.link?.plan() ?? [];
    if (plan.length === 0) return true;
    const planned = plan.find((p) => p.seq === piece.seq);
    return Boolean(planned && planned.bytes === piece.bytes && planned.sha256.toLowerCase() === piece.sha256.toLowerCase());
  }

  private chunk(bytes: Uint8Array): void {
    const arriving = this.arriving;
    if (!arriving) return this.fallBack();
    arriving.chunks.push(bytes);
    arriving.length += bytes.byteLength;
    if (arriving.length > arriving.piece.bytes) return this.fallBack();
    if (arriving.length < arriving.piece.bytes) return;
    this.arriving = null;
    this.verifying = this.verifying.then(() => this.verify(arriving));
  }

  private async verify({ piece, chunks, length }: Arriving): Promise<void> {
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.byteLength;
    }
    let digest: string | null;
    try {
      digest = await this.pieces.sha256(bytes);
    } catch {
      digest = null;
    }
    if (this.phaseNow !== "open" && this.phaseNow !== "ended") return;
    if (digest === null || digest !== piece.sha256.toLowerCase()) return this.fallBack();
    // A piece that can't be held is not counted: the relay sends it again.
    if (!this.keep(piece, bytes)) return this.fallBack();
    this.received.add(piece.seq);
    this.link?.changed(this.snapshot());
  }

  private keep(piece: PlaybackPiece, bytes: Uint8Array): boolean {
    const fits = () => this.heldBytes + bytes.byteLength <= this.heldLimit;
    const at = this.playhead;
    if (!fits() && at !== null) {
      const played = [...this.held.values()].filter((h) => h.piece.end <= at).sort((a, b) => a.piece.end - b.piece.end);
      for (const h of played) {
        if (fits()) break;
        this.drop(h.piece.seq);
      }
    }
    if (!fits()) return false;
    this.drop(piece.seq);
    this.held.set(piece.seq, { piece, url: this.pieces.hold(bytes) });
    this.heldBytes += bytes.byteLength;
    return true;
  }

  private drop(seq: number): void {
    const h = this.held.get(seq);
    if (!h) return;
    this.held.delete(seq);
    this.heldBytes -= h.piece.bytes;
    this.pieces.release(h.url);
  }

  private snapshot(): DirectPieces {
    const urls: Record<number, string> = {};
    for (const [seq, h] of this.held) urls[seq] = h.url;
    return { urls, received: new Set(this.received) };
  }

  private finish(): void {
    if (this.phaseNow !== "ended") return;
    const plan = this.link?.plan() ?? [];
    if (plan.some((p) => !this.received.has(p.seq))) return this.fallBack();
    this.phaseNow = "complete";
    this.release();
  }

  // ---- handing over ----

  private fallBack(): void {
    if (this.phaseNow !== "connecting" && this.phaseNow !== "open" && this.phaseNow !== "ended") return;
    this.phaseNow = "relaying";
    this.stopTimer();
    this.arriving = null;
    this.release();
    const link = this.link;
    if (!link) return;
    const from = this.firstMissing(link.plan());
    if (from !== null) link.relayPlayback(link.playbackId, from).catch(() => {});
  }

  private firstMissing(plan: readonly PlaybackPiece[]): number | null {
    if (plan.length === 0) {
      let seq = 0;
      while (this.received.has(seq)) seq += 1;
      return seq;
    }
    let first: number | null = null;
    for (const p of plan) if (!this.received.has(p.seq) && (first === null || p.seq < first)) first = p.seq;
    return first;
  }

  private stopTimer(): void {
    if (this.openTimer !== null) clearTimeout(this.openTimer);
    this.openTimer = null;
  }

  /** Detaches the callbacks and closes the channel and the peer. */
  private release(): void {
    this.peer.onicecandidate = null;
    this.peer.oniceconnectionstatechange = null;
    this.channel.onopen = null;
    this.channel.onclose = null;
    this.channel.onmessage = null;
    this.channelOpen = false;
    try {
      this.channel.close();
    } catch {
      // Already closed.
    }
    this.peer.close();
  }
}
