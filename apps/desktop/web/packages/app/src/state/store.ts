import {
  DEFAULT_BACKOFF,
  OvistError,
  type AccountSettings,
  type BodyOf,
  type AudioTrackMix,
  type Clip,
  type CommandOf,
  type CommandType,
  type CutPrecision,
  type DaemonEvent,
  type ExportPiece,
  type ExportPreset,
  type Job,
  type JobSpec,
  type LibraryQuery,
  type MediaRange,
  type MuteRange,
  type OvistClient,
  type PcSettings,
  type Session,
  type Transfer,
  type SoundPack,
} from "@halvane/protocol";
import type { AutostartState, Host, UpdateState } from "../host/host";
import { exportRanges } from "../lib/exports";
import { newFolderId, withLibraryFolder } from "../lib/folders";
import { allPages } from "../lib/paging";
import { platformTexts } from "../lib/platform-texts";
import { searchHits } from "../lib/search";
import { formatBytes, formatDuration, plural } from "../lib/format";
import { captureBusy } from "../lib/updates";
import { AudioChannel } from "./audio";
import type { AccountAdapter } from "../lib/account/adapter";
import { THIS_PC_ID } from "../lib/account/pcs";
import type { SessionSaveMethod } from "../lib/account/expiry";
import { StoreCloud, type CloudApi, type CloudEvents } from "./cloud";
import { StoreLinks } from "./links";
import { PlacementActions } from "./placement-actions";
import { StorePlayback } from "./playback";
import { memoryHeldDeletionStorage, withHeld, withoutHeld, type HeldDeletion, type HeldDeletionStorage } from "./held-deletions";
import type { Preferences, PreferenceStorage } from "./preferences";
import { byId, put, without, type AppState, type Toast, type ToastInput } from "./state";

export const TOAST_MS = 5_000;
export const ACTION_TOAST_MS = 10_000;
export const CLOCK_MS = 1_000;
export const BOX_KEEP_DAYS = { everything: 3650, days90: 90, days30: 30 } as const;

/** Account clips whose cloud deletion waits until Undo can no longer bring them back. */
interface PendingCloudDeletion {
  clips: Clip[];
  timer: ReturnType<typeof setTimeout> | null;
  sent: boolean;
  /** Settles once every clip's deletion has been answered. */
  done: Promise<void> | null;
}
/** A clip deletion: the recorder's clips with the account's copies of them, and the account-only clips held back. */
interface ClipDeletion {
  type: "clips";
  clips: Clip[];
  copies: Clip[];
  pending: PendingCloudDeletion | null;
}
type LastDeletion = ClipDeletion | { type: "sessions"; sessions: Session[]; accountCopies: Session[] } | null;
type Delivery = { delivery: "clipboard" | "file"; clipId: string; label: string };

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
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isNotFound = (error: unknown) => error instanceof OvistError && (error.hasCode("notFound") || (error.kind.type === "http" && error.kind.status === 404));

/** The window's one cache of the recorder's library and state. */
export class AppStore {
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
  private state: AppState;
  private readonly preferences: PreferenceStorage;
  private readonly random: () => number;
  private readonly listeners = new Set<() => void>();
  private readonly openClipListeners = new Set<(clipId: string) => void>();
  private readonly hotkeyListeners = new Set<(action: string) => void>();
  private readonly transferListeners = new Set<(transfers: readonly { id: string }[]) => void>();
  private readonly eventsLoading = new Set<string>();
  private readonly mutesLoading = new Set<string>();
  private captureDevicesLoading = false;
  private captureDevicesWanted = false;
  private audioProgramsLoading = false;
  private nextToastId = 1;
  private announcedUpdate: string | null = null;
  private lastDeletion: LastDeletion = null;
  private readonly pendingCloudDeletions = new Set<PendingCloudDeletion>();
  private readonly heldDeletions: HeldDeletionStorage;
  private heldResumed = false;
  private readonly heldTimers = new Set<ReturnType<typeof setTimeout>>();
  /** The page is going: deletions that fail now are left to the next start. */
  private closing = false;
  private readonly deliveries = new Map<string, Delivery>();
  private stops: (() => void)[] = [];
  private loadFailures = 0;
  private loadRetry: ReturnType<typeof setTimeout> | null = null;
  private loadToastShown = false;
  private loadRun = 0;

  constructor(options: AppStoreOptions) {
    this.client = options.client;
    this.host = options.host;
    this.preferences = options.preferences;
    this.random = options.random ?? Math.random;
    this.heldDeletions = options.heldDeletions ?? memoryHeldDeletionStorage();
    this.audio = new AudioChannel(this.client);
    this.cloudApi = options.cloud ?? null;
    this.cloud = new StoreCloud(this, this.cloudApi, options.cloudEvents ?? null, options.account ?? null);
    this.playback = new StorePlayback(this, this.cloudApi, this.host.peers ?? null);
    this.cloud.playback = this.playback;
    this.placements = new PlacementActions(this, () => this.state.deviceId ?? THIS_PC_ID);
    this.links = new StoreLinks(this, this.placements);
    this.state = {
      connection: this.client.connection,
      cloud: this.cloudApi ? { type: "loading" } : { type: "unavailable" },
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
      prefs: this.preferences.load(),
      toasts: [],
      paletteOpen: false,
      update: null,
      autostart: null,
      now: Date.now(),
    };
  }

  // ---- subscription ----

  getState = (): AppState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** One change: a new snapshot sharing the unchanged fields. */
  change(patch: Partial<AppState> | ((state: AppState) => Partial<AppState> | null)): void {
    const delta = typeof patch === "function" ? patch(this.state) : patch;
    if (!delta) return;
    this.state = { ...this.state, ...delta };
    for (const listener of [...this.listeners]) listener();
  }

  onOpenClip(listener: (clipId: string) => void): () => void {
    this.openClipListeners.add(listener);
    return () => this.openClipListeners.delete(listener);
  }

  onHotkeyAction(listener: (action: string) => void): () => void {
    this.hotkeyListeners.add(listener);
    return () => this.hotkeyListeners.delete(listener);
  }

  /** Called after every merge of transfers with the merged ones (links waiting for an upload). */
  onTransfersMerged(listener: (transfers: readonly { id: string }[]) => void): () => void {
    this.transferListeners.add(listener);
    return () => this.transferListeners.delete(listener);
  }

  // ---- lifecycle ----

