import { useCallback } from "react";
import { useApp, useHost, useNavigation, useStore } from "../../App/context";
import { paletteShortcut } from "../../lib/hotkeys";
import { saveAction, type SaveTarget } from "../../lib/recorder";
import { Kbd } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { RecorderControl } from "../RecorderControl";
import { WindowBar } from "./WindowBar";

const selectStatus = (s: { status: unknown }) => s.status;

/** The 36-pixel bar: brand, search, the recorder control and the window buttons. */
export function TopBar() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const status = useApp((s) => s.status);
  const settings = useApp((s) => s.pcSettings);
  const seconds = useApp((s) => s.prefs.defaultSaveSeconds);
  void selectStatus;
  const shortcut = paletteShortcut(host.platform);
  const save = saveAction(status, settings, seconds);

  const onSave = useCallback((_target: SaveTarget) => void store.saveReplay(seconds), [store, seconds]);
  const onStop = useCallback((_target: SaveTarget) => void store.stopSession(), [store]);

  return (
    <WindowBar
      frame={host.frame}
      devBuild={host.devBuild ?? null}
      actions={
        <RecorderControl
          platform={host.platform}
          save={save}
          onSave={onSave}
          onStop={onStop}
          onRecord={() => void store.startSession()}
          onSettings={(section) => nav.layer({ settings: section, pc: null })}
        />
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
        <Kbd>{shortcut}</Kbd>
      </button>
    </WindowBar>
  );
}
