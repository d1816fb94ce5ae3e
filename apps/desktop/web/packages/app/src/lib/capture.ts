import {
  QUALITY_PRESETS,
  captureBitrateKbps,
  type BetweenGames,
  type CaptureSettings,
  type Codec,
  type DiskInfo,
  type MonitorInfo,
  type PcSettings,
  type QualityPreset,
  type RecordingMode,
  type RecordingSettings,
  type ReplayLength,
  type Smoothness,
  type VideoSourceSetting,
} from "@halvane/protocol";
import { CPU_ENCODING, CODEC_LABELS, onCpu, type EncoderInfo } from "./encoder";
import { formatBytes } from "./format";

// What a capture choice costs: the recorder's own size and bitrate rules, so the capture page,
// first run and the checks can show figures without asking the recorder.

export type { MonitorInfo };

export interface Screen {
  width: number;
  height: number;
}

export const ASSUMED_SCREEN: Screen = { width: 1920, height: 1080 };
export const MAX_ENCODE_DIMENSION = 4096;
export const AUDIO_TRACK_KBPS = 192;
export const HOURS_A_DAY = 2;

export const PRESETS: readonly { value: QualityPreset; label: string }[] = [
  { value: "balanced", label: "Balanced" },
  { value: "high", label: "High" },
  { value: "maximum", label: "Maximum" },
];
export const QUALITY_LABEL: Record<QualityPreset, string> = { balanced: "Balanced", high: "High", maximum: "Maximum" };
export const CODECS: readonly { value: Codec; label: string }[] = (["av1", "hevc", "h264"] as const).map((c) => ({ value: c, label: CODEC_LABELS[c]! }));
export const ENCODERS = [
  { value: "hardware" as const, label: "Graphics card" },
  { value: "cpu" as const, label: "CPU" },
];
export const RESOLUTIONS: readonly { value: number | null; label: string }[] = [
  { value: null, label: "Native" },
  { value: 1440, label: "1440p" },
  { value: 1080, label: "1080p" },
  { value: 720, label: "720p" },
];
export const FRAME_RATES: readonly { value: number; label: string }[] = [30, 60, 120, 144, 165, 240].map((n) => ({ value: n, label: `${n} fps` }));

export const MODES: readonly RecordingMode[] = ["replayBuffer", "fullSessions"];
export const MODE_COPY: Record<RecordingMode, { label: string; detail: string }> = {
  replayBuffer: { label: "Replay buffer", detail: "The last {length} stay ready · nothing else is kept" },
  fullSessions: { label: "Full sessions", detail: "Every game, start to finish · cut clips any time, even mid-game" },
};
export const BETWEEN_GAMES: readonly { value: BetweenGames["type"]; label: string }[] = [
  { value: "nothing", label: "Record nothing" },
  { value: "replayBuffer", label: "Keep a replay buffer" },
];
export const DESKTOP_QUALITY: readonly { value: Smoothness; label: string }[] = [
  { value: "light", label: "30 fps · up to 1080p" },
  { value: "smooth", label: "60 fps · up to 1080p" },
  { value: "sameAsGames", label: "Same as games" },
];

const S = 1_000_000;

/** "45 seconds" under a minute, else "1 minute" or "{m} minutes" (fractions kept: "1.5 minutes"). */
export function lengthText(seconds: number): string {
  if (seconds < 60) return `${seconds} seconds`;
  const minutes = Math.round((seconds / 60) * 100) / 100;
  return minutes === 1 ? "1 minute" : `${minutes} minutes`;
}

export const REPLAY_LENGTHS: readonly { value: number; label: string }[] = [30, 60, 120, 300, 600].map((s) => ({ value: s * S, label: lengthText(s) }));
export const DEFAULT_SAVE_LENGTHS: readonly { value: number; label: string }[] = [15, 30, 60, 120].map((s) => ({ value: s, label: `Last ${lengthText(s)}` }));

/** The "Default save" choice of a save binding that keeps the whole buffer. */
export const WHOLE_BUFFER_CHOICE = 0;

/**
 * The "Default save" choices around what the save binding keeps now: the four lengths, with the
 * binding's own one added in order when it is another, or "The whole buffer" when it keeps that.
 * The value shown is the binding's (`WHOLE_BUFFER_CHOICE` for the whole buffer).
 */
