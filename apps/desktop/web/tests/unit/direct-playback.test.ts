import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DirectPlayback, PLAYBACK_OPEN_TIMEOUT_MS, type DirectLink, type DirectPieces, type PlaybackPiece } from "@halvane/app/lib/direct-playback";
import { fakePeers, fakePieceStore, pieceOf, type FakeChannel, type FakePeer } from "../support/fake-peer";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

interface Setup {
  plan?: PlaybackPiece[];
  heldBytes?: number;
  open?: boolean;
}

async function connected({ plan = [], heldBytes, open = true }: Setup = {}) {
  const peers = fakePeers();
  const { store, released } = fakePieceStore();
  const { playback, offer } = await DirectPlayback.create(peers.factory, { stunUrls: ["stun:stun.test:3478"] }, { pieces: store, ...(heldBytes ? { heldBytes } : {}) });
  const peer = peers.last;
  const signals: string[] = [];
  const relays: number[] = [];
  const changes: DirectPieces[] = [];
  const link: DirectLink = {
    playbackId: "p1",
    signalPlayback: async (_id, candidate) => void signals.push(candidate),
    relayPlayback: async (_id, from) => void relays.push(from),
    plan: () => plan,
    changed: (pieces) => void changes.push(pieces),
  };
  playback.connect(link, "v=0 answer");
  await vi.advanceTimersByTimeAsync(0);
  const channel = peer.channel!;
  if (open) channel.open();
  return { playback, offer, peer, channel, signals, relays, changes, released, link };
}

/** Sends a piece as the PC does: its announcement, then its bytes in two chunks. */
function send(channel: FakeChannel, { piece, data }: ReturnType<typeof pieceOf>) {
  channel.text({ type: "piece", piece });
  const half = Math.ceil(data.length / 2);
  channel.bytes(data.subarray(0, half));
  if (half < data.length) channel.bytes(data.subarray(half));
}

describe("creating the offer", () => {
  it("gathers with the STUN servers over an ordered channel named pieces", async () => {
    const { offer, peer } = await connected();
    expect(offer).toBe("v=0 offer");
    expect(peer.config).toEqual({ iceServers: [{ urls: ["stun:stun.test:3478"] }] });
    expect([peer.channel!.label, peer.channel!.ordered]).toEqual(["pieces", true]);
    expect(peer.local).toEqual({ type: "offer", sdp: "v=0 offer" });
    expect(peer.remote).toEqual({ type: "answer", sdp: "v=0 answer" });
  });

  it("an empty offer fails and closes the peer; no STUN servers means none", async () => {
    const peers = fakePeers((p) => (p.offerSdp = undefined));
    await expect(DirectPlayback.create(peers.factory, { stunUrls: [] })).rejects.toThrow("the browser made an empty offer");
    expect(peers.last.closed).toBe(true);
    expect(peers.last.config).toEqual({ iceServers: [] });
  });
});

describe("candidates", () => {
  it("local ones wait for the answer, end with the empty text, and nothing after it is sent", async () => {
    const peers = fakePeers();
    const { playback } = await DirectPlayback.create(peers.factory, { stunUrls: [] }, { pieces: fakePieceStore().store });
    const peer = peers.last;
    peer.gather("candidate:1");
    peer.gather(null);
    peer.gather("candidate:late");
    const signals: string[] = [];
    playback.connect({ playbackId: "p1", signalPlayback: async (_i, c) => void signals.push(c), relayPlayback: async () => {}, plan: () => [], changed: () => {} }, "v=0 answer");
    expect(signals).toEqual(["candidate:1", ""]);
  });

  it("a PC candidate that came before the answer was set is added after it, at media line 0", async () => {
    const peers = fakePeers();
    const { playback } = await DirectPlayback.create(peers.factory, { stunUrls: [] }, { pieces: fakePieceStore().store });
    playback.addRemoteCandidate("candidate:early");
    playback.connect({ playbackId: "p1", signalPlayback: async () => {}, relayPlayback: async () => {}, plan: () => [], changed: () => {} }, "v=0 answer");
    expect(peers.last.added).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    playback.addRemoteCandidate("");
    expect(peers.last.added).toEqual([
      { candidate: "candidate:early", sdpMLineIndex: 0 },
      { candidate: "", sdpMLineIndex: 0 },
    ]);
  });
});

