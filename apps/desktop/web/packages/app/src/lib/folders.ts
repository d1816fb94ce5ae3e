import type { StorageSettings, StorageVolume, VolumeStatus } from "@halvane/protocol";
import { formatBytes, formatSeen, plural } from "./format";

// A PC's storage folders: the drives they sit on, their texts, and the edits of the folder list.

export interface Drive {
  volume: StorageVolume;
  status: VolumeStatus | null;
}

export const ROLE_TEXT: Record<StorageVolume["role"], string> = {
  record: "Records here",
  overflow: "Older footage moves here",
  pinned: "Starred clips",
};

export const WHEN_FULL_LABEL = {
  moveOldest: "Move oldest to the next folder",
  deleteOldest: "Delete oldest, keep starred",
} as const;

export const DEFAULT_VOLUME_POLICY = { moveOlder: null, whenFull: "moveOldest" as const };

export const LOW_SPACE = 50_000_000_000;
const GB = 1_000_000_000;
export const CAP_STEPS_GB = [50, 100, 250, 400, 500, 1000, 2000, 4000, 6000, 8000, 12000, 16000];

/** "X:" when the path starts with a drive letter, else the path itself. */
export function driveLetterOf(path: string): string {
  const m = /^([a-zA-Z]):/.exec(path);
  return m ? `${m[1]!.toUpperCase()}:` : path;
}

export const driveLetter = (drive: Drive): string => driveLetterOf(drive.volume.path);

/**
 * The drive letter of a folder ("E:"); without one, the recording drive's path the status
 * reports, else the folder itself.
 */
export function driveOf(dir: string | null | undefined, drivePath?: string | null): string {
  const m = dir ? /^([a-zA-Z]):/.exec(dir) : null;
  if (m) return `${m[1]!.toUpperCase()}:`;
  return drivePath || dir || "";
}

export function drivesOf(disk: StorageSettings, reports: readonly VolumeStatus[] | null): Drive[] {
  const volumes: StorageVolume[] = disk.volumes ?? [
    { id: "library", path: disk.libraryDir, label: driveLetterOf(disk.libraryDir), capBytes: disk.maxSize ?? null, role: "record" },
  ];
  return volumes.map((volume) => ({ volume, status: reports?.find((r) => r.id === volume.id) ?? null }));
}

/** The stored list the edits work on; a PC from before folders gets its one folder spelled out. */
export const volumesOf = (disk: StorageSettings): StorageVolume[] => drivesOf(disk, null).map((d) => d.volume);

export const isActive = (volume: StorageVolume): boolean => !volume.state || volume.state.type === "active";

export function primaryDrive<T extends { volume: StorageVolume }>(drives: readonly T[]): T | null {
  return drives.find((d) => isActive(d.volume) && d.volume.role === "record") ?? drives.find((d) => isActive(d.volume)) ?? null;
}

export function capOptions(total: number | null | undefined): { value: number | null; label: string }[] {
  const steps = CAP_STEPS_GB.map((g) => g * GB).filter((b) => !total || b < total);
  return [...steps.map((b) => ({ value: b, label: formatBytes(b) })), { value: null, label: "All" }];
}

export const connected = (drive: Drive): boolean => drive.status?.connected ?? true;

export const driveDetail = (drive: Drive): string => (connected(drive) ? drive.volume.label : `${drive.volume.label} · not connected`);

export function retiringText(drive: Drive, drives: readonly Drive[]): string | null {
  const state = drive.volume.state;
  if (state?.type !== "retiring") return null;
  if (state.footage.type === "expire") {
    const left = drive.status ? ` · ${formatBytes(drive.status.used)} left` : "";
    return `Leaving once its clips expire${left}`;
  }
  const to = state.footage.to;
  const target = drives.find((d) => d.volume.id === to)?.volume.path;
  const progress = drive.status?.retiring;
  switch (progress?.stalled) {
    case "targetFull":
      return `Moving paused · ${target ?? "the other folder"} is full`;
    case "targetDisconnected":
      return `Moving paused · ${target ?? "the other folder"} isn't connected`;
    case "sourceDisconnected":
      return "Moving paused · this drive isn't connected";
  }
  const done = progress ? ` · ${formatBytes(progress.done)} of ${formatBytes(progress.total)}` : "";
  return `Moving to ${target ?? "the other folder"}${done} · clips keep playing`;
}

