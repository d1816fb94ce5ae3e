// Texts about the recorder's video encoder and the PC's graphics card.

import type { EncoderInfo, GpuInfo } from "@halvane/protocol";
import type { Platform } from "../host/host";
import { PLATFORM_TEXTS } from "./platform-texts";

export type { EncoderInfo, GpuInfo } from "@halvane/protocol";

export const CPU_ENCODING = { fps: 30, height: 1080 } as const;
export const CPU_ENCODING_LABEL = `${CPU_ENCODING.height}p${CPU_ENCODING.fps}`;
export const CPU_ENCODING_COST = "costs frames in game";
export const CODEC_LABELS: Record<string, string> = { av1: "AV1", hevc: "HEVC", h264: "H.264" };

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

export const onCpu = (encoder: EncoderInfo | null | undefined): boolean => encoder?.vendor === "software";
export const cpuEncoderName = (encoder: EncoderInfo): string => `${encoder.name} on the CPU`;
export const cpuCodecLabel = (encoder: EncoderInfo): string => (encoder.codecs[0] ? (CODEC_LABELS[encoder.codecs[0]] ?? "") : "");

export function driverMonth(date: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const month = Number(m[2]);
  return month >= 1 && month <= 12 ? `${MONTHS[month - 1]} ${m[1]}` : null;
}

export function gpuLine(gpu: GpuInfo): string {
  if (!gpu.driver) return gpu.name;
  const month = gpu.driver.date === undefined ? null : driverMonth(gpu.driver.date);
  return [gpu.name, `driver ${gpu.driver.version}`, month ? `released ${month}` : null].filter(Boolean).join(" · ");
}

/**
 * Where the card's latest driver for this system is downloaded: its vendor's page, else the
 * system's page on updating drivers; none where the system has no such page (on Linux a card of
 * an unknown vendor gets its driver with the system).
 */
export function driverPage(gpu: GpuInfo | null | undefined, platform: Platform): string | null {
  const pages = PLATFORM_TEXTS[platform].driverPages;
  return pages[gpu?.vendor ?? "other"] ?? pages.other ?? null;
}
