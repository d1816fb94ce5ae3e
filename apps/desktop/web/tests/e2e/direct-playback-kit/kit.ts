import { DirectPlayback, platformPieces, type DirectPieces, type PieceStore, type PlaybackPiece } from "@halvane/app/lib/direct-playback";
import { browserPeers, type PeerFactory } from "@halvane/app/host/peers";
import { isTagged, PLAYBACK_CHUNK_BYTES } from "@halvane/protocol";
import { POLL_EVERY_MS, POLL_MS } from "../support/waits";

// A direct playback over the browser's own peer connections: the viewer's side as the web host
// runs it, and a second peer connection in the same page standing in for the PC that sends.

export interface DirectRun {
  /** Each piece's size in bytes. */
  sizes: number[];
  /** A piece whose bytes are altered after its digest was announced. */
  damage?: number;
  /** Close the playback once every piece arrived, instead of sending `end`. */
  closeEarly?: boolean;
}

export interface DirectResult {
  phase: string;
  received: number[];
  /** The digest of each piece's bytes as the viewer held them, in the order it held them. */
  held: { bytes: number; sha256: string }[];
  relays: number[];
  fromViewer: string[];
  /** The viewer's phases, its snapshots and hand-overs as they came, for a failure to show. */
  trail: string[];
}

const hex = async (bytes: Uint8Array) =>
  Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>)), (b) => b.toString(16).padStart(2, "0")).join(""); // cast: the pieces' bytes are never a view of shared memory
// Calls `before` with what a handler set on `target[key]` receives, ahead of the handler itself.
function intercept<T extends object>(target: T, key: keyof T, before: (...args: unknown[]) => void): void {
  let handler = target[key];
  Object.defineProperty(target, key, {
    get: () => handler,
    set: (h: T[keyof T]) => {
      handler = typeof h === "function" ? ((...args: unknown[]) => (before(...args), (h as (...a: unknown[]) => unknown)(...args))) as T[keyof T] : h; // cast: a handler of the intercepted member, wrapped as it came
    },
  });
}

// The viewer's peer and channel as the playback gets them, with their ICE states, the channel's
// close and each message noted before the playback sees them.
const watched = (peers: PeerFactory, note: (what: string) => void): PeerFactory => (config) => {
  const peer = peers(config);
  intercept(peer, "oniceconnectionstatechange", (state) => note(`viewer ice ${String(state)}`));
  const create = peer.createDataChannel.bind(peer);
  peer.createDataChannel = (label, options) => {
    const channel = create(label, options);
    intercept(channel, "onclose", () => note("viewer channel closed"));
    intercept(channel, "onmessage", (data) => {
      if (typeof data !== "string") return note(`binary ${(data as ArrayBuffer).byteLength}`); // cast: a binary message comes as this kind
      let type = "?";
      try {
        const message: unknown = JSON.parse(data);
        if (isTagged(message)) type = message.type;
      } catch {
        // noted as "?"
      }
      note(`text ${type}`);
    });
    return channel;
  };
  return peer;
};

const until = async (check: () => boolean, what: string, ms = POLL_MS) => {
  const deadline = performance.now() + ms;
  while (!check()) {
    if (performance.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, POLL_EVERY_MS));
  }
};

