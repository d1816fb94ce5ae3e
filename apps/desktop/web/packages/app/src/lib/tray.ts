import type { HotkeyInput, PcSettings, PeerTransfer, RecorderStatus, Transfer, UploadStatus } from "@halvane/protocol";
import { formatBytes, formatDuration, plural } from "./format";
import { bindingsFor, effectiveBindings, inputParts, shortcutText } from "./hotkeys";
import { recordOffer, saveAction, saveHotkey } from "./recorder";
import { formatSeen, type PcView } from "./account/pcs";

// The tray model builder: every word the tray shows, from the recorder's status, this PC's
// settings, the account's PCs and the transfers. Pure: the time is an input.

export type TrayIcon = "buffering" | "recording" | "paused";
export type TrayTone = "quiet" | "recording" | "problem";

export interface TrayGame {
  name: string;
  icon: string | null;
}
export interface TrayHeader {
  title: string;
  game: TrayGame | null;
  screen: boolean;
  status: string;
  tone: TrayTone;
  problem: string | null;
  fix: string | null;
}
export interface TrayLine {
  label: string;
  detail: string | null;
  enabled: boolean;
}
export interface TrayToggle extends TrayLine {
  on: boolean;
}
export interface TraySession extends TrayToggle {
  screen: boolean;
}
export interface TraySync extends TrayLine {
  progress: number;
}

export interface RecorderTray {
  role: "recorder";
  icon: TrayIcon;
  tooltip: string;
  header: TrayHeader;
  save: TrayLine;
  bookmark: TrayLine;
  session: TraySession;
  pause: TrayToggle;
  inbox: TrayLine;
  sync: TraySync | null;
}
export interface StorageBoxTray {
  role: "storageBox";
  icon: TrayIcon;
  tooltip: string;
  header: TrayLine;
  receiving: TrayLine;
  pcs: TrayLine[];
  pause: TrayLine;
  folder: TrayLine;
}
export type TrayModel = RecorderTray | StorageBoxTray;

export type { PeerTransfer, Transfer, UploadStatus };

export interface CloudUpload {
  clips: number;
  sessions: number;
  progress: number;
}
export interface ArrivalSample {
  ids: string;
  bytes: number;
  at: number;
}

export interface TrayInputs {
  status: RecorderStatus | null;
  settings: PcSettings | null;
  defaultSaveSeconds: number;
  unreviewed: number;
  upload: CloudUpload | null;
  pcs: readonly PcView[];
  transfers?: readonly Transfer[];
  arrivalRate?: number | null;
  gameIcon?: string | null;
  platform?: "windows" | "macos" | "linux";
  now: number;
}

const SEP = " · ";

export function saveSpan(seconds: number): string {
  return seconds >= 60 && seconds % 60 === 0 ? `${seconds / 60} min` : `${seconds}s`;
}

function hotkeyText(input: HotkeyInput | null | undefined, platform: string): string | null {
  return input ? shortcutText(inputParts(input), platform) : null;
}

function actionHotkey(settings: PcSettings | null, action: string, platform: string): string | null {
  if (!settings) return null;
  const list = bindingsFor(effectiveBindings(settings.hotkeys, settings.audio), action);
  return hotkeyText((list.find((b) => b.trigger.type === "press") ?? list[0])?.input, platform);
}

