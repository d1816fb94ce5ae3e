import type { GameRef, HotkeyBinding, HotkeyInput, PauseReason, PcSettings, Problem, RecorderStatus, ReplayLength, UploadStatus } from "@halvane/protocol";
import { formatBytes, formatDuration } from "./format";
import { DEFAULT_SAVE_SECONDS, bindingsFor, effectiveBindings, hotkeyLabelParts, inputParts, saveLength } from "./hotkeys";
import type { PcView } from "./account/pcs";
import { captureAdvice, captureCause } from "./capture-advice";
import { driveOf } from "./folders";

// What the top bar's recorder control shows, and the status texts other screens reuse.

export type SaveTarget = { type: "connected" } | { type: "pc"; id: string; name: string };
export interface SaveGame {
  id: string | null;
  name: string;
}
export interface SaveReady {
  target: SaveTarget;
  seconds: number;
  hotkey: HotkeyInput | null;
  game: SaveGame | null;
  buffer: number;
}
export type RecorderSettings = "storage" | "diagnostics";

export type SaveAction =
  | { type: "hidden" }
  | ({ type: "ready" } & SaveReady)
  | { type: "unavailable"; seconds: number; hotkey: HotkeyInput | null; reason: string }
  | { type: "record"; hotkey: HotkeyInput | null; note: string | null }
  | { type: "problem"; label: string; fix: string; title: string; hint: string; settings: RecorderSettings | null }
  | { type: "recording"; target: SaveTarget; elapsed: number; save: SaveReady }
  | { type: "pick"; seconds: number; pcs: { target: SaveTarget; name: string; game: string | null; recording: boolean }[] };

export interface RecordOffer {
  label: "Record screen" | "Record full session";
  screen: boolean;
}

export interface StatusHintLink {
  text: string;
  link?: { label: string; target: "storage" | "diagnostics" | "resume" };
}

export interface StatusView {
  icon: "buffer" | "record" | "ring" | "upload" | "problem";
  title: string;
  game: string | null;
  time: string | null;
  hint: StatusHintLink;
}

export function sessionHotkey(settings: PcSettings | null): HotkeyInput | null {
  if (!settings) return null;
  const list = bindingsFor(effectiveBindings(settings.hotkeys, settings.audio), "toggleSession");
  return (list.find((b) => b.trigger.type === "press") ?? list[0])?.input ?? null;
}

export function saveHotkey(settings: PcSettings | null, seconds: number): HotkeyInput | null {
  if (!settings) return null;
  const list = bindingsFor(effectiveBindings(settings.hotkeys, settings.audio), "saveReplay");
  const presses = list.filter((b) => b.trigger.type === "press");
  const exact = presses.find((b) => {
    const length = saveLength(b);
    return length.type === "seconds" && length.seconds === seconds;
  });
  return (exact ?? presses[0] ?? list[0])?.input ?? null;
}

const withoutExe = (program: string) => program.replace(/\.exe$/i, "");
/** The name of the game a problem names; "the game" when the recorder knows no name for it. */
const gameName = (game: GameRef) => game.name || "the game";

export function desktopPauseNote(reason: PauseReason): string | null {
  if (reason.type === "away") return "The desktop buffer waits while the PC is locked";
  if (reason.type === "neverCapture") return `The desktop buffer waits while ${withoutExe(reason.executable)} is in front`;
  return null;
}

export function problemTitle(problem: Problem): string {
  switch (problem.type) {
    case "noHardwareEncoder":
      return "Can't record";
    case "diskFull":
      return "Saving paused";
    case "captureLost":
      return "Capture lost";
    case "audioDeviceLost":
      return "Audio device lost";
    case "audioSamplesDropped":
      return "Audio gaps";
    case "uploadBacklog":
      return "Upload behind";
    case "gameRestartNeeded":
      return `Restart ${gameName(problem.game)}`;
    case "eventSourceFailed":
      return "Game events unavailable";
    case "mediaPluginsMissing":
      return "Media plugins missing";
  }
}

