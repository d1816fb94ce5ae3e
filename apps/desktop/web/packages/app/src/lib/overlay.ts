import type { Clip, DaemonEvent, HotkeysStatus, RecorderState } from "@halvane/protocol";
import type { Preferences } from "./preferences";
import { formatBytes, formatDuration, hotkeyParts } from "./format";
import { driveOf } from "./folders";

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

/**
 * Whether the recorder's hotkeys hear keys at all: a status whose hotkeys say no way of hearing
 * them works (a Wayland desktop without a shortcuts portal or readable keyboards) makes a notice
 * that names a hotkey untrue. A status that doesn't say counts as heard.
 */
export const hotkeysHeard = (status: { hotkeys?: HotkeysStatus } | null | undefined): boolean =>
  status?.hotkeys?.backend !== "unavailable";

function clipSaved(clip: Clip, prefs: Preferences["overlay"], openLastClip: string | null): OverlayNotice | null {
  if (!prefs.clipSaved) return null;
  return {
    key: `clip-${clip.id}`,
    title: `Clip saved · ${formatDuration(clip.range.end - clip.range.start)}`,
    detail: openLastClip === null ? "In your Inbox" : `In your Inbox · ${keys(openLastClip)} to open`,
    icon: { clipId: clip.id },
  };
}

/**
 * The notice for a recorder event. The hotkeys are the accelerators of opening the last clip and
 * of toggling a session, or null where no hotkey reaches Halvane (the notices then name none).
 * `saving` holds the clips seen created and not yet ready: a clip is told saved once the recorder
 * says it is ready, its file on the disk, not when its cut begins.
 */
export function noticeFor(
  event: DaemonEvent,
  previous: RecorderState | null,
  prefs: Preferences["overlay"],
  openLastClip: string | null,
  toggleSession: string | null,
  now: number,
  saving: Set<string> = new Set(),
): OverlayNotice | null {
  switch (event.type) {
    case "clipCreated": {
      const clip = event.clip;
      if (clip.state.type === "ready") return clipSaved(clip, prefs, openLastClip);
      if (clip.state.type === "pending") saving.add(clip.id);
      return null;
    }
    case "clipUpdated": {
      const clip = event.clip;
      if (clip.state.type === "pending" || !saving.delete(clip.id)) return null;
      return clip.state.type === "ready" ? clipSaved(clip, prefs, openLastClip) : null;
    }
    case "clipsDeleted": {
      for (const id of event.clipIds) saving.delete(id);
      return null;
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
        return {
          key: `rec-${state.sessionId}`,
          title: "Recording session",
          detail: toggleSession === null ? "Stop it in Halvane" : `${keys(toggleSession)} again to stop`,
          icon: "record",
          tone: "record",
        };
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
