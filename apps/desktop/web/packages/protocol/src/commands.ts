// What a client asks the recorder: one of seventy commands, tagged by `type`, in the recorder's
// order, with the records only commands carry (the clip patch, filter and query, what a playback
// serves, a cut's precision, a device's role). The client, the gateway and the store send them.

import { Job, MuteTarget } from "./library";
import { MediaRange, UnixMillis } from "./records";
import { AccountSettings, PcSettings, Settings } from "./settings";
import * as w from "./wire/schema";

/** One change of a clip: a null member stays as it is. */
export const ClipPatch = w.record("ClipPatch", {
  title: w.nullable(w.string),
  starred: w.nullable(w.boolean),
  reviewed: w.nullable(w.boolean),
  range: w.nullable(MediaRange),
});
export type ClipPatch = w.Infer<typeof ClipPatch>;

/** The filter of `listClips`; a null member does not filter. */
export const ClipFilter = w.record("ClipFilter", {
  sessionId: w.nullable(w.string),
  game: w.nullable(w.string),
  starred: w.nullable(w.boolean),
  reviewed: w.nullable(w.boolean),
  includeDeleted: w.boolean,
  cursor: w.nullable(w.string),
  limit: w.nullable(w.integer),
});
export type ClipFilter = w.Infer<typeof ClipFilter>;

// Where a copy is: on a PC (on one of its volumes when `volumeId` is there), or in the cloud.
const PlacementLocation = w.tagged("PlacementLocation", {
  device: { deviceId: w.string, volumeId: w.optional(w.string) },
  cloud: w.unit,
});

/** The query of `searchLibrary`; a null member does not filter. */
export const LibraryQuery = w.record("LibraryQuery", {
  text: w.nullable(w.string),
  sessionId: w.nullable(w.string),
  game: w.nullable(w.string),
  starred: w.nullable(w.boolean),
  reviewed: w.nullable(w.boolean),
  recordedOn: w.nullable(w.string),
  storedAt: w.nullable(PlacementLocation),
  from: w.nullable(UnixMillis),
  to: w.nullable(UnixMillis),
  includeDeleted: w.boolean,
  cursor: w.nullable(w.string),
  limit: w.nullable(w.integer),
});
export type LibraryQuery = w.Infer<typeof LibraryQuery>;

/** keyframe: a cut begins at the keyframe at or before its start; exact: at the start itself. */
export const CutPrecision = w.oneOf("keyframe", "exact");
export type CutPrecision = w.Infer<typeof CutPrecision>;

/** What a device is to the account. */
export const DeviceRole = w.oneOf("recorder", "storageBox");
export type DeviceRole = w.Infer<typeof DeviceRole>;

/** What a playback serves: a clip, or a window of a session. */
export const PlaybackSource = w.tagged("PlaybackSource", {
  clip: { clipId: w.string },
  session: { sessionId: w.string, from: w.integer, to: w.integer },
});
export type PlaybackSource = w.Infer<typeof PlaybackSource>;

// The quick cut a clip is made by: the last seconds, this round or this match.
const QuickCut = w.tagged("QuickCut", {
  lastSeconds: { seconds: w.integer },
  thisRound: w.unit,
  thisMatch: w.unit,
});

// What an audio test records: one track, or the mix.
const AudioTestTarget = w.tagged("AudioTestTarget", {
  track: { trackId: w.string },
  mix: w.unit,
});

// What a job makes and where it runs are the job record's own members, sent back as they are.
const JobSpec = w.opaque<Job["spec"]>("what a job makes, as the job record declares it");
const JobPlacement = w.opaque<Job["placement"]>("where a job runs, as the job record declares it");
// The interface never starts a peer transfer's leg itself; the cloud's relay hands it over whole.
const PeerLeg = w.opaque("a leg the cloud's relay passes through");

const placementChange = {
  clipId: w.string,
  from: PlacementLocation,
  to: PlacementLocation,
  transferId: w.optional(w.string),
} as const;

