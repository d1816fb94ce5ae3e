import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { OvistClient } from "@halvane/protocol";
import { Bare, Shell } from "../components/shell/Shell";
import { webHost, type Host } from "../host/host";
import type { DerivativesAdapter } from "../lib/derivatives";
import { localPreferenceStorage, type PreferenceStorage } from "../lib/preferences";
import { localHeldDeletionStorage, type HeldDeletionStorage } from "../state/held-deletions";
import { AppStore } from "../state/store";
import { LibraryViewProvider } from "../state/views";
import { useShortcuts } from "../ui/shortcuts";
import { Toasts } from "../ui/toasts";
import { Inbox } from "../screens/Inbox";
import { Clips } from "../screens/Clips";
import { TrayMirror } from "../components/tray/TrayMirror";
import { OverlayView } from "../screens/Overlay";
import { FirstRun } from "../screens/welcome/FirstRun";
import { SettingsDialog } from "../settings/SettingsDialog";
import { Sessions } from "../screens/sessions/Sessions";
import { SessionPage } from "../screens/sessions/Session";
import { ClipView } from "../screens/clip/ClipView";
import { Exports } from "../screens/exports/Exports";
import { Editor } from "../screens/editor/Editor";
import { Palette } from "../palette/Palette";
import { GameProfile } from "../screens/GameProfile";
import { ExportDialogForClip } from "../share/ExportDialog";
import { PhoneRemote } from "../screens/PhoneRemote";
import { SharePage } from "../screens/SharePage";
import { liveSessionId } from "../lib/phone-remote";
import { usePhone } from "./phone";
import { CachedGameCatalog, type GameCatalog } from "../lib/game-catalog";
import { CloudAccountAdapter } from "../lib/account/adapter";
import type { CloudApi, CloudEvents } from "../state/cloud";
import type { SpeedTest } from "@halvane/protocol";
import { AppProvider, useApp, useFragment, useHost, useNavigation, useRemote, useStore, type RemoteDevices } from "../page/context";
import { firstRunRedirect, parseRoute, type Page } from "../page/routes";
import { useLibraryWhenCalled } from "../page/account";
import { awayReason } from "../components/clips/clip-actions";
import "../ui/theme.css";
import "../components/shell/chrome.css";

// The root, above every view: it makes the store, provides the context and puts the screens,
// dialogs and chrome of the current route together. What the views share of it (the context, its
// hooks and the route) lives below them in `page/`, so nothing but this folder imports the root.

export interface AppProps {
  client: OvistClient;
  host?: Host;
  preferences?: PreferenceStorage;
  /** Where account deletions held for Undo are noted for the next start: the page's local storage unless given. */
  heldDeletions?: HeldDeletionStorage;
  derivatives?: DerivativesAdapter | null;
  speedTest?: SpeedTest | null;
  /** The cloud's game catalog; the page reads each game from it once. */
  games?: GameCatalog | null;
  /** The desktop's cloud session, and the account's cloud events; null without a cloud. */
  cloud?: CloudApi | null;
  cloudEvents?: CloudEvents | null;
  /** A store made beforehand (tests); otherwise the root makes its own. */
  store?: AppStore;
  /** In a browser that drives a recorder through the cloud: the account's PCs; none on the desktop. */
  remote?: RemoteDevices | null;
}

/** The root every desktop window runs once it has a recorder client. */
export function App({ client, host = webHost, preferences = localPreferenceStorage, heldDeletions = localHeldDeletionStorage, derivatives = null, speedTest = null, games = null, cloud = null, cloudEvents = null, store: given, remote = null }: AppProps) {
  const [store] = useState(
    () => given ?? new AppStore({ client, preferences, heldDeletions, host, cloud, cloudEvents, account: cloud ? new CloudAccountAdapter() : null, remote }),
  );
  const [catalog] = useState(() => (games ? (games instanceof CachedGameCatalog ? games : new CachedGameCatalog(games)) : null));
  useEffect(() => {
    store.start();
    return () => store.dispose();
  }, [store]);
  const signedOut = remote?.signedOut;
  useEffect(() => (signedOut ? watchSignOut(store, signedOut) : undefined), [store, signedOut]);
  return (
    <AppProvider value={{ store, host, speedTest, remote, games: catalog, derivatives, cloud, cloudEvents }}>
      <LibraryViewProvider>
        <Routes />
      </LibraryViewProvider>
    </AppProvider>
  );
}

/**
 * Calls `signedOut` each time the store's cloud goes from signed in to signed out, also through a
 * failed read of the account between (signed in, unreachable, then signed out); answers the
 * unsubscribe.
 */
export function watchSignOut(store: Pick<AppStore, "getState" | "subscribe">, signedOut: () => void): () => void {
  let signedIn = store.getState().cloud.type === "signedIn";
  return store.subscribe(() => {
    const now = store.getState().cloud.type;
    if (now === "signedIn") signedIn = true;
    else if (now === "signedOut" && signedIn) {
      signedIn = false;
      signedOut();
    }
  });
}

