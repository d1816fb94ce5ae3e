import { useMemo } from "react";
import type { Clip, Session } from "@halvane/protocol";
import { useApp, useHost } from "../../App/context";
import { buildLibrary, type Library } from "./library";
import type { DriveMap, Transfer, Viewer } from "./placements";
import { resolvePcs, THIS_PC_ID, type CloudDevice, type DiagnosticsReport, type PcView } from "./pcs";

// The account model as the screens read it from the store.

const NO_CLIPS: readonly Clip[] = [];
const NO_SESSIONS: readonly Session[] = [];

export function usePcs(): PcView[] {
  const host = useHost();
  const devices = useApp((s) => s.devices);
  const diagnostics = useApp((s) => s.diagnostics);
  const localId = useApp((s) => s.deviceId);
  const status = useApp((s) => s.status);
  return useMemo(
    () =>
      resolvePcs({
        devices: devices as CloudDevice[],
        diagnostics: diagnostics as Record<string, DiagnosticsReport>,
        localId,
        onThisPc: host.kind === "desktop",
        status,
      }),
    [devices, diagnostics, localId, status, host.kind],
  );
}

export function useViewer(): Viewer {
  const host = useHost();
  const localId = useApp((s) => s.deviceId) ?? THIS_PC_ID;
  return useMemo(() => (host.kind === "desktop" ? { type: "pc", pcId: localId } : { type: "browser", via: localId }), [host.kind, localId]);
}

export function useDrives(): DriveMap {
  const volumes = useApp((s) => s.volumes);
  const localId = useApp((s) => s.deviceId) ?? THIS_PC_ID;
  return useMemo(() => {
    const list = (volumes ?? []) as { id: string; path: string; connected: boolean }[];
    return { [localId]: list.map((v) => ({ id: v.id, path: v.path, connected: v.connected !== false })) };
  }, [volumes, localId]);
}

export function useTransfers(): Transfer[] {
  const transfers = useApp((s) => s.transfers);
  return useMemo(() => Object.values(transfers) as unknown as Transfer[], [transfers]);
}

export function useLibrary(): Library {
  const clips = useApp((s) => s.clips);
  const sessions = useApp((s) => s.sessions);
  const account = useApp((s) => s.account);
  const pcs = usePcs();
  const viewer = useViewer();
  const transfers = useTransfers();
  const drives = useDrives();
  return useMemo(
    () =>
      buildLibrary({
        localClips: clips,
        localSessions: sessions,
        accountClips: account?.clips ?? NO_CLIPS,
        accountSessions: account?.sessions ?? NO_SESSIONS,
        pcs,
        viewer,
        transfers,
        drives,
      }),
    [clips, sessions, account, pcs, viewer, transfers, drives],
  );
}