describe("handing over to the relay", () => {
  it("a channel not open 5,000 ms after the answer relays from piece 0", async () => {
    const plan = [pieceOf(0, 10).piece, pieceOf(1, 10).piece];
    const { playback, peer, relays } = await connected({ plan, open: false });
    await vi.advanceTimersByTimeAsync(PLAYBACK_OPEN_TIMEOUT_MS - 1);
    expect(playback.phase).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    expect(playback.phase).toBe("relaying");
    expect(relays).toEqual([0]);
    expect(peer.closed).toBe(true);
  });

  it("pieces 0, 1 and 3 with an empty plan relay from 2", async () => {
    const { playback, channel, relays, changes } = await connected();
    for (const seq of [0, 1, 3]) send(channel, pieceOf(seq, 8));
    await vi.advanceTimersByTimeAsync(0);
    expect([...changes.at(-1)!.received].sort()).toEqual([0, 1, 3]);
    channel.drop();
    expect(playback.phase).toBe("relaying");
    expect(relays).toEqual([2]);
  });

  it("a damaged piece relays from the first missing one; the pieces before it stay playable", async () => {
    const a = pieceOf(0, 16);
    const b = pieceOf(1, 16);
    const { playback, channel, relays, changes, released } = await connected({ plan: [a.piece, b.piece] });
    send(channel, a);
    send(channel, { piece: b.piece, data: new Uint8Array(16).fill(9) });
    await vi.advanceTimersByTimeAsync(0);
    expect(playback.phase).toBe("relaying");
    expect(relays).toEqual([1]);
    expect(changes.at(-1)!.urls).toEqual({ 0: "blob:piece-1" });
    expect(released).toEqual([]);
  });

  it.each([
    ["a control message between the chunks of a piece", (c: FakeChannel, p: ReturnType<typeof pieceOf>) => {
      c.text({ type: "piece", piece: p.piece });
      c.bytes(p.data.subarray(0, 4));
      c.text({ type: "end" });
    }],
    ["more chunk bytes than announced", (c: FakeChannel, p: ReturnType<typeof pieceOf>) => {
      c.text({ type: "piece", piece: p.piece });
      c.bytes(new Uint8Array(p.data.length + 1));
    }],
    ["bytes without an announced piece", (c: FakeChannel) => c.bytes(new Uint8Array(4))],
    ["text that is not JSON", (c: FakeChannel) => c.text("{oops")],
    ["a message of no known type", (c: FakeChannel) => c.text({ type: "rewind" })],
    ["a piece without a digest", (c: FakeChannel, p: ReturnType<typeof pieceOf>) => c.text({ type: "piece", piece: { ...p.piece, sha256: 7 } })],
    ["a piece of 0 bytes", (c: FakeChannel, p: ReturnType<typeof pieceOf>) => c.text({ type: "piece", piece: { ...p.piece, bytes: 0 } })],
    ["a piece whose digest differs from the plan", (c: FakeChannel, p: ReturnType<typeof pieceOf>) => c.text({ type: "piece", piece: { ...p.piece, sha256: "00".repeat(32) } })],
    ["a piece whose size differs from the plan", (c: FakeChannel, p: ReturnType<typeof pieceOf>) => c.text({ type: "piece", piece: { ...p.piece, bytes: p.piece.bytes + 1 } })],
    ["a piece the plan doesn't have", (c: FakeChannel, p: ReturnType<typeof pieceOf>) => c.text({ type: "piece", piece: { ...p.piece, seq: 5 } })],
  ])("%s hands over at once", async (_name, act) => {
    const p = pieceOf(0, 12);
    const { playback, channel, relays } = await connected({ plan: [p.piece] });
    act(channel, p);
    expect(playback.phase).toBe("relaying");
    expect(relays).toEqual([0]);
  });

  it("an announced piece larger than the bound hands over at once, plan or none", async () => {
    const { playback, channel, relays } = await connected({ heldBytes: 100 });
    channel.text({ type: "piece", piece: { ...pieceOf(0, 101).piece } });
    expect(playback.phase).toBe("relaying");
    expect(relays).toEqual([0]);
  });

  it("an ICE failure or a refused answer hands over", async () => {
    const first = await connected({ open: false });
    first.peer.oniceconnectionstatechange?.("failed");
    expect(first.relays).toEqual([0]);
    const peers = fakePeers((p: FakePeer) => (p.refuseAnswer = true));
    const { playback } = await DirectPlayback.create(peers.factory, { stunUrls: [] }, { pieces: fakePieceStore().store });
    const relays: number[] = [];
    playback.connect({ playbackId: "p1", signalPlayback: async () => {}, relayPlayback: async (_i, f) => void relays.push(f), plan: () => [], changed: () => {} }, "bad");
    await vi.advanceTimersByTimeAsync(0);
    expect([playback.phase, relays]).toEqual(["relaying", [0]]);
  });
});

