// The records only the cloud defines, as its REST routes and its gateway send them: the account's
// devices, pairing codes, links, signed-in sessions, archives, session expiries, cloud jobs, the
// pages of the account library, remote playbacks and the events the gateway pushes. The cloud
// client answers them typed; the store and the account pages read them.

import { DeviceRole } from "../commands";
import { PlaybackPiece, PlaybackSource } from "../devices";
import * as w from "../wire/schema";
import { Clip, Session, Transfer } from "../library";

const DeviceCapability = w.oneOf("playback");

/** One device of the account, as the cloud keeps it. */
export const Device = w.record("Device", {
  id: w.string,
  owner: w.string,
  name: w.string,
  role: DeviceRole,
  /** The cloud's stamp of the last contact, in Unix milliseconds; none before the first. */
  lastSeen: w.nullable(w.integer),
  online: w.boolean,
  syncClipList: w.boolean,
  /** Left out by a cloud that knows of none. */
  capabilities: w.optional(w.array(DeviceCapability)),
});
export type Device = w.Infer<typeof Device>;
/** The account's name for a device record. */
export const CloudDevice = Device;
export type CloudDevice = Device;

/** A code that pairs a recorder with the account until `expiresAt` (Unix milliseconds). */
export const PairingCode = w.record("PairingCode", { code: w.string, expiresAt: w.integer });
export type PairingCode = w.Infer<typeof PairingCode>;

/** The services an account signs in with. */
export const SignInProvider = w.oneOf("discord", "steam");
export type SignInProvider = w.Infer<typeof SignInProvider>;

/** The signed-in user as `/me` answers it; the pages show its name and picture. */
export const CloudUser = w.record("User", {
  id: w.string,
  displayName: w.optional(w.string),
  name: w.optional(w.string),
  avatarUrl: w.optional(w.nullable(w.string)),
  /** Set for the service's own staff, who get the admin console in a browser. */
  staff: w.optional(w.boolean),
});
export type CloudUser = w.Infer<typeof CloudUser>;

/**
 * The signed-in account: the user, the sign-in identities linked to it (none when the cloud did
 * not say) and its plan. The plan is held against its shape where it is read (`accountPlan`).
 */
export const CloudAccount = w.record("CloudAccount", {
  user: CloudUser,
  identities: w.nullable(w.array(SignInProvider)),
  plan: w.dict(w.opaque("a member of the plan; the plan is held against its shape where it is read")),
});
export type CloudAccount = w.Infer<typeof CloudAccount>;

/** How long a new or changed link stays open. */
export const ShareExpiry = w.tagged("ShareExpiry", {
  never: w.unit,
  days: { days: w.integer },
});
export type ShareExpiry = w.Infer<typeof ShareExpiry>;

/** A public link to one clip; `expiresAt` none while it never expires. */
export const Share = w.record("Share", {
  id: w.string,
  clipId: w.string,
  url: w.string,
  title: w.nullable(w.string),
  views: w.integer,
  createdAt: w.integer,
  expiresAt: w.nullable(w.integer),
});
export type Share = w.Infer<typeof Share>;

/** One place the account is signed in: the desktop app or a browser. */
export const WebSession = w.record("WebSession", {
  id: w.string,
  label: w.string,
  client: w.string,
  lastSeen: w.integer,
  current: w.boolean,
});
export type WebSession = w.Infer<typeof WebSession>;

export const ArchiveState = w.tagged("ArchiveState", {
  queued: w.unit,
  building: w.unit,
  ready: { bytes: w.integer, expiresAt: w.integer },
  failed: { message: w.optional(w.string) },
});
export type ArchiveState = w.Infer<typeof ArchiveState>;

/** A download of everything the account holds, made on request. */
export const AccountArchive = w.record("AccountArchive", {
  id: w.string,
  state: ArchiveState,
  createdAt: w.optional(w.integer),
});
export type AccountArchive = w.Infer<typeof AccountArchive>;

