// The recorder's library records: sessions, clips, jobs, segments, game events, transfers, mute
// ranges and installed games, with the placements, tracks and matches they carry. Each is read
// from the recorder's own codecs member by member; the store, the screens and the player type
// their reads with them, and the contract tests hold the recorder's output against them.

import * as w from "./wire/schema";
import { Placement, PlacementLocation } from "./placement";
import { GameRef, MediaRange, MediaTime, UnixMillis } from "./records";
import { AudioTrackSource, VideoCodec } from "./settings";

// ---- where footage lies ----

/** A copy on one PC (on one of its storage volumes when `volumeId` is there), or in the cloud. */

export const PlacementState = w.oneOf("copying", "present", "removing", "failed");
export type PlacementState = w.Infer<typeof PlacementState>;

/** One copy of a clip's or session's footage, and how far that copy has got. */
export const MediaPlacement = w.record("MediaPlacement", {
  location: PlacementLocation,
  state: PlacementState,
  bytes: w.integer,
  checksum: w.nullable(w.string),
  updatedAt: UnixMillis,
});
export type MediaPlacement = w.Infer<typeof MediaPlacement>;

// ---- tracks ----

// A session's audio track names the source it recorded from, as the audio settings write it.
export const AudioSource = AudioTrackSource;
export type AudioSource = AudioTrackSource;

export const TrackKind = w.tagged("TrackKind", {
  video: { width: w.integer, height: w.integer, fps: w.integer, codec: VideoCodec },
  audio: { trackId: w.string, source: AudioSource, sampleRate: w.integer, channels: w.integer },
});
export type TrackKind = w.Infer<typeof TrackKind>;

/** One track of a session's files; `index` is its position in the segment file. */
export const TrackInfo = w.record("TrackInfo", { index: w.integer, kind: TrackKind, label: w.string });
export type TrackInfo = w.Infer<typeof TrackInfo>;

// ---- matches ----

/** How a match ended; `score` is free text as the event source reported it ("16-12"). */
export const MatchResult = w.tagged("MatchResult", {
  won: { score: w.nullable(w.string) },
  lost: { score: w.nullable(w.string) },
  draw: { score: w.nullable(w.string) },
  placed: { place: w.integer, of: w.integer },
});
export type MatchResult = w.Infer<typeof MatchResult>;

export const LeaderboardRank = w.record("LeaderboardRank", {
  leaderboard: w.string,
  rank: w.integer,
  league: w.nullable(w.string),
  score: w.nullable(w.integer),
});
export type LeaderboardRank = w.Infer<typeof LeaderboardRank>;

/** One round as the studio's statistics report it; `range` null when it lies off the timeline. */
export const RoundStats = w.record("RoundStats", {
  round: w.integer,
  roundId: w.string,
  startedAt: UnixMillis,
  endedAt: UnixMillis,
  range: w.nullable(MediaRange),
  map: w.nullable(w.string),
  mode: w.nullable(w.string),
  won: w.nullable(w.boolean),
  kills: w.integer,
  deaths: w.integer,
  knocks: w.integer,
  damage: w.integer,
  revives: w.integer,
  respawns: w.integer,
});
export type RoundStats = w.Infer<typeof RoundStats>;

/** What the recorder itself detected for a match before the studio's rounds were attached. */
export const DetectedCounts = w.record("DetectedCounts", {
  range: MediaRange,
  kills: w.integer,
  deaths: w.integer,
  killsOutsideRounds: w.integer,
  startOffsetMs: w.nullable(w.integer),
  endOffsetMs: w.nullable(w.integer),
});
export type DetectedCounts = w.Infer<typeof DetectedCounts>;

export const ServerMatch = w.record("ServerMatch", {
  source: w.oneOf("corvane"),
  matchId: w.string,
  rounds: w.array(RoundStats),
  detected: DetectedCounts,
});
export type ServerMatch = w.Infer<typeof ServerMatch>;

/** One finished match of a session, on the session's media clock. */
export const MatchSummary = w.record("MatchSummary", {
  range: MediaRange,
  map: w.nullable(w.string),
  mode: w.nullable(w.string),
  result: w.nullable(MatchResult),
  kills: w.integer,
  deaths: w.integer,
  assists: w.integer,
  rank: w.optional(LeaderboardRank),
  server: w.optional(ServerMatch),
});
export type MatchSummary = w.Infer<typeof MatchSummary>;

// ---- sessions ----

export const SessionKind = w.oneOf("buffer", "full");
export type SessionKind = w.Infer<typeof SessionKind>;

