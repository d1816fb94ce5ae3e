import {
  OvistError,
  type AccountSettings,
  type AudioTrackMix,
  type Clip,
  type CommandOf,
  type CommandType,
  type CutPrecision,
  type DaemonEvent,
  type ExportPreset,
  type Job,
  type MediaRange,
  type MuteTarget,
  type OvistClient,
  type PcSettings,
  type Session,
  type SoundPack,
} from "@halvane/protocol";
import type { Host } from "../host/host";
import type { AccountAdapter } from "../lib/account/adapter";
import type { SessionSaveMethod } from "../lib/account/expiry";
import { localDeviceId } from "../lib/account/pcs";
import { AudioChannel } from "./audio";
import { StoreClips } from "./clips";
import { StoreCloud, type CloudApi, type CloudEvents } from "./cloud";
import { StoreCore } from "./core";
import { StoreDeletions } from "./deletions";
import { StoreExports } from "./exports";
import { HeldDeletions, memoryHeldDeletionStorage, type HeldDeletionStorage } from "./held-deletions";
import { StoreLinks } from "./links";
import { StoreLoad } from "./load";
import { StoreMutes } from "./mutes";
import { PlacementActions } from "./placement-actions";
import { StorePlayback } from "./playback";
import type { Preferences, PreferenceStorage } from "../lib/preferences";
import { StorePrefs } from "./prefs";
import { RecorderEvents } from "./recorder-events";
import { StoreRecording } from "./recording";
import { StoreSettings, type BOX_KEEP_DAYS } from "./settings";
import { initialState, type AppState, type Toast, type ToastInput } from "./state";
import { StoreTransfers } from "./transfers";
import { StoreUpdates } from "./updates";

export { ACTION_TOAST_MS, TOAST_MS } from "./core";
export { clipsLine } from "./deletions";
export { BOX_KEEP_DAYS } from "./settings";
export const CLOCK_MS = 1_000;

export interface AppStoreOptions {
  client: OvistClient;
  preferences: PreferenceStorage;
  host: Host;
  random?: () => number;
  /** The cloud API, the account's pushed events and the account adapter; none without a cloud. */
  cloud?: CloudApi | null;
  cloudEvents?: CloudEvents | null;
  account?: AccountAdapter | null;
  /** Where account deletions held for Undo are noted, for the next start; this page's memory unless given. */
  heldDeletions?: HeldDeletionStorage;
  /** In a browser that drives a recorder on another PC through the cloud: the PC driven. */
  remote?: { readonly current: { readonly id: string } } | null;
}

/**
 * The window's one cache of the recorder's library and state: one part a concern, each over the
 * same core and handed only the other parts' functions it calls. Views see this surface alone.
 */
export class AppStore {
  /** The snapshot and its changes, the toasts, the recorder's client and the host. */
  readonly core: StoreCore;
  readonly client: OvistClient;
  readonly host: Host;
  readonly audio: AudioChannel;
  readonly cloudApi: CloudApi | null;
  /** The cloud account's side of the store. */
  readonly cloud: StoreCloud;
  /** Remote playbacks of footage other PCs hold. */
  readonly playback: StorePlayback;
  /** Copying, moving and removing clips' copies. */
  readonly placements: PlacementActions;
  /** Clips' public links. */
  readonly links: StoreLinks;
  /** The copies and moves of clips, merged by id. */
  readonly transfers: StoreTransfers;
  private readonly load: StoreLoad;
  private readonly events: RecorderEvents;
  private readonly clips: StoreClips;
  private readonly held: HeldDeletions;
  private readonly deletions: StoreDeletions;
  private readonly recording: StoreRecording;
  private readonly settings: StoreSettings;
  private readonly mutes: StoreMutes;
  private readonly prefs: StorePrefs;
  private readonly updates: StoreUpdates;
  private readonly exports: StoreExports;
  private stops: (() => void)[] = [];

