// The recorder's library records: sessions, clips, jobs, segments and game events, with the
// placements, tracks and transfers they carry.

import * as w from "./wire/schema";
import type { GameRef, MediaRange, MediaTime, UnixMillis } from "./records";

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

/** What a mute range belongs to: a session's track, or a clip's copy of it. */
export const MuteTarget = w.tagged("MuteTarget", {
  session: { sessionId: w.string },
  clip: { clipId: w.string },
});
export type MuteTarget = w.Infer<typeof MuteTarget>;

// Declared in full by the records' own change; until then carried as they come.
export const Session = w.opaque<Session>("to be declared");
export const Clip = w.opaque<Clip>("to be declared");
export const Job = w.opaque<Job>("to be declared");
export const SegmentInfo = w.opaque<SegmentInfo>("to be declared");
export const GameEvent = w.opaque<GameEvent>("to be declared");
export const Transfer = w.opaque("to be declared");
export type Transfer = w.Infer<typeof Transfer>;
export const MuteRange = w.opaque("to be declared");
export type MuteRange = w.Infer<typeof MuteRange>;
export const InstalledGame = w.opaque("to be declared");
export type InstalledGame = w.Infer<typeof InstalledGame>;
