import { useEffect, useState } from "react";
import { useApp, useStore } from "../../page/context";
import { addableApps } from "../../lib/installed-games";
import { Button } from "../../ui/controls";
import { Menu, MenuItem, rectOf, type Rect } from "../../ui/menu";
import { RowButton, SettingGroup, SettingRow, SettingsPage } from "../rows";
import { SignInPrompt } from "../sign-in-prompt";
import { useAccountSettings } from "../scope";

// The Privacy page: programs in front of which desktop recording pauses. It follows the account,
// so it shows only once signed in.

const bare = (file: string) => file.replace(/\.exe$/i, "");

export function PrivacyPage() {
  const cloud = useApp((s) => s.cloud);
  const loaded = useApp((s) => s.accountSettings !== null);
  if (cloud.type !== "signedIn" || !loaded)
    return (
      <SettingsPage title="Privacy">
        <SignInPrompt title="Privacy follows your account" detail="Sign in so every PC keeps the same never-capture list." />
      </SettingsPage>
    );
  return <NeverCapture />;
}

function NeverCapture() {
  const store = useStore();
  const [settings, update] = useAccountSettings();
  const devices = useApp((s) => s.captureDevices);
  const [anchor, setAnchor] = useState<Rect | null>(null);
  const listed = settings.privacy?.neverCapture ?? [];
  const windows = devices?.windows ?? null;

  useEffect(() => store.ensureCaptureDevices(), [store]);

  const setList = (change: (list: string[]) => string[]) =>
    update((s) => ({ ...s, privacy: { ...(s.privacy ?? { neverCapture: [] }), neverCapture: change(s.privacy?.neverCapture ?? []) } }));
  const offers = windows ? addableApps(windows, listed) : [];

  return (
    <SettingsPage title="Privacy">
      <SettingGroup title="Never capture">
        {listed.map((file, i) => (
          <SettingRow key={`${file}-${i}`} label={bare(file)} detail={`${file} · desktop recording pauses while it's in front`}>
            <Button size="sm" variant="quiet" onClick={() => setList((list) => list.filter((_, at) => at !== i))}>
              Remove
            </Button>
          </SettingRow>
        ))}
        <RowButton
          label="Add an app"
          disabled={windows === null}
          title={windows === null ? "Loading open windows…" : undefined}
          onClick={(e) => {
            store.refreshCaptureDevices();
            setAnchor(rectOf(e.currentTarget));
          }}
        />
      </SettingGroup>
      {anchor ? (
        <Menu anchor={anchor} label="Add an app" onClose={() => setAnchor(null)}>
          {offers.length ? (
            offers.map((name) => (
              <MenuItem
                key={name}
                onClick={() => {
                  setAnchor(null);
                  setList((list) => [...list, name]);
                }}
              >
                {bare(name)}
              </MenuItem>
            ))
          ) : (
            <MenuItem disabled>Open the app on this PC first</MenuItem>
          )}
        </Menu>
      ) : null}
    </SettingsPage>
  );
}