  start(): void {
    this.stops.push(this.client.subscribe((event) => this.apply(event)));
    this.stops.push(
      this.client.onConnectionChange((connection) => {
        this.change({ connection });
        if (connection.type === "open") {
          this.audio.reconnected();
          this.newLoadRun();
          void this.refresh();
        } else this.cancelLoadRetry();
      }),
    );
    // Closing the window ends the undo window of account clips deleted just before: the shell's
    // quit waits for their deletion; a page that goes without it sends what it can, and the
    // record of what is left is sent at the next start.
    if (typeof window !== "undefined") {
      const flush = () => void this.flushCloudDeletions(true);
      // A page kept for the history's back comes back with its store.
      const back = () => void (this.closing = false);
      window.addEventListener("pagehide", flush);
      window.addEventListener("pageshow", back);
      this.stops.push(() => {
        window.removeEventListener("pagehide", flush);
        window.removeEventListener("pageshow", back);
      });
    }
    const closing = this.host.onClosing?.(() => this.flushCloudDeletions(true));
    if (closing) this.stops.push(closing);
    const clock = setInterval(() => this.change({ now: Date.now() }), CLOCK_MS);
    this.stops.push(() => clearInterval(clock));
    this.change({ connection: this.client.connection });
    if (this.client.connection.type === "open") {
      this.newLoadRun();
      void this.refresh();
    }
    void this.cloud.refreshCloud();
    this.startUpdates();
  }

  dispose(): void {
    void this.flushCloudDeletions();
    for (const timer of this.heldTimers) clearTimeout(timer);
    this.heldTimers.clear();
    for (const stop of this.stops.splice(0)) stop();
    this.cancelLoadRetry();
    this.cloud.dispose();
  }

  // ---- running commands ----

  /** Sends a command for an action; a failure becomes a problem toast with the action's title. */
  async run<C extends CommandType>(command: CommandOf<C>, failure: string, options?: { timeoutMs?: number }): Promise<BodyOf<C> | null> {
    try {
      return await this.client.request(command, options);
    } catch (error) {
      this.toastError(failure, error);
      return null;
    }
  }

  // ---- toasts ----

  toast(input: ToastInput): number {
    const id = this.nextToastId++;
    const toast: Toast = { ...input, id, tone: input.tone ?? "neutral" };
    this.change((s) => ({ toasts: [...s.toasts.slice(-2), toast] }));
    setTimeout(() => this.dismissToasts((t) => t.id === id), toast.action ? ACTION_TOAST_MS : TOAST_MS);
    return id;
  }

  /** A problem toast; the detail is the error's message, or the text the shell failed with. */
  toastError(title: string, error: unknown): void {
    const detail = error instanceof Error ? error.message : typeof error === "string" && error !== "" ? error : undefined;
    this.toast(detail === undefined ? { title, tone: "problem" } : { title, detail, tone: "problem" });
  }

  /** Opens a folder in the system's file manager; a failure shows as a problem toast. */
  async openFolder(path: string): Promise<void> {
    await this.host.openFolder(path).catch((error: unknown) => this.toastError("Couldn't open the folder", error));
  }

  /** Shows a file in its folder in the system's file manager; a failure shows as a problem toast. */
  async revealFile(path: string): Promise<void> {
    await this.host.revealFile(path).catch((error: unknown) => this.toastError("Couldn't open the folder", error));
  }

  dismissToasts(predicate: (toast: Toast) => boolean): void {
    if (!this.state.toasts.some(predicate)) return;
    this.change((s) => ({ toasts: s.toasts.filter((t) => !predicate(t)) }));
  }

  // ---- the full load ----

  private newLoadRun(): void {
    this.cancelLoadRetry();
    this.loadRun += 1;
    this.loadFailures = 0;
    this.loadToastShown = false;
  }

  private cancelLoadRetry(): void {
    if (this.loadRetry !== null) clearTimeout(this.loadRetry);
    this.loadRetry = null;
  }

  async refresh(): Promise<void> {
    const run = this.loadRun;
    const results = await Promise.all([
      this.client.request({ type: "getStatus" }),
      this.client.request({ type: "getPcSettings" }),
      this.client.request({ type: "getAccountSettings" }),
      allPages("sessions", (cursor) =>
        this.client.request({ type: "listSessions", cursor, limit: 100 }).then((b) => ({ items: b.sessions, nextCursor: b.nextCursor })),
      ),
      allPages("clips", (cursor) =>
        this.client
          .request({
            type: "listClips",
            filter: { sessionId: null, game: null, starred: null, reviewed: null, includeDeleted: false, cursor, limit: 500 },
          })
          .then((b) => ({ items: b.clips, nextCursor: b.nextCursor })),
      ),
      this.client.request({ type: "listJobs" }),
    ]).catch((error: unknown) => {
      this.loadFailed(run, error);
      return null;
    });
    if (!results) return;
    const [status, pc, account, sessions, clips, jobs] = results;
    this.loadFailures = 0;
    this.loadToastShown = false;
    this.eventsLoading.clear();
    this.mutesLoading.clear();
    this.change({
      loaded: true,
      status: status.status,
      pcSettings: pc.settings,
      accountSettings: account.settings,
      sessions: byId(sessions),
      clips: byId(clips),
      jobs: byId(jobs.jobs),
      events: {},
      mutes: {},
      captureDevices: null,
      audioPrograms: null,
    });
    this.announceUpdate();
    if (this.captureDevicesWanted) {
      this.captureDevicesLoading = false;
      this.ensureCaptureDevices();
    }
    const quiet = (p: Promise<unknown>) => p.catch(() => {});
    void quiet(this.client.request({ type: "listVolumes" }).then((b) => this.change({ volumes: b.volumes })));
    void quiet(
      this.client
        .request({ type: "listInstalledGames", refresh: false })
        .then((b) => this.change({ installedGames: b.games, installedScan: b.scanning ? "scanning" : "done" })),
    );
    void quiet(this.client.request({ type: "listTransfers" }).then((b) => this.mergeTransfers(b.transfers)));
    void quiet(
      this.client
        .request({ type: "getCorvaneLink" })
        .then((b) => this.change({ corvaneLink: b.link })),
    );
    void quiet(this.loadDiagnostics());
  }

  /** The connected recorder's diagnostics report, which also names this PC's device id. */
  loadDiagnostics(): Promise<void> {
    return this.client.request({ type: "getDiagnostics" }).then((b) => {
      const report = b.report;
      if (!report.deviceId) return;
      const deviceId = report.deviceId;
      this.change((s) => ({ deviceId, diagnostics: put(s.diagnostics, deviceId, report), uploads: report.uploads ?? null }));
    });
  }

  /** A failed load is tried again while the connection stays open; one toast per run of failures. */
  private loadFailed(run: number, error: unknown): void {
    if (run !== this.loadRun) return;
    if (!this.loadToastShown) {
      this.loadToastShown = true;
      this.toastError("Couldn't load your library", error);
    }
    if (this.client.connection.type !== "open") return;
    const { initialMs, maxMs, factor, jitter } = DEFAULT_BACKOFF;
    const base = Math.min(maxMs, initialMs * factor ** this.loadFailures);
    this.loadFailures += 1;
    const delay = Math.round(base * (1 - jitter + 2 * jitter * this.random()));
    this.cancelLoadRetry();
    this.loadRetry = setTimeout(() => {
      this.loadRetry = null;
      if (run === this.loadRun && this.client.connection.type === "open") void this.refresh();
    }, delay);
  }

  // ---- loaders ----

