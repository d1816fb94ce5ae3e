import type { SoundEvents, SoundPack } from "@halvane/protocol";
import { useStore } from "../../page/context";
import { IconButton, Toggle } from "../../ui/controls";
import { VolumeSlider } from "../meters";
import { RadioCard, SettingGroup, SettingRow, SettingsPage } from "../rows";
import { usePcScope, usePcSettings } from "../scope";

// The Sounds page: the recorder's sound cues, their pack and volume, and which events play one.

const PACKS: { value: SoundPack; label: string; detail: string }[] = [
  { value: "subtle", label: "Subtle", detail: "Soft clicks" },
  { value: "tape", label: "Tape", detail: "Tape-deck clunks" },
  { value: "chime", label: "Chime", detail: "Short bells" },
  { value: "none", label: "None", detail: "No sound" },
];

const EVENTS: { key: keyof SoundEvents; label: string; detail: string }[] = [
  { key: "clipSaved", label: "Clip saved", detail: "Hotkey, auto-clip or bookmark" },
  { key: "session", label: "Full session started or stopped", detail: "Not the replay buffer" },
  { key: "buffer", label: "Buffer paused or resumed", detail: "When you pause it" },
  { key: "problem", label: "Recording problem", detail: "Disk full or capture lost" },
  { key: "exportDone", label: "Export done", detail: "Also when a clip is copied for Discord" },
];

export function SoundsPage() {
  const store = useStore();
  const scope = usePcScope();
  const [settings, update] = usePcSettings();
  const sounds = settings.sounds;
  const setSounds = (patch: Partial<typeof sounds>) => update((s) => ({ ...s, sounds: { ...s.sounds, ...patch } }));
  const eventsOff = !sounds.enabled || sounds.pack === "none";
  return (
    <SettingsPage title="Sounds">
      <SettingGroup title="Sound pack" aside={<Toggle checked={sounds.enabled} label="Play sounds" onChange={(enabled) => setSounds({ enabled })} />}>
        <div className="settings-dimmable" data-dim={sounds.enabled ? undefined : ""}>
          <div role="radiogroup" aria-label="Sound pack" className="radio-cards">
            {PACKS.map((p) => (
              <RadioCard
                key={p.value}
                ownKeysOnly
                checked={sounds.pack === p.value}
                title={p.label}
                detail={p.detail}
                meta={
                  scope.pc.local && p.value !== "none" ? (
                    <IconButton
                      icon="play"
                      label={`Preview ${p.label}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        void store.previewSound(p.value, sounds.volume);
                      }}
                    />
                  ) : undefined
                }
                onChoose={() => setSounds({ pack: p.value })}
              />
            ))}
          </div>
          <SettingRow label="Volume">
            <VolumeSlider volume={sounds.volume} label="Sound volume" onChange={(volume) => setSounds({ volume })} />
          </SettingRow>
        </div>
      </SettingGroup>
      <SettingGroup title="Play a sound when">
        {EVENTS.map((e) => (
          <SettingRow key={e.key} label={e.label} detail={e.detail}>
            <Toggle
              checked={sounds.events[e.key]}
              label={e.label}
              disabled={eventsOff}
              onChange={(on) => update((s) => ({ ...s, sounds: { ...s.sounds, events: { ...s.sounds.events, [e.key]: on } } }))}
            />
          </SettingRow>
        ))}
      </SettingGroup>
    </SettingsPage>
  );
}
