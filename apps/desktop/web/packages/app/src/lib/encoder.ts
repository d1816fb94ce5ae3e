// Texts about the recorder's video encoder and the PC's graphics card.

import type { EncoderInfo, GpuInfo } from "@halvane/protocol";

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

const DRIVER_PAGES: Record<string, string> = {
  nvidia: "https://www.nvidia.com/Download/index.aspx",
  amd: "https://www.amd.com/en/support/download/drivers.html",
  intel: "https://www.intel.com/content/www/us/en/download-center/home.html",
  other: "https://support.microsoft.com/windows/update-drivers-manually-in-windows-ec62f46c-ff14-c91d-eead-d7126dc1f7b6",
};

export function driverPage(gpu: GpuInfo | null | undefined): string {
  return DRIVER_PAGES[gpu?.vendor ?? "other"] ?? DRIVER_PAGES.other!;
}
