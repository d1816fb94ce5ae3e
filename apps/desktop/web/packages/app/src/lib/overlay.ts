import type { DaemonEvent, RecorderState } from "@halvane/protocol";
import type { Preferences } from "../state/preferences";
import { formatBytes, formatDuration, hotkeyParts } from "./format";
import { driveOf } from "./recorder";

// What the in-game overlay shows for a recorder event.

export type OverlayIcon = "bookmark" | "record" | "check" | "pause" | "problem" | { clipId: string };

export interface OverlayNotice {
  key: string;
  title: string;
  detail?: string;
  icon: OverlayIcon;
  tone?: "record";
}

export const FALLBACK_OPEN_LAST_CLIP = "Alt+Shift+E";
export const FALLBACK_TOGGLE_SESSION = "Alt+F9";
export const LEAVE_MS = 240;

const keys = (accelerator: string) => hotkeyParts(accelerator).join("+");

export function noticeFor(
  event: DaemonEvent,
  previous: RecorderState | null,
  prefs: Preferences["overlay"],
  openLastClip: string,
  toggleSession: string,
  now: number,
): OverlayNotice | null {
  switch (event.type) {
    case "clipCreated": {
      if (!prefs.clipSaved) return null;
      const clip = event.clip;
      return {
        key: `clip-${clip.id}`,
        title: `Clip saved · ${formatDuration(clip.range.end - clip.range.start)}`,
        detail: `In your Inbox · ${keys(openLastClip)} to open`,
        icon: { clipId: clip.id },
      };
    }
    case "gameEvent": {
      const gameEvent = event.event;
      if (gameEvent.kind.type !== "bookmark" || !prefs.bookmark) return null;
      return { key: `bookmark-${gameEvent.at}`, title: "Bookmarked", icon: "bookmark" };
    }
    case "status": {
      const status = event.status;
      const state = status.state;
      const was = previous?.type ?? null;
      if (state.type === "recording" && was !== "recording" && prefs.recording)
        return { key: `rec-${state.sessionId}`, title: "Recording session", detail: `${keys(toggleSession)} again to stop`, icon: "record", tone: "record" };
      if (was === "recording" && state.type !== "recording" && prefs.recording)
        return { key: `rec-end-${now}`, title: "Session saved", detail: "In Sessions", icon: "check" };
      if (state.type === "paused" && state.reason.type === "gameLostFocus" && was !== "paused" && prefs.bufferPaused) {
        const game = previous?.type === "buffering" ? previous.game?.name : null;
        return { key: `paused-${now}`, title: "Buffer paused", detail: `${game ?? "The game"} lost focus`, icon: "pause" };
      }
      if (state.type === "blocked" && state.problem.type === "diskFull" && was !== "blocked")
        return {
          key: `disk-${now}`,
          title: "Clips aren't being saved",
          detail: `Drive ${driveOf(status.disk?.path)} is full · free ${formatBytes(state.problem.needed)}`,
          icon: "problem",
        };
      return null;
    }
    default:
      return null;
  }
}
