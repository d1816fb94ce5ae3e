import { createContext, useContext, useMemo, type ReactNode } from "react";
import type { AccountSettings, PcSettings, VolumeStatus } from "@halvane/protocol";
import { useApp, useStore } from "../App/context";
import type { PcView } from "../lib/account/pcs";
import type { EncoderInfo } from "../lib/encoder";
import type { Preferences } from "../state/preferences";

// The PC a per-PC settings page edits, and the readers every settings page uses.

export type SettingsChange<T> = (current: T) => T;

export interface PcScope {
  pc: PcView;
  settings: PcSettings | null;
  prefs: Preferences;
  encoder: EncoderInfo | null;
  volumes: readonly VolumeStatus[] | null;
  report: unknown | null;
  update: (change: SettingsChange<PcSettings>) => void;
  updatePrefs: (change: SettingsChange<Preferences>) => void;
}

const ScopeContext = createContext<PcScope | null>(null);

/**
 * The scope of one PC. The connected recorder's is live from the store; another PC's settings
 * come from the cloud, which this build does not have, so they stay unknown.
 */
export function PcScopeProvider({ pc, children }: { pc: PcView; children: ReactNode }) {
  const store = useStore();
  const settings = useApp((s) => s.pcSettings);
  const prefs = useApp((s) => s.prefs);
  const status = useApp((s) => s.status);
  const volumes = useApp((s) => s.volumes);
  const local = pc.local;
  const scope = useMemo<PcScope>(
    () => ({
      pc,
      settings: local ? settings : null,
      prefs,
      encoder: local ? ((status?.encoder as EncoderInfo | null | undefined) ?? null) : null,
      volumes: local ? (volumes as VolumeStatus[] | null) : null,
      report: null,
      update: (change) => {
        if (local) void store.updatePcSettings(change);
      },
      updatePrefs: (change) => store.updatePrefs(change),
    }),
    [pc, local, settings, prefs, status?.encoder, volumes, store],
  );
  return <ScopeContext.Provider value={scope}>{children}</ScopeContext.Provider>;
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
