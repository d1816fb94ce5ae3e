import { useEffect, useMemo, useState, type MouseEvent as ReactMouseEvent } from "react";
import type { AudioSettings, AudioTrackSettings, CaptureDevices, GameRef, MuteMode, PcSettings } from "@halvane/protocol";
import { useApp, useStore } from "../../page/context";
import { formatGain } from "../../lib/meter";
import { programName } from "../../lib/inbox";
import {
  addProgram,
  excludedNames,
  joinNames,
  microphoneLabel,
  patchTrack,
  removeProgram,
  replaceProgram,
  setTrackDevice,
  setTrackMuteMode,
  trackRows,
  type InputDevice,
  type TrackKind,
} from "../../lib/tracks";
import type { Preferences } from "../../lib/preferences";
import { ContextMenu, SEPARATOR, tidyMenu, type MenuEntry, type MenuPlacement } from "../../ui/context-menu";
import { Button, IconButton, Toggle } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { Menu, MenuItem, rectOf, Select, MENU_GAP, type Rect } from "../../ui/menu";
import { TestControl, testRunning, useAudioTest } from "../audio-test";
import { HotkeyField } from "../hotkey-field";
import { GainSlider } from "../meters";
import { ProgramPicker, type PickerMode, type ProgramPick } from "../program-picker";
import { RowButton, SettingGroup, SettingRow, SettingsPage } from "../rows";
import { usePcPrefs, usePcScope, usePcSettings } from "../scope";
import { MUTE_MODE_LABEL } from "../../lib/mutes";
import { TrackIcon } from "../../player/audio/TrackIcon";

// The Audio page: the recorded tracks with their switches, sources, gains and live levels, the
// tests, what a mute does, the microphone options and the mix that exports use.

export const TRACK_COPY: Record<Exclude<TrackKind, "program">, { label: string; detail: string; auto: string }> = {
  game: { label: "Game", detail: "Only the game's own sound, nothing else", auto: "The detected game" },
  voiceChat: { label: "Voice chat", detail: "Recorded separately from the game", auto: "Detected chat app" },
  microphone: { label: "Microphone", detail: "Your voice", auto: "Default microphone" },
  everythingElse: { label: "Everything else", detail: "Music, browser, notifications", auto: "All other sound" },
};

const MUTE_NOTE: Record<MuteMode, string> = { marker: "marks mutes to undo later", silence: "records silence when muted" };

export const EXPORT_AUDIO: { value: Preferences["share"]["audio"]; label: string }[] = [
  { value: "gameVoiceAndMic", label: "Game + Voice chat + Mic" },
  { value: "gameAndVoice", label: "Game + Voice chat" },
  { value: "gameOnly", label: "Game only" },
  { value: "everything", label: "Everything" },
  { value: "askEachTime", label: "Ask each time" },
];

const PUSH_TO_TALK_DEFAULT = "Alt+V";

interface Picking {
  mode: PickerMode;
  trackId: string | null;
  anchor: Rect;
}

interface SourceMenu {
  trackId: string;
  anchor: Rect;
}

const lower = (s: string) => s.toLowerCase();

/** The recent game: the live one when the recorder runs for a game, else the newest session's. */
function useRecentGame(local: boolean): GameRef | null {
  const state = useApp((s) => (local ? (s.status?.state ?? null) : null));
  const sessions = useApp((s) => s.sessions);
  return useMemo(() => {
    if (state && (state.type === "buffering" || state.type === "recording") && state.game) return state.game;
    let newest: { at: number; game: GameRef } | null = null;
    for (const session of Object.values(sessions))
      if (session.game && (!newest || session.startedAt > newest.at)) newest = { at: session.startedAt, game: session.game };
    return newest?.game ?? null;
  }, [state, sessions]);
}

function inputDevicesOf(devices: CaptureDevices | null): InputDevice[] | null {
  const list = devices?.audioDevices;
  return list ? list.filter((d) => d.kind === "input").map((d) => ({ id: d.id, name: d.name })) : null;
}

/** Executables that already have a track, each with why it cannot be picked again. */
function takenPrograms(audio: AudioSettings, except: string | null, kindOf: (t: AudioTrackSettings) => TrackKind): Map<string, string> {
  const taken = new Map<string, string>();
  for (const track of audio.tracks) {
    if (track.id === except || track.source.type !== "app") continue;
    const reason = kindOf(track) === "voiceChat" ? "Voice chat follows it" : "Has a track";
    for (const exe of track.source.executables) taken.set(lower(exe), reason);
  }
  return taken;
}

const anchorBelow = (e: ReactMouseEvent<HTMLElement>): Rect => rectOf(e.currentTarget);

