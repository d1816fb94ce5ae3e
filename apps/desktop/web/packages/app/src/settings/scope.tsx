import { createContext, useContext, useEffect, useMemo, type ReactNode } from "react";
import type { AccountSettings, HotkeysStatus, PcSettings, VolumeStatus } from "@halvane/protocol";
import { useApp, useStore } from "../page/context";
import { formatSeen, type PcView } from "../lib/account/pcs";
import { mirrorSettings, type PcSettingsMirror } from "../lib/account/records";
import { estimateEncoder } from "../lib/capture";
import type { EncoderInfo } from "../lib/encoder";
import type { Preferences } from "../lib/preferences";

// The PC a per-PC settings page edits, and the readers every settings page uses.

export type SettingsChange<T> = (current: T) => T;

export interface PcScope {
  pc: PcView;
  settings: PcSettings | null;
  prefs: Preferences;
  encoder: EncoderInfo | null;
  /** The encoder its recording costs are worked out for (`estimateEncoder`). */
  costEncoder: EncoderInfo | null;
  /** What the PC's hotkeys listen through, as its status last said. */
  hotkeys: HotkeysStatus | null;
  volumes: readonly VolumeStatus[] | null;
  report: PcSettingsMirror | null;
  update: (change: SettingsChange<PcSettings>) => void;
  updatePrefs: (change: SettingsChange<Preferences>) => void;
}

const ScopeContext = createContext<PcScope | null>(null);

/**
 * The scope of one PC. The connected recorder's is live from the store; another PC's comes
 * from the cloud: its settings mirror (the edit waiting for it, else what it last reported),
 * loaded once when the scope first shows, and its last diagnostics report.
 */
export function PcScopeProvider({ pc, children }: { pc: PcView; children: ReactNode }) {
  const store = useStore();
  const local = pc.local;
  const settings = useApp((s) => s.pcSettings);
  const prefs = useApp((s) => s.prefs);
  const status = useApp((s) => s.status);
  const volumes = useApp((s) => s.volumes);
  const mirror = useApp((s) => (local ? undefined : s.mirrors[pc.id]));
  const report = useApp((s) => (local ? undefined : s.diagnostics[pc.id]));
  useEffect(() => {
    if (!local) void store.cloud.loadMirror(pc.id);
  }, [local, pc.id, store]);
  const costEncoder = estimateEncoder(local ? status : report?.status);
  const scope = useMemo<PcScope>(
    () => ({
      pc,
      settings: local ? settings : mirrorSettings(mirror),
      prefs,
      encoder: local ? (status?.encoder ?? null) : (report?.status?.encoder ?? null),
      costEncoder,
      hotkeys: local ? (status?.hotkeys ?? null) : (report?.status?.hotkeys ?? null),
      volumes: local ? (volumes) : (report?.volumes ?? null),
      report: local ? null : (mirror ?? null),
      update: (change) => {
        if (local) void store.updatePcSettings(change);
        else void store.cloud.updateRemotePcSettings(pc.id, change);
      },
      updatePrefs: (change) => store.updatePrefs(change),
    }),
    [pc, local, settings, mirror, report, prefs, status?.encoder, costEncoder, status?.hotkeys, volumes, store],
  );
  return <ScopeContext.Provider value={scope}>{children}</ScopeContext.Provider>;
}

/** The note of another PC's pages: offline, what it shows and when changes apply; online, who is edited. */
export function remotePcNote(scope: Pick<PcScope, "pc" | "report">, now: number): string | null {
  const pc = scope.pc;
  if (pc.local) return null;
  if (pc.presence.type === "online") return `Editing ${pc.name}`;
  const at = scope.report?.reportedAt;
  const from = typeof at === "number" ? ` from ${formatSeen(at, now)}` : "";
  const who = scope.report?.pending ? "Your changes apply" : "Changes apply";
  return `${pc.name} is offline · showing its last report${from}. ${who} when it reconnects.`;
}

export function usePcScope(): PcScope {
  const scope = useContext(ScopeContext);
  if (!scope) throw new Error("usePcScope needs a PcScopeProvider");
  return scope;
}

export const useOptionalPcScope = (): PcScope | null => useContext(ScopeContext);

export function usePcSettings(): [PcSettings, (change: SettingsChange<PcSettings>) => void] {
  const scope = usePcScope();
  if (!scope.settings) throw new Error("the PC's settings are not loaded");
  return [scope.settings, scope.update];
}

export function usePcPrefs(): [Preferences, (change: SettingsChange<Preferences>) => void] {
  const scope = usePcScope();
  return [scope.prefs, scope.updatePrefs];
}

export function useLoadedPcSettings(): [PcSettings, (change: SettingsChange<PcSettings>) => void] {
  const store = useStore();
  const settings = useApp((s) => s.pcSettings);
  if (!settings) throw new Error("the recorder's settings are not loaded");
  return [settings, (change) => void store.updatePcSettings(change)];
}

export function useAccountSettings(): [AccountSettings, (change: SettingsChange<AccountSettings>) => void] {
  const store = useStore();
  const settings = useApp((s) => s.accountSettings);
  if (!settings) throw new Error("the account settings are not loaded");
  return [settings, (change) => void store.updateAccountSettings(change)];
}

export function usePrefs(): [Preferences, (change: SettingsChange<Preferences>) => void] {
  const store = useStore();
  const prefs = useApp((s) => s.prefs);
  return [prefs, (change) => store.updatePrefs(change)];
}
