// The recorder's PC as it reports it: capture devices, screens, programs, audio tests and levels,
// diagnostics, the upload queue, its links to the cloud and Corvane, and the playback it serves.
// The settings, devices and diagnostics pages, the audio desk and the player read these.

import { EncoderInfo, GameRef, MediaTime, RecorderStatus, UnixMillis } from "./records";
import { VolumeStatus } from "./settings";
import * as w from "./wire/schema";

// ---- capture devices ----

export const MonitorInfo = w.record("MonitorInfo", {
  id: w.string,
  name: w.string,
  width: w.integer,
  height: w.integer,
  x: w.integer,
  y: w.integer,
  primary: w.boolean,
  adapter: w.string,
});
export type MonitorInfo = w.Infer<typeof MonitorInfo>;

export const WindowInfo = w.record("WindowInfo", {
  id: w.string,
  title: w.string,
  processId: w.integer,
  processName: w.string,
});
export type WindowInfo = w.Infer<typeof WindowInfo>;

export const AudioDeviceKind = w.oneOf("input", "output");
export type AudioDeviceKind = w.Infer<typeof AudioDeviceKind>;
export const AudioDeviceInfo = w.record("AudioDeviceInfo", {
  id: w.string,
  name: w.string,
  kind: AudioDeviceKind,
  isDefault: w.boolean,
});
export type AudioDeviceInfo = w.Infer<typeof AudioDeviceInfo>;

/** How the recorder records a monitor here: from the X server, or through the screen cast portal. */
export const ScreenCapture = w.oneOf("x11", "screenCastPortal");
export type ScreenCapture = w.Infer<typeof ScreenCapture>;

/** What the recorder could capture on this PC. */
export const CaptureDevices = w.record("CaptureDevices", {
  encoders: w.array(EncoderInfo),
  monitors: w.array(MonitorInfo),
  windows: w.array(WindowInfo),
  audioDevices: w.array(AudioDeviceInfo),
  screenCapture: w.optional(ScreenCapture),
});
export type CaptureDevices = w.Infer<typeof CaptureDevices>;

// ---- audio ----

export const AudioProgramCategory = w.oneOf("voiceChat", "music", "browser", "other");
export type AudioProgramCategory = w.Infer<typeof AudioProgramCategory>;

/** A program that plays audio or shows a window, offered as a source of per-program tracks. */
export const AudioProgram = w.record("AudioProgram", {
  exe: w.string,
  name: w.string,
  path: w.nullable(w.string),
  category: AudioProgramCategory,
  playingAudio: w.boolean,
  hasWindow: w.boolean,
  icon: w.nullable(w.string),
});
export type AudioProgram = w.Infer<typeof AudioProgram>;

export const AudioTestTarget = w.tagged("AudioTestTarget", { track: { trackId: w.string }, mix: w.unit });
export type AudioTestTarget = w.Infer<typeof AudioTestTarget>;

export const AudioTestState = w.tagged("AudioTestState", {
  recording: { startedAt: UnixMillis },
  ready: { duration: MediaTime },
  stopped: w.unit,
  failed: { message: w.string },
});
export type AudioTestState = w.Infer<typeof AudioTestState>;

/** A short trial recording of one audio track or of the mix. */
export const AudioTest = w.record("AudioTest", {
  id: w.string,
  target: AudioTestTarget,
  length: MediaTime,
  state: AudioTestState,
});
export type AudioTest = w.Infer<typeof AudioTest>;

/** One audio track's meter reading, in dB. */
export const TrackLevel = w.record("TrackLevel", {
  trackId: w.string,
  peakDb: w.number,
  rmsDb: w.number,
  clipping: w.boolean,
});
export type TrackLevel = w.Infer<typeof TrackLevel>;

// ---- uploads and links ----

/** The plan limit the cloud names when it refuses an upload. */
export const PlanLimit = w.tagged("PlanLimit", {
  storageFull: { used: w.integer, limit: w.integer },
  streamingNotIncluded: w.unit,
  streamingPcs: { limit: w.integer },
  shareLinks: { limit: w.integer },
});
export type PlanLimit = w.Infer<typeof PlanLimit>;

export const UploadPause = w.tagged("UploadPause", {
  signedOut: w.unit,
  offline: { retryAt: UnixMillis },
  user: w.unit,
  planLimit: { limit: PlanLimit },
});
export type UploadPause = w.Infer<typeof UploadPause>;

export const UploadState = w.tagged("UploadState", { idle: w.unit, uploading: w.unit, paused: { reason: UploadPause } });
export type UploadState = w.Infer<typeof UploadState>;

export const SessionUpload = w.record("SessionUpload", {
  sessionId: w.string,
  live: w.boolean,
  segments: w.integer,
  uploadedSegments: w.integer,
  failedSegments: w.integer,
  bytes: w.integer,
  uploadedBytes: w.integer,
});
export type SessionUpload = w.Infer<typeof SessionUpload>;

export const ClipUpload = w.record("ClipUpload", { clipId: w.string, bytes: w.integer, uploadedBytes: w.integer });
export type ClipUpload = w.Infer<typeof ClipUpload>;