export const SessionState = w.tagged("SessionState", {
  live: { liveEdge: MediaTime, sealedUntil: MediaTime },
  ended: { endedAt: UnixMillis, duration: MediaTime },
});
export type SessionState = w.Infer<typeof SessionState>;

/** Where a session writes its footage. */
export const StorageTarget = w.tagged("StorageTarget", {
  localDisk: { dir: w.string },
  memoryRing: { capacity: w.integer },
  storageBox: { deviceId: w.string },
  cloud: w.unit,
});
export type StorageTarget = w.Infer<typeof StorageTarget>;

/** One recording session: the rolling replay buffer or a full session. */
export const Session = w.record("Session", {
  id: w.string,
  deviceId: w.string,
  kind: SessionKind,
  game: w.nullable(GameRef),
  startedAt: UnixMillis,
  state: SessionState,
  tracks: w.array(TrackInfo),
  targets: w.array(StorageTarget),
  matches: w.array(MatchSummary),
  size: w.integer,
  placements: w.array(MediaPlacement),
});
export type Session = w.Infer<typeof Session>;

/** One sealed segment file of a session. */
export const SegmentInfo = w.record("SegmentInfo", {
  sessionId: w.string,
  seq: w.integer,
  start: MediaTime,
  duration: MediaTime,
  size: w.integer,
});
export type SegmentInfo = w.Infer<typeof SegmentInfo>;

// ---- game events ----

export const GameEventKind = w.tagged("GameEventKind", {
  matchStart: { map: w.nullable(w.string), mode: w.nullable(w.string) },
  matchEnd: { result: w.nullable(MatchResult) },
  roundStart: { round: w.integer },
  /** `won` null when the source cannot tell. */
  roundEnd: { round: w.integer, won: w.nullable(w.boolean) },
  /** `streak`: the kills of the current streak, this one included. */
  kill: { streak: w.integer, headshot: w.boolean, weapon: w.nullable(w.string) },
  assist: w.unit,
  death: w.unit,
  objective: { name: w.string },
  scene: { scene: w.string },
  bookmark: w.unit,
  /** An event a game pack defines. */
  custom: { name: w.string, detail: w.nullable(w.string) },
});
export type GameEventKind = w.Infer<typeof GameEventKind>;

export const GameEventSource = w.oneOf("officialApi", "logFile", "vision", "audio", "postMatchApi", "user");
export type GameEventSource = w.Infer<typeof GameEventSource>;

/** A recognised moment of play, at a time on its session's media clock; `confidence` in 0..1. */
export const GameEvent = w.record("GameEvent", {
  sessionId: w.string,
  at: MediaTime,
  game: w.string,
  kind: GameEventKind,
  source: GameEventSource,
  confidence: w.number,
});
export type GameEvent = w.Infer<typeof GameEvent>;

// ---- clips ----

export const QuickCut = w.tagged("QuickCut", {
  lastSeconds: { seconds: w.integer },
  thisRound: w.unit,
  thisMatch: w.unit,
});
export type QuickCut = w.Infer<typeof QuickCut>;

/** How a clip came to be; a hotkey's `seconds` is the length asked for. */
export const ClipOrigin = w.tagged("ClipOrigin", {
  hotkey: { seconds: w.integer },
  quickCut: { kind: QuickCut },
  timelineCut: w.unit,
  auto: { event: GameEventKind },
});
export type ClipOrigin = w.Infer<typeof ClipOrigin>;

export const ClipState = w.tagged("ClipState", {
  pending: w.unit,
  ready: w.unit,
  failed: { reason: w.string },
});
export type ClipState = w.Infer<typeof ClipState>;

/** One clip of the library: a span of a session cut into a file of its own. */
export const Clip = w.record("Clip", {
  id: w.string,
  sessionId: w.string,
  range: MediaRange,
  title: w.string,
  game: w.nullable(GameRef),
  createdAt: UnixMillis,
  origin: ClipOrigin,
  state: ClipState,
  tags: w.array(w.string),
  starred: w.boolean,
  reviewed: w.boolean,
  deletedAt: w.nullable(UnixMillis),
  size: w.nullable(w.integer),
  recordedOn: w.string,
  placements: w.array(MediaPlacement),
  /** The tracks of the clip's file, kept with the clip so it needs no session to tell them; absent when not known. */
  tracks: w.optional(w.array(TrackInfo)),
});
export type Clip = w.Infer<typeof Clip>;

// ---- jobs ----


/** keyframe: the output starts at the keyframe at or before the start; exact: at the start. */
export const CutPrecision = w.oneOf("keyframe", "exact");
export type CutPrecision = w.Infer<typeof CutPrecision>;

