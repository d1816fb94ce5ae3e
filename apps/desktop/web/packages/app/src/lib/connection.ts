import type { ConnectionState } from "@halvane/protocol";

/** The floating notice at the top of the panel while the recorder connection is not open. */
export function connectionText(connection: ConnectionState, remoteName?: string | null): string | null {
  switch (connection.type) {
    case "open":
    case "closed":
      return null;
    case "connecting":
      if (remoteName) return `Connecting to ${remoteName} through Halvane Cloud…`;
      // While the next attempt is under way, the cause of the one before stays said.
      return connection.cause ? `Recorder unreachable: ${connection.cause} · trying again…` : "Connecting to the recorder…";
    case "reconnecting": {
      const s = Math.ceil(connection.retryInMs / 1000);
      if (remoteName) return `Halvane Cloud unreachable · retrying in ${s} s`;
      // Where the shell said why there is no recorder to connect to, the notice says it too.
      return connection.cause ? `Recorder unreachable: ${connection.cause} · retrying in ${s} s` : `Recorder unreachable · retrying in ${s} s`;
    }
    case "offline":
      return remoteName
        ? `${remoteName} is offline · reconnects when the PC is back`
        : "The recorder is offline · reconnects when the PC is back";
  }
}