  constructor(options: AppStoreOptions) {
    const api = options.cloud ?? null;
    const core = new StoreCore(options.client, options.host, initialState(options.client.connection, options.preferences.load(), api !== null, Date.now()));
    this.core = core;
    this.client = core.client;
    this.host = core.host;
    this.cloudApi = api;
    this.audio = new AudioChannel(this.client);
    this.transfers = new StoreTransfers(core);
    this.updates = new StoreUpdates(core);
    this.settings = new StoreSettings(core);
    this.prefs = new StorePrefs(core, options.preferences);
    this.recording = new StoreRecording(core);
    this.mutes = new StoreMutes(core);
    this.load = new StoreLoad(
      core,
      {
        loaded: () => {
          this.updates.announceUpdate();
          const s = core.getState();
          this.held.releaseRecorderDeletion("clip", Object.keys(s.clips));
          this.held.releaseRecorderDeletion("session", Object.keys(s.sessions));
        },
        mergeTransfers: (list) => this.transfers.merge(list),
      },
      options.random ?? Math.random,
    );
    this.playback = new StorePlayback(core, api, this.host.peers ?? null);
    this.held = new HeldDeletions(
      core,
      api,
      options.heldDeletions ?? memoryHeldDeletionStorage(),
      (clip) => this.cloud.replaceAccountClip(clip),
      () => void this.cloud.refreshCloud(),
    );
    this.cloud = new StoreCloud(core, api, options.cloudEvents ?? null, options.account ?? null, {
      held: this.held,
      mergeTransfers: (list) => this.transfers.merge(list),
      loadLocalDiagnostics: () => this.load.loadDiagnostics(),
      updateAccountSettings: (change) => this.settings.updateAccountSettings(change),
      playback: this.playback,
    });
    this.clips = new StoreClips(core, api, this.cloud);
    this.deletions = new StoreDeletions(core, api, this.held, () => this.load.nextLoad());
    this.exports = new StoreExports(core, api, this.cloud, (clipIds) => this.clips.markReviewed(clipIds));
    // This PC in the account: the PC driven through the cloud, else the recorder's own report, else its newest session's.
    const remote = options.remote ?? null;
    const hereId = () => {
      const s = core.getState();
      return localDeviceId(Object.values(s.sessions), s.deviceId, remote?.current.id ?? null);
    };
    this.placements = new PlacementActions(core, api, this.transfers, this.cloud, hereId);
    this.links = new StoreLinks(core, api, this.placements, this.cloud, this.transfers, hereId);
    this.events = new RecorderEvents(core, {
      audio: (event) => this.audio.apply(event),
      statusChanged: () => this.updates.announceUpdate(),
      fullSessionEnded: (sessionId) => void this.cloud.detectHighlights(sessionId),
      jobUpdated: (job) => this.exports.deliver(job),
      mergeTransfers: (list) => this.transfers.merge(list),
      mutesArrived: (sessionId) => this.load.mutesArrived(sessionId),
      deleted: (kind, ids) => this.held.holdRecorderDeletion(kind, ids),
      listed: (kind, id) => this.held.releaseRecorderDeletion(kind, [id]),
    });
  }

  // ---- lifecycle ----

  start(): void {
    const client = this.client;
    this.stops.push(client.subscribe((event) => this.events.apply(event)));
    this.stops.push(
      client.onConnectionChange((connection) => {
        this.core.change({ connection });
        if (connection.type === "open") {
          this.audio.reconnected();
          this.load.reload();
        } else this.load.cancelLoadRetry();
      }),
    );
    this.stops.push(...this.held.watchClosing());
    const prefs = this.prefs.follow();
    if (prefs) this.stops.push(prefs);
    const clock = setInterval(() => this.core.change({ now: Date.now() }), CLOCK_MS);
    this.stops.push(() => clearInterval(clock));
    this.core.change({ connection: client.connection });
    if (client.connection.type === "open") this.load.reload();
    void this.cloud.refreshCloud();
    const updates = this.updates.start();
    if (updates) this.stops.push(updates);
  }

  dispose(): void {
    this.held.dispose();
    for (const stop of this.stops.splice(0)) stop();
    this.load.cancelLoadRetry();
    this.cloud.dispose();
  }

  // ---- the snapshot, commands and toasts ----

  getState = (): AppState => this.core.getState();
  subscribe = (listener: () => void): (() => void) => this.core.subscribe(listener);
  change = (patch: Partial<AppState> | ((state: AppState) => Partial<AppState> | null)) => this.core.change(patch);
  run = <C extends CommandType>(command: CommandOf<C>, failure: string, options?: { timeoutMs?: number }) => this.core.run(command, failure, options);
  toast = (input: ToastInput) => this.core.toast(input);
  toastError = (title: string, error: unknown) => this.core.toastError(title, error);
  dismissToasts = (predicate: (toast: Toast) => boolean) => this.core.dismissToasts(predicate);
  openFolder = (path: string) => this.core.openFolder(path);
  revealFile = (path: string) => this.core.revealFile(path);

  // ---- loading and the recorder's events ----

  refresh = () => this.load.refresh();
  loadDiagnostics = () => this.load.loadDiagnostics();
  ensureEvents = (sessionId: string) => this.load.ensureEvents(sessionId);
  refreshInstalledGames = () => this.load.refreshInstalledGames();
  ensureCaptureDevices = () => this.load.ensureCaptureDevices();
  refreshCaptureDevices = () => this.load.refreshCaptureDevices();
  ensureAudioPrograms = () => this.load.ensureAudioPrograms();
  refreshAudioPrograms = () => this.load.refreshAudioPrograms();
  refreshMonitors = () => this.load.refreshMonitors();
  loadMutes = (target: MuteTarget) => this.load.loadMutes(target);
  apply = (event: DaemonEvent) => this.events.apply(event);
  onOpenClip = (listener: (clipId: string) => void) => this.events.onOpenClip(listener);
  onHotkeyAction = (listener: (action: string) => void) => this.events.onHotkeyAction(listener);

  // ---- clips, sessions and their deletion ----

