// The recorder's records as the interface reads them; they are kept as they arrive.

import * as w from "./wire/schema";

export const MediaTime = w.integer;
export type MediaTime = number;
export const UnixMillis = w.integer;
export type UnixMillis = number;

export const MediaRange = w.record("MediaRange", { start: MediaTime, end: MediaTime });
export type MediaRange = w.Infer<typeof MediaRange>;

export const GameRef = w.record("GameRef", { id: w.string, name: w.string });
export type GameRef = w.Infer<typeof GameRef>;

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

export type DaemonEvent = { type: string; [key: string]: unknown };
