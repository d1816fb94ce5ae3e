import type {
  AccountSettings,
  AudioProgram,
  CaptureDevices,
  Clip,
  CloudAccount,
  ConnectionState,
  CorvaneLink,
  DiagnosticsReport,
  GameEvent,
  InstalledGame,
  Job,
  MonitorInfo,
  MuteRange,
  MuteTarget,
  PcSettings,
  RecorderStatus,
  Session,
  UploadStatus,
  VolumeStatus,
  Transfer,
} from "@halvane/protocol";
import type { AutostartState, UpdateState } from "../host/host";
import type { CloudDevice } from "../lib/account/pcs";
import type { Playback } from "../lib/account/playbacks";
import type { AccountArchive, CloudJob, PcSettingsMirror, SessionExpiry, Share, WebSession } from "../lib/account/records";
import type { DirectPieces } from "../lib/direct-playback";
import type { Preferences } from "../lib/preferences";

export type CloudState =
  | { type: "unavailable" }
  | { type: "loading" }
  | { type: "signedOut" }
  | { type: "signedIn"; account: CloudAccount }
  | { type: "error"; message: string };

/** The signed-in account as the cloud answers it; `plan` is replaced when a fresher one arrives. */
export type { CloudAccount };

export interface ToastAction {
  label: string;
  hint?: string;
  run: () => void;
}

export interface Toast {
  id: number;
  title: string;
  detail?: string;
  meta?: string;
  action?: ToastAction;
  tone: "neutral" | "problem";
}

/** A toast to show; `lasts` shortens how long it stays (milliseconds), as an Undo that runs out sooner. */
export type ToastInput = Omit<Toast, "id" | "tone"> & { tone?: Toast["tone"]; lasts?: number };

type Table<T> = Readonly<Record<string, T>>;

/** The store's immutable snapshot. */
export interface AppState {
  connection: ConnectionState;
  cloud: CloudState;
  signingIn: "discord" | "steam" | null;
  devices: readonly CloudDevice[];
  account: { sessions: readonly Session[]; clips: readonly Clip[] } | null;
  shares: readonly Share[] | null;
  webSessions: readonly WebSession[] | null;
  archives: readonly AccountArchive[] | null;
  expiries: Table<SessionExpiry>;
  deviceId: string | null;
  pcSettings: PcSettings | null;
  accountSettings: AccountSettings | null;
  corvaneLink: CorvaneLink | null;
  mirrors: Table<PcSettingsMirror>;
  diagnostics: Table<DiagnosticsReport>;
  volumes: readonly VolumeStatus[] | null;
  installedGames: readonly InstalledGame[] | null;
  installedScan: "scanning" | "done" | "failed";
  transfers: Table<Transfer>;
  linking: readonly string[];
  uploads: UploadStatus | null;
  /**
   * The mute ranges of sessions and of clips, each list by its owner's id (`muteOwner`); null where
   * the recorder could not give the list, until a full load asks again.
   */
  mutes: Table<readonly MuteRange[] | null>;
  cloudJobs: Table<CloudJob>;
  playbacks: Table<Playback>;
  directPieces: Table<DirectPieces>;
  loaded: boolean;
  status: RecorderStatus | null;
  captureDevices: CaptureDevices | null;
  audioPrograms: readonly AudioProgram[] | null;
  monitors: readonly MonitorInfo[] | null;
  sessions: Table<Session>;
  clips: Table<Clip>;
  jobs: Table<Job>;
  events: Table<readonly GameEvent[]>;
  prefs: Preferences;
  toasts: readonly Toast[];
  paletteOpen: boolean;
  update: UpdateState | null;
  autostart: AutostartState | null;
  now: number;
  /**
   * Clips this window saved with the interface's own Save (button, palette, tray, phone): the
   * recorder records them as hotkey saves, so only the window that asked knows.
   */
  savedHere: Readonly<Record<string, true>>;
}

/** The snapshot before anything is loaded: the cloud loading when there is one. */
export function initialState(connection: ConnectionState, prefs: Preferences, withCloud: boolean, now: number): AppState {
  return {
    connection,
    cloud: withCloud ? { type: "loading" } : { type: "unavailable" },
    signingIn: null,
    devices: [],
    account: null,
    shares: null,
    webSessions: null,
    archives: null,
    expiries: {},
    deviceId: null,
    pcSettings: null,
    accountSettings: null,
    corvaneLink: null,
    mirrors: {},
    diagnostics: {},
    volumes: null,
    installedGames: null,
    installedScan: "scanning",
    transfers: {},
    linking: [],
    uploads: null,
    mutes: {},
    cloudJobs: {},
    playbacks: {},
    directPieces: {},
    loaded: false,
    status: null,
    captureDevices: null,
    audioPrograms: null,
    monitors: null,
    sessions: {},
    clips: {},
    jobs: {},
    events: {},
    prefs,
    toasts: [],
    paletteOpen: false,
    update: null,
    autostart: null,
    now,
    savedHere: {},
  };
}

export function put<T>(table: Table<T>, id: string, value: T): Table<T> {
  return { ...table, [id]: value };
}

export function without<T>(table: Table<T>, ids: Iterable<string>): Table<T> {
  const out = { ...table };
  for (const id of ids) delete out[id];
  return out;
}

export function byId<T extends { id: string }>(list: readonly T[]): Table<T> {
  const out: Record<string, T> = {};
  for (const item of list) out[item.id] = item;
  return out;
}

/** The key of a session's or a clip's mutes in the store's `mutes`: the owner's id. */
export const muteOwner = (target: MuteTarget): string => (target.type === "session" ? target.sessionId : target.clipId);