  ensureEvents(sessionId: string): void {
    if (this.state.events[sessionId] || this.eventsLoading.has(sessionId) || !this.state.sessions[sessionId]) return;
    this.eventsLoading.add(sessionId);
    this.client.request({ type: "listEvents", sessionId }).then(
      (b) => {
        if (!this.eventsLoading.delete(sessionId)) return;
        this.change((s) => ({ events: put(s.events, sessionId, b.events) }));
      },
      (error) => {
        this.eventsLoading.delete(sessionId);
        this.toastError("Couldn't load game events", error);
      },
    );
  }

  refreshInstalledGames(): void {
    this.change({ installedScan: "scanning" });
    this.client.request({ type: "listInstalledGames", refresh: true }, { timeoutMs: 30_000 }).then(
      (b) => this.change({ installedGames: b.games, installedScan: b.scanning ? "scanning" : "done" }),
      () => this.change({ installedScan: "failed" }),
    );
  }

  ensureCaptureDevices(): void {
    if (this.state.captureDevices || this.captureDevicesLoading) return;
    this.captureDevicesLoading = true;
    this.captureDevicesWanted = true;
    this.client.request({ type: "getCaptureDevices" }).then(
      (b) => {
        this.captureDevicesLoading = false;
        this.change({ captureDevices: b.devices });
      },
      () => {
        this.captureDevicesLoading = false;
      },
    );
  }

  refreshCaptureDevices(): void {
    this.captureDevicesWanted = true;
    this.client.request({ type: "getCaptureDevices" }).then(
      (b) => this.change({ captureDevices: b.devices }),
      () => {},
    );
  }

  ensureAudioPrograms(): void {
    if (this.state.audioPrograms || this.audioProgramsLoading) return;
    this.refreshAudioPrograms();
  }

  refreshAudioPrograms(): void {
    this.audioProgramsLoading = true;
    this.client.request({ type: "listAudioPrograms" }).then(
      (b) => {
        this.audioProgramsLoading = false;
        this.change({ audioPrograms: b.programs });
      },
      () => {
        this.audioProgramsLoading = false;
      },
    );
  }

  refreshMonitors(): void {
    this.client.request({ type: "listMonitors" }).then(
      (b) => this.change({ monitors: b.monitors }),
      () => {},
    );
  }

  loadMutes(sessionId: string): void {
    if (this.state.mutes[sessionId] || this.mutesLoading.has(sessionId) || !this.state.sessions[sessionId]) return;
    this.mutesLoading.add(sessionId);
    this.client.request({ type: "listMuteRanges", target: { type: "session", sessionId } }).then(
      (b) => {
        if (!this.mutesLoading.delete(sessionId)) return;
        this.change((s) => ({ mutes: put(s.mutes, sessionId, b.ranges) }));
      },
      (error) => {
        this.mutesLoading.delete(sessionId);
        this.toastError("Couldn't load the mic mutes", error);
      },
    );
  }

  // ---- recorder events ----

  private advanceLive(sessionId: string, edge: number, sealed: number | null): void {
    this.change((s) => {
      const session = s.sessions[sessionId];
      if (!session || session.state.type !== "live") return null;
      const liveEdge = Math.max(session.state.liveEdge, edge);
      const sealedUntil = Math.max(session.state.sealedUntil, sealed ?? 0);
      if (liveEdge === session.state.liveEdge && sealedUntil === session.state.sealedUntil) return null;
      return { sessions: put(s.sessions, sessionId, { ...session, state: { type: "live", liveEdge, sealedUntil } }) };
    });
  }

  apply(event: DaemonEvent): void {
    if (this.audio.apply(event)) return;
    switch (event.type) {
      case "status": {
        const status = event.status;
        if (status.state.type === "recording") this.advanceLive(status.state.sessionId, status.state.elapsed, null);
        this.change({ status });
        this.announceUpdate();
        return;
      }
      case "segmentSealed": {
        const segment = event.segment;
        const end = segment.start + segment.duration;
        this.advanceLive(segment.sessionId, end, end);
        return;
      }
      case "pcSettingsChanged":
        return this.change({ pcSettings: event.settings });
      case "accountSettingsChanged":
        return this.change({ accountSettings: event.settings });
      case "sessionUpdated": {
        const session = event.session;
        const before = this.state.sessions[session.id];
        this.change((s) => ({ sessions: put(s.sessions, session.id, session) }));
        if (before?.state.type === "live" && session.state.type === "ended" && session.kind === "full") void this.cloud.detectHighlights(session.id);
        return;
      }
      case "gameEvent": {
        const gameEvent = event.event;
        return this.change((s) => {
          const list = s.events[gameEvent.sessionId];
          if (!list) return null;
          let at = list.length;
          while (at > 0 && list[at - 1]!.at > gameEvent.at) at -= 1;
          return { events: put(s.events, gameEvent.sessionId, [...list.slice(0, at), gameEvent, ...list.slice(at)]) };
        });
      }
      case "clipCreated":
      case "clipUpdated": {
        const clip = event.clip;
        return this.change((s) => ({ clips: put(s.clips, clip.id, clip) }));
      }
      case "clipsDeleted":
        return this.change((s) => ({ clips: without(s.clips, event.clipIds) }));
      case "sessionsDeleted":
        return this.change((s) => ({ sessions: without(s.sessions, event.sessionIds) }));
      case "jobUpdated": {
        const job = event.job;
        this.change((s) => ({ jobs: put(s.jobs, job.id, job) }));
        this.deliver(job);
        return;
      }
      case "openClip":
        for (const listener of [...this.openClipListeners]) listener(event.clipId);
        return;
      case "hotkeyAction":
        for (const listener of [...this.hotkeyListeners]) listener(event.action);
        return;
      case "transferUpdated":
        return this.mergeTransfers([event.transfer]);
      case "muteRangesChanged": {
        const target = event.target;
        if (target.type !== "session") return;
        const sessionId = target.sessionId;
        this.mutesLoading.delete(sessionId);
        return this.change((s) => ({ mutes: put(s.mutes, sessionId, event.ranges) }));
      }
      case "volumesChanged":
        return this.change({ volumes: event.volumes });
      case "installedGamesChanged":
        return this.change({ installedGames: event.games, installedScan: event.scanning ? "scanning" : "done" });
      case "uploadsChanged":
        return this.change({ uploads: event.uploads });
      case "corvaneLinkChanged":
        return this.change({ corvaneLink: event.link });
      default:
        return;
    }
  }

  /** Puts each transfer by id in one change, then tells the transfer listeners. */
  mergeTransfers(list: readonly Transfer[]): void {
    if (list.length === 0) return;
    this.change((s) => {
      const transfers = { ...s.transfers };
      for (const t of list) transfers[t.id] = t;
      return { transfers };
    });
    for (const listener of [...this.transferListeners]) listener(list);
  }

  // ---- clips ----

  /** The account library's copy of a clip the connected recorder doesn't hold; none otherwise. */
  private accountOnlyClip(clipId: string): Clip | null {
    if (this.state.clips[clipId]) return null;
    return this.state.account?.clips.find((c) => c.id === clipId) ?? null;
  }

