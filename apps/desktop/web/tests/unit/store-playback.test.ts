import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OvistError } from "@halvane/protocol";
import type { Playback } from "@halvane/app/state/playback";
import { FakeCloud } from "../support/fake-cloud";
import { signInHost, startedWithCloud } from "../support/cloud-store";
import { fakePeers, pieceOf } from "../support/fake-peer";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const SOURCE = { type: "clip", clipId: "c1" } as const;
const relayed = (seq: number) => ({ ...pieceOf(seq, 10).piece, relayed: true });
const playback = (id: string, extra: Partial<Playback> = {}): Playback => ({ id, deviceId: "box", source: SOURCE, path: "relayed", answer: null, pieces: [], state: { type: "preparing" }, ...extra });

async function withPeers(cloud: FakeCloud) {
  const peers = fakePeers();
  const { host } = signInHost();
  const started = await startedWithCloud({ cloud, host: { ...host, peers: peers.factory } });
  return { ...started, peers };
}

describe("opening a remote playback", () => {
  it("without peers it asks for the relay alone, with no offer", async () => {
    const cloud = new FakeCloud().on("createPlayback", playback("p1"));
    const { store } = await startedWithCloud({ cloud });
    const opened = await store.playback.openPlayback(SOURCE);
    expect(opened.id).toBe("p1");
    expect(cloud.called("createPlayback")).toEqual([[{ source: SOURCE }]]);
    expect(cloud.called("playbackIce")).toEqual([]);
    expect(store.getState().playbacks.p1).toEqual(playback("p1"));
  });

  it("without a cloud it fails with the sign-in text", async () => {
    const { store } = await startedWithCloud({ cloud: null });
    await expect(store.playback.openPlayback(SOURCE)).rejects.toThrow("Sign in to Halvane Cloud to play this here");
  });

  it("with peers it offers a direct path; a candidate that beat the answer is added after connecting", async () => {
    const cloud = new FakeCloud().on("playbackIce", { stunUrls: ["stun:s.test"] });
    const { store, events, peers } = await withPeers(cloud);
    cloud.on("createPlayback", () => {
      events.emit({ type: "playbackSignal", playbackId: "p1", candidate: "candidate:early" });
      return playback("p1", { path: "direct", answer: "v=0 answer" });
    });
    await store.playback.openPlayback(SOURCE);
    expect(cloud.called("createPlayback")).toEqual([[{ source: SOURCE, offer: "v=0 offer" }]]);
    await vi.advanceTimersByTimeAsync(0);
    const peer = peers.last;
    expect(peer.remote).toEqual({ type: "answer", sdp: "v=0 answer" });
    events.emit({ type: "playbackSignal", playbackId: "p1", candidate: "candidate:late" });
    expect(peer.added.map((c) => c.candidate)).toEqual(["candidate:early", "candidate:late"]);
    // Pieces the direct path received are published under the playback.
    const piece = pieceOf(0, 8);
    peer.channel!.open();
    peer.channel!.text({ type: "piece", piece: piece.piece });
    peer.channel!.bytes(piece.data);
    // The platform's digest runs off the event loop's timers.
    await vi.waitFor(() => expect([...(store.getState().directPieces.p1?.received ?? [])]).toEqual([0]));
    expect(store.getState().directPieces.p1!.urls[0]).toMatch(/^blob:/);
  });

  it("a PC that answers without a direct path leaves the relay alone; its candidates are dropped", async () => {
    const cloud = new FakeCloud().on("playbackIce", { stunUrls: [] }).on("createPlayback", playback("p1"));
    const { store, events, peers } = await withPeers(cloud);
    await store.playback.openPlayback(SOURCE);
    expect(peers.last.closed).toBe(true);
    events.emit({ type: "playbackSignal", playbackId: "p1", candidate: "candidate:1" });
    expect(peers.last.added).toEqual([]);
  });

  it("an ICE configuration that can't be had means no offer", async () => {
    const cloud = new FakeCloud().on("playbackIce", new Error("offline")).on("createPlayback", playback("p1"));
    const { store, peers } = await withPeers(cloud);
    await store.playback.openPlayback(SOURCE);
    expect(cloud.called("createPlayback")).toEqual([[{ source: SOURCE }]]);
    expect(peers.made).toHaveLength(0);
  });

  it("a refused request closes the direct playback and fails", async () => {
    const refusal = new OvistError("every PC that has it is offline", { type: "api", code: "unavailable" });
    const cloud = new FakeCloud().on("playbackIce", { stunUrls: [] }).on("createPlayback", refusal);
    const { store, peers } = await withPeers(cloud);
    await expect(store.playback.openPlayback(SOURCE)).rejects.toBe(refusal);
    expect(peers.last.closed).toBe(true);
    expect(store.getState().playbacks).toEqual({});
  });
});