export function saveLengthChoices(keeps: ReplayLength): { value: number; options: { value: number; label: string }[] } {
  if (keeps.type === "wholeBuffer") return { value: WHOLE_BUFFER_CHOICE, options: [...DEFAULT_SAVE_LENGTHS, { value: WHOLE_BUFFER_CHOICE, label: "The whole buffer" }] };
  const options = DEFAULT_SAVE_LENGTHS.some((o) => o.value === keeps.seconds)
    ? [...DEFAULT_SAVE_LENGTHS]
    : [...DEFAULT_SAVE_LENGTHS, { value: keeps.seconds, label: `Last ${lengthText(keeps.seconds)}` }].sort((a, b) => a.value - b.value);
  return { value: keeps.seconds, options };
}

/** 7, 14, 30 and 90 days, with the current count added in order when it is another. */
export function keepDaysOptions(current: number): { value: number; label: string }[] {
  const days = [7, 14, 30, 90];
  if (!days.includes(current)) days.push(current);
  return days.sort((a, b) => a - b).map((d) => ({ value: d, label: `${d} days` }));
}

/** The screen flagged primary, else the first, else the assumed 1920 × 1080. */
export function primaryScreen(monitors: readonly MonitorInfo[] | null | undefined): Screen {
  return monitors?.find((m) => m.primary) ?? monitors?.[0] ?? ASSUMED_SCREEN;
}

/** The recorder's output size: never upscaled, the screen's aspect, even sides, at most 4096. */
export function outputSize(screen: Screen, height: number | null): Screen {
  const w = Math.max(screen.width, 2);
  const h = Math.max(screen.height, 2);
  let outH = height === null ? h : Math.min(height, h);
  let outW = (w * outH) / h;
  if (outW > MAX_ENCODE_DIMENSION || outH > MAX_ENCODE_DIMENSION) {
    const scale = Math.min(MAX_ENCODE_DIMENSION / outW, MAX_ENCODE_DIMENSION / outH);
    outW *= scale;
    outH *= scale;
  }
  const side = (v: number) => Math.max(2, Math.round(v) & ~1);
  return { width: side(outW), height: side(outH) };
}

export function recordedCodec(wanted: Codec, encoder: EncoderInfo | null | undefined): Codec {
  if (!encoder) return wanted;
  if (onCpu(encoder)) return encoder.codecs[0] ?? "h264";
  if (encoder.codecs.includes(wanted)) return wanted;
  if (encoder.codecs.includes("hevc")) return "hevc";
  return encoder.codecs[0] ?? wanted;
}

export interface CaptureRate {
  height: number;
  fps: number;
  codec: Codec;
  kbps: number;
}

export function captureRate(
  asked: { height: number | null; fps: number; quality: QualityPreset },
  wanted: Codec,
  encoder: EncoderInfo | null | undefined,
  screen: Screen,
): CaptureRate {
  const cpu = onCpu(encoder);
  const fps = cpu ? Math.min(asked.fps, CPU_ENCODING.fps) : asked.fps;
  const height = cpu && (asked.height ?? screen.height) > CPU_ENCODING.height ? CPU_ENCODING.height : asked.height;
  const size = outputSize(screen, height);
  const codec = recordedCodec(wanted, encoder);
  return { height: size.height, fps, codec, kbps: captureBitrateKbps(size.width, size.height, fps, codec, asked.quality) };
}

export function presetRate(preset: QualityPreset, codec: Codec, encoder: EncoderInfo | null | undefined, screen: Screen): CaptureRate {
  const p = QUALITY_PRESETS[preset];
  return captureRate({ height: p.height, fps: p.fps, quality: preset }, codec, encoder, screen);
}

/** "20 Mbps", "8.5 Mbps": whole from 10 on, else one decimal. */
export function formatBitrate(kbps: number): string {
  const mbps = kbps / 1000;
  const shown = mbps >= 10 ? Math.round(mbps) : Math.round(mbps * 10) / 10;
  return `${shown} Mbps`;
}

/** Megabytes a minute, to the nearest 10. */
export function megabytesPerMinute(kbps: number): number {
  return Math.round((kbps * 60) / 8 / 1000 / 10) * 10;
}

/** The preset whose resolution and frame rate the settings match exactly, else null. */
export function matchingPreset(capture: Pick<CaptureSettings, "height" | "fps">): QualityPreset | null {
  for (const { value } of PRESETS) {
    const p = QUALITY_PRESETS[value];
    if (p.height === (capture.height ?? null) && p.fps === capture.fps) return value;
  }
  return null;
}

