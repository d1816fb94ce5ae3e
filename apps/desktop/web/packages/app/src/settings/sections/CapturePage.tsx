import { useEffect, useState } from "react";
import type { DiskInfo, PcSettings, RecordingSettings } from "@halvane/protocol";
import { QUALITY_PRESETS } from "@halvane/protocol";
import { useApp, useNavigation, useStore } from "../../page/context";
import {
  BETWEEN_GAMES,
  CODECS,
  WHOLE_BUFFER_CHOICE,
  saveLengthChoices,
  DESKTOP_QUALITY,
  ENCODERS,
  FRAME_RATES,
  MODES,
  MODE_COPY,
  PRESETS,
  REPLAY_LENGTHS,
  RESOLUTIONS,
  betweenGames,
  captureCost,
  chosenScreen,
  keepDaysOptions,
  keptSessionsDetail,
  matchingPreset,
  modeDetail,
  presetCard,
  primaryScreen,
  screenOptions,
  withRecording,
  type RecordingCost,
} from "../../lib/capture";
import { CODEC_LABELS, CPU_ENCODING_COST, CPU_ENCODING_LABEL, cpuCodecLabel, cpuEncoderName, onCpu } from "../../lib/encoder";
import { formatBytes } from "../../lib/format";
import { withSaveSeconds } from "../../lib/hotkeys";
import { hotkeyKeeps, saveKeysText } from "../../lib/recorder";
import { Button, ProblemIcon } from "../../ui/controls";
import { Select } from "../../ui/menu";
import { RadioCard, SettingGroup, SettingRow, SettingsPage } from "../rows";
import { usePcPrefs, usePcScope, usePcSettings } from "../scope";

// The "Capture & encoding" page: how the PC records, what a game records, the quality and, where
// no hardware encoder works, encoding on the CPU; each choice with what it costs.

/** "Keep full sessions": the days full sessions stay, with what they take at two hours a day. */
export function KeepSessionsRow({
  settings,
  update,
  cost,
  disk,
}: {
  settings: PcSettings;
  update: (change: (s: PcSettings) => PcSettings) => void;
  cost: RecordingCost;
  disk: Pick<DiskInfo, "path" | "free"> | null;
}) {
  return (
    <SettingRow label="Keep full sessions" detail={keptSessionsDetail(cost, disk)}>
      <Select
        label="Keep full sessions"
        value={settings.disk.keepSessionsDays}
        options={keepDaysOptions(settings.disk.keepSessionsDays)}
        onChange={(keepSessionsDays) => update((s) => ({ ...s, disk: { ...s.disk, keepSessionsDays } }))}
      />
    </SettingRow>
  );
}

