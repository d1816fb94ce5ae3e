// What the recorder sends a client: the reply to one request (a body of one of 28 kinds, or an
// error) and pushed events, each in one frame. `DaemonClient` reads the frames; the pending
// table holds each body against the kind its command promises.

import { ApiError } from "./errors";
import { DaemonEvent } from "./events";
import {
  AudioProgram,
  AudioTest,
  CaptureDevices,
  CloudLink,
  CorvaneLink,
  DiagnosticsReport,
  MonitorInfo,
  PlaybackPlan,
} from "./devices";
import { Clip, GameEvent, InstalledGame, Job, MuteRange, SegmentInfo, Session, Transfer } from "./library";
import { RecorderStatus } from "./records";
import { AccountSettings, PcSettings, Settings, VolumeStatus } from "./settings";
import * as w from "./wire/schema";

export const ResponseBody = w.tagged("ResponseBody", {
  empty: w.unit,
  status: { status: RecorderStatus },
  settings: { settings: Settings },
  /** A page: `nextCursor` is null on the last one. */
  sessions: { sessions: w.array(Session), nextCursor: w.nullable(w.string) },
  session: { session: Session },
  segments: { segments: w.array(SegmentInfo) },
  events: { events: w.array(GameEvent) },
  clips: { clips: w.array(Clip), nextCursor: w.nullable(w.string) },
  clip: { clip: Clip },
  job: { job: Job },
  jobs: { jobs: w.array(Job) },
  captureDevices: { devices: CaptureDevices },
  monitors: { monitors: w.array(MonitorInfo) },
  transfer: { transfer: Transfer },
  transfers: { transfers: w.array(Transfer) },
  pcSettings: { settings: PcSettings },
  accountSettings: { settings: AccountSettings },
  diagnostics: { report: DiagnosticsReport },
  cloudLink: { link: CloudLink },
  corvaneLink: { link: CorvaneLink },
  muteRanges: { ranges: w.array(MuteRange) },
  muteRange: { mute: MuteRange },
  volumes: { volumes: w.array(VolumeStatus) },
  /** `scanning`: the list is provisional while launcher readers still run. */
  installedGames: { games: w.array(InstalledGame), scanning: w.boolean },
  installedGame: { game: InstalledGame },
  audioTest: { test: AudioTest },
  audioPrograms: { programs: w.array(AudioProgram) },
  playbackPlan: { plan: PlaybackPlan },
});
export type ResponseBody = w.Infer<typeof ResponseBody>;

/** The reply body on success, the error on failure. */
export const ResponseResult = w.tagged("ResponseResult", {
  ok: { body: ResponseBody },
  err: { error: ApiError },
});
export type ResponseResult = w.Infer<typeof ResponseResult>;

export const ServerMessage = w.tagged("ServerMessage", {
  response: { id: w.integer, result: ResponseResult },
  event: { event: DaemonEvent },
});
export type ServerMessage = w.Infer<typeof ServerMessage>;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

/** Whether a value has a text `type`: the least an event or a reply body must have to be routed. */
export function isTagged(value: unknown): value is { type: string } {
  return isObject(value) && typeof value.type === "string";
}

/**
 * Whether a frame's `result` can be routed to its request: an ok with a body that has a `type`,
 * or an err with an error object. The body itself is held against its command by the pending
 * table; its members are taken as declared.
 */
export function isResponseResult(value: unknown): value is ResponseResult {
  return isObject(value) && ((value.type === "ok" && isTagged(value.body)) || (value.type === "err" && isObject(value.error)));
}
