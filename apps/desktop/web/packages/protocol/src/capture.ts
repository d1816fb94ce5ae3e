export type Codec = "h264" | "hevc" | "av1";
export type QualityPreset = "balanced" | "high" | "maximum";

export const QUALITY_PRESETS: Record<QualityPreset, { height: number | null; fps: number; anchorKbps: number }> = {
  balanced: { height: 1080, fps: 60, anchorKbps: 20_000 },
  high: { height: null, fps: 120, anchorKbps: 25_000 },
  maximum: { height: null, fps: 240, anchorKbps: 30_000 },
};

const EFFICIENCY: Record<Codec, number> = { h264: 1.0, hevc: 0.65, av1: 0.55 };

/** The recorder's target video bitrate in kbit/s, by the same rule as the recorder's own. */
export function captureBitrateKbps(width: number, height: number, fps: number, codec: Codec, quality: QualityPreset): number {
  const pixels = (width * height) / (1920 * 1080);
  const frames = (60 + fps) / 120;
  const kbps = QUALITY_PRESETS[quality].anchorKbps * pixels * frames * EFFICIENCY[codec];
  const rounded = Math.floor(kbps / 100 + 0.5) * 100;
  return Math.min(150_000, Math.max(1_500, rounded));
}
