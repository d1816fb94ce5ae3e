import { createHash } from "node:crypto";
import type { PieceStore, PlaybackPiece } from "@halvane/app/lib/direct-playback";
import type { PeerDescription, PeerFactory, PlaybackChannel, PlaybackPeer } from "@halvane/app/host/peers";

// A WebRTC peer and data channel the test drives by hand, and a piece store that hashes with
// Node and hands out numbered URLs.

export class FakeChannel implements PlaybackChannel {
  readonly sent: string[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((data: string | ArrayBuffer) => void) | null = null;
  constructor(
    readonly label: string,
    readonly ordered: boolean,
  ) {}
  send(text: string): void {
    if (this.closed) throw new Error("the channel is closed");
    this.sent.push(text);
  }
  close(): void {
    this.closed = true;
  }
  // The PC's side.
  open(): void {
    this.onopen?.();
  }
  drop(): void {
    this.closed = true;
    this.onclose?.();
  }
  text(message: unknown): void {
    this.onmessage?.(typeof message === "string" ? message : JSON.stringify(message));
  }
  bytes(data: Uint8Array): void {
    this.onmessage?.(data.slice().buffer);
  }
}

export class FakePeer implements PlaybackPeer {
  channel: FakeChannel | null = null;
  local: PeerDescription | null = null;
  remote: PeerDescription | null = null;
  readonly added: { candidate: string; sdpMLineIndex: number }[] = [];
  closed = false;
  offerSdp: string | undefined = "v=0 offer";
  refuseAnswer = false;
  onicecandidate: ((candidate: string | null) => void) | null = null;
  oniceconnectionstatechange: ((state: string) => void) | null = null;
  constructor(readonly config: { iceServers: { urls: string[] }[] }) {}
  createDataChannel(label: string, options: { ordered: boolean }): PlaybackChannel {
    this.channel = new FakeChannel(label, options.ordered);
    return this.channel;
  }
  async createOffer(): Promise<PeerDescription> {
    return { type: "offer", sdp: this.offerSdp };
  }
  async setLocalDescription(description: PeerDescription): Promise<void> {
    this.local = description;
  }
  async setRemoteDescription(description: PeerDescription): Promise<void> {
    if (this.refuseAnswer) throw new Error("bad answer");
    this.remote = description;
  }
  async addIceCandidate(candidate: { candidate: string; sdpMLineIndex: number }): Promise<void> {
    this.added.push(candidate);
  }
  close(): void {
    this.closed = true;
  }
  gather(candidate: string | null): void {
    this.onicecandidate?.(candidate);
  }
}

/** A factory that keeps every peer it made. */
export function fakePeers(setup: (peer: FakePeer) => void = () => {}) {
  const made: FakePeer[] = [];
  const factory: PeerFactory = (config) => {
    const peer = new FakePeer(config);
    setup(peer);
    made.push(peer);
    return peer;
  };
  return { factory, made, get last(): FakePeer {
    return made[made.length - 1]!;
  } };
}

export function fakePieceStore() {
  const released: string[] = [];
  let next = 1;
  const store: PieceStore = {
    sha256: async (bytes) => createHash("sha256").update(bytes).digest("hex"),
    hold: () => `blob:piece-${next++}`,
    release: (url) => void released.push(url),
  };
  return { store, released };
}

/** A piece of `bytes` bytes filled with `fill`, with its real digest. */
export function pieceOf(seq: number, bytes: number, fill = seq + 1, times: { start?: number; end?: number } = {}): { piece: PlaybackPiece; data: Uint8Array } {
  const data = new Uint8Array(bytes).fill(fill);
  const sha256 = createHash("sha256").update(data).digest("hex");
  return { piece: { seq, start: times.start ?? seq * 1_000_000, end: times.end ?? (seq + 1) * 1_000_000, bytes, sha256, relayed: false }, data };
}