export function driveRoleText(drive: Drive, now: number, drives: readonly Drive[]): string {
  const retiring = retiringText(drive, drives);
  if (retiring) return retiring;
  const role = ROLE_TEXT[drive.volume.role];
  const status = drive.status;
  if (status && !status.connected) return status.lastSeen != null ? `${role} · seen ${formatSeen(status.lastSeen, now)}` : role;
  if (!status) return role;
  return `${role} · ${formatBytes(status.used)} used · ${formatBytes(status.free)} free`;
}

export const driveOfflineText = (drive: Drive): string => `On ${drive.volume.label || driveLetter(drive)} · not connected`;

export function newVolume(path: string, id: string): StorageVolume {
  return { id, path, label: driveLetterOf(path), capBytes: null, role: "overflow" };
}

export function withRecordVolume(volumes: readonly StorageVolume[], id: string): StorageVolume[] {
  return volumes.map((v) => (v.id === id ? { ...v, role: "record" } : v.role === "record" ? { ...v, role: "overflow" } : v));
}

export const canStop = (volumes: readonly StorageVolume[], id: string): boolean => volumes.some((v) => v.id !== id && isActive(v));

export function moveTarget(volumes: readonly StorageVolume[], id: string): StorageVolume | null {
  const others = volumes.filter((v) => v.id !== id && isActive(v));
  return others.find((v) => v.role === "record") ?? others[0] ?? null;
}

export function withStoppedFolder(volumes: readonly StorageVolume[], id: string, footage: "move" | "expire"): StorageVolume[] {
  const target = moveTarget(volumes, id);
  const stopping = volumes.find((v) => v.id === id);
  if (!target || !stopping) return [...volumes];
  const list = stopping.role === "record" ? withRecordVolume(volumes, target.id) : [...volumes];
  return list.map((v) =>
    v.id === id
      ? {
          ...v,
          role: v.role === "record" ? "overflow" : v.role,
          state: { type: "retiring", footage: footage === "move" ? { type: "moveTo", to: target.id } : { type: "expire" }, startedWith: 0 },
        }
      : v,
  );
}

export function withChangedFolder(volumes: readonly StorageVolume[], id: string, path: string, newId: string): StorageVolume[] {
  const old = volumes.find((v) => v.id === id);
  if (!old) return [...volumes];
  const fresh: StorageVolume = { id: newId, path, label: driveLetterOf(path), capBytes: old.capBytes, role: old.role };
  const leaving: StorageVolume = { ...old, role: "overflow", state: { type: "retiring", footage: { type: "moveTo", to: newId }, startedWith: 0 } };
  return volumes.flatMap((v) => (v.id === id ? [fresh, leaving] : [v]));
}

/** A Windows path: a drive letter, or a backslash anywhere (a UNC share, a path typed the Windows way). */
const windowsPath = (path: string): boolean => /^[a-zA-Z]:/.test(path) || path.includes("\\");

/**
 * Whether two folder paths name the same folder: in any letter case on Windows, exactly
 * elsewhere, where "/media/Games" and "/media/games" are two folders.
 */
export function samePath(a: string, b: string): boolean {
  return windowsPath(a) && windowsPath(b) ? a.toLowerCase() === b.toLowerCase() : a === b;
}

export function withLibraryFolder(disk: StorageSettings, path: string, newId: string): StorageSettings {
  const volumes = volumesOf(disk);
  const primary = primaryDrive(volumes.map((volume) => ({ volume })))?.volume;
  if (primary && samePath(primary.path, path)) return disk;
  const other = volumes.find((v) => isActive(v) && samePath(v.path, path));
  if (other) return { ...disk, volumes: withRecordVolume(volumes, other.id) };
  if (!primary) return { ...disk, volumes: [...volumes, { ...newVolume(path, newId), role: "record" }] };
  return { ...disk, volumes: withChangedFolder(volumes, primary.id, path, newId) };
}

export function withStoppedMove(volumes: readonly StorageVolume[], id: string): StorageVolume[] {
  return volumes.map((v) => {
    if (v.id !== id) return v;
    const { state: _state, ...rest } = v;
    return rest;
  });
}

/** A new folder id: a random UUID, or "volume-" and the time in base 36 without one. */
export function newFolderId(now = Date.now()): string {
  return globalThis.crypto?.randomUUID?.() ?? `volume-${now.toString(36)}`;
}

export const clipsText = (n: number): string => plural(n, "clip");