export function problemHint(problem: Problem, settings: PcSettings | null, drivePath?: string | null): StatusHintLink {
  switch (problem.type) {
    case "noHardwareEncoder":
      return { text: "No hardware encoder", link: { label: "Fix", target: "diagnostics" } };
    case "diskFull":
      return {
        text: `Drive ${driveOf(settings?.disk.libraryDir, drivePath)} is full`,
        link: { label: "Free space", target: "storage" },
      };
    case "captureLost":
      return { text: captureAdvice(problem.detail) ?? captureCause(problem.detail).cause, link: { label: "Details", target: "diagnostics" } };
    case "audioDeviceLost":
      return { text: `${problem.device} disconnected`, link: { label: "Audio", target: "diagnostics" } };
    case "audioSamplesDropped":
      return {
        text: `${problem.device} audio dropped while recording fell behind`,
        link: { label: "Audio", target: "diagnostics" },
      };
    case "uploadBacklog":
      return { text: `${formatBytes(problem.pending)} waiting · clips still save here` };
    case "gameRestartNeeded":
      return { text: `Game events start after ${gameName(problem.game)} restarts` };
    case "eventSourceFailed":
      return { text: problem.detail, link: { label: "Details", target: "diagnostics" } };
    case "mediaPluginsMissing":
      return {
        text: `${problem.plugins.join(", ")} missing · reinstall Halvane`,
        link: { label: "Details", target: "diagnostics" },
      };
  }
}

function problemAction(problem: Problem, status: RecorderStatus, settings: PcSettings | null): SaveAction {
  const hint = problemHint(problem, settings, status.disk?.path);
  const target = hint.link?.target;
  return {
    type: "problem",
    label: problem.type === "diskFull" ? "Saving paused" : "Can't record",
    fix: problem.type === "diskFull" ? "Free space" : "Fix",
    title: problemTitle(problem),
    hint: hint.text,
    settings: target === "storage" || target === "diagnostics" ? target : null,
  };
}

export function saveAction(status: RecorderStatus | null, settings: PcSettings | null, seconds: number): SaveAction {
  const hotkey = saveHotkey(settings, seconds);
  if (!status) return { type: "unavailable", seconds, hotkey, reason: "Connecting to the recorder" };
  const state = status.state;
  const connected: SaveTarget = { type: "connected" };
  switch (state.type) {
    case "waitingForGame":
      return { type: "record", hotkey: sessionHotkey(settings), note: null };
    case "buffering":
      return {
        type: "ready",
        target: connected,
        seconds,
        hotkey,
        game: state.game ? { id: state.game.id, name: state.game.name } : null,
        buffer: state.window,
      };
    case "recording":
      return {
        type: "recording",
        target: connected,
        elapsed: state.elapsed,
        save: {
          target: connected,
          seconds,
          hotkey,
          game: state.game ? { id: state.game.id, name: state.game.name } : null,
          buffer: state.elapsed,
        },
      };
    case "paused":
      switch (state.reason.type) {
        case "user":
          return { type: "unavailable", seconds, hotkey, reason: "The buffer is paused · resume it from the command palette" };
        case "gameLostFocus":
          return { type: "unavailable", seconds, hotkey, reason: "The buffer is paused while the game is in the background" };
        case "away":
        case "neverCapture":
          return { type: "record", hotkey: sessionHotkey(settings), note: desktopPauseNote(state.reason) };
        case "problem":
          return problemAction(state.reason.problem, status, settings);
      }
      break;
    case "blocked":
      return problemAction(state.problem, status, settings);
    case "storageBox":
      return { type: "hidden" };
  }
  return { type: "hidden" };
}

/**
 * The control in a browser, which has no recorder of its own: hidden while no PC of the account
 * is in a game, a picker while several are, else the one PC's buffer or session. The PC this
 * interface drives answers from its live status; another PC from what it last reported.
 */