  /**
   * Edits a clip: the recorder's clips at once, put back as they were when the recorder refuses;
   * a clip only the account holds through the cloud, whose answer replaces it. Answers the clip
   * after the edit, or none when it failed or the clip is unknown.
   */
  async patchClip(clipId: string, patch: { title?: string; starred?: boolean; reviewed?: boolean; range?: MediaRange }): Promise<Clip | null> {
    const full = { title: null, starred: null, reviewed: null, range: null, ...patch };
    const before = this.state.clips[clipId];
    if (!before) {
      if (!this.accountOnlyClip(clipId)) return null;
      let answered: Clip | null = null;
      await this.cloud.cloudCall(async (api) => {
        answered = await api.patchClip(clipId, full);
      }, "Couldn't update the clip");
      // A clip deleted while its edit was on the way stays deleted.
      if (answered) this.cloud.updateAccountClip(answered);
      return answered;
    }
    this.change((s) => ({ clips: put(s.clips, clipId, { ...before, ...patch }) }));
    const reply = await this.run({ type: "updateClip", clipId, patch: full }, "Couldn't update the clip");
    const after = reply ? reply.clip : before;
    this.change((s) => (s.clips[clipId] ? { clips: put(s.clips, clipId, after) } : null));
    return reply ? after : null;
  }

  toggleStar(clipId: string): Promise<Clip | null> {
    const clip = this.state.clips[clipId] ?? this.accountOnlyClip(clipId);
    return clip ? this.patchClip(clipId, { starred: !clip.starred }) : Promise.resolve(null);
  }

  async markReviewed(clipIds: string[]): Promise<void> {
    await Promise.all(clipIds.map((id) => this.patchClip(id, { reviewed: true })));
  }

  /**
   * Deletes clips at once and offers Undo. The recorder's go to its trash; clips only the account
   * holds leave the account library at once, and the cloud is told when the undo window closes
   * (the cloud has no trash to restore them from), one after another.
   */
  async deleteClips(clipIds: string[]): Promise<void> {
    const local: Clip[] = [];
    const remote: Clip[] = [];
    for (const id of new Set(clipIds)) {
      const clip = this.state.clips[id];
      if (clip) local.push(clip);
      else {
        const copy = this.accountOnlyClip(id);
        if (copy) remote.push(copy);
      }
    }
    if (local.length === 0 && remote.length === 0) return;
    const localIds = local.map((c) => c.id);
    const gone = new Set([...localIds, ...remote.map((c) => c.id)]);
    // The account's copies of the recorder's clips go too, or the merged library would show them again.
    const copies = (this.state.account?.clips ?? []).filter((c) => gone.has(c.id) && !remote.includes(c));
    this.change((s) => ({
      clips: without(s.clips, localIds),
      account: s.account ? { ...s.account, clips: s.account.clips.filter((c) => !gone.has(c.id)) } : s.account,
    }));
    const pending = remote.length ? this.holdCloudDeletion(remote) : null;
    let deleted = local;
    if (local.length) {
      const reply = await this.run({ type: "deleteClips", clipIds: localIds }, "Couldn't delete");
      if (!reply) {
        this.change((s) => {
          const next = { ...s.clips };
          for (const c of local) next[c.id] = c;
          return { clips: next };
        });
        this.putAccountClipsBack(copies);
        deleted = [];
      }
    }
    const all = [...remote, ...deleted];
    if (all.length === 0) return;
    const deletion = { type: "clips" as const, clips: deleted, copies: deleted.length ? copies : [], pending };
    this.lastDeletion = deletion;
    this.toast({
      title: all.length === 1 ? `${all[0]!.title} deleted` : `${all.length} clips deleted`,
      action: { label: "Undo", hint: "Ctrl Z", run: () => void this.restoreClips(deletion) },
    });
  }

  /** Account clips whose cloud deletion waits for the undo window; sent when it closes. */
  private holdCloudDeletion(clips: Clip[]): PendingCloudDeletion {
    const pending: PendingCloudDeletion = { clips, timer: null, sent: false, done: null };
    pending.timer = setTimeout(() => void this.sendCloudDeletion(pending), ACTION_TOAST_MS);
    this.pendingCloudDeletions.add(pending);
    this.noteHeld((held) => withHeld(held, clips.map((c) => c.id), Date.now() + ACTION_TOAST_MS));
    return pending;
  }

  private noteHeld(change: (held: HeldDeletion[]) => HeldDeletion[]): void {
    this.heldDeletions.save(change(this.heldDeletions.load()));
  }

  private sendCloudDeletion(pending: PendingCloudDeletion): Promise<void> {
    if (pending.sent) return pending.done ?? Promise.resolve();
    pending.sent = true;
    if (pending.timer !== null) clearTimeout(pending.timer);
    this.pendingCloudDeletions.delete(pending);
    pending.done = (async () => {
      for (const clip of pending.clips) await this.deleteHeld(clip.id, clip);
    })();
    return pending.done;
  }

  /**
   * Deletes one held account clip in the cloud. One the cloud no longer has counts as deleted; a
   * refusal shows and brings the clip back. While the page is going, a failure leaves the clip in
   * the record for the next start.
   */
  private async deleteHeld(clipId: string, clip: Clip | null): Promise<void> {
    const api = this.cloudApi;
    if (!api) return;
    try {
      await api.deleteClip(clipId);
    } catch (error) {
      if (!isNotFound(error)) {
        if (this.closing) return;
        this.toastError("Couldn't delete", error);
        this.noteHeld((held) => withoutHeld(held, [clipId]));
        if (clip) this.putAccountClipsBack([clip]);
        else void api.getClip(clipId).then((c) => this.cloud.replaceAccountClip(c), () => {});
        return;
      }
    }
    this.noteHeld((held) => withoutHeld(held, [clipId]));
  }

  /**
   * Sends every account deletion still held for undo: when the window closes or the store ends.
   * With `closing`, the page is going and whatever fails is left to the next start.
   */
  async flushCloudDeletions(closing = false): Promise<void> {
    if (closing) this.closing = true;
    await Promise.all([...this.pendingCloudDeletions].map((pending) => this.sendCloudDeletion(pending)));
  }

  /**
   * Once signed in, after a start: the deletions an earlier page left in the record. Those whose
   * Undo has run out are sent now, and the answer settles once the cloud has answered them (the
   * account library is listed after); those still inside it (another window's) are sent when it
   * runs out, unless that window's Undo took them back meanwhile.
   */
  async resumeHeldDeletions(): Promise<void> {
    if (this.heldResumed || !this.cloudApi) return;
    this.heldResumed = true;
    const mine = new Set([...this.pendingCloudDeletions].flatMap((p) => p.clips.map((c) => c.id)));
    const now = Date.now();
    const send = async (ids: string[]) => {
      for (const id of ids) if (this.heldDeletions.load().some((h) => h.clipId === id)) await this.deleteHeld(id, null);
    };
    const overdue: string[] = [];
    for (const h of this.heldDeletions.load()) {
      if (mine.has(h.clipId)) continue;
      if (h.due <= now) {
        overdue.push(h.clipId);
        continue;
      }
      const timer = setTimeout(() => {
        this.heldTimers.delete(timer);
        void send([h.clipId]);
      }, h.due - now);
      this.heldTimers.add(timer);
    }
    await send(overdue);
  }

