import type { Clip, ExportPreset, Job, MediaRange, TrackInfo } from "@halvane/protocol";
import { CODEC_LABELS } from "./encoder";

// The export vocabulary: the four share formats, the presets they send, their wording and their
// size and time estimates, the audio mix and the export ranges.

export type ShareFormat = "discord" | "fullQuality" | "vertical" | "gif";
export const SHARE_FORMATS: readonly ShareFormat[] = ["discord", "fullQuality", "vertical", "gif"];
export type { ExportPreset };
type VideoCodec = Extract<ExportPreset, { type: "fullQuality" }>["codec"];

export const FORMAT_NAMES: Record<ShareFormat, string> = { discord: "Discord", fullQuality: "Original", vertical: "Vertical", gif: "GIF" };
export const FORMAT_LABELS: Record<ShareFormat, string> = { discord: "for Discord", fullQuality: "as the original", vertical: "as vertical video", gif: "as GIF" };
const GIF_SECONDS = 6;
const SEC = 1_000_000;

export const codecName = (codec: string): string => (codec === "av1" || codec === "hevc" ? CODEC_LABELS[codec]! : "H.264");

/** The video of these tracks as "{height}p{fps}" with its codec, or "Original" in H.264 when unknown. */
export function sourceVideo(tracks: readonly TrackInfo[]): { label: string; codec: VideoCodec } {
  const video = tracks.find((t) => t.kind.type === "video")?.kind;
  if (!video || video.type !== "video" || !video.height) return { label: "Original", codec: video?.type === "video" ? video.codec : "h264" };
  return { label: `${video.height}p${video.fps}`, codec: video.codec };
}

export function sharePreset(format: ShareFormat, tracks: readonly TrackInfo[], discordLimit: number): ExportPreset {
  switch (format) {
    case "discord":
      return { type: "discord", maxMegabytes: discordLimit };
    case "fullQuality":
      return { type: "fullQuality", codec: sourceVideo(tracks).codec };
    case "vertical":
      return { type: "vertical" };
    case "gif":
      return { type: "gif", fps: 15, width: 720 };
  }
}

/** The preset and toast label a clip action shares with, from the share format preference. */
export function defaultPreset(share: { format: ShareFormat; discordLimit: number }): { preset: ExportPreset; label: string } {
  switch (share.format) {
    case "discord":
      return { preset: { type: "discord", maxMegabytes: share.discordLimit }, label: "for Discord" };
    case "fullQuality":
      return { preset: { type: "fullQuality", codec: "av1" }, label: "in full quality" };
    case "vertical":
      return { preset: { type: "vertical" }, label: "as vertical video" };
    case "gif":
      return { preset: { type: "gif", fps: 15, width: 720 }, label: "as GIF" };
  }
}

export function formatDetail(format: ShareFormat, tracks: readonly TrackInfo[], lengthUs: number, discordLimit: number): string {
  switch (format) {
    case "discord":
      return `1080p60 · fits the ${discordLimit} MB limit`;
    case "fullQuality": {
      const source = sourceVideo(tracks);
      return `${source.label} · ${codecName(source.codec)} · no re-encode`;
    }
    case "vertical":
      return "9:16 · centred on crosshair";
    case "gif":
      return lengthUs > GIF_SECONDS * SEC ? "720p · first 6 s" : "720p";
  }
}

/** Bytes an export of `seconds` is expected to write. */
export function estimateBytes(preset: ExportPreset, seconds: number, originalBytes: number | null): number {
  switch (preset.type) {
    case "discord":
      return Math.min(preset.maxMegabytes * 1_000_000 * 0.94, (seconds * 8_000_000) / 8);
    case "fullQuality":
      return originalBytes ?? (seconds * 32_000_000) / 8;
    case "vertical":
      return (seconds * 6_000_000) / 8;
    case "gif":
      return Math.min(seconds, GIF_SECONDS) * 1_300_000;
  }
}

/** A share's size: the original is known only as the kept share of the clip's file. */
export function formatSize(preset: ExportPreset, lengthUs: number, originalBytes: number | null, kept: number): number {
  const original = preset.type === "fullQuality" && originalBytes !== null ? originalBytes * Math.min(1, Math.max(0, kept)) : null;
  return estimateBytes(preset, lengthUs / SEC, original);
}

export function estimateEncodeSeconds(preset: ExportPreset, seconds: number): number {
  return preset.type === "fullQuality" ? 0 : Math.max(1, Math.round(seconds / 9));
}

export function presetSummary(preset: ExportPreset | { type: string; codec?: string }): string {
  switch (preset.type) {
    case "discord":
      return "Discord · H.264";
    case "fullQuality":
      return `Full quality · ${codecName(String(preset.codec ?? "h264"))}`;
    case "vertical":
      return "Vertical 9:16";
    default:
      return "GIF";
  }
}