async function run({ sizes, damage, closeEarly }: DirectRun): Promise<DirectResult> {
  const peers = browserPeers();
  if (!peers) throw new Error("this browser has no peer connections");
  const datas = sizes.map((n, i) => Uint8Array.from({ length: n }, (_, j) => (i * 31 + j * 7) & 255));
  const plan: PlaybackPiece[] = await Promise.all(datas.map(async (d, seq) => ({ seq, start: seq * 1_000_000, end: (seq + 1) * 1_000_000, bytes: d.length, sha256: await hex(d), relayed: false })));
  const held: DirectResult["held"] = [];
  const pieces: PieceStore = {
    sha256: (bytes) => platformPieces.sha256(bytes),
    hold: (bytes) => {
      void hex(bytes).then((sha256) => held.push({ bytes: bytes.length, sha256 }));
      return platformPieces.hold(bytes);
    },
    release: (url) => platformPieces.release(url),
  };
  const began = performance.now();
  const trail: string[] = [];
  const note = (what: string) => trail.push(`${(performance.now() - began).toFixed(0)} ms ${what}`);
  const { playback, offer } = await DirectPlayback.create(watched(peers, note), { stunUrls: [] }, { pieces });
  // A wait that runs out says what the viewer went through.
  const wait = (check: () => boolean, what: string) =>
    until(check, what).catch((e: Error) => {
      throw new Error(`${e.message} · ${trail.join("; ")}`);
    });
  let phase = "";
  const phases = setInterval(() => {
    if (playback.phase !== phase) note(`phase ${(phase = playback.phase)}`);
  }, 5);

  // The PC: answers the offer, trickles its candidates to the viewer, sends the pieces.
  const pc = new RTCPeerConnection();
  pc.oniceconnectionstatechange = () => note(`pc ice ${pc.iceConnectionState}`);
  pc.onicecandidate = (e) => playback.addRemoteCandidate(e.candidate ? e.candidate.candidate : "");
  const channel = new Promise<RTCDataChannel>((resolve) => (pc.ondatachannel = (e) => resolve(e.channel)));
  await pc.setRemoteDescription({ type: "offer", sdp: offer });
  const answer = await pc.createAnswer();
  await pc.setLocalDescription(answer);
  const relays: number[] = [];
  let latest: DirectPieces | null = null;
  playback.connect(
    {
      playbackId: "kit",
      signalPlayback: async (_id, candidate) => {
        if (candidate) await pc.addIceCandidate({ candidate, sdpMLineIndex: 0 });
      },
      relayPlayback: async (_id, from) => {
        note(`relay from ${from}`);
        relays.push(from);
      },
      plan: () => plan,
      changed: (p) => {
        note(`received ${[...p.received].join(",")}`);
        latest = p;
      },
    },
    answer.sdp!,
  );
  const dc = await channel;
  const fromViewer: string[] = [];
  dc.onmessage = (e) => fromViewer.push(String(e.data));
  dc.onclose = () => note("pc channel closed");
  if (dc.readyState !== "open") await new Promise((r) => dc.addEventListener("open", r, { once: true }));
  await wait(() => playback.phase === "open", "the viewer's channel opening");

  for (const [seq, data] of datas.entries()) {
    dc.send(JSON.stringify({ type: "piece", piece: plan[seq] }));
    const bytes = seq === damage ? data.map((b, j) => (j === 0 ? b ^ 0xff : b)) : data;
    for (let at = 0; at < bytes.length; at += PLAYBACK_CHUNK_BYTES) dc.send(bytes.slice(at, at + PLAYBACK_CHUNK_BYTES));
  }
  if (closeEarly) {
    await wait(() => (latest?.received.size ?? 0) === sizes.length, "every piece arriving");
    playback.close();
    await wait(() => fromViewer.length > 0, "the stop message");
  } else {
    dc.send(JSON.stringify({ type: "end" }));
    await wait(() => playback.phase === "complete" || playback.phase === "relaying", "the playback finishing");
  }
  await wait(() => held.length === (latest?.received.size ?? 0), "the held pieces' digests");
  pc.close();
  clearInterval(phases);
  const got = latest as DirectPieces | null; // cast: set by the listener above, which the compiler does not follow
  return { phase: playback.phase, received: [...(got?.received ?? [])].sort((a, b) => a - b), held, relays, fromViewer, trail };
}

(window as unknown as { __direct: typeof run; __plan: (sizes: number[]) => Promise<string[]> }).__direct = run; // cast: a global this test or its kit puts on the page
(window as unknown as { __plan: (sizes: number[]) => Promise<string[]> }).__plan = (sizes) => // cast: a global this test or its kit puts on the page
  Promise.all(sizes.map((n, i) => hex(Uint8Array.from({ length: n }, (_, j) => (i * 31 + j * 7) & 255))));
document.getElementById("root")!.textContent = "ready";
