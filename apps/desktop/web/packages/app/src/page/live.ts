import type { ConnectionState, RecorderStatus } from "@halvane/protocol";
import { formatBytes, formatSeen } from "../lib/format";

// The live header's connection line and the public link of a share page.

export type LiveConnection =
  | { type: "normal" }
  | { type: "uploadBehind"; bytes: number }
  | { type: "relayDropped"; pc: string; retryInMs: number }
  | { type: "pcOffline"; pc: string; lastSeen: number | null };

export function liveConnection(
  status: RecorderStatus | null,
  connection: ConnectionState,
  remote?: { name: string; lastSeen: number | null } | null,
): LiveConnection {
  if (remote) {
    if (connection.type === "offline") return { type: "pcOffline", pc: remote.name, lastSeen: remote.lastSeen };
    if (connection.type === "reconnecting") return { type: "relayDropped", pc: remote.name, retryInMs: connection.retryInMs };
    if (connection.type === "connecting") return { type: "relayDropped", pc: remote.name, retryInMs: 0 };
  }
  const backlog = status?.problems.find((p) => p.type === "uploadBacklog");
  if (backlog && backlog.type === "uploadBacklog") return { type: "uploadBehind", bytes: backlog.pending };
  return { type: "normal" };
}

export function liveConnectionText(state: LiveConnection, now: number): { title: string; detail: string } | null {
  switch (state.type) {
    case "normal":
      return null;
    case "uploadBehind":
      return { title: `Cloud upload ${formatBytes(state.bytes)} behind`, detail: "This PC keeps a copy until it catches up" };
    case "relayDropped":
      return { title: `Reconnecting to ${state.pc}…`, detail: "Recording continues on the PC" };
    case "pcOffline":
      return {
        title: `${state.pc} is offline`,
        detail: state.lastSeen === null ? "cloud clips still play" : `Last seen ${formatSeen(state.lastSeen, now)} · cloud clips still play`,
      };
  }
}

export function shareLinkOut(location: { pathname: string; hash: string }, shareOrigin: string): string | null {
  const id = /^\/c\/([A-Za-z0-9_-]+)\/?$/.exec(location.pathname)?.[1] ?? /^#\/c\/([A-Za-z0-9_-]+)\/?(?:\?.*)?$/.exec(location.hash)?.[1];
  return id ? `${shareOrigin.replace(/\/+$/, "")}/c/${id}` : null;
}
