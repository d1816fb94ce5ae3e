// The recorder's records as the interface reads them; they are kept as they arrive.


export type MediaTime = number;
export type UnixMillis = number;

export interface MediaRange {
  start: MediaTime;
  end: MediaTime;
}

export interface GameRef {
  id: string;
  name: string;
}

export type Problem =
  | { type: "noHardwareEncoder" }
  | { type: "diskFull"; needed: number }
  | { type: "captureLost"; detail: string }
  | { type: "audioDeviceLost"; device: string }
  | { type: "audioSamplesDropped"; device: string }
  | { type: "uploadBacklog"; pending: number }
  | { type: "gameRestartNeeded"; game?: string }
  | { type: "eventSourceFailed"; source: string; detail: string }
  | { type: "mediaPluginsMissing"; plugins?: string[] };

export type PauseReason =
  | { type: "user" }
  | { type: "away" }
  | { type: "neverCapture"; executable: string }
  | { type: "gameLostFocus" }
  | { type: "problem"; problem: Problem };

export type RecorderState =
  | { type: "waitingForGame" }
  | { type: "buffering"; sessionId: string; game: GameRef | null; window: MediaTime }
  | { type: "recording"; sessionId: string; game: GameRef | null; elapsed: MediaTime }
  | { type: "paused"; reason: PauseReason }
  | { type: "blocked"; problem: Problem }
  | { type: "storageBox"; receiving: "open" | "paused" };

export interface DiskInfo {
  path: string;
  total: number;
  free: number;
  usedByOvist: number;
}

export interface RecorderStatus {
  state: RecorderState;
  encoder: unknown;
  disk: DiskInfo | null;
  stats: unknown;
  problems: Problem[];
  computerName: string;
  media: unknown;
  cpuEncoder: unknown;
  gpus: unknown[];
}

export type SessionState =
  | { type: "live"; liveEdge: MediaTime; sealedUntil: MediaTime }
  | { type: "ended"; endedAt: UnixMillis; duration: MediaTime };

export interface MediaPlacement {
  location: { type: "device"; deviceId: string; volumeId?: string } | { type: "cloud" };
  state: string;
  bytes: number;
  [key: string]: unknown;
}

export type AudioSource = { type: "game" } | { type: "microphone" } | { type: "desktop" } | { type: "app"; executables: string[] };

export type TrackKind =
  | { type: "video"; fps?: number; codec?: string; width?: number; height?: number }
  | { type: "audio"; trackId: string; source: AudioSource; sampleRate?: number; channels?: number };

/** One track of a session's files; `index` is its position in the segment file. */
export interface TrackInfo {
  index: number;
  kind: TrackKind;
  label: string;
}

export interface Session {
  id: string;
  deviceId: string;
  kind: "buffer" | "full";
  game: GameRef | null;
  startedAt: UnixMillis;
  state: SessionState;
  tracks: unknown[];
  matches: unknown[];
  size: number;
  placements: MediaPlacement[];
  [key: string]: unknown;
}

export type ClipState = { type: "pending" } | { type: "ready" } | { type: "failed"; reason: string };

export interface Clip {
  id: string;
  sessionId: string;
  range: MediaRange;
  title: string;
  game: GameRef | null;
  createdAt: UnixMillis;
  origin: { type: string; [key: string]: unknown };
  state: ClipState;
  tags: string[];
  starred: boolean;
  reviewed: boolean;
  deletedAt: UnixMillis | null;
  size: number | null;
  recordedOn: string;
  placements: MediaPlacement[];
  [key: string]: unknown;
}

export interface Job {
  id: string;
  spec: { type: string; [key: string]: unknown };
  placement: unknown;
  state: { type: string; [key: string]: unknown };
  createdAt: UnixMillis;
  updatedAt: UnixMillis;
}

export interface SegmentInfo {
  sessionId: string;
  seq: number;
  start: MediaTime;
  duration: MediaTime;
  size: number;
}

export interface GameEvent {
  sessionId: string;
  at: MediaTime;
  kind: { type: string; [key: string]: unknown };
  [key: string]: unknown;
}

export type DaemonEvent = { type: string; [key: string]: unknown };