/** When a session's cloud copy expires under the plan, and whether the user keeps it. */
export const SessionExpiry = w.record("SessionExpiry", {
  sessionId: w.string,
  expiresAt: w.integer,
  noticeFrom: w.integer,
  onlyInCloud: w.boolean,
  kept: w.boolean,
  bytes: w.integer,
});
export type SessionExpiry = w.Infer<typeof SessionExpiry>;

type JobPart = { type: string; [key: string]: unknown };

/** A job on the cloud's workers; what it does and where it stands have the shapes of the recorder's job. */
export const CloudJob = w.record("CloudJob", {
  id: w.string,
  spec: w.opaque<JobPart>("the job's spec, shown as the recorder's job spec is"),
  state: w.opaque<JobPart>("the job's state, shown as the recorder's job state is"),
  createdAt: w.optional(w.integer),
});
export type CloudJob = w.Infer<typeof CloudJob>;

/** An address the cloud made for a download: logs or an archive. */
export const DownloadLink = w.record("DownloadLink", { url: w.string });
export type DownloadLink = w.Infer<typeof DownloadLink>;

/** What leaving the cloud took with it. */
export const DeletedCloudData = w.record("DeletedCloudData", { clips: w.integer, sessions: w.integer });
export type DeletedCloudData = w.Infer<typeof DeletedCloudData>;

/** One page of the account's sessions; `nextCursor` asks for the next, none after the last. */
export const SessionPage = w.record("SessionPage", { sessions: w.array(Session), nextCursor: w.nullable(w.string) });
export type SessionPage = w.Infer<typeof SessionPage>;

/** One page of the account's clips. */
export const ClipPage = w.record("ClipPage", { clips: w.array(Clip), nextCursor: w.nullable(w.string) });
export type ClipPage = w.Infer<typeof ClipPage>;

/** The STUN servers a viewer gathers its addresses with for a direct playback. */
export const PlaybackIce = w.record("PlaybackIce", { stunUrls: w.array(w.string) });
export type PlaybackIce = w.Infer<typeof PlaybackIce>;

/** What a viewer asks to play: the footage, and its offer for the direct path when it has one. */
export const CreatePlayback = w.record("CreatePlayback", { source: PlaybackSource, offer: w.optional(w.string) });
export type CreatePlayback = w.Infer<typeof CreatePlayback>;

/** How far a remote playback has come; a failed one says why. */
export const PlaybackState = w.tagged("PlaybackState", {
  preparing: w.unit,
  sending: w.unit,
  ready: w.unit,
  failed: { reason: w.string },
});
export type PlaybackState = w.Infer<typeof PlaybackState>;

/**
 * The cloud's description of a remote playback: the PC that serves it and what, the path
 * (`direct` when the PC answered the viewer's offer, with its SDP `answer`), and the pieces, which
 * grow and become `relayed` as the relay receives them.
 */
export const Playback = w.record("Playback", {
  id: w.string,
  deviceId: w.optional(w.string),
  source: w.optional(PlaybackSource),
  path: w.oneOf("relayed", "direct"),
  answer: w.nullable(w.string),
  pieces: w.array(PlaybackPiece),
  state: PlaybackState,
});
export type Playback = w.Infer<typeof Playback>;

const deviceId = { deviceId: w.string };

/**
 * What the gateway pushes about the account. An event of a type this build does not know is
 * passed on as it came and ignored by its readers.
 */
export const CloudEvent = w.tagged("CloudEvent", {
  deviceOnline: deviceId,
  deviceOffline: deviceId,
  deviceUpdated: { device: Device },
  deviceSettingsChanged: deviceId,
  diagnosticsReported: deviceId,
  jobUpdated: { job: CloudJob },
  clipUpdated: { clip: Clip },
  clipPurged: { clipId: w.string },
  sessionPurged: { sessionId: w.string },
  sessionExpiring: { expiry: SessionExpiry },
  sessionExpiryChanged: { expiry: SessionExpiry },
  transferUpdated: { transfer: Transfer },
  archiveUpdated: { archive: AccountArchive },
  playbackUpdated: { playback: Playback },
  playbackSignal: { playbackId: w.string, candidate: w.string },
  planChanged: { plan: CloudAccount.shape.plan },
});
export type CloudEvent = w.Infer<typeof CloudEvent>;