export function presetCard(preset: QualityPreset, codec: Codec, encoder: EncoderInfo | null | undefined, screen: Screen): { detail: string; meta: string } {
  const p = QUALITY_PRESETS[preset];
  const rate = presetRate(preset, codec, encoder, screen);
  const resolution = p.height === null ? "Native resolution" : `${p.height}p`;
  const at = p.height === null ? ` at ${rate.height}p` : "";
  return {
    detail: `${resolution} · ${p.fps} fps · ${formatBitrate(rate.kbps)}${at}`,
    meta: `${megabytesPerMinute(rate.kbps)} MB per minute`,
  };
}

/** One option per screen; screens of one name are numbered from the left, then the top. */
export function screenOptions(monitors: readonly MonitorInfo[]): { value: string; label: string; detail: string }[] {
  return monitors.map((m) => {
    const twins = monitors.filter((o) => o.name === m.name).sort((a, b) => a.x - b.x || a.y - b.y);
    const label = twins.length > 1 ? `${m.name} (${twins.indexOf(m) + 1})` : m.name;
    return { value: m.id, label, detail: `${m.width} × ${m.height}${m.primary ? " · primary" : ""}` };
  });
}

export function chosenScreen(source: VideoSourceSetting | undefined, monitors: readonly MonitorInfo[]): MonitorInfo | null {
  if (source?.type !== "monitor") return null;
  return monitors.find((m) => m.id === source.id) ?? null;
}

export function recordingOf(settings: PcSettings): RecordingSettings | null {
  return settings.capture.recording ?? null;
}

export function modeDetail(mode: RecordingMode, bufferUs: number): string {
  return mode === "replayBuffer" ? MODE_COPY.replayBuffer.detail.replace("{length}", lengthText(bufferUs / S)) : MODE_COPY.fullSessions.detail;
}

/** The between-games value of a choice; a desktop buffer keeps the quality it had, else light. */
export function betweenGames(choice: BetweenGames["type"], current: BetweenGames | null | undefined): BetweenGames {
  if (choice === "nothing") return { type: "nothing" };
  return { type: "replayBuffer", quality: current?.type === "replayBuffer" ? current.quality : "light" };
}

export function withRecording(settings: PcSettings, recording: RecordingSettings): PcSettings {
  return { ...settings, capture: { ...settings.capture, recording } };
}

export function bytesPerMinute(capture: CaptureSettings, encoder: EncoderInfo | null | undefined, screen: Screen, enabledTracks: number): number {
  const video = captureRate(capture, capture.codec, encoder, screen).kbps;
  return ((video + AUDIO_TRACK_KBPS * enabledTracks) * 1000 * 60) / 8;
}

export interface RecordingCost {
  buffer: number;
  fullSessionHour: number;
  keptSessions: number;
}

export function recordingCost(perMinute: number, bufferUs: number, daysKept: number): RecordingCost {
  return {
    buffer: (bufferUs / S / 60) * perMinute,
    fullSessionHour: perMinute * 60,
    keptSessions: perMinute * 60 * HOURS_A_DAY * daysKept,
  };
}

/** "About 135 GB at 2 hours a day · 316 GB free on D:"; the drive only for a drive-letter path. */
export function keptSessionsDetail(cost: RecordingCost, disk: Pick<DiskInfo, "path" | "free"> | null | undefined): string {
  const head = `About ${formatBytes(cost.keptSessions)} at ${HOURS_A_DAY} hours a day`;
  if (!disk) return head;
  const letter = /^[a-zA-Z]:/.exec(disk.path)?.[0];
  return `${head} · ${formatBytes(disk.free)} free${letter ? ` on ${letter.toUpperCase()}` : ""}`;
}

/**
 * The encoder a PC's figures are worked out for: the one that works, else the CPU's, the only
 * one a PC without a working encoder can record with.
 */
export function estimateEncoder(status: { encoder?: EncoderInfo | null; cpuEncoder?: EncoderInfo | null } | null | undefined): EncoderInfo | null {
  return status?.encoder ?? status?.cpuEncoder ?? null;
}

/** The cost of the PC's current capture, with its enabled tracks. */
export function captureCost(settings: PcSettings, encoder: EncoderInfo | null | undefined, screen: Screen): RecordingCost {
  const tracks = settings.audio.tracks.filter((t) => t.enabled).length;
  return recordingCost(bytesPerMinute(settings.capture, encoder, screen, tracks), settings.capture.buffer, settings.disk.keepSessionsDays);
}