export function AudioPage() {
  const store = useStore();
  const scope = usePcScope();
  const [settings, update] = usePcSettings();
  const [prefs, updatePrefs] = usePcPrefs();
  const local = scope.pc.local;
  const audio = settings.audio;
  const game = useRecentGame(local);
  const devices = useApp((s) => (local ? s.captureDevices : null));
  const programs = useApp((s) => (local ? s.audioPrograms : null));
  const inputs = local ? inputDevicesOf(devices) : null;
  const test = useAudioTest(audio.tracks);
  const [picking, setPicking] = useState<Picking | null>(null);
  const [sourceMenu, setSourceMenu] = useState<SourceMenu | null>(null);
  const [rowMenu, setRowMenu] = useState<{ trackId: string; placement: MenuPlacement } | null>(null);

  useEffect(() => {
    if (!local) return;
    store.ensureCaptureDevices();
    store.ensureAudioPrograms();
  }, [local, store]);

  const setAudio = (change: (a: AudioSettings) => AudioSettings) => update((s: PcSettings) => ({ ...s, audio: change(s.audio) }));
  const pageMode: MuteMode = audio.muteMode ?? "marker";
  const rows = trackRows(audio);
  const trackOf = (id: string) => audio.tracks.find((t) => t.id === id)!;
  const kinds = new Map(rows.map((r) => [r.id, r.kind]));
  const kindOf = (t: AudioTrackSettings) => kinds.get(t.id) ?? "program";
  const labelOf = (id: string) => {
    const kind = kinds.get(id)!;
    return kind === "program" ? trackOf(id).name : TRACK_COPY[kind].label;
  };
  const friendly = (exe: string) => programs?.find((p) => lower(p.exe) === lower(exe))?.name ?? programName(exe);
  const muteNote = (track: AudioTrackSettings) => (track.muteMode && track.muteMode !== pageMode ? MUTE_NOTE[track.muteMode] : null);

  const sourceText = (track: AudioTrackSettings, kind: TrackKind): { source: string; notes: string[] } => {
    const note = muteNote(track);
    const withNote = (notes: (string | null)[]) => notes.filter((n): n is string => n !== null);
    switch (kind) {
      case "game":
        return { source: game?.name ?? TRACK_COPY.game.auto, notes: withNote([note]) };
      case "voiceChat": {
        const exes = track.source.type === "app" ? track.source.executables : [];
        return { source: exes.length === 1 ? friendly(exes[0]!) : TRACK_COPY.voiceChat.auto, notes: withNote([note]) };
      }
      case "program": {
        const exes = track.source.type === "app" ? track.source.executables : [];
        return { source: exes[0] ?? track.name, notes: withNote([note]) };
      }
      case "microphone":
        return {
          source: microphoneLabel(track.source.type === "microphone" ? track.source.device : null, inputs),
          notes: withNote([audio.noiseSuppression ? "noise suppression on" : null, note]),
        };
      case "everythingElse": {
        const names = excludedNames(audio, game?.name ?? null);
        return { source: TRACK_COPY.everythingElse.auto, notes: withNote([names.length ? `except ${joinNames(names)}` : null, note]) };
      }
    }
  };

  const openSource = (trackId: string, anchor: Rect) => {
    const kind = kinds.get(trackId)!;
    if (kind === "voiceChat" || kind === "program") setPicking({ mode: kind === "voiceChat" ? "voice" : "replace", trackId, anchor });
    else setSourceMenu({ trackId, anchor });
  };

  const onPick = (mode: PickerMode, trackId: string | null, choice: ProgramPick) => {
    if (mode === "add") {
      if (choice) setAudio((a) => addProgram(a, choice.exe, choice.name));
    } else if (mode === "replace") {
      if (choice && trackId) setAudio((a) => replaceProgram(a, trackId, choice.exe, choice.name));
    } else if (trackId) setAudio((a) => setTrackDevice(a, trackId, choice?.exe ?? null));
  };

  const rowMenuItems = (trackId: string): MenuEntry[] => {
    const track = trackOf(trackId);
    const kind = kinds.get(trackId)!;
    return tidyMenu([
      local && track.enabled && { type: "action", label: "Test this track", detail: "5 s", disabled: test.view.type === "starting", run: () => test.start({ type: "track", trackId }) },
      (kind === "voiceChat" || kind === "program" || kind === "microphone") && {
        type: "action",
        label: "Change source…",
        run: () => {
          const button = document.querySelector<HTMLElement>(`[data-track="${CSS.escape(trackId)}"] .track-source`);
          if (button) openSource(trackId, rectOf(button));
        },
      },
      SEPARATOR,
      {
        type: "submenu",
        label: "When muted",
        items: [
          { type: "action", label: "Page default", detail: MUTE_MODE_LABEL[pageMode], checked: track.muteMode === undefined, run: () => setAudio((a) => setTrackMuteMode(a, trackId, null)) },
          ...(["marker", "silence"] as const).map(
            (mode): MenuEntry => ({ type: "action", label: MUTE_MODE_LABEL[mode], checked: track.muteMode === mode, run: () => setAudio((a) => setTrackMuteMode(a, trackId, mode)) }),
          ),
        ],
      },
      SEPARATOR,
      kind === "program" && { type: "action", label: "Remove track", danger: true, run: () => setAudio((a) => removeProgram(a, trackId)) },
    ]);
  };

  const anyEnabled = audio.tracks.some((t) => t.enabled);
  const micTrack = audio.tracks.find((t) => t.enabled && t.source.type === "microphone") ?? null;
  const hint = test.hint && micTrack ? test.hint : null;

  return (
    <SettingsPage title="Audio">
      <SettingGroup
        title="Tracks"
        aside={
          local ? (
            <TestControl
              target={{ type: "mix" }}
              view={test.view}
              played={test.played}
              label="Test the mix"
              disabled={!anyEnabled || test.view.type === "starting"}
              onStart={() => test.start({ type: "mix" })}
              onStop={test.stop}
            />
          ) : null
        }
      >
        {rows.map((row) => {
          const track = trackOf(row.id);
          const label = labelOf(row.id);
          const text = sourceText(track, row.kind);
          const ownTest = local && testRunning(test.view, { type: "track", trackId: row.id });
          const menuOpen = rowMenu?.trackId === row.id;
          const menuButton = (
            <IconButton
              icon="more"
              label={`${label} options`}
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                const button = e.currentTarget;
                setRowMenu({
                  trackId: row.id,
                  placement: { at: { x: r.left, y: r.bottom + MENU_GAP }, keyboard: e.detail === 0, onClose: () => setRowMenu(null), returnFocus: button },
                });
              }}
            />
          );
          return (
            <div key={row.id} className="track-row" data-track={row.id} data-off={track.enabled ? undefined : ""}>
              <Toggle checked={track.enabled} label={`Record ${label.toLowerCase()}`} onChange={(enabled) => setAudio((a) => patchTrack(a, row.id, { enabled }))} />
              <span className="track-icon">
                <TrackIcon source={track.source} game={game} />
              </span>
              <div className="track-text">
                <div className="setting-label">{label}</div>
                <div className="setting-detail">
                  <button
                    type="button"
                    className="track-source"
                    role="combobox"
                    aria-label={`${label} source`}
                    aria-haspopup="listbox"
                    aria-expanded={sourceMenu?.trackId === row.id || picking?.trackId === row.id}
                    onClick={(e) => openSource(row.id, anchorBelow(e))}
                  >
                    {text.source}
                    <Icon name="chevronDown" size={9} />
                  </button>
                  {text.notes.map((note) => (
                    <span key={note}> · {note}</span>
                  ))}
                </div>
              </div>
              {track.enabled ? (
                <>
                  <div className="track-gain">
                    <GainSlider gain={track.gain} label={label} meter={local ? row.id : null} showValue={false} onChange={(gain) => setAudio((a) => patchTrack(a, row.id, { gain }))} />
                  </div>
                  <div className="track-slot">
                    {ownTest ? (
                      <TestControl
                        compact
                        target={{ type: "track", trackId: row.id }}
                        view={test.view}
                        played={test.played}
                        label={`Test ${label}`}
                        onStart={() => test.start({ type: "track", trackId: row.id })}
                        onStop={test.stop}
                      />
                    ) : (
                      <span className="tabular setting-value">{formatGain(track.gain)}</span>
                    )}
                    {menuButton}
                  </div>
                </>
              ) : (
                <div className="track-slot track-slot-off">
                  <span className="setting-detail">Not recorded</span>
                  {menuButton}
                </div>
              )}
            </div>
          );
        })}
        <RowButton label="Add a program" detail="Gets its own track" onClick={(e) => setPicking({ mode: "add", trackId: null, anchor: anchorBelow(e) })} />
        <SettingRow label="When a track is muted" detail="Override per track in ⋯">
          <Select
            label="When a track is muted"
            value={pageMode}
            options={(["marker", "silence"] as const).map((mode) => ({ value: mode, label: MUTE_MODE_LABEL[mode] }))}
            onChange={(muteMode) => setAudio((a) => ({ ...a, muteMode }))}
          />
        </SettingRow>
        {hint && micTrack ? (
          <div className="balance-hint" role="status">
            <span>
              Your mic peaked about {hint.louderDb} dB above the game. Try Microphone at {formatGain(hint.suggestedGain)}.
            </span>
            <Button
              size="sm"
              variant="quiet"
              onClick={() => {
                setAudio((a) => patchTrack(a, micTrack.id, { gain: hint.suggestedGain }));
                test.dismissHint();
              }}
            >
              Set {formatGain(hint.suggestedGain)}
            </Button>
          </div>
        ) : null}
      </SettingGroup>

      <SettingGroup title="Microphone">
        <SettingRow label="Noise suppression" detail="Removes fan and keyboard noise">
          <Toggle checked={audio.noiseSuppression ?? false} label="Noise suppression" onChange={(noiseSuppression) => setAudio((a) => ({ ...a, noiseSuppression }))} />
        </SettingRow>
        <SettingRow label="Push to talk" detail="Mutes playback and exports, never the recording">
          {audio.pushToTalk ? (
            <>
              <HotkeyField value={audio.pushToTalk} label="Push to talk" onChange={(pushToTalk) => setAudio((a) => ({ ...a, pushToTalk }))} />
              <Button size="sm" variant="quiet" onClick={() => setAudio((a) => ({ ...a, pushToTalk: null }))}>
                Turn off
              </Button>
            </>
          ) : (
            <Button size="sm" onClick={() => setAudio((a) => ({ ...a, pushToTalk: PUSH_TO_TALK_DEFAULT }))}>
              Off
            </Button>
          )}
        </SettingRow>
      </SettingGroup>

      <SettingGroup title="Exports">
        <SettingRow label="Mix in exports" detail="Tracks stay separate in the recording">
          <Select label="Mix in exports" value={prefs.share.audio} options={EXPORT_AUDIO} onChange={(mix) => updatePrefs((p) => ({ ...p, share: { ...p.share, audio: mix } }))} />
        </SettingRow>
      </SettingGroup>

      {picking ? (
        <ProgramPicker
          mode={picking.mode}
          anchor={picking.anchor}
          current={(() => {
            if (!picking.trackId) return null;
            const source = trackOf(picking.trackId).source;
            return source.type === "app" && source.executables.length === 1 ? source.executables[0]! : null;
          })()}
          taken={takenPrograms(audio, picking.trackId, kindOf)}
          local={local}
          pcName={scope.pc.name}
          onPick={(choice) => onPick(picking.mode, picking.trackId, choice)}
          onClose={() => setPicking(null)}
        />
      ) : null}
      {sourceMenu ? <SourceMenuOf menu={sourceMenu} track={trackOf(sourceMenu.trackId)} kind={kinds.get(sourceMenu.trackId)!} inputs={inputs} excluded={excludedNames(audio, game?.name ?? null)} onClose={() => setSourceMenu(null)} onDevice={(device) => setAudio((a) => setTrackDevice(a, sourceMenu.trackId, device))} /> : null}
      {rowMenu ? <ContextMenu {...rowMenu.placement} label={`${labelOf(rowMenu.trackId)} options`} items={rowMenuItems(rowMenu.trackId)} /> : null}
    </SettingsPage>
  );
}

