import { createContext, useCallback, useContext, useSyncExternalStore, type ReactNode } from "react";
import type { Command, MediaUrls, SpeedTest } from "@halvane/protocol";
import type { CloudApi, CloudEvents } from "../state/cloud";
import type { Host } from "../host/host";
import type { DerivativesAdapter } from "../lib/derivatives";
import type { CachedGameCatalog } from "../lib/game-catalog";
import type { AppStore } from "../state/store";
import type { AppState } from "../state/state";
import { hashNavigator, parseRoute, type Navigator, type Route } from "./routes";

// The seam every view stands on: the context the root provides (the store, the host, the PC this
// interface drives, the game catalog, the derivatives) and the hooks that read it, here and in
// `account.ts`, `session-data.ts` and `games.ts`; beside them the route model (`routes.ts`) and
// the live header's line (`live.ts`). This folder imports no view: the screens, the settings, the
// player and the chrome import it, and the root (`App/`) that provides it sits above them all.

/** The PCs of the account, when the interface drives a recorder on another PC through the cloud. */
export interface RemoteDevices {
  current: { id: string; name: string; lastSeen?: number | null };
  devices: readonly { id: string; name: string; online: boolean }[];
  switchTo(pcId: string): void;
  /** Sends one recorder command to a PC of the account through the cloud. */
  request(deviceId: string, command: Command): Promise<unknown>;
  /** The relay's last round trip in milliseconds, or null before one was measured. */
  latencyMs: number | null;
  /** Called when the account signs out in this interface: the relay to the PC goes with it. */
  signedOut?: () => void;
}

export interface AppContextValue {
  store: AppStore;
  host: Host;
  speedTest: SpeedTest | null;
  remote: RemoteDevices | null;
  games: CachedGameCatalog | null;
  derivatives: DerivativesAdapter | null;
  cloud?: CloudApi | null;
  cloudEvents?: CloudEvents | null;
}

const AppContext = createContext<AppContextValue | null>(null);

export function AppProvider({ value, children }: { value: AppContextValue; children: ReactNode }) {
  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

export function useAppContext(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("AppProvider is missing");
  return value;
}

/** The context where there is one: pictures drawn outside the application have none. */
export const useOptionalAppContext = (): AppContextValue | null => useContext(AppContext);

export const useStore = () => useAppContext().store;
/** The account's PCs when this interface drives a recorder through the cloud, else null. */
export const useRemote = (): RemoteDevices | null => useAppContext().remote;
export const useHost = () => useAppContext().host;
/**
 * The recorder's media URLs as of its current connection: a new set when the connection opens at
 * a confirmed address or drops, so whatever is built from it (memoized pieces, image sources) is
 * built again, and none carries the token while the address is unconfirmed.
 */
export function useMedia(): MediaUrls {
  const client = useAppContext().store.client;
  const subscribe = useCallback((changed: () => void) => client.onConnectionChange(() => changed()), [client]);
  return useSyncExternalStore(subscribe, () => client.media);
}

/** Subscribes to the store and re-reads the selected slice after every change. */
export function useApp<T>(selector: (state: AppState) => T): T {
  const store = useStore();
  return useSyncExternalStore(store.subscribe, () => selector(store.getState()));
}

const navigator = typeof window === "undefined" ? null : hashNavigator(window);

function subscribeHash(onChange: () => void) {
  window.addEventListener("hashchange", onChange);
  window.addEventListener("popstate", onChange);
  return () => {
    window.removeEventListener("hashchange", onChange);
    window.removeEventListener("popstate", onChange);
  };
}

/** The current fragment; the route is parsed from it on every change. */
export function useFragment(): string {
  return useSyncExternalStore(subscribeHash, () => window.location.hash);
}

export function useRoute(): Route {
  const fragment = useFragment();
  return parseRoute(fragment);
}

export function useNavigation(): Navigator {
  if (!navigator) throw new Error("navigation needs a window");
  return navigator;
}