describe("playback updates", () => {
  it("an update that beat the answer, with two relayed pieces, wins over an answer with none", async () => {
    const cloud = new FakeCloud().on("createPlayback", playback("p1"));
    const { store, events } = await startedWithCloud({ cloud });
    events.emit({ type: "playbackUpdated", playback: playback("p1", { pieces: [relayed(0), relayed(1)], state: { type: "sending" } }) });
    const opened = await store.playback.openPlayback(SOURCE);
    expect(opened.pieces).toHaveLength(2);
    expect(store.getState().playbacks.p1!.state).toEqual({ type: "sending" });
  });

  it("a ninth early update drops the oldest kept one", async () => {
    const cloud = new FakeCloud();
    const { store, events } = await startedWithCloud({ cloud });
    for (let i = 1; i <= 9; i += 1) events.emit({ type: "playbackUpdated", playback: playback(`p${i}`, { pieces: [relayed(0)] }) });
    cloud.on("createPlayback", playback("p1"));
    expect((await store.playback.openPlayback(SOURCE)).pieces).toEqual([]);
    cloud.on("createPlayback", playback("p2"));
    expect((await store.playback.openPlayback(SOURCE)).pieces).toHaveLength(1);
  });

  it("a known playback takes updates that got further and ignores older ones", async () => {
    const cloud = new FakeCloud().on("createPlayback", playback("p1"));
    const { store, events } = await startedWithCloud({ cloud });
    await store.playback.openPlayback(SOURCE);
    events.emit({ type: "playbackUpdated", playback: playback("p1", { pieces: [relayed(0), relayed(1)], state: { type: "sending" } }) });
    events.emit({ type: "playbackUpdated", playback: playback("p1", { pieces: [relayed(0)], state: { type: "sending" } }) });
    expect(store.getState().playbacks.p1!.pieces).toHaveLength(2);
    events.emit({ type: "playbackUpdated", playback: playback("p1", { pieces: [relayed(0), relayed(1)], state: { type: "ready" } }) });
    expect(store.getState().playbacks.p1!.state).toEqual({ type: "ready" });
  });
});

describe("closing", () => {
  it("forgets the playback and its direct pieces, stops the direct path and tells the cloud", async () => {
    const cloud = new FakeCloud()
      .on("playbackIce", { stunUrls: [] })
      .on("createPlayback", playback("p1", { path: "direct", answer: "v=0 answer" }))
      .on("stopPlayback", undefined);
    const { store, peers } = await withPeers(cloud);
    await store.playback.openPlayback(SOURCE);
    await vi.advanceTimersByTimeAsync(0);
    peers.last.channel!.open();
    store.playback.closePlayback("p1");
    expect(peers.last.channel!.sent).toEqual([JSON.stringify({ type: "stop" })]);
    expect(store.getState().playbacks).toEqual({});
    expect(cloud.called("stopPlayback")).toEqual([["p1"]]);
    store.playback.closePlayback("p1");
    expect(cloud.called("stopPlayback")).toHaveLength(1);
  });
});
