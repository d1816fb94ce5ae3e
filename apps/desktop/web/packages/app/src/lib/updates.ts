import type { RecorderStatus } from "@halvane/protocol";
import type { UpdateState } from "../host/host";

// The updater's texts under the settings navigation and on the Startup page.

export const APP_VERSION = "0.1.2";

export function updateDetail(state: UpdateState): string {
  switch (state.type) {
    case "unavailable":
      return state.reason;
    case "idle":
      return "Not checked yet";
    case "checking":
      return "Checking…";
    case "upToDate":
      return "Up to date";
    case "available":
      return `Halvane ${state.version} is available`;
    case "downloading":
      return `Downloading Halvane ${state.version}…`;
    case "ready":
      return `Halvane ${state.version} installs when you restart or quit`;
    case "failed":
      return `Couldn't check for updates · ${state.error}`;
  }
}

export function versionLine(version: string, state: UpdateState | null): string {
  if (state?.type === "upToDate") return `Halvane ${version} · up to date`;
  if (state?.type === "ready") return `Halvane ${version} · update ready`;
  return `Halvane ${version}`;
}

/** Recording, or buffering for a game: an update waits. */
export function captureBusy(status: RecorderStatus | null): boolean {
  const state = status?.state;
  return state?.type === "recording" || (state?.type === "buffering" && state.game !== null);
}
