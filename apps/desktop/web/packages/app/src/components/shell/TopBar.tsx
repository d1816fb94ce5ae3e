import { useCallback } from "react";
import { useApp, useHost, useNavigation, useStore } from "../../App/context";
import { currentReturnTo, useSyncView } from "../../lib/account/use";
import { paletteShortcut } from "../../lib/hotkeys";
import { saveAction, type SaveTarget } from "../../lib/recorder";
import { Icon } from "../../ui/icons";
import { SignInButton } from "../cloud/SignInButton";
import { RecorderControl } from "../RecorderControl";
import { SyncButton } from "./SyncButton";
import { WindowBar } from "./WindowBar";

/** The sync or sign-in slot: signed out on the desktop, the sign-in button; else the sync icon. */
function CloudSlot() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const cloud = useApp((s) => s.cloud.type);
  const signingIn = useApp((s) => s.signingIn);
  const view = useSyncView();
  if (host.kind === "desktop" && (cloud === "signedOut" || cloud === "error"))
    return (
      <SignInButton
        signingIn={signingIn}
        onProvider={(provider) => void store.cloud.signIn(provider, currentReturnTo())}
        onCancel={() => void store.cloud.cancelSignIn()}
      />
    );
  return <SyncButton view={view} onPause={(paused) => void store.setUploadsPaused(paused)} onStorage={() => nav.layer({ settings: "storage", pc: null })} />;
}

/** The 36-pixel bar: brand, search, the recorder control and the window buttons. */
export function TopBar() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const status = useApp((s) => s.status);
  const settings = useApp((s) => s.pcSettings);
  const seconds = useApp((s) => s.prefs.defaultSaveSeconds);
  const shortcut = paletteShortcut(host.platform);
  const save = saveAction(status, settings, seconds);

  const onSave = useCallback((_target: SaveTarget) => void store.saveReplay(seconds), [store, seconds]);
  const onStop = useCallback((_target: SaveTarget) => void store.stopSession(), [store]);

  return (
    <WindowBar
      frame={host.frame}
      devBuild={host.devBuild ?? null}
      actions={
        <>
          <CloudSlot />
          <RecorderControl
          platform={host.platform}
          save={save}
          onSave={onSave}
          onStop={onStop}
          onRecord={() => void store.startSession()}
          onSettings={(section) => nav.layer({ settings: section, pc: null })}
          />
        </>
      }
    >
      <button
        type="button"
        className="search-button"
        aria-label={`Search clips, actions and settings (${shortcut})`}
        onClick={() => store.setPalette(true)}
      >
        <Icon name="search" size={14} />
        <span>Search clips, actions and settings</span>
        <kbd className="kbd" data-text={shortcut} aria-hidden="true" />
      </button>
    </WindowBar>
  );
}