export function remoteSaveAction(status: RecorderStatus | null, settings: PcSettings | null, seconds: number, pcs: readonly PcView[]): SaveAction {
  const playing = pcs.filter((p) => p.role === "recorder" && p.presence.type === "online" && p.activity.type !== "idle");
  const targetOf = (pc: PcView): SaveTarget => (pc.local ? { type: "connected" } : { type: "pc", id: pc.id, name: pc.name });
  if (playing.length === 0) return { type: "hidden" };
  if (playing.length > 1)
    return {
      type: "pick",
      seconds,
      pcs: playing.map((pc) => ({
        target: targetOf(pc),
        name: pc.name,
        game: pc.activity.type === "idle" ? null : pc.activity.game,
        recording: pc.activity.type === "recording",
      })),
    };
  const pc = playing[0]!;
  if (pc.local) return saveAction(status, settings, seconds);
  const target = targetOf(pc);
  const activity = pc.activity;
  const game = activity.type !== "idle" && activity.game !== null ? { id: null, name: activity.game } : null;
  switch (activity.type) {
    case "recording":
      return { type: "recording", target, elapsed: activity.elapsed, save: { target, seconds, hotkey: null, game, buffer: activity.elapsed } };
    case "buffering":
      return { type: "ready", target, seconds, hotkey: null, game, buffer: activity.window };
    case "idle":
      return { type: "hidden" };
  }
}

export function recordOffer(status: RecorderStatus | null): RecordOffer | null {
  if (!status) return null;
  const state = status.state;
  switch (state.type) {
    case "waitingForGame":
      return { label: "Record screen", screen: true };
    case "buffering":
      return state.game ? { label: "Record full session", screen: false } : { label: "Record screen", screen: true };
    case "paused":
      return state.reason.type === "away" || state.reason.type === "neverCapture" ? { label: "Record screen", screen: true } : null;
    default:
      return null;
  }
}

export function activeProblem(status: RecorderStatus | null): Problem | null {
  if (!status) return null;
  const state = status.state;
  if (state.type === "blocked") return state.problem;
  if (state.type === "paused" && state.reason.type === "problem") return state.reason.problem;
  return null;
}

/**
 * The save hotkey's binding: the first keyboard binding pressed to save a replay (the one the
 * `saveReplay` accelerator mirrors), else the first pressed one, else the first; none without
 * settings or without a save binding.
 */
export function saveKeyBinding(settings: PcSettings | null): HotkeyBinding | null {
  if (!settings) return null;
  const list = bindingsFor(effectiveBindings(settings.hotkeys, settings.audio), "saveReplay");
  const presses = list.filter((b) => b.trigger.type === "press");
  return presses.find((b) => b.input.type === "keyboard") ?? presses[0] ?? list[0] ?? null;
}

/**
 * What the save hotkey keeps, read from its binding in the recorder's hotkey settings (a binding
 * without a length keeps the recorder's default); the default while the settings are unknown.
 * Never a preference of this browser: the key saves what its binding says.
 */
export function hotkeyKeeps(settings: PcSettings | null): ReplayLength {
  const binding = saveKeyBinding(settings);
  return binding ? saveLength(binding) : { type: "seconds", seconds: DEFAULT_SAVE_SECONDS };
}

/**
 * The length the interface's own saves keep (the top bar, the tray, the palette, the phone): what
 * the save hotkey keeps, so a save from here and one from the key make the same clip; the whole
 * buffer is the PC's replay length.
 */
export function saveSeconds(settings: PcSettings | null): number {
  const keeps = hotkeyKeeps(settings);
  if (keeps.type === "seconds") return keeps.seconds;
  const buffer = settings?.capture.buffer;
  return typeof buffer === "number" && buffer > 0 ? Math.max(1, Math.round(buffer / 1_000_000)) : DEFAULT_SAVE_SECONDS;
}

/** "the last 30 s" (or "seconds" written out), or "the whole buffer". */
export function keepsText(length: ReplayLength, unit: "s" | "seconds" = "s"): string {
  return length.type === "wholeBuffer" ? "the whole buffer" : `the last ${length.seconds} ${unit}`;
}

/** The save hotkey as it reads: its binding's keys, else the accelerator, "Alt F10" when none is set. */
export function saveKeysText(settings: PcSettings | null): string {
  const binding = saveKeyBinding(settings);
  return binding ? inputParts(binding.input).join(" ") : hotkeyLabelParts(settings?.hotkeys.saveReplay || "Alt+F10").join(" ");
}

/** "Alt F10 saves the last 30 s": the save hotkey and what its binding keeps. */
export function saveHint(settings: PcSettings | null): string {
  return `${saveKeysText(settings)} saves ${keepsText(hotkeyKeeps(settings))}`;
}

