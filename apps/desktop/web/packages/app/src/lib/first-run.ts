import type { DaemonEvent, HotkeyBinding, HotkeyBindings, PcSettings, RecorderState } from "@halvane/protocol";
import { bindingsFor, conflictLines, parseAccelerator, withActionBindings, type ConflictLine } from "./hotkeys";

// The first-run welcome's steps and the pure parts of its pages.

export const FIRST_RUN_STEPS = ["role", "games", "recording", "hotkey", "audio", "storage"] as const;
export type FirstRunStep = (typeof FIRST_RUN_STEPS)[number];

export const STEP_LABEL: Record<FirstRunStep, string> = {
  role: "Role",
  games: "Games",
  recording: "Recording",
  hotkey: "Save hotkey",
  audio: "Audio",
  storage: "Storage",
};

export type StorageChoice = "thisPc" | "storageBox" | "cloud";

/** All six steps in the desktop app or on the Role step itself; else the five without Role. */
export function stepsInUse(desktop: boolean, current: FirstRunStep): FirstRunStep[] {
  return desktop || current === "role" ? [...FIRST_RUN_STEPS] : FIRST_RUN_STEPS.filter((s) => s !== "role");
}

/** Without a cloud (`cloud` false) neither a storage box, paired through it, nor the cloud is offered. */
export function initialStorageChoice(settings: PcSettings | null, cloud = true): StorageChoice {
  if (!cloud) return "thisPc";
  if (settings?.disk.placement?.type === "storageBox") return "storageBox";
  if (settings?.cloud.streamSessions) return "cloud";
  return "thisPc";
}

export function gamesLede(found: number, scan: "scanning" | "done" | "failed"): string | null {
  if (scan === "scanning") return found === 0 ? "Looking for games on this PC…" : "Still looking on slower drives…";
  if (scan === "done" && found > 0) return null;
  if (scan === "failed" && found === 0) return "Couldn't look for games on this PC. Add one yourself, or continue and add them later in Settings.";
  return "Nothing found yet.";
}

/** The length of a clip a hotkey saved, in whole seconds, at least 1; else null. */
export function savedClipSeconds(event: DaemonEvent): number | null {
  if (event.type !== "clipCreated") return null;
  const clip = event.clip;
  if (clip.origin.type !== "hotkey") return null;
  return Math.max(1, Math.round((clip.range.end - clip.range.start) / 1_000_000));
}

/**
 * The bindings with a new save hotkey: the first keyboard press of the save action takes the new
 * keys, keeping its trigger, length and parameters; without one a new press comes first.
 */
export function withSaveHotkey(bindings: HotkeyBindings, accelerator: string, defaultSeconds: number): HotkeyBindings | null {
  const input = parseAccelerator(accelerator);
  if (!input) return null;
  const own = bindingsFor(bindings, "saveReplay");
  const at = own.findIndex((b) => b.input.type === "keyboard" && b.trigger.type === "press");
  const next: HotkeyBinding[] =
    at >= 0
      ? own.map((b, i) => (i === at ? { ...b, input } : b))
      : [{ input, trigger: { type: "press" }, params: { action: "saveReplay", length: { type: "seconds", seconds: defaultSeconds } } }, ...own];
  return withActionBindings(bindings, "saveReplay", next);
}

/** The save action's first conflict with another program. */
export function saveConflict(bindings: HotkeyBindings): ConflictLine | null {
  return conflictLines(bindings, "saveReplay").find((l) => l.owner !== undefined) ?? null;
}

export const TRY_HOTKEY = "Press it now to try it, or click to change it.";

/**
 * The Hotkey step's invitation to try the save hotkey, from what the recorder is doing: a press
 * saves a clip only while a buffer or session runs. Otherwise the recorder does nothing with it
 * and tells no one, so the step says beforehand what a press will do, and why.
 */
export function tryHotkeyNote(state: RecorderState | null | undefined, hotkey: string): string {
  switch (state?.type) {
    case "waitingForGame":
      return `${hotkey} saves nothing yet: Halvane records once a game starts. Start one and press it, or click to change it.`;
    case "paused":
      if (state.reason.type === "problem") return cantRecord(state.reason.problem.type, hotkey);
      return `${hotkey} saves nothing while the buffer is paused. Press it once it runs again, or click to change it.`;
    case "blocked":
      return cantRecord(state.problem.type, hotkey);
    default:
      return TRY_HOTKEY;
  }
}

function cantRecord(problem: string, hotkey: string): string {
  const then = problem === "noHardwareEncoder" ? " Use the CPU for now, then press it." : " Fix that first, then press it.";
  return `${hotkey} saves nothing until Halvane can record.${then}`;
}
