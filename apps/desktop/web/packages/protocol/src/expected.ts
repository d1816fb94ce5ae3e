// Which reply body each command answers with, and the types read from that table: the body a
// command's request resolves to. The clients and the pending table hold replies against it.

import type { Command } from "./commands";
import { OvistError } from "./errors";
import { ResponseBody } from "./replies";
import * as w from "./wire/schema";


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
} as const satisfies Record<Command["type"], ResponseBody["type"]>;

export type CommandType = Command["type"];
export type BodyType = ResponseBody["type"];

/**
 * The command of the given type, with its arguments. The `type` member is named again so that a
 * call such as `request({ type: "getStatus" })` infers C from it.
 */
export type CommandOf<C extends CommandType> = w.Variant<Command, C> & { type: C };
/** The reply body the command of the given type answers with. */
export type BodyOf<C extends CommandType> = w.Variant<ResponseBody, (typeof EXPECTED_BODY)[C]>;

/** Holds a reply body against its record and the kind the command promises: the body, typed, or the fault. */
export function checkBody<C extends CommandType>(command: CommandOf<C>, body: { type: string }): BodyOf<C> | OvistError {
  const expected: BodyType = EXPECTED_BODY[command.type];
  if (body.type !== expected)
    return new OvistError(`${command.type} answered ${body.type}, expected ${expected}`, { type: "unexpectedBody", expected, received: body.type });
  const read = w.decode(ResponseBody, body);
  if (!read.ok)
    return new OvistError(`${command.type} answered a ${expected} it can't be: ${w.describeIssues(read.issues)}`, {
      type: "unexpectedBody",
      expected,
      received: body.type,
    });
  // eslint-disable-next-line record-reads/no-record-cast -- read as a ResponseBody just above; its type member is the one the command promises, which no type can say of a generic command
  return read.value as BodyOf<C>;
}