  patchClip = (clipId: string, patch: { title?: string; starred?: boolean; reviewed?: boolean; range?: MediaRange }) => this.clips.patchClip(clipId, patch);
  toggleStar = (clipId: string) => this.clips.toggleStar(clipId);
  markReviewed = (clipIds: string[]) => this.clips.markReviewed(clipIds);
  search = (text: string) => this.clips.search(text);
  deleteClips = (clipIds: string[]) => this.deletions.deleteClips(clipIds);
  undoLastDelete = () => this.deletions.undoLastDelete();
  clipsOfSessions = (sessionIds: string[]) => this.deletions.clipsOfSessions(sessionIds);
  deleteSessions = (sessionIds: string[]) => this.deletions.deleteSessions(sessionIds);
  deleteSessionsEverywhere = (sessionIds: string[]) => this.deletions.deleteSessionsEverywhere(sessionIds);
  flushCloudDeletions = (closing?: boolean) => this.held.flushCloudDeletions(closing);

  // ---- recording ----

  saveReplay = (seconds: number) => this.recording.saveReplay(seconds);
  quickCut = (kind: CommandOf<"quickCut">["kind"]) => this.recording.quickCut(kind);
  cutRange = (sessionId: string, range: MediaRange, title?: string | null, precision?: CutPrecision) => this.recording.cutRange(sessionId, range, title, precision);
  cutClip = (clipId: string, range: MediaRange, open?: (clip: Clip) => void) => this.recording.cutClip(clipId, range, open);
  startSession = () => this.recording.startSession();
  stopSession = () => this.recording.stopSession();
  pauseBuffer = () => this.recording.pauseBuffer();
  resumeBuffer = () => this.recording.resumeBuffer();
  bookmark = () => this.recording.bookmark();
  whenReady = (clipId: string, timeoutMs?: number) => this.recording.whenReady(clipId, timeoutMs);

  // ---- settings, mutes ----

  updatePcSettings = (change: (settings: PcSettings) => PcSettings) => this.settings.updatePcSettings(change);
  tryUpdatePcSettings = (change: (settings: PcSettings) => PcSettings) => this.settings.tryUpdatePcSettings(change);
  updateAccountSettings = (change: (settings: AccountSettings) => AccountSettings) => this.settings.updateAccountSettings(change);
  previewSound = (pack: SoundPack, volume: number) => this.settings.previewSound(pack, volume);
  linkCorvane = () => this.settings.linkCorvane();
  unlinkCorvane = () => this.settings.unlinkCorvane();
  becomeStorageBox = (dir: string | null, keep: keyof typeof BOX_KEEP_DAYS) => this.settings.becomeStorageBox(dir, keep);
  setReceiving = (paused: boolean) => this.settings.setReceiving(paused);
  setUploadsPaused = (paused: boolean) => this.settings.setUploadsPaused(paused);
  addMute = (sessionId: string, trackId: string, range: MediaRange) => this.mutes.addMute(sessionId, trackId, range);
  updateMute = (sessionId: string, muteRangeId: string, range: MediaRange) => this.mutes.updateMute(sessionId, muteRangeId, range);
  removeMute = (sessionId: string, muteRangeId: string) => this.mutes.removeMute(sessionId, muteRangeId);

  // ---- preferences, first run, palette, autostart, updates ----

  updatePrefs = (change: (prefs: Preferences) => Preferences) => this.prefs.updatePrefs(change);
  finishFirstRun = () => this.prefs.finishFirstRun();
  setPalette = (open: boolean) => this.prefs.setPalette(open);
  refreshAutostart = () => this.prefs.refreshAutostart();
  setAutostart = (enabled: boolean) => this.prefs.setAutostart(enabled);
  checkForUpdates = () => this.updates.checkForUpdates();
  downloadUpdate = () => this.updates.downloadUpdate();
  restartToUpdate = () => this.updates.restartToUpdate();

  // ---- exports, deliveries and jobs ----

  exportClip = (clip: Clip, preset: ExportPreset, ranges: MediaRange[], audio?: AudioTrackMix[]) => this.exports.exportClip(clip, preset, ranges, audio);
  shareClip = (clip: Clip, preset: ExportPreset, ranges: MediaRange[], delivery: "clipboard" | "file", label: string, audio?: AudioTrackMix[]) =>
    this.exports.shareClip(clip, preset, ranges, delivery, label, audio);
  exportSessionPieces = (clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string, audio?: AudioTrackMix[]) =>
    this.exports.exportSessionPieces(clip, preset, ranges, label, audio);
  exportWherePreferred = (clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string) => this.exports.exportWherePreferred(clip, preset, ranges, label);
  preferredExportPlace = () => this.exports.preferredExportPlace();
  exportInCloud = (clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string, audio?: AudioTrackMix[]) => this.exports.exportInCloud(clip, preset, ranges, label, audio);
  copyLatestForDiscord = (away?: (clip: Clip) => string | null) => this.exports.copyLatestForDiscord(away);
  saveSessionFromCloud = (session: Session, method?: SessionSaveMethod) => this.exports.saveSessionFromCloud(session, method);
  cancelJob = (job: Job) => this.exports.cancelJob(job);
  retryJob = (job: Job) => this.exports.retryJob(job);
  retryClip = (clip: Clip) => this.exports.retryClip(clip);
}

export { OvistError };
