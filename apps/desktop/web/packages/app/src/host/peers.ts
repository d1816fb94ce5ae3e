// The seam over the web platform's peer connection that a direct playback talks through: the
// shapes it uses of a peer and its data channel, and the browser's own, which the host offers
// (tests hand in a twin).

export interface PlaybackChannel {
  send(text: string): void;
  close(): void;
  onopen: (() => void) | null;
  onclose: (() => void) | null;
  onmessage: ((data: string | ArrayBuffer) => void) | null;
}

export interface PeerDescription {
  type: "offer" | "answer";
  sdp?: string | undefined;
}

export interface PlaybackPeer {
  createDataChannel(label: string, options: { ordered: boolean }): PlaybackChannel;
  createOffer(): Promise<PeerDescription>;
  setLocalDescription(description: PeerDescription): Promise<void>;
  setRemoteDescription(description: PeerDescription): Promise<void>;
  addIceCandidate(candidate: { candidate: string; sdpMLineIndex: number }): Promise<void>;
  close(): void;
  /** Each local candidate; null once gathering ends. */
  onicecandidate: ((candidate: string | null) => void) | null;
  oniceconnectionstatechange: ((state: string) => void) | null;
}

export type PeerFactory = (config: { iceServers: { urls: string[] }[] }) => PlaybackPeer;

/** The seam over the web platform's peer connection; none where the platform has none. */
export function browserPeers(): PeerFactory | null {
  if (typeof RTCPeerConnection !== "function") return null;
  return (config) => browserPeer(new RTCPeerConnection(config));
}

function browserPeer(pc: RTCPeerConnection): PlaybackPeer {
  const peer: PlaybackPeer = {
    createDataChannel(label, options) {
      const dc = pc.createDataChannel(label, options);
      dc.binaryType = "arraybuffer";
      const channel: PlaybackChannel = {
        send: (text) => dc.send(text),
        close: () => dc.close(),
        onopen: null,
        onclose: null,
        onmessage: null,
      };
      dc.onopen = () => channel.onopen?.();
      dc.onclose = () => channel.onclose?.();
      dc.onmessage = (e: MessageEvent) => {
        if (typeof e.data === "string" || e.data instanceof ArrayBuffer) channel.onmessage?.(e.data);
      };
      return channel;
    },
    createOffer: async () => {
      const offer = await pc.createOffer();
      return { type: "offer", sdp: offer.sdp };
    },
    setLocalDescription: (d) => pc.setLocalDescription({ type: d.type, sdp: d.sdp ?? "" }),
    setRemoteDescription: (d) => pc.setRemoteDescription({ type: d.type, sdp: d.sdp ?? "" }),
    addIceCandidate: (c) => pc.addIceCandidate(c),
    close: () => pc.close(),
    onicecandidate: null,
    oniceconnectionstatechange: null,
  };
  pc.onicecandidate = (e) => peer.onicecandidate?.(e.candidate ? e.candidate.candidate : null);
  pc.oniceconnectionstatechange = () => peer.oniceconnectionstatechange?.(pc.iceConnectionState);
  return peer;
}