  /** Whether an account clip waits for its deletion, here or in the record another page left. */
  isHeldForDeletion(clipId: string): boolean {
    for (const pending of this.pendingCloudDeletions) if (pending.clips.some((c) => c.id === clipId)) return true;
    return this.heldDeletions.load().some((h) => h.clipId === clipId);
  }

  /**
   * A newer copy of an account clip held for deletion: Undo brings back this one. Answers whether
   * the clip is held, in which case it must not show again.
   */
  heldClipUpdated(clip: Clip): boolean {
    for (const pending of this.pendingCloudDeletions) {
      const at = pending.clips.findIndex((c) => c.id === clip.id);
      if (at >= 0) {
        pending.clips = pending.clips.map((c, i) => (i === at ? clip : c));
        return true;
      }
    }
    return this.heldDeletions.load().some((h) => h.clipId === clip.id);
  }

  /** An account clip the cloud has purged: nothing to send, nothing for Undo to bring back. */
  heldClipPurged(clipId: string): void {
    for (const pending of this.pendingCloudDeletions) pending.clips = pending.clips.filter((c) => c.id !== clipId);
    this.noteHeld((held) => withoutHeld(held, [clipId]));
  }

  private putAccountClipsBack(clips: readonly Clip[]): void {
    if (clips.length === 0) return;
    this.change((s) => {
      if (!s.account) return null;
      const back = new Set(clips.map((c) => c.id));
      return { account: { ...s.account, clips: [...clips, ...s.account.clips.filter((c) => !back.has(c.id))] } };
    });
  }

  private async restoreClips(deletion: ClipDeletion): Promise<void> {
    if (this.lastDeletion === deletion) this.lastDeletion = null;
    this.dismissToasts((t) => t.action?.label === "Undo");
    const pending = deletion.pending;
    if (pending && !pending.sent) {
      pending.sent = true;
      if (pending.timer !== null) clearTimeout(pending.timer);
      this.pendingCloudDeletions.delete(pending);
      this.noteHeld((held) => withoutHeld(held, pending.clips.map((c) => c.id)));
      this.putAccountClipsBack(pending.clips);
    }
    if (deletion.clips.length === 0) return;
    const reply = await this.run({ type: "restoreClips", clipIds: deletion.clips.map((c) => c.id) }, "Couldn't restore");
    if (!reply) return;
    const restored = reply.clips;
    const back = new Set(restored.map((c) => c.id));
    this.change((s) => {
      const next = { ...s.clips };
      for (const c of restored) if (!next[c.id]) next[c.id] = { ...c, deletedAt: null };
      return { clips: next };
    });
    this.putAccountClipsBack(deletion.copies.filter((c) => back.has(c.id)));
  }

  undoLastDelete(): void {
    const last = this.lastDeletion;
    if (!last) return;
    if (last.type === "clips") void this.restoreClips(last);
    else void this.restoreSessions(last.sessions, last.accountCopies);
  }

  // ---- sessions ----

  clipsOfSessions(sessionIds: string[]): Clip[] {
    const wanted = new Set(sessionIds);
    const seen = new Map<string, Clip>();
    for (const c of Object.values(this.state.clips)) if (wanted.has(c.sessionId)) seen.set(c.id, c);
    for (const c of this.state.account?.clips ?? []) if (wanted.has(c.sessionId) && !seen.has(c.id)) seen.set(c.id, c);
    return [...seen.values()];
  }

  async deleteSessions(sessionIds: string[]): Promise<void> {
    const removed = sessionIds.map((id) => this.state.sessions[id]).filter((s): s is Session => Boolean(s));
    if (removed.length === 0) return;
    const ids = removed.map((s) => s.id);
    const idSet = new Set(ids);
    const before = this.state.account;
    const accountCopies = (before?.sessions ?? []).filter((s) => idSet.has(s.id));
    this.change((s) => {
      let account = s.account;
      if (account) {
        const sessions = account.sessions
          .map((a) => {
            if (!idSet.has(a.id)) return a;
            const placements = a.placements.filter((p) => !(p.location.type === "device" && p.location.deviceId === a.deviceId));
            return { ...a, placements };
          })
          .filter((a) => !idSet.has(a.id) || a.placements.length > 0);
        account = { ...account, sessions };
      }
      return { sessions: without(s.sessions, ids), account };
    });
    const reply = await this.run({ type: "deleteSessions", sessionIds: ids }, "Couldn't delete");
    if (!reply) {
      this.putSessionsBack(removed, accountCopies);
      return;
    }
    const detail = [clipsLine(removed.length, this.clipsOfSessions(ids).length), this.cloudLine(ids)].filter(Boolean).join(" · ");
    this.lastDeletion = { type: "sessions", sessions: removed, accountCopies };
    this.toast({
      title: removed.length === 1 ? "Recording deleted" : `${removed.length} recordings deleted`,
      ...(detail ? { detail } : {}),
      action: { label: "Undo", hint: "Ctrl Z", run: () => void this.restoreSessions(removed, accountCopies) },
    });
  }

  /** Deletes every copy of the sessions through the cloud, one after another; final, so screens confirm first. */
  async deleteSessionsEverywhere(sessionIds: string[]): Promise<void> {
    const api = this.cloudApi;
    if (!api || sessionIds.length === 0) return;
    const clips = this.clipsOfSessions(sessionIds).length;
    const done: string[] = [];
    let failed = false;
    for (const id of sessionIds) {
      try {
        await api.deleteSession(id, "all");
        done.push(id);
      } catch (error) {
        this.toastError("Couldn't delete", error);
        failed = true;
        break;
      }
    }
    const gone = new Set(done);
    this.change((s) => ({
      sessions: without(s.sessions, done),
      account: s.account ? { ...s.account, sessions: s.account.sessions.filter((x) => !gone.has(x.id)) } : s.account,
      expiries: without(s.expiries, done),
    }));
    if (failed) return;
    const line = clipsLine(done.length, clips);
    this.toast({ title: done.length === 1 ? "Recording deleted everywhere" : `${done.length} recordings deleted everywhere`, ...(line ? { detail: line } : {}) });
  }

  private cloudLine(sessionIds: string[]): string | null {
    const withCopy = sessionIds.filter((id) => this.state.expiries[id] !== undefined).length;
    if (withCopy === 0) return null;
    return withCopy === 1 && sessionIds.length === 1 ? "The cloud copy stays" : "Cloud copies stay";
  }

  private putSessionsBack(sessions: Session[], accountCopies: Session[]): void {
    const keptIds = new Set(accountCopies.map((s) => s.id));
    this.change((s) => {
      const next = { ...s.sessions };
      for (const session of sessions) next[session.id] = session;
      const account = s.account
        ? { ...s.account, sessions: [...s.account.sessions.filter((a) => !keptIds.has(a.id)), ...accountCopies] }
        : s.account;
      return { sessions: next, account };
    });
  }