const QUALITY_NAMES: Record<string, string> = { balanced: "Balanced", high: "High", maximum: "Maximum" };

export function qualityLabel(settings: PcSettings): string {
  const { quality, codec, fps } = settings.capture;
  return `${QUALITY_NAMES[quality] ?? quality} · ${codec === "hevc" ? "HEVC" : codec.toUpperCase()} · ${fps} fps`;
}

export interface StatusContext {
  deviceName?: (id: string) => string | null;
  remoteName?: string;
  uploads?: UploadStatus | null;
}

export function statusView(status: RecorderStatus | null, settings: PcSettings | null, context: StatusContext = {}): StatusView {
  if (!status) return { icon: "ring", title: "Connecting", game: null, time: null, hint: { text: "Looking for the recorder" } };
  const state = status.state;
  const problemView = (problem: Problem): StatusView => ({
    icon: "problem",
    title: problemTitle(problem),
    game: null,
    time: null,
    hint: problemHint(problem, settings, status.disk?.path),
  });
  if ((state.type === "buffering" || state.type === "recording") && status.problems.length > 0)
    return problemView(status.problems[0]!);
  const ring = (title: string, text: string, link?: StatusHintLink["link"]): StatusView => ({
    icon: "ring",
    title,
    game: null,
    time: null,
    hint: link ? { text, link } : { text },
  });
  switch (state.type) {
    case "waitingForGame":
      return ring("Waiting for a game", "Buffering starts when a game opens");
    case "buffering":
      return {
        icon: "buffer",
        title: "Buffering",
        game: state.game?.name ?? "Desktop",
        time: formatDuration(state.window),
        hint: { text: saveHint(settings) },
      };
    case "recording": {
      if (settings?.cloud.streamSessions)
        return {
          icon: "upload",
          title: "Streaming",
          game: state.game?.name ?? null,
          time: formatDuration(state.elapsed),
          hint: { text: caughtUpLine(state.sessionId, settings, context) },
        };
      const keys = hotkeyLabelParts(settings?.hotkeys.toggleSession || "Alt+F9").join(" ");
      return {
        icon: "record",
        title: "Recording",
        game: state.game?.name ?? null,
        time: formatDuration(state.elapsed),
        hint: { text: context.remoteName ? `On ${context.remoteName} · stop from here` : `${keys} stops · clips still work` },
      };
    }
    case "paused":
      switch (state.reason.type) {
        case "user":
          return ring("Buffer paused", "Nothing is being kept", { label: "Resume", target: "resume" });
        case "gameLostFocus":
          return ring("Buffer paused", "The game lost focus");
        case "away":
          return ring("Desktop buffer paused", "The PC is locked");
        case "neverCapture":
          return ring("Desktop buffer paused", `${withoutExe(state.reason.executable)} is in front`);
        case "problem":
          return problemView(state.reason.problem);
      }
      break;
    case "blocked":
      return problemView(state.problem);
    case "storageBox":
      return ring("Storage box", state.receiving === "open" ? "Keeps what your gaming PCs send" : "Receiving is paused");
  }
  return ring("Connecting", "Looking for the recorder");
}

function caughtUpLine(sessionId: string, settings: PcSettings, context: StatusContext): string {
  const uploads = context.uploads;
  if (uploads?.state.type === "paused") {
    const reason = uploads.state.reason.type;
    if (reason === "offline") return "Cloud upload waits for the connection · this PC keeps a copy";
    if (reason === "user") return "Cloud upload paused · this PC keeps a copy";
    if (reason === "signedOut") return "Sign in to keep streaming · this PC keeps a copy";
  }
  const entry = uploads?.sessions.find((s) => s.sessionId === sessionId);
  if (entry && entry.segments - entry.uploadedSegments - entry.failedSegments > 2)
    return `Uploading · ${formatBytes(Math.max(0, entry.bytes - entry.uploadedBytes))} behind`;
  const placement = settings.disk.placement;
  if (placement?.type === "storageBox") {
    const box = (placement.deviceId && context.deviceName?.(placement.deviceId)) || "the storage box";
    return `Cloud and ${box} are caught up`;
  }
  return "Cloud is caught up";
}