/** One audio track of a job: its gain and the spans to silence, on the job's clock. */
export const AudioTrackMix = w.record("AudioTrackMix", {
  trackId: w.string,
  gain: w.number,
  mutes: w.array(MediaRange),
});
export type AudioTrackMix = w.Infer<typeof AudioTrackMix>;

export const ExportPreset = w.tagged("ExportPreset", {
  fullQuality: { codec: VideoCodec },
  discord: { maxMegabytes: w.integer },
  vertical: w.unit,
  /** `width` in pixels. */
  gif: { fps: w.integer, width: w.integer },
});
export type ExportPreset = w.Infer<typeof ExportPreset>;

/** One piece of an export sequence; a clip's `range` counts from its start, null: the whole clip. */
export const ExportPiece = w.tagged("ExportPiece", {
  session: { sessionId: w.string, range: MediaRange, audio: w.optional(w.array(AudioTrackMix)) },
  clip: { clipId: w.string, range: w.nullable(MediaRange), audio: w.optional(w.array(AudioTrackMix)) },
});
export type ExportPiece = w.Infer<typeof ExportPiece>;

/** The footage a derivative job reads: one sealed segment of a session, or a saved clip. */
export const MediaSource = w.tagged("MediaSource", {
  segment: { sessionId: w.string, seq: w.integer },
  clip: { clipId: w.string },
});
export type MediaSource = w.Infer<typeof MediaSource>;

export const FilmstripSpec = w.record("FilmstripSpec", {
  interval: MediaTime,
  tileHeight: w.integer,
  columns: w.integer,
  rows: w.integer,
  quality: w.integer,
  level: w.oneOf("strip", "storyboard"),
});
export type FilmstripSpec = w.Infer<typeof FilmstripSpec>;

/** `levels` in pixels per second: one peak file per track and level. */
export const PeaksSpec = w.record("PeaksSpec", {
  levels: w.array(w.integer),
  bits: w.oneOf("eight", "sixteen"),
});
export type PeaksSpec = w.Infer<typeof PeaksSpec>;

/** Hints for the choice of a thumbnail or poster frame, on the source file's own timeline. */
export const ThumbnailPick = w.record("ThumbnailPick", {
  focus: w.nullable(MediaTime),
  avoid: w.array(MediaRange),
});
export type ThumbnailPick = w.Infer<typeof ThumbnailPick>;

/** How a whole session is saved: downloaded to this PC, or exported by the cloud. */
export const SessionSaveMethod = w.tagged("SessionSaveMethod", {
  download: w.unit,
  cloudExport: { quality: ExportPreset },
});
export type SessionSaveMethod = w.Infer<typeof SessionSaveMethod>;

/** What one job is to make, and from what. */
export const JobSpec = w.tagged("JobSpec", {
  cut: { sessionId: w.string, range: MediaRange, precision: CutPrecision, clipId: w.string },
  /** Spans of a clip in the clip's own time. */
  export: { clipId: w.string, preset: ExportPreset, ranges: w.array(MediaRange), audio: w.optional(w.array(AudioTrackMix)) },
  exportSequence: { pieces: w.array(ExportPiece), preset: ExportPreset },
  /** `at`: microseconds from the clip's start. */
  thumbnail: { clipId: w.string, at: MediaTime },
  detectHighlights: { sessionId: w.string },
  replicate: { sessionId: w.string, to: Placement },
  filmstrip: { source: MediaSource, spec: FilmstripSpec },
  peaks: { source: MediaSource, spec: PeaksSpec },
  pickThumbnail: { clipId: w.string, pick: ThumbnailPick },
  pickPoster: { sessionId: w.string, seq: w.integer, pick: ThumbnailPick },
  accountArchive: { archiveId: w.string },
  saveSession: { sessionId: w.string, method: SessionSaveMethod },
});
export type JobSpec = w.Infer<typeof JobSpec>;

/** How far a job has come; `progress` from 0 to 1, `output` null when the job wrote no file. */
export const JobState = w.tagged("JobState", {
  queued: w.unit,
  running: { progress: w.number },
  done: { output: w.nullable(w.string) },
  failed: { error: w.string },
  cancelled: w.unit,
});
export type JobState = w.Infer<typeof JobState>;

/** One piece of media work that the recorder queues, runs and reports. */
export const Job = w.record("Job", {
  id: w.string,
  spec: JobSpec,
  placement: Placement,
  state: JobState,
  createdAt: UnixMillis,
  /** The last change of state. */
  updatedAt: UnixMillis,
});
export type Job = w.Infer<typeof Job>;

