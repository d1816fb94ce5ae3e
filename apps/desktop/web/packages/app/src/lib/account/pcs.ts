import type { DiagnosticsReport, EncoderInfo, RecorderStatus, Session } from "@halvane/protocol";
import { formatBytes } from "../format";
import { driveOf } from "../folders";
import { formatSeen } from "../format";

// The account's PCs as the interface sees them.

export type PcId = string;
export type PcRole = "recorder" | "storageBox";
export type Presence = { type: "online" } | { type: "offline"; lastSeen: number | null };
export type PcActivity =
  | { type: "idle" }
  | { type: "buffering"; game: string | null; window: number }
  | { type: "recording"; game: string | null; elapsed: number; sessionId: string | null };

export interface PcDisk {
  path: string;
  free: number;
  total: number;
}

export interface PcView {
  id: PcId;
  name: string;
  role: PcRole;
  presence: Presence;
  activity: PcActivity;
  gpu: string | null;
  disk: PcDisk | null;
  syncedAt: number | null;
  local: boolean;
  isThisPc: boolean;
  servesPlayback: boolean;
}

export const LOW_DISK_BYTES = 10_000_000_000;
export const THIS_PC_ID = "this-pc";
export const THIS_PC_NAME = "This PC";

/** The account's record of one PC, as the cloud sends it. */
export type CloudDevice = import("@halvane/protocol").CloudDevice;

export type { DiagnosticsReport };

const VENDOR_WORD = /^(nvidia geforce|nvidia|amd radeon|amd|intel\(r\)|intel)\s+/i;

export function gpuName(e: Pick<EncoderInfo, "name" | "vendor"> | null | undefined): string | null {
  if (!e || !e.name || e.vendor === "software") return null;
  return e.name.split(" · ")[0]!.replace(VENDOR_WORD, "").trim() || null;
}

/** This PC's id in the account: the remote PC driven, else the recorder's own report, else the newest session's. */
export function localDeviceId(sessions: readonly Pick<Session, "deviceId" | "startedAt">[], reported: string | null, remote: string | null): string | null {
  if (remote !== null) return remote;
  if (reported !== null) return reported;
  let newest: Pick<Session, "deviceId" | "startedAt"> | null = null;
  for (const s of sessions) if (newest === null || s.startedAt > newest.startedAt) newest = s;
  return newest?.deviceId ?? null;
}

export function activityOf(status: RecorderStatus | null | undefined): PcActivity {
  const state = status?.state;
  if (state?.type === "recording") return { type: "recording", game: state.game?.name ?? null, elapsed: state.elapsed, sessionId: state.sessionId ?? null };
  if (state?.type === "buffering") return { type: "buffering", game: state.game?.name ?? null, window: state.window };
  return { type: "idle" };
}

const diskOf = (status: RecorderStatus | null | undefined): PcDisk | null =>
  status?.disk ? { path: status.disk.path, free: status.disk.free, total: status.disk.total } : null;

function fromDevice(device: CloudDevice, report: DiagnosticsReport | undefined): PcView {
  const role: PcRole = device.role ?? "recorder";
  const online = Boolean(device.online);
  return {
    id: device.id,
    name: device.name,
    role,
    presence: online ? { type: "online" } : { type: "offline", lastSeen: device.lastSeen ?? null },
    activity: online ? activityOf(report?.status) : { type: "idle" },
    gpu: gpuName(report?.status?.encoder),
    disk: diskOf(report?.status),
    syncedAt: online && role === "storageBox" ? (device.lastSeen ?? null) : null,
    local: false,
    isThisPc: false,
    servesPlayback: (device.capabilities ?? []).includes("playback"),
  };
}

export interface PcInputs {
  devices: readonly CloudDevice[];
  diagnostics: Readonly<Record<string, DiagnosticsReport>>;
  localId: string | null;
  onThisPc: boolean;
  status: RecorderStatus | null;
}

function rank(pc: PcView): number {
  if (pc.isThisPc) return 0;
  if (pc.role === "recorder" && pc.presence.type === "online") return 1;
  if (pc.role === "storageBox") return 2;
  return 3;
}

export function resolvePcs({ devices, diagnostics, localId, onThisPc, status }: PcInputs): PcView[] {
  const id = localId ?? THIS_PC_ID;
  const fold = (pc: PcView): PcView => ({
    ...pc,
    role: status ? (status.state.type === "storageBox" ? "storageBox" : "recorder") : pc.role,
    presence: { type: "online" },
    activity: activityOf(status),
    gpu: gpuName(status?.encoder) ?? pc.gpu,
    disk: diskOf(status) ?? pc.disk,
    local: true,
    isThisPc: onThisPc,
  });
  const pcs = devices.map((d) => (d.id === id ? fold(fromDevice(d, diagnostics[d.id])) : fromDevice(d, diagnostics[d.id])));
  if (!pcs.some((p) => p.local))
    pcs.unshift(
      fold({
        id,
        name: status?.computerName || THIS_PC_NAME,
        role: "recorder",
        presence: { type: "online" },
        activity: { type: "idle" },
        gpu: null,
        disk: null,
        syncedAt: null,
        local: true,
        isThisPc: onThisPc,
        servesPlayback: false,
      }),
    );
  return pcs.map((pc, i) => ({ pc, i })).sort((a, b) => rank(a.pc) - rank(b.pc) || a.i - b.i).map((x) => x.pc);
}

export function activePcs(pcs: readonly PcView[]): PcView[] {
  return pcs.filter((p) => p.activity.type !== "idle");
}

/** The app's one "seen … ago" text; the account pages read it from here. */
export { formatSeen };

export function offlineText(pc: PcView, now: number): string {
  if (pc.presence.type === "online") return `${pc.name} is online`;
  if (pc.presence.lastSeen === null) return `${pc.name} is offline`;
  return `${pc.name} is offline · seen ${formatSeen(pc.presence.lastSeen, now)}`;
}

export function pcTag(pc: PcView): string {
  if (pc.isThisPc) return "This PC";
  if (pc.presence.type === "offline") return "Offline";
  if (pc.activity.type === "recording") return "Recording";
  if (pc.activity.type === "buffering") return "Buffering";
  if (pc.role === "storageBox") return "Box";
  return "";
}

export function pcLongName(pc: PcView): string {
  return pc.isThisPc && pc.name !== THIS_PC_NAME ? `${pc.name} (this PC)` : pc.name;
}

const joined = (parts: (string | null | undefined)[]) => parts.filter(Boolean).join(" · ");

/** "Desktop app · active 5 min ago", "Browser · active just now". */
export function sessionDetail(session: { client: string; lastSeen: number }, now: number): string {
  return `${session.client === "desktopApp" ? "Desktop app" : "Browser"} · active ${formatSeen(session.lastSeen, now)}`;
}

/** A recorder's line on the PCs page: offline since when, else its GPU and free space. */
export function recorderDetail(pc: PcView, now: number): string {
  if (pc.presence.type === "offline")
    return pc.presence.lastSeen === null ? "Recorder · never connected" : `Recorder · offline · seen ${formatSeen(pc.presence.lastSeen, now)}`;
  return joined(["Recorder", pc.gpu, pc.disk ? `${formatBytes(pc.disk.free)} free on ${driveOf(pc.disk.path)}` : null]);
}

export function boxDetail(pc: PcView, now: number): string {
  if (pc.presence.type === "offline") return pc.presence.lastSeen === null ? "Offline · never connected" : `Offline · seen ${formatSeen(pc.presence.lastSeen, now)}`;
  return joined(["On your network", pc.disk ? `${formatBytes(pc.disk.free)} free` : null]);
}
