import type { DiagnosticsReport, PcSettings, PcSettingsMirror, StorageSettings, VolumeStatus } from "@halvane/protocol";
import { drivesOf, type Drive as Folder } from "../folders";
import type { Drive, DriveMap } from "./placements";
import type { PcView } from "./pcs";

// Every PC's drives, as the library reads them to say where a copy lies: the connected
// recorder's live, the others' from what they last sent the cloud.

export interface DriveInputs {
  pcs: readonly PcView[];
  /** The connected recorder's settings and volume statuses. */
  pcSettings: PcSettings | null;
  volumes: readonly VolumeStatus[] | null;
  mirrors: Readonly<Record<string, PcSettingsMirror>>;
  diagnostics: Readonly<Record<string, Pick<DiagnosticsReport, "volumes">>>;
}

const asDrive = ({ volume, status }: Folder): Drive => ({
  id: volume.id,
  connected: status?.connected ?? true,
  label: volume.label,
  path: volume.path,
});

/** A PC known only by its report: one drive per volume it reported, named by its path. */
const reported = (volumes: readonly VolumeStatus[]): Drive[] =>
  volumes.map((v) => asDrive({ volume: { id: v.id, path: v.path, label: v.path, capBytes: null, role: "overflow" }, status: v }));

/** The storage settings a mirror holds: what the PC last reported, else the edit waiting for it. */
const mirroredDisk = (mirror: PcSettingsMirror | undefined): StorageSettings | null => (mirror?.settings ?? mirror?.pending)?.disk ?? null;

export function accountDrives({ pcs, pcSettings, volumes, mirrors, diagnostics }: DriveInputs): DriveMap {
  const out: Record<string, Drive[]> = {};
  for (const pc of pcs) {
    const report = diagnostics[pc.id]?.volumes ?? null;
    if (pc.local) {
      if (pcSettings) out[pc.id] = drivesOf(pcSettings.disk, volumes).map(asDrive);
      continue;
    }
    const disk = mirroredDisk(mirrors[pc.id]);
    if (disk) out[pc.id] = drivesOf(disk, report).map(asDrive);
    else if (report) out[pc.id] = reported(report);
  }
  return out;
}
