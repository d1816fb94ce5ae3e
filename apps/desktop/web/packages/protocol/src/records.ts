// The recorder's status records: what capture is doing, what stands in its way, and the devices,
// disk and media runtime it reports. The store keeps them as they arrive; the top bar, the tray,
// the checks and the settings pages read them.

import * as w from "./wire/schema";

export const MediaTime = w.integer;
export type MediaTime = number;
export const UnixMillis = w.integer;
export type UnixMillis = number;
export const Bytes = w.integer;
export type Bytes = number;

export const MediaRange = w.record("MediaRange", { start: MediaTime, end: MediaTime });
export type MediaRange = w.Infer<typeof MediaRange>;

export const GameRef = w.record("GameRef", { id: w.string, name: w.string });
export type GameRef = w.Infer<typeof GameRef>;

export const Problem = w.tagged("Problem", {
  noHardwareEncoder: w.unit,
  diskFull: { free: Bytes, needed: Bytes },
  captureLost: { detail: w.string },
  audioDeviceLost: { device: w.string },
  audioSamplesDropped: { device: w.string },
  uploadBacklog: { pending: Bytes },
  gameRestartNeeded: { game: GameRef },
  eventSourceFailed: { source: w.string, detail: w.string },
  mediaPluginsMissing: { plugins: w.array(w.string) },
});
export type Problem = w.Infer<typeof Problem>;

export const PauseReason = w.tagged("PauseReason", {
  user: w.unit,
  gameLostFocus: w.unit,
  away: w.unit,
  neverCapture: { executable: w.string },
  problem: { problem: Problem },
});
export type PauseReason = w.Infer<typeof PauseReason>;

/** Whether a storage box accepts footage now. */
export const BufferState = w.oneOf("open", "paused");
export type BufferState = w.Infer<typeof BufferState>;

export const RecorderState = w.tagged("RecorderState", {
  waitingForGame: w.unit,
  buffering: { sessionId: w.string, game: w.nullable(GameRef), window: MediaTime },
  recording: { sessionId: w.string, game: w.nullable(GameRef), elapsed: MediaTime },
  paused: { reason: PauseReason },
  blocked: { problem: Problem },
  storageBox: { receiving: BufferState },
});
export type RecorderState = w.Infer<typeof RecorderState>;

export const DiskInfo = w.record("DiskInfo", { path: w.string, free: w.integer, total: w.integer, usedByOvist: w.integer });
export type DiskInfo = w.Infer<typeof DiskInfo>;

export const EncoderVendor = w.oneOf("nvidia", "amd", "intel", "software");
export type EncoderVendor = w.Infer<typeof EncoderVendor>;

/** A usable video encoder and whose hardware runs it. */
export const EncoderInfo = w.record("EncoderInfo", {
  vendor: EncoderVendor,
  name: w.string,
  codecs: w.array(w.oneOf("h264", "hevc", "av1")),
  element: w.string,
});
export type EncoderInfo = w.Infer<typeof EncoderInfo>;

export const GpuDriver = w.record("GpuDriver", { version: w.string, date: w.optional(w.string) });
export type GpuDriver = w.Infer<typeof GpuDriver>;

/** A graphics adapter of this PC and its driver. */
export const GpuInfo = w.record("GpuInfo", {
  name: w.string,
  vendor: w.oneOf("nvidia", "amd", "intel", "other"),
  driver: w.optional(GpuDriver),
});
export type GpuInfo = w.Infer<typeof GpuInfo>;

/** The media framework the recorder loaded. */
export const MediaRuntime = w.record("MediaRuntime", {
  source: w.oneOf("bundled", "system"),
  version: w.string,
  missingPlugins: w.array(w.string),
});
export type MediaRuntime = w.Infer<typeof MediaRuntime>;

/** Throughput of the running capture over one snapshot interval. */
export const CaptureStats = w.record("CaptureStats", {
  fps: w.number,
  droppedFrames: w.integer,
  encodeMsPerFrame: w.number,
  bitrateKbps: w.integer,
});
export type CaptureStats = w.Infer<typeof CaptureStats>;

/**
 * What the global hotkeys listen through: the desktop portal's shortcuts, the keyboards under
 * /dev/input, the X server (on a Wayland session Xwayland's, which sees keys only while an X
 * window has the focus), or nothing.
 */
export const HotkeysStatus = w.record("HotkeysStatus", {
  backend: w.oneOf("globalShortcuts", "evdev", "x11", "unavailable"),
  waylandSession: w.boolean,
});
export type HotkeysStatus = w.Infer<typeof HotkeysStatus>;

export const RecorderStatus = w.record("RecorderStatus", {
  state: RecorderState,
  encoder: w.nullable(EncoderInfo),
  disk: DiskInfo,
  stats: w.nullable(CaptureStats),
  problems: w.array(Problem),
  computerName: w.optional(w.string),
  media: w.optional(MediaRuntime),
  cpuEncoder: w.optional(EncoderInfo),
  gpus: w.optional(w.array(GpuInfo)),
  hotkeys: w.optional(HotkeysStatus),
});
export type RecorderStatus = w.Infer<typeof RecorderStatus>;