export function trayHeader(status: RecorderStatus | null, settings: PcSettings | null, seconds: number, gameIcon: string | null = null): TrayHeader {
  const pc = status?.computerName || "Halvane";
  const action = saveAction(status, settings, seconds);
  const live = (game: { name: string } | null, text: string, tone: TrayTone): TrayHeader => ({
    title: game ? game.name : pc,
    game: game ? { name: game.name, icon: gameIcon } : null,
    screen: !game,
    status: text,
    tone,
    problem: null,
    fix: null,
  });
  switch (action.type) {
    case "ready": {
      const buffered = Math.max(0, Math.floor(action.buffer / 1_000_000));
      return live(action.game, buffered < seconds ? `Filling${SEP}${buffered} s` : "Buffer ready", "quiet");
    }
    case "recording":
      return live(action.save.game, `Recording${SEP}${formatDuration(action.elapsed)}`, "recording");
    case "problem":
      return {
        title: action.title === action.label ? action.hint : action.title,
        game: null,
        screen: false,
        status: action.label,
        tone: "problem",
        problem: action.hint,
        fix: action.settings ? action.fix : null,
      };
    default: {
      const state = status?.state;
      let text = "No game running";
      if (!status) text = "Connecting to the recorder";
      else if (state?.type === "paused") text = state.reason.type === "away" || state.reason.type === "neverCapture" ? "Desktop buffer paused" : "Paused";
      return { title: pc, game: null, screen: false, status: text, tone: "quiet", problem: null, fix: null };
    }
  }
}

export function cloudUpload(transfers: readonly Transfer[], uploads: UploadStatus | null = null): CloudUpload | null {
  let clips = 0;
  let sessions = 0;
  let bytes = 0;
  let done = 0;
  for (const t of transfers) {
    if (t.to.type !== "cloud" || (t.state.type !== "queued" && t.state.type !== "running")) continue;
    clips += 1;
    bytes += t.bytes;
    if (t.state.type === "running") done += t.state.bytesDone;
  }
  for (const c of uploads?.clips ?? []) {
    clips += 1;
    bytes += c.bytes;
    done += c.uploadedBytes;
  }
  for (const s of uploads?.sessions ?? []) {
    if (s.uploadedSegments + s.failedSegments >= s.segments) continue;
    sessions += 1;
    bytes += s.bytes;
    done += s.uploadedBytes;
  }
  if (clips + sessions === 0) return null;
  return { clips, sessions, progress: bytes > 0 ? Math.min(1, done / bytes) : 0 };
}

export function uploadDetail(upload: CloudUpload): string {
  const parts: string[] = [];
  if (upload.sessions > 0) parts.push(plural(upload.sessions, "session"));
  if (upload.clips > 0) parts.push(plural(upload.clips, "clip"));
  return `${parts.join(", ")}${SEP}${Math.round(upload.progress * 100)}%`;
}

export function arrivals(transfers: readonly Transfer[], boxId: string): Transfer[] {
  return transfers.filter(
    (t) =>
      t.to.type === "device" &&
      t.to.deviceId === boxId &&
      t.peer?.stage.type === "receiving" &&
      (t.state.type === "queued" || t.state.type === "running"),
  );
}

export function arrivalSample(transfers: readonly Transfer[], boxId: string): ArrivalSample | null {
  const running = arrivals(transfers, boxId).filter((t) => t.state.type === "running");
  if (running.length === 0) return null;
  return {
    ids: running.map((t) => t.id).join(","),
    bytes: running.reduce((sum, t) => sum + (t.state.type === "running" ? t.state.bytesDone : 0), 0),
    at: Math.max(...running.map((t) => t.updatedAt)),
  };
}

export function arrivalRate(previous: ArrivalSample | null, next: ArrivalSample | null, rate: number | null): number | null {
  if (!next || !previous || previous.ids !== next.ids || next.bytes < previous.bytes) return null;
  if (next.at <= previous.at) return rate;
  return ((next.bytes - previous.bytes) * 1000) / (next.at - previous.at);
}