  private async restoreSessions(_sessions: Session[], accountCopies: Session[]): Promise<void> {
    this.lastDeletion = null;
    this.dismissToasts((t) => t.action?.label === "Undo");
    const reply = await this.run({ type: "restoreSessions", sessionIds: _sessions.map((s) => s.id) }, "Couldn't restore");
    if (!reply) return;
    const back = reply.sessions;
    const backIds = new Set(back.map((s) => s.id));
    this.putSessionsBack(back, accountCopies.filter((s) => backIds.has(s.id)));
  }

  // ---- recording ----

  /** Puts a cut's clip into the library unless an event already brought it. */
  private keepCutClip(clip: Clip): void {
    this.change((s) => (s.clips[clip.id] ? null : { clips: put(s.clips, clip.id, clip) }));
  }

  async saveReplay(seconds: number): Promise<Clip | null> {
    const reply = await this.run({ type: "saveReplay", seconds }, "Couldn't save the replay");
    if (!reply) return null;
    const clip = reply.clip;
    this.keepCutClip(clip);
    this.toast({ title: `Clip saved · ${formatDuration(seconds * 1_000_000)}`, detail: "In your Inbox" });
    return clip;
  }

  async quickCut(kind: CommandOf<"quickCut">["kind"]): Promise<Clip | null> {
    const reply = await this.run({ type: "quickCut", kind }, "Couldn't cut that");
    if (!reply) return null;
    const clip = reply.clip;
    this.keepCutClip(clip);
    this.toast({ title: `Saved ${clip.title}`, detail: "In your Inbox" });
    return clip;
  }

  async cutRange(sessionId: string, range: MediaRange, title: string | null = null, precision: CutPrecision = "keyframe"): Promise<Clip | null> {
    const reply = await this.run({ type: "cutRange", sessionId, range, precision, title }, "Couldn't save the clip");
    if (!reply) return null;
    const clip = reply.clip;
    this.keepCutClip(clip);
    this.toast({ title: `Saved ${clip.title}`, detail: "In your Inbox" });
    return clip;
  }

  async cutClip(clipId: string, range: MediaRange, open?: (clip: Clip) => void): Promise<Clip | null> {
    const reply = await this.run({ type: "cutClip", clipId, range, title: null }, "Couldn't save the new clip");
    if (!reply) return null;
    const clip = reply.clip;
    this.keepCutClip(clip);
    this.toast({
      title: "Saved as a new clip",
      detail: `${clip.title} · ${formatDuration(range.end - range.start)}`,
      ...(open ? { action: { label: "Open", run: () => open(clip) } } : {}),
    });
    return clip;
  }

  async startSession(): Promise<void> {
    await this.run({ type: "startSession" }, "Couldn't start recording");
  }
  async stopSession(): Promise<void> {
    await this.run({ type: "stopSession" }, "Couldn't stop recording");
  }
  async pauseBuffer(): Promise<void> {
    await this.run({ type: "pauseBuffer" }, "Couldn't pause the buffer");
  }
  async resumeBuffer(): Promise<void> {
    await this.run({ type: "resumeBuffer" }, "Couldn't resume the buffer");
  }
  async bookmark(): Promise<void> {
    if (await this.run({ type: "bookmark" }, "Couldn't bookmark")) this.toast({ title: "Bookmarked" });
  }

  // ---- settings ----

  async updatePcSettings(change: (settings: PcSettings) => PcSettings): Promise<void> {
    const before = this.state.pcSettings;
    if (!before) return;
    const next = change(before);
    this.change({ pcSettings: next });
    const reply = await this.run({ type: "updatePcSettings", settings: next }, "Couldn't save settings");
    this.change({ pcSettings: reply ? reply.settings : before });
  }

  async tryUpdatePcSettings(change: (settings: PcSettings) => PcSettings): Promise<string | null> {
    const before = this.state.pcSettings;
    if (!before) return null;
    try {
      const reply = await this.client.request({ type: "updatePcSettings", settings: change(before) });
      this.change({ pcSettings: reply.settings });
      return null;
    } catch (error) {
      return errorText(error);
    }
  }

  async updateAccountSettings(change: (settings: AccountSettings) => AccountSettings): Promise<void> {
    const before = this.state.accountSettings;
    if (!before) return;
    const next = change(before);
    this.change({ accountSettings: next });
    const reply = await this.run({ type: "updateAccountSettings", settings: next }, "Couldn't save settings");
    this.change({ accountSettings: reply ? reply.settings : before });
  }

  async previewSound(pack: SoundPack, volume: number): Promise<void> {
    await this.run({ type: "previewSound", pack, volume }, "Couldn't play the sound");
  }

  /** A failed command puts back the link it had before. */
  async linkCorvane(): Promise<void> {
    const before = this.state.corvaneLink;
    this.change({ corvaneLink: { type: "linking", platform: "steam" } });
    const reply = await this.run({ type: "linkCorvane", platform: "steam" }, "Couldn't connect your Corvane account");
    if (reply) this.change({ corvaneLink: reply.link });
    else this.change((s) => (s.corvaneLink?.type === "linking" ? { corvaneLink: before } : null));
  }

  async unlinkCorvane(): Promise<void> {
    const reply = await this.run({ type: "unlinkCorvane" }, "Couldn't disconnect your Corvane account");
    if (reply) this.change({ corvaneLink: reply.link });
  }

  // ---- mutes ----

  private async muteAction<C extends CommandType>(
    sessionId: string,
    optimistic: (list: readonly MuteRange[]) => readonly MuteRange[],
    command: CommandOf<C>,
    failure: string,
  ): Promise<BodyOf<C> | null> {
    const before = this.state.mutes[sessionId] ?? [];
    this.change((s) => ({ mutes: put(s.mutes, sessionId, optimistic(before)) }));
    const reply = await this.run(command, failure);
    if (!reply) this.change((s) => ({ mutes: put(s.mutes, sessionId, before) }));
    return reply;
  }

  async addMute(sessionId: string, trackId: string, range: MediaRange): Promise<string | null> {
    const reply = await this.muteAction(sessionId, (l) => l, { type: "addMuteRange", target: { type: "session", sessionId }, trackId, range }, "Couldn't add the mute");
    if (!reply) return null;
    const mute = reply.mute;
    this.change((s) => {
      const list = s.mutes[sessionId] ?? [];
      return list.some((m) => m.id === mute.id) ? null : { mutes: put(s.mutes, sessionId, [...list, mute]) };
    });
    return mute.id;
  }

  async updateMute(sessionId: string, muteRangeId: string, range: MediaRange): Promise<void> {
    await this.muteAction(sessionId, (l) => l.map((m) => (m.id === muteRangeId ? { ...m, range } : m)), { type: "updateMuteRange", muteRangeId, range }, "Couldn't change the mute");
  }