/** The record beside one segment's strip image; `file` null when no image was written. */
export const SegmentStrip = w.record("SegmentStrip", {
  seq: w.integer,
  range: MediaRange,
  file: w.nullable(w.string),
  tileWidth: w.integer,
  tileHeight: w.integer,
  /** The session time each tile shows, in tile order. */
  tiles: w.array(MediaTime),
});
export type SegmentStrip = w.Infer<typeof SegmentStrip>;

// ---- transfers ----

/** With `move`, the source's copy is removed once the target holds its own. */
export const TransferKind = w.oneOf("copy", "move");
export type TransferKind = w.Infer<typeof TransferKind>;

export const TransferState = w.tagged("TransferState", {
  queued: w.unit,
  running: { progress: w.number, bytesDone: w.integer },
  done: w.unit,
  failed: { error: w.string },
  cancelled: w.unit,
});
export type TransferState = w.Infer<typeof TransferState>;

export const PeerStage = w.tagged("PeerStage", {
  sending: w.unit,
  relayed: { expiresAt: UnixMillis },
  receiving: w.unit,
  confirming: w.unit,
});
export type PeerStage = w.Infer<typeof PeerStage>;

export const PeerTransfer = w.record("PeerTransfer", { route: w.oneOf("relay"), stage: PeerStage });
export type PeerTransfer = w.Infer<typeof PeerTransfer>;

/** One copy or move of a clip's footage; `peer` only on a transfer between two PCs this PC is part of. */
export const Transfer = w.record("Transfer", {
  id: w.string,
  clipId: w.string,
  kind: TransferKind,
  from: PlacementLocation,
  to: PlacementLocation,
  state: TransferState,
  bytes: w.integer,
  createdAt: UnixMillis,
  updatedAt: UnixMillis,
  peer: w.optional(PeerTransfer),
});
export type Transfer = w.Infer<typeof Transfer>;

// ---- mutes ----

export const MuteSource = w.oneOf("pushToTalk", "hotkey", "user");
export type MuteSource = w.Infer<typeof MuteSource>;

/** One muted span of one audio track, always on the session clock. */
export const MuteRange = w.record("MuteRange", {
  id: w.string,
  trackId: w.string,
  range: MediaRange,
  source: MuteSource,
});
export type MuteRange = w.Infer<typeof MuteRange>;

/** What a mute range belongs to: a session's track, or a clip's copy of it. */
export const MuteTarget = w.tagged("MuteTarget", {
  session: { sessionId: w.string },
  clip: { clipId: w.string },
});
export type MuteTarget = w.Infer<typeof MuteTarget>;

// ---- installed games ----

export const Launcher = w.oneOf("steam", "epic", "riot", "gog", "ubisoft", "battleNet", "ea", "added", "fullscreen");
export type Launcher = w.Infer<typeof Launcher>;

/** The icon held for a game; `size` is the smaller edge of the image in pixels. */
export const InstalledIcon = w.record("InstalledIcon", { source: w.oneOf("steamLibrary", "exe"), size: w.integer });
export type InstalledIcon = w.Infer<typeof InstalledIcon>;

/** A game the recorder knows to be on this PC; `exe` is the executable's full path. */
export const InstalledGame = w.record("InstalledGame", {
  game: w.string,
  catalogued: w.boolean,
  events: w.boolean,
  name: w.string,
  launcher: Launcher,
  installPath: w.string,
  exe: w.nullable(w.string),
  icon: w.nullable(InstalledIcon),
});
export type InstalledGame = w.Infer<typeof InstalledGame>;

/** Whose transfer it is: one the user asked for goes before the background's. */
export const TransferPriority = w.oneOf("user", "background");
export type TransferPriority = w.Infer<typeof TransferPriority>;

/** What a copy or move between two PCs asks of the cloud. */
export const TransferRequest = w.record("TransferRequest", {
  kind: TransferKind,
  from: PlacementLocation,
  to: PlacementLocation,
  priority: TransferPriority,
});
export type TransferRequest = w.Infer<typeof TransferRequest>;

/** One PC's step of a transfer through the cloud's relay: send its copy, fetch and check it, or record the new copy. */
export const PeerStep = w.tagged("PeerStep", {
  send: w.unit,
  receive: { clip: Clip, sha256: w.string },
  confirm: { placement: MediaPlacement },
});
export type PeerStep = w.Infer<typeof PeerStep>;

/** One PC's part of a transfer between two PCs, as the cloud's relay hands it over. */
export const PeerLeg = w.record("PeerLeg", {
  transferId: w.string,
  clipId: w.string,
  kind: TransferKind,
  from: PlacementLocation,
  to: PlacementLocation,
  bytes: w.integer,
  priority: TransferPriority,
  step: PeerStep,
});
export type PeerLeg = w.Infer<typeof PeerLeg>;
