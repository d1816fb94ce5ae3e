import { OvistError } from "./errors";

/** Which reply body each command answers with. */
export const EXPECTED_BODY = {
  startSession: "empty",
  stopSession: "empty",
  pauseBuffer: "empty",
  resumeBuffer: "empty",
  pauseUploads: "empty",
  resumeUploads: "empty",
  bookmark: "empty",
  deleteClips: "empty",
  deleteSessions: "empty",
  stopPlayback: "empty",
  playbackSignal: "empty",
  relayPlayback: "empty",
  uploadDiagnostics: "empty",
  pauseReceiving: "empty",
  resumeReceiving: "empty",
  syncCatalog: "empty",
  removeMuteRange: "empty",
  removeAddedGame: "empty",
  subscribeAudioLevels: "empty",
  unsubscribeAudioLevels: "empty",
  previewSound: "empty",
  getStatus: "status",
  setRole: "status",
  getSettings: "settings",
  updateSettings: "settings",
  listSessions: "sessions",
  restoreSessions: "sessions",
  getSession: "session",
  listSegments: "segments",
  listEvents: "events",
  listClips: "clips",
  restoreClips: "clips",
  searchLibrary: "clips",
  saveReplay: "clip",
  quickCut: "clip",
  cutRange: "clip",
  cutClip: "clip",
  updateClip: "clip",
  removePlacement: "clip",
  createJob: "job",
  cancelJob: "job",
  listJobs: "jobs",
  getCaptureDevices: "captureDevices",
  listMonitors: "monitors",
  copyPlacement: "transfer",
  movePlacement: "transfer",
  cancelTransfer: "transfer",
  peerTransfer: "transfer",
  listTransfers: "transfers",
  servePlayback: "playbackPlan",
  getPcSettings: "pcSettings",
  updatePcSettings: "pcSettings",
  getAccountSettings: "accountSettings",
  updateAccountSettings: "accountSettings",
  getDiagnostics: "diagnostics",
  linkCloud: "cloudLink",
  unlinkCloud: "cloudLink",
  getCloudLink: "cloudLink",
  getCorvaneLink: "corvaneLink",
  linkCorvane: "corvaneLink",
  unlinkCorvane: "corvaneLink",
  listMuteRanges: "muteRanges",
  addMuteRange: "muteRange",
  updateMuteRange: "muteRange",
  listVolumes: "volumes",
  listInstalledGames: "installedGames",
  addGame: "installedGame",
  startAudioTest: "audioTest",
  stopAudioTest: "audioTest",
  listAudioPrograms: "audioPrograms",
} as const;

export type CommandType = keyof typeof EXPECTED_BODY;
export type BodyType = (typeof EXPECTED_BODY)[CommandType];

/** A command: its `type` and its arguments, as they travel. */
export type Command = { type: CommandType } & Record<string, unknown>;

/** A reply body as the recorder sent it: its `type` and members. */
export type ResponseBody = { type: string } & Record<string, unknown>;

/** Holds a reply body against the kind the command promises. */
export function checkBody(command: Command, body: ResponseBody): ResponseBody | OvistError {
  const expected = EXPECTED_BODY[command.type];
  if (body.type === expected) return body;
  return new OvistError(`${command.type} answered ${body.type}, expected ${expected}`, {
    type: "unexpectedBody",
    expected,
    received: body.type,
  });
}
