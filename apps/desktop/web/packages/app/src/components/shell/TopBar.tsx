import { useCallback } from "react";
import { useApp, useHost, useNavigation, useRemote, useStore } from "../../page/context";
import { currentReturnTo, usePcs, useSyncView } from "../../page/account";
import { paletteShortcut } from "../../lib/hotkeys";
import { remoteSaveAction, saveAction, saveSeconds, type SaveTarget } from "../../lib/recorder";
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

/** Above this round trip the relay to a remote PC reads as slow. */
export const SLOW_RELAY_MS = 150;

/** The 36-pixel bar: brand, search, the recorder control and the window buttons. */
export function TopBar() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const remote = useRemote();
  const pcs = usePcs();
  const status = useApp((s) => s.status);
  const settings = useApp((s) => s.pcSettings);
  const seconds = saveSeconds(settings);
  const shortcut = paletteShortcut(host.platform);
  const save = remote ? remoteSaveAction(status, settings, seconds, pcs) : saveAction(status, settings, seconds);
  const latency = host.kind === "web" ? (remote?.latencyMs ?? null) : null;

  // Another PC is driven through the cloud, and says how it went in a toast.
  const onSave = useCallback(
    (target: SaveTarget) => {
      if (target.type === "connected" || !remote) return void store.saveReplay(seconds);
      remote.request(target.id, { type: "saveReplay", seconds }).then(
        () => store.toast({ title: `Clip saved · last ${seconds} s`, detail: `On ${target.name}` }),
        (error: unknown) => store.toastError("Couldn't save the replay", error),
      );
    },
    [store, remote, seconds],
  );
  const onStop = useCallback(
    (target: SaveTarget) => {
      if (target.type === "connected" || !remote) return void store.stopSession();
      remote.request(target.id, { type: "stopSession" }).then(
        () => store.toast({ title: "Recording stopped" }),
        (error: unknown) => store.toastError("Couldn't stop recording", error),
      );
    },
    [store, remote],
  );

  return (
    <WindowBar
      frame={host.frame}
      devBuild={host.devBuild ?? null}
      actions={
        <>
          {latency !== null && latency > SLOW_RELAY_MS ? <span className="relay-slow tabular">{`Relay slow · ${Math.round(latency)} ms`}</span> : null}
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