function recorderModel(input: TrayInputs): RecorderTray {
  const { status, settings, defaultSaveSeconds: seconds } = input;
  const platform = input.platform ?? "windows";
  const state = status?.state ?? null;
  const live = state?.type === "buffering" || state?.type === "recording";
  const userPaused = state?.type === "paused" && state.reason.type === "user";
  const recording = state?.type === "recording";
  const header = trayHeader(status, settings, seconds, input.gameIcon ?? null);
  const statePart = header.status.startsWith("Buffer ready") ? "buffer ready" : header.status.charAt(0).toLowerCase() + header.status.slice(1);
  const tooltip = ["Halvane", header.game?.name ?? status?.computerName ?? "", statePart].filter((p) => p !== "").join(SEP);
  const offer = recording ? null : recordOffer(status);
  return {
    role: "recorder",
    icon: recording ? "recording" : state?.type === "paused" || state?.type === "blocked" ? "paused" : "buffering",
    tooltip,
    header,
    save: { label: `Save ${saveSpan(seconds)}`, detail: hotkeyText(saveHotkey(settings, seconds), platform), enabled: live },
    bookmark: { label: "Bookmark", detail: actionHotkey(settings, "bookmark", platform), enabled: live },
    session: {
      label: recording ? "Stop session" : (offer?.label ?? "Record full session"),
      detail: actionHotkey(settings, "toggleSession", platform),
      enabled: recording || offer !== null,
      on: recording,
      screen: offer?.screen ?? false,
    },
    pause: {
      label: userPaused ? "Resume buffer" : "Pause buffer",
      detail: actionHotkey(settings, "pauseBuffer", platform),
      enabled: live || userPaused || state?.type === "waitingForGame",
      on: userPaused,
    },
    inbox: { label: "Open Inbox", detail: input.unreviewed > 0 ? `${input.unreviewed} new` : null, enabled: true },
    sync: input.upload ? { label: "Syncing", detail: uploadDetail(input.upload), enabled: true, progress: input.upload.progress } : null,
  };
}

function receivingLine(list: readonly Transfer[], paused: boolean, rate: number | null, pcs: readonly PcView[]): TrayLine {
  const running = list.filter((t) => t.state.type === "running");
  const waiting = list.length - running.length;
  if (running.length > 0) {
    const sources: string[] = [];
    for (const t of running) {
      const origin = t.from.type === "device" ? t.from.deviceId : "cloud";
      if (!sources.includes(origin)) sources.push(origin);
    }
    const name = sources.length > 1 ? `${sources.length} PCs` : (pcs.find((p) => p.id === sources[0])?.name ?? "another PC");
    return { label: `Receiving from ${name}`, detail: rate !== null && rate > 0 ? `${formatBytes(rate)}/s` : null, enabled: false };
  }
  if (paused) return { label: "Receiving paused", detail: waiting > 0 ? `${waiting} waiting` : null, enabled: false };
  if (waiting > 0) return { label: "Waiting to receive", detail: plural(waiting, "clip"), enabled: false };
  return { label: "Nothing arriving", detail: null, enabled: false };
}

function storageBoxModel(input: TrayInputs, box: PcView): StorageBoxTray {
  const { status, settings } = input;
  const others = input.pcs.filter((p) => !p.isThisPc && p.role === "recorder");
  const free = box.disk?.free ?? status?.disk?.free ?? null;
  const folder = settings?.disk.libraryDir ?? box.disk?.path ?? null;
  const name = `Storage box${SEP}${box.name}`;
  const state = status?.state;
  const paused = state?.type === "storageBox" && state.receiving === "paused";
  return {
    role: "storageBox",
    icon: paused ? "paused" : "buffering",
    tooltip: `Halvane${SEP}${name}`,
    header: { label: name, detail: free !== null && free !== undefined ? `${formatBytes(free)} free` : null, enabled: false },
    receiving: receivingLine(arrivals(input.transfers ?? [], box.id), paused, input.arrivalRate ?? null, input.pcs),
    pcs: others.map((pc) => ({
      label: pc.name,
      detail:
        pc.presence.type === "online"
          ? pc.activity.type === "recording"
            ? "Recording"
            : "Online"
          : pc.presence.lastSeen === null
            ? "Offline"
            : `Seen ${formatSeen(pc.presence.lastSeen, input.now)}`,
      enabled: false,
    })),
    pause: { label: paused ? "Resume receiving" : "Pause receiving", detail: null, enabled: state?.type === "storageBox" },
    folder: { label: "Open folder", detail: folder, enabled: folder !== null },
  };
}

export function trayModel(input: TrayInputs): TrayModel {
  const me = input.pcs.find((p) => p.isThisPc);
  return me?.role === "storageBox" ? storageBoxModel(input, me) : recorderModel(input);
}