export function placementLabel(placement: { type: string; deviceId?: string } | null | undefined, devices: readonly { id: string; name: string }[] = []): string {
  if (!placement || placement.type === "local") return "This PC";
  if (placement.type === "cloud") return "Cloud";
  return devices.find((d) => d.id === placement.deviceId)?.name ?? "Storage box";
}

export interface AudioChoice {
  trackId: string;
  label: string;
  on: boolean;
}

/** One choice an audio track of what is shared, in track order, all on. */
export function audioChoices(tracks: readonly TrackInfo[]): AudioChoice[] {
  return tracks.flatMap((t) => (t.kind.type === "audio" ? [{ trackId: t.kind.trackId, label: t.label, on: true }] : []));
}

/** Nothing when every track is on (the clip's own mix); else each track off, silent. */
export function audioMix(choices: readonly AudioChoice[]): { trackId: string; gain: number; mutes: never[] }[] | undefined {
  if (choices.every((c) => c.on)) return undefined;
  return choices.filter((c) => !c.on).map((c) => ({ trackId: c.trackId, gain: 0, mutes: [] }));
}

/** The export spec's ranges, relative to the clip's start; the whole clip sends none. */
export function exportRanges(clip: Pick<Clip, "range">, ranges: readonly MediaRange[]): MediaRange[] {
  const whole = ranges.length === 1 && ranges[0]!.start === clip.range.start && ranges[0]!.end === clip.range.end;
  return whole ? [] : ranges.map((r) => ({ start: r.start - clip.range.start, end: r.end - clip.range.start }));
}

/** Where exports land: the folder of the newest finished export, else `exports` in the library. */
export function exportsFolder(newestOutput: string | null, libraryDir: string | null | undefined): string | null {
  if (newestOutput) {
    const cut = Math.max(newestOutput.lastIndexOf("/"), newestOutput.lastIndexOf("\\"));
    if (cut > 0) return newestOutput.slice(0, cut);
  }
  return libraryDir ? `${libraryDir.replace(/[\\/]+$/, "")}/exports` : null;
}

/** The folder a result is shown by: its parent, or the one above when that is the app's own folder. */
export function folderName(file: string): string {
  const parts = file.split(/[\\/]+/).filter(Boolean);
  if (parts.length < 2) return file;
  const parent = parts[parts.length - 2]!;
  if (parent === "Halvane" || parent === "Ovist") return parts[parts.length - 3] ?? "Videos";
  return parent;
}

// ---- job facts ----

export const isActiveJob = (job: Pick<Job, "state">): boolean => job.state.type === "queued" || job.state.type === "running";

export function jobClipId(job: Pick<Job, "spec">): string | null {
  const spec = job.spec;
  return spec.type === "export" || spec.type === "cut" || spec.type === "thumbnail" ? spec.clipId : null;
}

/** An export's ranges: its spec's, or the ranges of a sequence's pieces. */
export function specRanges(job: Pick<Job, "spec">): MediaRange[] {
  const spec = job.spec;
  if (spec.type === "export") return spec.ranges;
  if (spec.type === "exportSequence") return spec.pieces.flatMap((p) => (p.range ? [p.range] : []));
  return [];
}

/** The session a sequence of session pieces reads. */
export function jobSessionId(job: Pick<Job, "spec">): string | null {
  const first = job.spec.type === "exportSequence" ? job.spec.pieces[0] : undefined;
  return first?.type === "session" ? first.sessionId : null;
}

export function jobLength(job: Pick<Job, "spec">, clip: Pick<Clip, "range"> | null): number {
  const ranges = specRanges(job);
  if (ranges.length) return ranges.reduce((n, r) => n + (r.end - r.start), 0);
  if (job.spec.type === "cut") return job.spec.range.end - job.spec.range.start;
  return clip ? clip.range.end - clip.range.start : 0;
}

export function jobTitle(job: Pick<Job, "spec">, clip: Pick<Clip, "title"> | null, sessionCrumb: string | null = null): string {
  const n = specRanges(job).length;
  return `${clip?.title ?? sessionCrumb ?? "Deleted clip"}${n > 1 ? ` · ${n} ranges` : ""}`;
}

/** "In progress" (running before queued, oldest first) and "Recent" (newest first); cancelled jobs are left out. */
export function exportSections<J extends Pick<Job, "state" | "createdAt" | "spec">>(jobs: readonly J[]): { active: J[]; recent: J[] } {
  const list = jobs.filter((j) => (j.spec.type === "export" || j.spec.type === "exportSequence") && j.state.type !== "cancelled").sort((a, b) => b.createdAt - a.createdAt);
  const active = list.filter(isActiveJob).sort((a, b) => Number(b.state.type === "running") - Number(a.state.type === "running") || a.createdAt - b.createdAt);
  return { active, recent: list.filter((j) => !isActiveJob(j)) };
}
