// What a client asks the recorder: one of seventy commands, tagged by `type`, in the recorder's
// order, with the records only commands carry (the clip patch, filter and query, a device's
// role). The client, the gateway and the store send them.

import { AudioTestTarget, LinkPlatform, PlaybackSource } from "./devices";
import { CutPrecision, JobSpec, MuteTarget, PeerLeg, QuickCut } from "./library";
import { Placement, PlacementLocation } from "./placement";
import { MediaRange, UnixMillis } from "./records";
import { AccountSettings, PcSettings, Settings, SoundPack } from "./settings";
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

/** What a device is to the account. */
export const DeviceRole = w.oneOf("recorder", "storageBox");
export type DeviceRole = w.Infer<typeof DeviceRole>;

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
  createJob: { spec: JobSpec, placement: Placement },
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
  linkCorvane: { platform: LinkPlatform },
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
  previewSound: { pack: SoundPack, volume: w.number },
  listAudioPrograms: w.unit,
});
export type Command = w.Infer<typeof Command>;

/** A client's request: an id of its choosing, echoed in the response, and the command. */
export const ClientMessage = w.record("ClientMessage", { id: w.integer, command: Command });
export type ClientMessage = w.Infer<typeof ClientMessage>;
