import { useEffect } from "react";
import { useApp, useHost, useStore } from "../../page/context";
import { platformTexts } from "../../lib/platform-texts";
import { APP_VERSION, updateDetail } from "../../lib/updates";
import { Button, Toggle } from "../../ui/controls";
import { Select } from "../../ui/menu";
import { SettingGroup, SettingRow, SettingsPage } from "../rows";
import { usePcPrefs, usePcScope } from "../scope";

// The "Startup & tray" page: the login entry, what closing the window does, and updates.

const CLOSE_ACTIONS = [
  { value: "tray" as const, label: "Keeps running in the tray" },
  { value: "quit" as const, label: "Quits Halvane" },
];
const UPDATE_MODES = [
  { value: "automatic" as const, label: "Automatically" },
  { value: "notify" as const, label: "Ask first" },
];
const CHANNELS = [
  { value: "stable" as const, label: "Stable" },
  { value: "beta" as const, label: "Beta" },
];

export function StartupPage() {
  const store = useStore();
  const scope = usePcScope();
  const [prefs, updatePrefs] = usePcPrefs();
  const autostart = useApp((s) => s.autostart);
  const update = useApp((s) => s.update);
  const local = scope.pc.local;
  const startAtLogin = platformTexts(useHost().platform).startAtLogin;

  useEffect(() => {
    if (local) void store.refreshAutostart();
  }, [local, store]);

  const unavailable = local && autostart?.type === "unavailable" ? autostart.reason : null;
  const updateButton = (() => {
    if (!update || update.type === "unavailable") return null;
    if (update.type === "ready")
      return (
        <Button size="sm" variant="primary" onClick={() => void store.restartToUpdate()}>
          Restart to update
        </Button>
      );
    if (update.type === "available")
      return (
        <Button size="sm" onClick={() => void store.downloadUpdate()}>
          Download
        </Button>
      );
    return (
      <Button size="sm" disabled={update.type === "checking" || update.type === "downloading"} onClick={() => void store.checkForUpdates()}>
        Check for updates
      </Button>
    );
  })();

  return (
    <SettingsPage title="Startup & tray">
      <SettingGroup title="Startup">
        <SettingRow label={startAtLogin} detail={unavailable ?? "Minimised to the tray"}>
          <Toggle
            checked={unavailable === null && prefs.startWithWindows}
            disabled={unavailable !== null}
            label={startAtLogin}
            onChange={(on) => (local ? void store.setAutostart(on) : updatePrefs((p) => ({ ...p, startWithWindows: on })))}
          />
        </SettingRow>
        <SettingRow label="Closing the window">
          <Select label="Closing the window" value={prefs.closeAction} options={CLOSE_ACTIONS} onChange={(closeAction) => updatePrefs((p) => ({ ...p, closeAction }))} />
        </SettingRow>
      </SettingGroup>
      <SettingGroup title="Updates">
        {local && update ? (
          <SettingRow label={`Halvane ${APP_VERSION}`} detail={updateDetail(update)}>
            {updateButton}
          </SettingRow>
        ) : null}
        <SettingRow label="Install updates" detail="Never during a game">
          <Select label="Install updates" value={prefs.updates} options={UPDATE_MODES} onChange={(updates) => updatePrefs((p) => ({ ...p, updates }))} />
        </SettingRow>
        <SettingRow label="Channel">
          <Select label="Update channel" value={prefs.channel} options={CHANNELS} onChange={(channel) => updatePrefs((p) => ({ ...p, channel }))} />
        </SettingRow>
      </SettingGroup>
    </SettingsPage>
  );
}