function SourceMenuOf({
  menu,
  track,
  kind,
  inputs,
  excluded,
  onClose,
  onDevice,
}: {
  menu: SourceMenu;
  track: AudioTrackSettings;
  kind: TrackKind;
  inputs: InputDevice[] | null;
  excluded: string[];
  onClose: () => void;
  onDevice: (device: string | null) => void;
}) {
  if (kind === "microphone") {
    const device = track.source.type === "microphone" ? track.source.device : null;
    const missing = device !== null && !(inputs ?? []).some((d) => d.id === device);
    const choose = (d: string | null) => {
      onClose();
      if (d !== device) onDevice(d);
    };
    return (
      <Menu anchor={menu.anchor} label="Microphone source" onClose={onClose}>
        <MenuItem selected={device === null} onClick={() => choose(null)}>
          Default microphone
        </MenuItem>
        {missing ? (
          <MenuItem selected onClick={() => choose(device)}>
            {microphoneLabel(device, inputs)}
          </MenuItem>
        ) : null}
        {(inputs ?? []).map((d) => (
          <MenuItem key={d.id} selected={d.id === device} onClick={() => choose(d.id)}>
            {d.name}
          </MenuItem>
        ))}
      </Menu>
    );
  }
  const copy = kind === "game" ? TRACK_COPY.game : TRACK_COPY.everythingElse;
  const detail = kind === "game" ? "Follows the game that's running" : excluded.length ? `Except ${joinNames(excluded)}` : undefined;
  return (
    <Menu anchor={menu.anchor} label={`${copy.label} source`} onClose={onClose}>
      <MenuItem selected detail={detail} onClick={onClose}>
        {copy.auto}
      </MenuItem>
    </Menu>
  );
}