describe("finishing and closing", () => {
  it("end with every planned piece received closes the peer and asks the relay for nothing", async () => {
    const a = pieceOf(0, 20);
    const b = pieceOf(1, 20);
    const { playback, channel, peer, relays } = await connected({ plan: [a.piece, b.piece] });
    send(channel, a);
    send(channel, b);
    channel.text({ type: "end" });
    await vi.advanceTimersByTimeAsync(0);
    expect(playback.phase).toBe("complete");
    expect(peer.closed).toBe(true);
    expect(relays).toEqual([]);
  });

  it("end with a planned piece missing relays from it", async () => {
    const a = pieceOf(0, 20);
    const b = pieceOf(1, 20);
    const { channel, relays } = await connected({ plan: [a.piece, b.piece] });
    send(channel, a);
    channel.text({ type: "end" });
    await vi.advanceTimersByTimeAsync(0);
    expect(relays).toEqual([1]);
  });

  it("closing an open playback sends stop and revokes every held URL", async () => {
    const { playback, channel, peer, released } = await connected();
    send(channel, pieceOf(0, 10));
    send(channel, pieceOf(1, 10));
    await vi.advanceTimersByTimeAsync(0);
    playback.close();
    expect(channel.sent).toEqual([JSON.stringify({ type: "stop" })]);
    expect(released.sort()).toEqual(["blob:piece-1", "blob:piece-2"]);
    expect(peer.closed).toBe(true);
    playback.close();
    expect(channel.sent).toHaveLength(1);
  });
});

describe("the memory bound", () => {
  it("a piece that doesn't fit while nothing is played is neither held nor received: the relay sends it", async () => {
    const { playback, channel, relays, changes } = await connected({ heldBytes: 100 });
    send(channel, pieceOf(0, 60));
    send(channel, pieceOf(1, 60));
    await vi.advanceTimersByTimeAsync(0);
    expect([...changes.at(-1)!.received]).toEqual([0]);
    expect(playback.phase).toBe("relaying");
    expect(relays).toEqual([1]);
  });

  it("played pieces make room, furthest behind first", async () => {
    const { playback, channel, changes, released } = await connected({ heldBytes: 100 });
    send(channel, pieceOf(0, 40));
    send(channel, pieceOf(1, 40));
    await vi.advanceTimersByTimeAsync(0);
    playback.setPlayhead(2_000_000);
    send(channel, pieceOf(2, 40));
    await vi.advanceTimersByTimeAsync(0);
    expect(released).toEqual(["blob:piece-1"]);
    expect(changes.at(-1)!.urls).toEqual({ 1: "blob:piece-2", 2: "blob:piece-3" });
    expect([...changes.at(-1)!.received].sort()).toEqual([0, 1, 2]);
    expect(playback.phase).toBe("open");
  });
});