/** The phone remote stands in for the Inbox and the live session's page on a phone-wide viewport. */
function phoneRemoteFor(page: Page, liveId: string | null): boolean {
  return page.name === "inbox" || (page.name === "session" && liveId !== null && page.sessionId === liveId);
}

function PageView({ page }: { page: Page }) {
  const phone = usePhone();
  const liveId = useApp((s) => liveSessionId(s.status));
  if (phone && phoneRemoteFor(page, liveId)) return <PhoneRemote liveSessionId={liveId} />;
  switch (page.name) {
    case "inbox":
      return (
        <Shell>
          <Inbox clipId={page.clipId} />
        </Shell>
      );
    case "clips":
      return (
        <Shell>
          <Clips key={`${page.recordedOn ?? ""}|${page.query ?? ""}|${page.desktop ? 1 : 0}|${(page.sessions ?? []).join(",")}`} page={page} />
        </Shell>
      );
    case "sessions":
      return (
        <Shell>
          <Sessions key={`${page.recordedOn ?? ""}|${page.query ?? ""}`} page={page} />
        </Shell>
      );
    case "session":
      return (
        <Shell>
          <SessionPage sessionId={page.sessionId} />
        </Shell>
      );
    case "exports":
      return (
        <Shell>
          <Exports />
        </Shell>
      );
    case "game":
      return (
        <Shell>
          <GameProfile key={page.gameId} gameId={page.gameId} />
        </Shell>
      );
    case "clip":
      return (
        <Bare>
          <ClipView key={page.clipId} clipId={page.clipId} />
        </Bare>
      );
    case "editor":
      return (
        <Bare>
          <Editor key={page.clipId} clipId={page.clipId} />
        </Bare>
      );
    case "welcome":
      return (
        <Bare>
          <FirstRun step={page.step} then={page.then} />
        </Bare>
      );
    case "shared":
      return <SharePage key={page.shareId} shareId={page.shareId} />;
    default:
      return null;
  }
}

/** The hotkeys whose actions the interface carries out, outside the overlay. */
function HotkeyActions() {
  const store = useStore();
  const host = useHost();
  // The library as it is when the key fires, built only then.
  const library = useLibraryWhenCalled();
  useEffect(
    () =>
      store.onHotkeyAction((action) => {
        if (action === "commandPalette") {
          void host.bringToFront();
          store.setPalette(true);
        } else if (action === "copyForDiscord") {
          const byId = library().byId;
          void store.copyLatestForDiscord((clip) => awayReason(byId.get(clip.id) ?? null));
        }
      }),
    [store, host, library],
  );
  return null;
}

function Routes() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const fragment = useFragment();
  const route = parseRoute(fragment);
  const firstRunDone = useApp((s) => s.prefs.firstRunDone);
  const loaded = useApp((s) => s.loaded);
  const toasts = useApp((s) => s.toasts);
  const paletteOpen = useApp((s) => s.paletteOpen);
  const overlay = route.page.name === "overlay";
  // A browser driving another PC through the cloud never sets that PC up.
  const drivesRemote = useRemote() !== null;
  const redirect = firstRunRedirect(route, firstRunDone, host.kind === "desktop", fragment, drivesRemote);

  useLayoutEffect(() => {
    if (redirect) nav.set(redirect, true);
  });

  useEffect(
    () =>
      store.onOpenClip((clipId) => {
        void host.bringToFront();
        nav.go({ name: "clip", clipId });
      }),
    [store, host, nav],
  );

  const drawn = !overlay && !redirect && (route.page.name === "welcome" || loaded);
  const ready = useRef(false);
  useEffect(() => {
    if (drawn && !ready.current) {
      ready.current = true;
      host.windowReady?.();
    }
  }, [drawn, host]);

  useShortcuts(
    {
      "Ctrl+k": () => store.setPalette(!store.getState().paletteOpen),
      "Ctrl+,": () => nav.layer({ settings: "capture", pc: null }),
      "Ctrl+z": () => store.undoLastDelete(),
    },
    !overlay,
  );

  if (overlay) return <OverlayView />;
  if (redirect)
    return (
      <>
        <HotkeyActions />
        {host.tray ? <TrayMirror /> : null}
      </>
    );
  return (
    <>
      <HotkeyActions />
      {host.tray ? <TrayMirror /> : null}
      <PageView page={route.page} />
      {route.settings ? <SettingsDialog section={route.settings} pc={route.pc} /> : null}
      {paletteOpen ? <Palette /> : null}
      {route.share ? <ExportDialogForClip clipId={route.share} onClose={() => nav.layer({ share: null })} /> : null}
      <Toasts toasts={toasts} onDismiss={(id) => store.dismissToasts((t) => t.id === id)} />
    </>
  );
}