export const Command = w.tagged("Command", {
  getStatus: w.unit,
  getSettings: w.unit,
  updateSettings: { settings: Settings },
  listSessions: { cursor: w.nullable(w.string), limit: w.nullable(w.integer) },
  getSession: { sessionId: w.string },
  listSegments: { sessionId: w.string },
  listEvents: { sessionId: w.string },
  listClips: { filter: ClipFilter },
  startSession: w.unit,
  stopSession: w.unit,
  pauseBuffer: w.unit,
  resumeBuffer: w.unit,
  pauseUploads: w.unit,
  resumeUploads: w.unit,
  bookmark: w.unit,
  saveReplay: { seconds: w.integer },
  quickCut: { kind: QuickCut },
  cutRange: { sessionId: w.string, range: MediaRange, precision: CutPrecision, title: w.nullable(w.string) },
  cutClip: { clipId: w.string, range: MediaRange, title: w.nullable(w.string) },
  updateClip: { clipId: w.string, patch: ClipPatch },
  deleteClips: { clipIds: w.array(w.string) },
  restoreClips: { clipIds: w.array(w.string) },
  deleteSessions: { sessionIds: w.array(w.string) },
  restoreSessions: { sessionIds: w.array(w.string) },
  createJob: { spec: JobSpec, placement: JobPlacement },
  cancelJob: { jobId: w.string },
  listJobs: w.unit,
  getCaptureDevices: w.unit,
  listMonitors: w.unit,
  searchLibrary: { query: LibraryQuery },
  copyPlacement: placementChange,
  movePlacement: placementChange,
  removePlacement: { clipId: w.string, location: PlacementLocation },
  listTransfers: w.unit,
  cancelTransfer: { transferId: w.string },
  peerTransfer: { leg: PeerLeg },
  /** `offer` is left out when absent, `stunUrls` when empty. */
  servePlayback: {
    playbackId: w.string,
    source: PlaybackSource,
    offer: w.optional(w.string),
    stunUrls: w.optional(w.array(w.string)),
  },
  playbackSignal: { playbackId: w.string, candidate: w.string },
  relayPlayback: { playbackId: w.string, from: w.integer },
  stopPlayback: { playbackId: w.string },
  getPcSettings: w.unit,
  updatePcSettings: { settings: PcSettings },
  getAccountSettings: w.unit,
  updateAccountSettings: { settings: AccountSettings },
  getDiagnostics: w.unit,
  uploadDiagnostics: w.unit,
  setRole: { role: DeviceRole },
  pauseReceiving: w.unit,
  resumeReceiving: w.unit,
  linkCloud: { url: w.string, code: w.string, name: w.string },
  unlinkCloud: w.unit,
  getCloudLink: w.unit,
  getCorvaneLink: w.unit,
  linkCorvane: { platform: w.oneOf("steam") },
  unlinkCorvane: w.unit,
  syncCatalog: w.unit,
  listMuteRanges: { target: MuteTarget },
  addMuteRange: { target: MuteTarget, trackId: w.string, range: MediaRange },
  updateMuteRange: { muteRangeId: w.string, range: MediaRange },
  removeMuteRange: { muteRangeId: w.string },
  listVolumes: w.unit,
  listInstalledGames: { refresh: w.boolean },
  /** `name` is left out when absent. */
  addGame: { exePath: w.string, name: w.optional(w.string) },
  removeAddedGame: { gameId: w.string },
  subscribeAudioLevels: w.unit,
  unsubscribeAudioLevels: w.unit,
  startAudioTest: { target: AudioTestTarget },
  stopAudioTest: { testId: w.string },
  previewSound: { pack: w.oneOf("subtle", "tape", "chime", "none"), volume: w.number },
  listAudioPrograms: w.unit,
});
export type Command = w.Infer<typeof Command>;

/** A client's request: an id of its choosing, echoed in the response, and the command. */
export const ClientMessage = w.record("ClientMessage", { id: w.integer, command: Command });
export type ClientMessage = w.Infer<typeof ClientMessage>;
