import { useEffect, useState } from "react";
import type { OverlayCorner } from "@halvane/protocol";
import { useHost } from "../../page/context";
import type { OverlayState } from "../../host/host";
import type { Preferences } from "../../lib/preferences";
import { Toggle } from "../../ui/controls";
import { Select } from "../../ui/menu";
import { SettingGroup, SettingRow, SettingsPage } from "../rows";
import { usePcPrefs, usePcScope, usePcSettings } from "../scope";

// The Overlay page: whether and where the in-game overlay shows, its notices and how long.

const CORNERS: { value: OverlayCorner; label: string }[] = [
  { value: "topLeft", label: "Top left" },
  { value: "topRight", label: "Top right" },
  { value: "bottomLeft", label: "Bottom left" },
  { value: "bottomRight", label: "Bottom right" },
];

type Notice = Exclude<keyof Preferences["overlay"], "displaySeconds">;
const NOTICES: { key: Notice; label: string; detail?: string }[] = [
  { key: "clipSaved", label: "Clip saved" },
  { key: "bookmark", label: "Bookmark added" },
  { key: "recording", label: "Recording started and stopped" },
  { key: "bufferPaused", label: "Buffer paused", detail: "When the game loses focus" },
  { key: "bufferIndicator", label: "Buffer indicator", detail: "A small mark in the corner" },
];

export const DISPLAY_SECONDS = [2, 3, 5, 8].map((n) => ({ value: n, label: `${n} seconds` }));

function CornerScreen({ corner }: { corner: OverlayCorner }) {
  const top = corner.startsWith("top");
  const left = corner.endsWith("Left");
  return (
    <span className="corner-screen" aria-hidden="true">
      <span className="corner-mark" style={{ [left ? "left" : "right"]: 8, [top ? "top" : "bottom"]: top ? 8 : 30 }} />
    </span>
  );
}

/** Why this desktop can't show the overlay, as the shell of this PC says; null where it can or doesn't say. */
function useOverlayUnavailable(): string | null {
  const host = useHost();
  const local = usePcScope().pc.local;
  const [state, setState] = useState<OverlayState | null>(null);
  useEffect(() => {
    if (!local || !host.overlayState) return;
    let live = true;
    host.overlayState().then(
      (s) => live && setState(s),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [host, local]);
  return state?.type === "unavailable" ? state.reason : null;
}

export function OverlayPage() {
  const [settings, update] = usePcSettings();
  const [prefs, updatePrefs] = usePcPrefs();
  const unavailable = useOverlayUnavailable();
  const overlay = settings.overlay;
  const setOverlay = (patch: Partial<typeof overlay>) => update((s) => ({ ...s, overlay: { ...s.overlay, ...patch } }));
  const setPref = (patch: Partial<Preferences["overlay"]>) => updatePrefs((p) => ({ ...p, overlay: { ...p.overlay, ...patch } }));
  return (
    <SettingsPage title="Overlay">
      {unavailable ? (
        <p className="settings-hint" role="note">
          {`The overlay is unavailable on this desktop: ${unavailable}.`}
        </p>
      ) : null}
      <SettingGroup
        title="Position"
        aside={<Toggle checked={overlay.enabled && !unavailable} disabled={unavailable !== null} label="Show the overlay" onChange={(enabled) => setOverlay({ enabled })} />}
      >
        <div role="radiogroup" aria-label="Overlay position" className="corner-choices" data-dim={overlay.enabled ? undefined : ""}>
          {CORNERS.map((c) => (
            <button
              key={c.value}
              type="button"
              role="radio"
              aria-checked={overlay.corner === c.value}
              className="corner-choice"
              onClick={() => setOverlay({ corner: c.value })}
            >
              <CornerScreen corner={c.value} />
              <span>{c.label}</span>
            </button>
          ))}
        </div>
      </SettingGroup>
      <SettingGroup title="Show">
        {NOTICES.map((n) => (
          <SettingRow key={n.key} label={n.label} detail={n.detail}>
            <Toggle checked={prefs.overlay[n.key]} label={n.label} onChange={(on) => setPref({ [n.key]: on })} />
          </SettingRow>
        ))}
      </SettingGroup>
      <SettingGroup title="Behaviour">
        <SettingRow label="Display time">
          <Select label="Display time" value={prefs.overlay.displaySeconds} options={DISPLAY_SECONDS} onChange={(displaySeconds) => setPref({ displaySeconds })} />
        </SettingRow>
      </SettingGroup>
    </SettingsPage>
  );
}