/** What the cloud upload queue is doing. */
export const UploadStatus = w.record("UploadStatus", {
  state: UploadState,
  queuedBytes: w.integer,
  bytesPerSecond: w.integer,
  /** Kilobits per second; no value: no cap. */
  capKbps: w.nullable(w.integer),
  sessions: w.array(SessionUpload),
  clips: w.array(ClipUpload),
});
export type UploadStatus = w.Infer<typeof UploadStatus>;

/** The state of the link to the cloud service. */
export const CloudLink = w.tagged("CloudLink", {
  unlinked: w.unit,
  linked: {
    url: w.string,
    deviceId: w.string,
    connected: w.boolean,
    pendingChanges: w.integer,
    lastSyncedAt: w.nullable(UnixMillis),
    syncClipList: w.boolean,
  },
});
export type CloudLink = w.Infer<typeof CloudLink>;

export const LinkPlatform = w.oneOf("steam");
export type LinkPlatform = w.Infer<typeof LinkPlatform>;
export const CorvaneLinkError = w.oneOf(
  "steamNotRunning",
  "gameNotOwned",
  "steamUnavailable",
  "signInRequired",
  "rejected",
  "offline",
);
export type CorvaneLinkError = w.Infer<typeof CorvaneLinkError>;

/** The state of the Corvane account link; `corvaneId` is null when the studio name is unknown. */
export const CorvaneLink = w.tagged("CorvaneLink", {
  unavailable: w.unit,
  unlinked: w.unit,
  linking: { platform: LinkPlatform },
  waiting: { platform: LinkPlatform },
  linked: { platform: LinkPlatform, corvaneId: w.nullable(w.string), expiresAt: UnixMillis },
  expired: { platform: LinkPlatform, corvaneId: w.nullable(w.string), reason: CorvaneLinkError },
  failed: { platform: LinkPlatform, reason: CorvaneLinkError },
});
export type CorvaneLink = w.Infer<typeof CorvaneLink>;

// ---- diagnostics ----

/** The library's totals. */
export const LibraryStats = w.record("LibraryStats", {
  sessions: w.integer,
  clips: w.integer,
  localClips: w.integer,
  bytes: w.integer,
  oldestSessionAt: w.nullable(UnixMillis),
});
export type LibraryStats = w.Infer<typeof LibraryStats>;

/** One recent failure: `source` is "job" or "transfer". */
export const DiagnosticEntry = w.record("DiagnosticEntry", { at: UnixMillis, source: w.string, message: w.string });
export type DiagnosticEntry = w.Infer<typeof DiagnosticEntry>;

export const SessionStats = w.record("SessionStats", {
  sessionId: w.string,
  kind: w.oneOf("buffer", "full"),
  game: w.nullable(GameRef),
  startedAt: UnixMillis,
  endedAt: UnixMillis,
  frames: w.integer,
  droppedFrames: w.integer,
  encodeMsPerFrame: w.number,
  fps: w.number,
  bitrateKbps: w.integer,
  gpuPercent: w.nullable(w.number),
  peakMemory: w.nullable(w.integer),
});
export type SessionStats = w.Infer<typeof SessionStats>;

/** A snapshot of the recorder's health for diagnosis, and the statistics of the last session. */
export const DiagnosticsReport = w.record("DiagnosticsReport", {
  deviceId: w.string,
  generatedAt: UnixMillis,
  appVersion: w.string,
  os: w.string,
  apiVersion: w.integer,
  status: RecorderStatus,
  library: LibraryStats,
  cloud: CloudLink,
  recentFailures: w.array(DiagnosticEntry),
  volumes: w.array(VolumeStatus),
  uploads: UploadStatus,
  lastSession: w.optional(SessionStats),
  /** The port the recorder's local API listens on; not the default one while another user of the PC holds that. */
  apiPort: w.optional(w.integer),
});
export type DiagnosticsReport = w.Infer<typeof DiagnosticsReport>;

// ---- playback ----

/** One standalone MP4 piece a PC sends; `sha256` is the hexadecimal digest of its bytes. */
export const PlaybackPiece = w.record("PlaybackPiece", {
  seq: w.integer,
  start: MediaTime,
  end: MediaTime,
  bytes: w.integer,
  sha256: w.string,
  /** The piece can be fetched through the cloud relay. */
  relayed: w.boolean,
});
export type PlaybackPiece = w.Infer<typeof PlaybackPiece>;

/** How a PC serves a session or clip: its pieces, and its answer to the viewer's offer on the direct path. */
export const PlaybackPlan = w.record("PlaybackPlan", {
  pieces: w.array(PlaybackPiece),
  answer: w.optional(w.string),
});
export type PlaybackPlan = w.Infer<typeof PlaybackPlan>;

/** What a playback serves: a clip, or a window of a session. */
export const PlaybackSource = w.tagged("PlaybackSource", {
  clip: { clipId: w.string },
  session: { sessionId: w.string, from: MediaTime, to: MediaTime },
});
export type PlaybackSource = w.Infer<typeof PlaybackSource>;

/** The text messages of the direct playback channel; a piece's bytes follow in binary messages. */
export const PlaybackChannelMessage = w.tagged("PlaybackChannelMessage", {
  piece: { piece: PlaybackPiece },
  end: w.unit,
  stop: w.unit,
});
export type PlaybackChannelMessage = w.Infer<typeof PlaybackChannelMessage>;