  async removeMute(sessionId: string, muteRangeId: string): Promise<void> {
    await this.muteAction(sessionId, (l) => l.filter((m) => m.id !== muteRangeId), { type: "removeMuteRange", muteRangeId }, "Couldn't remove the mute");
  }

  // ---- storage box and queues ----

  async becomeStorageBox(dir: string | null, keep: keyof typeof BOX_KEEP_DAYS): Promise<boolean> {
    const failure = "Couldn't make this PC a storage box";
    const settings = this.state.pcSettings;
    if (settings) {
      const pointed = dir ? withLibraryFolder(settings.disk, dir, newFolderId()) : settings.disk;
      const disk = { ...pointed, keepSessionsDays: BOX_KEEP_DAYS[keep] };
      const reply = await this.run({ type: "updatePcSettings", settings: { ...settings, disk } }, failure);
      if (!reply) return false;
      this.change({ pcSettings: reply.settings });
    }
    const role = await this.run({ type: "setRole", role: "storageBox" }, failure);
    if (!role) return false;
    this.change({ status: role.status });
    return true;
  }

  async setReceiving(paused: boolean): Promise<void> {
    await this.run({ type: paused ? "pauseReceiving" : "resumeReceiving" }, paused ? "Couldn't pause receiving" : "Couldn't resume receiving");
  }

  async setUploadsPaused(paused: boolean): Promise<void> {
    await this.run({ type: paused ? "pauseUploads" : "resumeUploads" }, paused ? "Couldn't pause uploads" : "Couldn't resume uploads");
  }

  /** The clip ids the recorder and, while signed in, the cloud find for the text; a failed side finds none. */
  async search(text: string): Promise<Set<string>> {
    const query: LibraryQuery = {
      text,
      sessionId: null,
      game: null,
      starred: null,
      reviewed: null,
      recordedOn: null,
      storedAt: null,
      from: null,
      to: null,
      includeDeleted: false,
      cursor: null,
      limit: 200,
    };
    const api = this.cloudApi;
    const [recorder, cloud] = await Promise.all([
      this.client.request({ type: "searchLibrary", query }).catch(() => null),
      api && this.state.cloud.type === "signedIn" ? api.searchLibrary(query).catch(() => null) : Promise.resolve(null),
    ]);
    return searchHits(recorder, cloud);
  }

  // ---- preferences, first run, palette, autostart, updates ----

  updatePrefs(change: (prefs: Preferences) => Preferences): void {
    const prefs = change(this.state.prefs);
    this.preferences.save(prefs);
    this.change({ prefs });
  }

  finishFirstRun(): void {
    this.updatePrefs((p) => ({ ...p, firstRunDone: true }));
    if (this.state.prefs.startWithWindows) void this.setAutostart(true);
  }

  setPalette(open: boolean): void {
    if (this.state.paletteOpen !== open) this.change({ paletteOpen: open });
  }

  private applyAutostart(state: AutostartState): void {
    this.change({ autostart: state });
    if (state.type === "unavailable") return;
    const on = state.type === "on";
    if (this.state.prefs.startWithWindows !== on) this.updatePrefs((p) => ({ ...p, startWithWindows: on }));
  }

  async refreshAutostart(): Promise<void> {
    const autostart = this.host.autostart;
    if (!autostart) return;
    try {
      this.applyAutostart(await autostart.state());
    } catch (error) {
      this.toastError(platformTexts(this.host.platform).readStartAtLoginFailed, error);
    }
  }

  async setAutostart(enabled: boolean): Promise<void> {
    const autostart = this.host.autostart;
    if (!autostart) {
      this.updatePrefs((p) => ({ ...p, startWithWindows: enabled }));
      return;
    }
    try {
      this.applyAutostart(await autostart.set(enabled));
    } catch (error) {
      const texts = platformTexts(this.host.platform);
      this.toastError(enabled ? texts.startAtLoginFailed : texts.stopStartAtLoginFailed, error);
      await this.refreshAutostart();
    }
  }

  private startUpdates(): void {
    const updates = this.host.updates;
    if (!updates) return;
    this.stops.push(updates.onChange((state) => this.applyUpdate(state)));
    updates.state().then(
      (state) => {
        this.applyUpdate(state);
        if (state.type === "idle") void this.checkForUpdates();
      },
      () => {},
    );
  }

  private applyUpdate(state: UpdateState): void {
    this.change({ update: state });
    this.announceUpdate();
  }

  async checkForUpdates(): Promise<void> {
    const updates = this.host.updates;
    if (!updates) return;
    try {
      this.applyUpdate(await updates.check(this.state.prefs.updates === "automatic", this.state.prefs.channel));
    } catch (error) {
      this.applyUpdate({ type: "failed", error: errorText(error) });
    }
  }

  async downloadUpdate(): Promise<void> {
    const updates = this.host.updates;
    if (!updates) return;
    try {
      this.applyUpdate(await updates.download());
    } catch (error) {
      this.applyUpdate({ type: "failed", error: errorText(error) });
    }
  }

  async restartToUpdate(): Promise<void> {
    const updates = this.host.updates;
    if (!updates || this.state.update?.type !== "ready") return;
    if (captureBusy(this.state.status)) {
      this.toast({ title: "Update installs when you quit", detail: "Not while a game is being recorded" });
      return;
    }
    try {
      await updates.restart();
    } catch (error) {
      this.toastError("Couldn't install the update", new Error(errorText(error)));
    }
  }

  private announceUpdate(): void {
    const update = this.state.update;
    if (!update || (update.type !== "available" && update.type !== "ready")) return;
    const key = `${update.type}:${update.version}`;
    if (this.announcedUpdate === key || captureBusy(this.state.status)) return;
    this.announcedUpdate = key;
    if (update.type === "ready")
      this.toast({ title: "Update ready", detail: `Halvane ${update.version}`, action: { label: "Restart", run: () => void this.restartToUpdate() } });
    else
      this.toast({ title: "Update available", detail: `Halvane ${update.version}`, action: { label: "Download", run: () => void this.downloadUpdate() } });
  }

  // ---- exports, deliveries and jobs ----

  async exportClip(clip: Clip, preset: ExportPreset, ranges: MediaRange[], audio?: AudioTrackMix[]): Promise<Job | null> {
    const spec: JobSpec = { type: "export", clipId: clip.id, preset, ranges: exportRanges(clip, ranges), ...(audio ? { audio } : {}) };
    const reply = await this.run({ type: "createJob", spec, placement: { type: "local" } }, "Couldn't start the export");
    return reply ? reply.job : null;
  }

  async shareClip(clip: Clip, preset: ExportPreset, ranges: MediaRange[], delivery: "clipboard" | "file", label: string, audio?: AudioTrackMix[]): Promise<void> {
    const job = await this.exportClip(clip, preset, ranges, audio);
    if (!job) return;
    this.deliveries.set(job.id, { delivery, clipId: clip.id, label });
    this.deliver(this.state.jobs[job.id] ?? job);
    if (delivery === "clipboard" && this.state.prefs.share.afterCopy === "markReviewed" && !clip.reviewed)
      void this.markReviewed([clip.id]);
  }

