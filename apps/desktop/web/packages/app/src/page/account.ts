import { useCallback, useMemo, useRef } from "react";
import type { Clip, Session } from "@halvane/protocol";
import { useApp, useHost, useNavigation, useRemote } from "./context";
import { accountDrives } from "../lib/account/drives";
import { buildLibrary, type Library } from "../lib/account/library";
import { fetchingClips, type ClipStatusInputs, type DriveMap, type Transfer, type Viewer } from "../lib/account/placements";
import { localDeviceId, resolvePcs, THIS_PC_ID, type PcView } from "../lib/account/pcs";
import { accountPlan } from "../lib/account/plan";
import { syncView, type SyncView } from "../lib/account/sync";

// The account model as the screens read it from the store.

const NO_CLIPS: readonly Clip[] = [];

export const useSignedIn = (): boolean => useApp((s) => s.cloud.type === "signedIn");

/** Opens the settings on the account section, where the sign-in providers are. */
export function useOpenSignIn(): () => void {
  const navigation = useNavigation();
  return useCallback(() => navigation.layer({ settings: "account", pc: null }), [navigation]);
}
const NO_SESSIONS: readonly Session[] = [];

/** The connected recorder's id in the account, by `localDeviceId`: the PC driven, its report, or its newest session's. */
export function useLocalDeviceId(): string | null {
  const remote = useRemote()?.current.id ?? null;
  return useApp((s) => localDeviceId(Object.values(s.sessions), s.deviceId, remote));
}

export function usePcs(): PcView[] {
  const host = useHost();
  const devices = useApp((s) => s.devices);
  const diagnostics = useApp((s) => s.diagnostics);
  const localId = useLocalDeviceId();
  const status = useApp((s) => s.status);
  // "This PC" is the desktop application's own machine, never a browser (which drives a PC).
  const onThisPc = host.kind === "desktop";
  return useMemo(
    () =>
      resolvePcs({
        devices,
        diagnostics: diagnostics,
        localId,
        onThisPc,
        status,
      }),
    [devices, diagnostics, localId, status, onThisPc],
  );
}

export function useViewer(): Viewer {
  const host = useHost();
  const localId = useLocalDeviceId() ?? THIS_PC_ID;
  return useMemo(() => (host.kind === "desktop" ? { type: "pc", pcId: localId } : { type: "browser", via: localId }), [host.kind, localId]);
}

/** Each PC's drives: live for the connected recorder, from settings mirrors and diagnostics for others. */
export function useDrives(): DriveMap {
  const pcs = usePcs();
  const pcSettings = useApp((s) => s.pcSettings);
  const volumes = useApp((s) => s.volumes);
  const mirrors = useApp((s) => s.mirrors);
  const diagnostics = useApp((s) => s.diagnostics);
  return useMemo(() => accountDrives({ pcs, pcSettings, volumes, mirrors, diagnostics }), [pcs, pcSettings, volumes, mirrors, diagnostics]);
}

export function useTransfers(): Transfer[] {
  const transfers = useApp((s) => s.transfers);
  return useMemo(() => Object.values(transfers), [transfers]);
}

/** What a clip's status line needs beyond the clip: transfers, PCs, the viewer, links waiting, clips being fetched. */
export function useClipStatusInputs(pcs: readonly PcView[]): Omit<ClipStatusInputs, "cutProgress"> {
  const transfers = useTransfers();
  const viewer = useViewer();
  const linking = useApp((s) => s.linking);
  const playbacks = useApp((s) => s.playbacks);
  const direct = useApp((s) => s.directPieces);
  return useMemo(() => ({ transfers, pcs, viewer, linking, fetching: fetchingClips(playbacks, pcs, direct) }), [transfers, pcs, viewer, linking, playbacks, direct]);
}

/** What the library is built from. */
function useLibraryInputs() {
  const clips = useApp((s) => s.clips);
  const sessions = useApp((s) => s.sessions);
  const account = useApp((s) => s.account);
  const pcs = usePcs();
  const viewer = useViewer();
  const transfers = useTransfers();
  const drives = useDrives();
  return { clips, sessions, account, pcs, viewer, transfers, drives };
}

function libraryOf(i: ReturnType<typeof useLibraryInputs>): Library {
  return buildLibrary({
    localClips: i.clips,
    localSessions: i.sessions,
    accountClips: i.account?.clips ?? NO_CLIPS,
    accountSessions: i.account?.sessions ?? NO_SESSIONS,
    pcs: i.pcs,
    viewer: i.viewer,
    transfers: i.transfers,
    drives: i.drives,
  });
}

export function useLibrary(): Library {
  const inputs = useLibraryInputs();
  const { clips, sessions, account, pcs, viewer, transfers, drives } = inputs;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => libraryOf(inputs), [clips, sessions, account, pcs, viewer, transfers, drives]);
}

/** The library as it is when called, built only then: for a handler that needs it now and then, on a component that would otherwise build it at every change. */
export function useLibraryWhenCalled(): () => Library {
  const now = useLibraryInputs();
  const inputs = useRef(now);
  inputs.current = now;
  return useCallback(() => libraryOf(inputs.current), []);
}

/** Where the cloud sends the browser back after signing in: the page's path, query and hash. */
export function currentReturnTo(): string {
  const l = globalThis.location;
  return l ? `${l.pathname}${l.search}${l.hash}` : "/";
}

/** The sync icon's state, tooltip and queue. */
export function useSyncView(): SyncView {
  const transfers = useTransfers();
  const uploads = useApp((s) => s.uploads);
  const local = useApp((s) => s.clips);
  const localSessions = useApp((s) => s.sessions);
  const account = useApp((s) => s.account);
  const devices = useApp((s) => s.devices);
  const cloud = useApp((s) => s.cloud);
  const now = useApp((s) => s.now);
  // What moves is named from the recorder's library, else the account's: a copy between other
  // PCs or the cloud is often of a clip this recorder doesn't have.
  const clips = useMemo(() => ({ ...Object.fromEntries((account?.clips ?? []).map((c) => [c.id, c])), ...local }), [account, local]);
  const sessions = useMemo(() => ({ ...Object.fromEntries((account?.sessions ?? []).map((x) => [x.id, x])), ...localSessions }), [account, localSessions]);
  return useMemo(
    () =>
      syncView({
        transfers,
        uploads: uploads,
        clips,
        sessions,
        devices,
        signedIn: cloud.type === "signedIn",
        plan: cloud.type === "signedIn" ? accountPlan(cloud.account) : null,
        now,
      }),
    [transfers, uploads, clips, sessions, devices, cloud, now],
  );
}
