import type { AudioTrackSettings, GameSettings, MediaRuntime, Problem, RecorderStatus, ScreenCapture, VolumeStatus } from "@halvane/protocol";
import { PLATFORM_TEXTS, type PlatformTexts } from "./platform-texts";
import { LOW_DISK_BYTES } from "./account/pcs";
import { CODEC_LABELS, gpuLine, type EncoderInfo, type GpuInfo } from "./encoder";
import { formatBytes, plural } from "./format";
import { gameName } from "./known-games";
import { driveLetterOf } from "./folders";
import { activeProblem } from "./recorder";
import { withCaptureAdvice } from "./capture-advice";

// The readiness checks of a PC: does it have everything it needs to record, and why not.

export interface DiagnosticCheck {
  label: string;
  detail: string;
  /** The recorder's own words, where the detail says the cause more plainly. */
  more?: string;
  state: "ok" | "problem";
}

export type { MediaRuntime } from "@halvane/protocol";

export interface CheckInputs {
  status: RecorderStatus | null;
  tracks: readonly AudioTrackSettings[] | null;
  games: readonly GameSettings[];
  devices: { monitors?: unknown[]; windows?: unknown[]; screenCapture?: ScreenCapture } | null;
  volumes: readonly VolumeStatus[] | null;
  /** The words of the system the interface runs on (the capture's name); Windows' when not given. */
  texts?: PlatformTexts;
}

const VENDOR_NAMES: Record<string, string> = { nvidia: "NVENC", amd: "AMF", intel: "Quick Sync", software: "CPU" };

function listed(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? "";
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]!}`;
}

/** "NVENC with AV1, HEVC and H.264". */
export function encoderDetail(encoder: EncoderInfo): string {
  return `${VENDOR_NAMES[encoder.vendor] ?? encoder.vendor} with ${listed(encoder.codecs.map((c) => CODEC_LABELS[c] ?? c))}`;
}

export function encoderCheck(encoder: EncoderInfo | null, gpu: GpuInfo | null, cpuEncoder: EncoderInfo | null): DiagnosticCheck {
  if (encoder && encoder.vendor !== "software") return { label: "Hardware encoder", detail: encoderDetail(encoder), state: "ok" };
  if (encoder) {
    const head = `${encoder.name} on the CPU at up to 1080p30, chosen in Capture & encoding`;
    return { label: "Encoder", detail: gpu ? `${head} · ${gpuLine(gpu)}` : head, state: "problem" };
  }
  const missing = `No hardware encoder found${gpu ? ` on ${gpuLine(gpu)}` : ""}`;
  const fallback = cpuEncoder ? "recording on the CPU can be turned on in Capture & encoding" : "no CPU encoder in this install";
  return { label: "Hardware encoder", detail: `${missing} · ${fallback}`, state: "problem" };
}

export function mediaRuntimeCheck(media: MediaRuntime): DiagnosticCheck {
  const where = media.source === "bundled" ? "installed with Halvane" : "system install";
  if (media.missingPlugins.length > 0)
    return {
      label: "Media runtime",
      detail: `GStreamer ${media.version} (${where}) is missing ${media.missingPlugins.join(", ")} · reinstall Halvane`,
      state: "problem",
    };
  return { label: "Media runtime", detail: `GStreamer ${media.version} · ${where}`, state: "ok" };
}

export const audioDroppedText = (device: string): string => `${device} audio dropped while recording fell behind`;

export function diagnosticChecks({ status, tracks, games, devices, volumes, texts = PLATFORM_TEXTS.windows }: CheckInputs): DiagnosticCheck[] {
  const blocking = activeProblem(status);
  const problems: Problem[] = [...(blocking ? [blocking] : []), ...(status?.problems ?? [])];
  const find = <T extends Problem["type"]>(type: T) => problems.find((p): p is Extract<Problem, { type: T }> => p.type === type);
  const checks: DiagnosticCheck[] = [];

  const gpu = status?.gpus?.[0] ?? null;
  checks.push(encoderCheck(status?.encoder ?? null, gpu, status?.cpuEncoder ?? null));

  const lost = find("captureLost");
  const backend = texts.screenCapture(devices?.screenCapture);
  const capture = lost
    ? withCaptureAdvice(lost.detail)
    : devices
      ? `${backend} · ${plural(devices.monitors?.length ?? 0, "display")}, ${plural(devices.windows?.length ?? 0, "window")}`
      : backend;
  const more = lost && lost.detail !== capture ? { more: lost.detail } : {};
  checks.push({ label: "Screen and window capture", detail: capture, ...more, state: lost ? "problem" : "ok" });

  const deviceLost = find("audioDeviceLost");
  const dropped = find("audioSamplesDropped");
  const apps = (tracks ?? []).filter((t) => t.enabled && t.source.type === "app").map((t) => t.name);
  const audio = deviceLost
    ? `${deviceLost.device} disconnected`
    : dropped
      ? audioDroppedText(dropped.device)
      : apps.length
        ? `Game and ${apps.join(", ")} can be recorded separately`
        : "The game is recorded on its own track";
  checks.push({ label: "Per-app audio", detail: audio, state: deviceLost || dropped ? "problem" : "ok" });

  const failed = problems.filter((p): p is Extract<Problem, { type: "eventSourceFailed" }> => p.type === "eventSourceFailed");
  const enabled = games.filter((g) => g.enabled).map((g) => gameName(g.game));
  const events = failed.length
    ? failed.map((p) => `${p.source}: ${p.detail}`).join(" · ")
    : enabled.length
      ? `${enabled.join(", ")} detected automatically`
      : "No games enabled";
  checks.push({ label: "Game events", detail: events, state: failed.length || enabled.length === 0 ? "problem" : "ok" });

  const disk = status?.disk ?? null;
  const drive = disk ? `${driveLetterOf(disk.path)} · ${formatBytes(disk.free)} free of ${formatBytes(disk.total)}` : "Unknown";
  const unplugged = (volumes ?? []).filter((v) => !v.connected).map((v) => `${driveLetterOf(v.path)} not connected`);
  checks.push({ label: "Clips drive", detail: [drive, ...unplugged].join(" · "), state: disk && disk.free > LOW_DISK_BYTES ? "ok" : "problem" });

  const media = status?.media ?? null;
  if (media) checks.push(mediaRuntimeCheck(media));
  return checks;
}

/** The share of dropped frames, all frames counted: "<0.01%", "0.50%", "2.0%". */
export function droppedShare(stats: { frames: number; droppedFrames: number }): string {
  const total = stats.frames + stats.droppedFrames;
  if (stats.droppedFrames === 0 || total === 0) return "0%";
  const share = (stats.droppedFrames / total) * 100;
  if (share < 0.01) return "<0.01%";
  return `${share.toFixed(share < 1 ? 2 : 1)}%`;
}