export function CapturePage() {
  const scope = usePcScope();
  const store = useStore();
  const nav = useNavigation();
  const [settings, update] = usePcSettings();
  const [, updatePrefs] = usePcPrefs();
  const local = scope.pc.local;
  const monitors = useApp((s) => (local ? s.monitors : null));
  const disk = useApp((s) => (local ? (s.status?.disk ?? null) : null));
  const [customOpen, setCustomOpen] = useState(false);

  useEffect(() => {
    if (local) store.refreshMonitors();
  }, [local, store]);

  const capture = settings.capture;
  const encoder = scope.encoder;
  const screen = primaryScreen(monitors);
  const cost = captureCost(settings, scope.costEncoder, screen);
  const recording = capture.recording ?? null;
  const setCapture = (patch: Partial<PcSettings["capture"]>) => update((s) => ({ ...s, capture: { ...s.capture, ...patch } }));
  const setRecording = (change: (r: RecordingSettings) => RecordingSettings) =>
    update((s) => (s.capture.recording ? withRecording(s, change(s.capture.recording)) : s));
  const replayLength = (
    <SettingRow label="Replay length">
      <Select label="Replay length" value={capture.buffer} options={[...REPLAY_LENGTHS]} onChange={(buffer) => setCapture({ buffer })} />
    </SettingRow>
  );
  const desktopBuffer = recording?.betweenGames.type === "replayBuffer" ? recording.betweenGames : null;

  const source = capture.videoSource ?? { type: "auto" as const };
  const primary = monitors?.find((m) => m.primary) ?? monitors?.[0] ?? null;
  const screenId = source.type === "monitor" ? source.id : (primary?.id ?? null);
  const chosen = monitors ? chosenScreen(source, monitors) : null;
  const showScreenRow = source.type === "monitor" && monitors !== null && (monitors.length > 1 || chosen === null);

  const saveChoices = saveLengthChoices(hotkeyKeeps(settings));
  const matched = matchingPreset(capture);
  const custom = customOpen || matched === null;
  const noEncoder = encoder === null;

  return (
    <SettingsPage title="Capture & encoding">
      <SettingGroup title="Recording">
        {recording ? (
          <>
            <div role="radiogroup" aria-label="How this PC records" className="radio-cards">
              {MODES.map((mode) => (
                <RadioCard
                  key={mode}
                  checked={recording.mode === mode}
                  title={MODE_COPY[mode].label}
                  detail={modeDetail(mode, capture.buffer)}
                  meta={mode === "replayBuffer" ? `${formatBytes(cost.buffer)} while you play` : `${formatBytes(cost.fullSessionHour)} per hour`}
                  onChoose={() => setRecording((r) => ({ ...r, mode }))}
                />
              ))}
            </div>
            {recording.mode === "fullSessions" ? (
              <KeepSessionsRow settings={settings} update={update} cost={cost} disk={disk} />
            ) : (
              replayLength
            )}
          </>
        ) : (
          <SettingRow label="Update Halvane on this PC to choose" detail="It records a replay buffer until then" />
        )}
        {/* The row shows what the save hotkey's binding keeps; a choice changes the binding, and the
            interface's own saves follow it. Another PC's page changes only that PC. */}
        <SettingRow label="Default save" detail={`What ${saveKeysText(settings)} keeps`}>
          <Select
            label="Default save"
            value={saveChoices.value}
            options={saveChoices.options}
            onChange={(defaultSaveSeconds) => {
              if (defaultSaveSeconds === WHOLE_BUFFER_CHOICE) return;
              if (local) updatePrefs((p) => ({ ...p, defaultSaveSeconds }));
              update((s) => ({ ...s, hotkeys: withSaveSeconds(s.hotkeys, s.audio, defaultSaveSeconds) }));
            }}
          />
        </SettingRow>
      </SettingGroup>

      {recording ? (
        <SettingGroup title="Between games">
          <SettingRow
            label="When no game runs"
            detail={desktopBuffer ? "Save works anywhere · pauses while the PC is locked" : "Save works only in games · Record screen still works"}
          >
            <Select
              label="When no game runs"
              value={recording.betweenGames.type}
              options={[...BETWEEN_GAMES]}
              onChange={(choice) => setRecording((r) => ({ ...r, betweenGames: betweenGames(choice, r.betweenGames) }))}
            />
          </SettingRow>
          {desktopBuffer ? (
            <>
              {recording.mode === "fullSessions" ? replayLength : null}
              <SettingRow label="Desktop quality">
                <Select
                  label="Desktop quality"
                  value={desktopBuffer.quality}
                  options={[...DESKTOP_QUALITY]}
                  onChange={(quality) => setRecording((r) => ({ ...r, betweenGames: { type: "replayBuffer", quality } }))}
                />
              </SettingRow>
            </>
          ) : null}
        </SettingGroup>
      ) : null}

      <SettingGroup title="Video source">
        <SettingRow
          label="In games, record"
          detail={
            source.type === "monitor"
              ? "Games and the desktop record this screen"
              : desktopBuffer
                ? "Between games, the primary screen"
                : "Record screen uses the primary screen"
          }
        >
          <Select
            label="In games, record"
            value={source.type === "monitor" ? "screen" : "window"}
            options={[{ value: "window", label: "The game's window" }, ...(screenId ? [{ value: "screen", label: "The whole screen" }] : [])]}
            onChange={(choice) => setCapture({ videoSource: choice === "screen" && screenId ? { type: "monitor", id: screenId } : { type: "auto" } })}
          />
        </SettingRow>
        {showScreenRow && monitors ? (
          <SettingRow
            label="Screen"
            detail={
              chosen ? (
                "Games and Record screen record this screen"
              ) : (
                <span className="warning-line">
                  <ProblemIcon />
                  That screen isn't connected · recording the primary screen until it's back
                </span>
              )
            }
          >
            <Select
              label="Screen"
              value={source.type === "monitor" ? source.id : ""}
              display={chosen ? undefined : "Disconnected screen"}
              options={screenOptions(monitors)}
              onChange={(id) => setCapture({ videoSource: { type: "monitor", id } })}
            />
          </SettingRow>
        ) : null}
      </SettingGroup>

      <div className="encoder-banner">
        <div>
          <b>{noEncoder ? "No hardware encoder found" : onCpu(encoder) ? cpuEncoderName(encoder) : encoder.name}</b>
          <div className="setting-detail">
            {noEncoder
              ? "Halvane needs an NVIDIA, AMD or Intel GPU encoder to record, or the CPU below"
              : [
                  onCpu(encoder) ? `${cpuCodecLabel(encoder)} up to ${CPU_ENCODING_LABEL}` : `${encoder.codecs.map((c) => CODEC_LABELS[c] ?? c).join(", ")} in hardware`,
                  encoder.element,
                ]
                  .filter(Boolean)
                  .join(" · ")}
          </div>
        </div>
        <Button size="sm" onClick={() => nav.layer({ settings: "diagnostics", pc: scope.pc.local ? null : scope.pc.id })}>
          Run checks
        </Button>
      </div>

      <SettingGroup title="Quality">
        <div role="radiogroup" aria-label="Quality" className="radio-cards">
          {PRESETS.map(({ value, label }) => {
            const card = presetCard(value, capture.codec, scope.costEncoder, screen);
            return (
              <RadioCard
                key={value}
                checked={!custom && matched === value}
                title={label}
                detail={card.detail}
                meta={card.meta}
                onChoose={() => {
                  setCustomOpen(false);
                  const p = QUALITY_PRESETS[value];
                  setCapture({ quality: value, height: p.height, fps: p.fps });
                }}
              />
            );
          })}
          <RadioCard checked={custom} title="Custom" detail="Pick codec, resolution and frame rate yourself" onChoose={() => setCustomOpen(true)} />
        </div>
        {custom ? (
          <div className="custom-panel">
            <SettingRow label="Codec">
              <Select label="Codec" value={capture.codec} options={[...CODECS]} onChange={(codec) => setCapture({ codec })} />
            </SettingRow>
            <SettingRow label="Resolution">
              <Select label="Resolution" value={capture.height} options={[...RESOLUTIONS]} onChange={(height) => setCapture({ height })} />
            </SettingRow>
            <SettingRow label="Frame rate">
              <Select label="Frame rate" value={capture.fps} options={[...FRAME_RATES]} onChange={(fps) => setCapture({ fps })} />
            </SettingRow>
          </div>
        ) : null}
      </SettingGroup>

      {capture.encoder === "cpu" || noEncoder ? (
        <SettingGroup title="Encoder">
          <SettingRow label="Encode on" detail={capture.encoder === "cpu" ? `Up to ${CPU_ENCODING_LABEL}; ${CPU_ENCODING_COST}` : "No hardware encoder works on this PC"}>
            <Select label="Encode on" value={capture.encoder ?? "hardware"} options={ENCODERS} onChange={(choice) => setCapture({ encoder: choice })} />
          </SettingRow>
        </SettingGroup>
      ) : null}
    </SettingsPage>
  );
}