  /** An edit read from the session itself, one piece per range, written to a file. */
  async exportSessionPieces(clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string, audio?: AudioTrackMix[]): Promise<void> {
    const pieces = ranges.map((range): ExportPiece => ({ type: "session", sessionId: clip.sessionId, range, ...(audio ? { audio } : {}) }));
    const reply = await this.run({ type: "createJob", spec: { type: "exportSequence", pieces, preset }, placement: { type: "local" } }, "Couldn't start the export");
    if (!reply) return;
    const job = reply.job;
    this.deliveries.set(job.id, { delivery: "file", clipId: clip.id, label });
    this.deliver(this.state.jobs[job.id] ?? job);
  }

  /** In the cloud when the preferences ask for it and the user is signed in; else a file here. */
  exportWherePreferred(clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string): Promise<void> {
    if (this.state.prefs.cloud.processExportsOn === "cloud" && this.cloudApi && this.state.cloud.type === "signedIn")
      return this.exportInCloud(clip, preset, ranges, label);
    return this.shareClip(clip, preset, ranges, "file", label);
  }

  /** The same export, run by the cloud's workers and tracked as a cloud job. */
  async exportInCloud(clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string, audio?: AudioTrackMix[]): Promise<void> {
    if (!this.cloudApi) return;
    const spec: JobSpec = { type: "export", clipId: clip.id, preset, ranges: exportRanges(clip, ranges), ...(audio ? { audio } : {}) };
    if (await this.cloud.createCloudJob(spec, "Couldn't start the cloud export")) this.toast({ title: `Exporting ${label} in the cloud`, detail: "In Exports" });
  }

  private deliver(job: Job): void {
    const delivery = this.deliveries.get(job.id);
    if (!delivery) return;
    const state = job.state;
    if (state.type === "failed") {
      this.deliveries.delete(job.id);
      this.toast({ title: "Export failed", detail: String(state.error ?? ""), tone: "problem" });
      return;
    }
    if (state.type === "cancelled") {
      this.deliveries.delete(job.id);
      return;
    }
    if (state.type !== "done") return;
    this.deliveries.delete(job.id);
    const output = (state.output as string | null | undefined) ?? null;
    const size = this.state.clips[delivery.clipId]?.size;
    if (delivery.delivery === "clipboard") {
      const copied = output === null ? Promise.resolve(true) : this.host.copyFile(output);
      void copied.then((ok) => {
        if (ok) this.toast({ title: `Copied ${delivery.label}`, ...(typeof size === "number" ? { meta: formatBytes(size) } : {}) });
        else this.toast({ title: "Saved, but couldn't copy", ...(output ? { detail: output } : {}) });
      });
    } else {
      this.toast({
        title: "Saved to your exports folder",
        ...(output ? { detail: output, action: { label: "Show", run: () => void this.revealFile(output) } } : {}),
      });
    }
  }

  async copyLatestForDiscord(): Promise<void> {
    const newest = Object.values(this.state.clips)
      .filter((c) => !c.deletedAt)
      .sort((a, b) => b.createdAt - a.createdAt)[0];
    if (!newest) {
      this.toast({ title: "No clip to copy yet", detail: "Save a replay first" });
      return;
    }
    await this.shareClip(newest, { type: "discord", maxMegabytes: this.state.prefs.share.discordLimit }, [newest.range], "clipboard", "for Discord");
  }

  /**
   * Saves an ended session streamed to the cloud: downloaded by the connected recorder as its
   * original segments, or exported by the cloud's workers at a codec. Without a method: a download
   * in the desktop application while the recorder is connected, else a cloud export. A download
   * that can't run here falls back to the cloud export; when neither can run, a toast says so.
   */
  async saveSessionFromCloud(session: Session, method?: SessionSaveMethod): Promise<void> {
    if (session.state.type !== "ended") return;
    const canDownload = this.host.kind === "desktop" && this.state.connection.type === "open";
    const canExport = this.cloudApi !== null && this.state.cloud.type === "signedIn";
    const cloudExport: SessionSaveMethod = { type: "cloudExport", quality: { type: "fullQuality", codec: "h264" } };
    let how: SessionSaveMethod | null = method ?? (canDownload ? { type: "download" } : cloudExport);
    if (how.type === "download" && !canDownload) how = canExport ? cloudExport : null;
    else if (how.type === "cloudExport" && !canExport) how = null;
    if (!how) {
      this.toast({ title: "Couldn't save the session", detail: "Connect to the recorder on this PC or sign in to Halvane Cloud", tone: "problem" });
      return;
    }
    const spec: JobSpec = { type: "saveSession", sessionId: session.id, method: how };
    if (how.type === "cloudExport") {
      if (await this.cloud.createCloudJob(spec, "Couldn't start the export")) this.toast({ title: "Exporting the whole session in the cloud", detail: "In Exports" });
      return;
    }
    if (await this.run({ type: "createJob", spec, placement: { type: "local" } }, "Couldn't start the download"))
      this.toast({ title: "Downloading the session", detail: "To your exports folder" });
  }

  async cancelJob(job: Job): Promise<void> {
    await this.run({ type: "cancelJob", jobId: job.id }, "Couldn't cancel");
  }

  async retryJob(job: Job): Promise<void> {
    await this.run({ type: "createJob", spec: job.spec, placement: job.placement }, "Couldn't retry");
  }

  async retryClip(clip: Clip): Promise<void> {
    const spec: JobSpec = { type: "cut", sessionId: clip.sessionId, range: clip.range, precision: "keyframe", clipId: clip.id };
    await this.run({ type: "createJob", spec, placement: { type: "local" } }, "Couldn't retry the save");
  }

  whenReady(clipId: string, timeoutMs = 120_000): Promise<Clip | null> {
    return new Promise((resolve) => {
      let done = false;
      let stop = () => {};
      let timer: ReturnType<typeof setTimeout> | undefined;
      const settle = (clip: Clip | null) => {
        if (done) return;
        done = true;
        stop();
        if (timer !== undefined) clearTimeout(timer);
        resolve(clip);
      };
      const look = () => {
        const clip = this.state.clips[clipId];
        if (!clip || clip.deletedAt) return settle(null);
        if (clip.state.type === "ready") return settle(clip);
        if (clip.state.type === "failed") return settle(null);
      };
      look();
      if (done) return;
      stop = this.subscribe(look);
      timer = setTimeout(() => settle(null), timeoutMs);
    });
  }
}

/** "Its clip stays", "Their 1 clip stays", "Its 2 clips stay"; null without clips. */
export function clipsLine(sessions: number, clips: number): string | null {
  if (clips === 0) return null;
  if (sessions === 1 && clips === 1) return "Its clip stays";
  return `${sessions === 1 ? "Its" : "Their"} ${plural(clips, "clip")} ${clips === 1 ? "stays" : "stay"}`;
}

export { OvistError };
