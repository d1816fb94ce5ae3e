import { DEFAULT_BACKOFF, type Clip, type Session, type Transfer } from "@halvane/protocol";
import { allPages } from "../lib/paging";
import type { StoreCore } from "./core";
import { byId, put, without } from "./state";

// Loading the recorder's library and state: all of it on each connection, tried again while the
// connection stays open, and the lists screens ask for when they first need them.

/** A change to the recorder's clips or sessions, as its events tell it. */
export type LibraryChange =
  | { type: "clip"; clip: Clip }
  | { type: "clipsDeleted"; clipIds: readonly string[] }
  | { type: "session"; session: Session }
  | { type: "sessionsDeleted"; sessionIds: readonly string[] };

/** The tables of a full load with the changes that arrived while it ran put on top, in order. */
export function withChanges(clips: Readonly<Record<string, Clip>>, sessions: Readonly<Record<string, Session>>, changes: readonly LibraryChange[]) {
  let c: Readonly<Record<string, Clip>> = clips;
  let s: Readonly<Record<string, Session>> = sessions;
  for (const change of changes) {
    if (change.type === "clip") c = put(c, change.clip.id, change.clip);
    else if (change.type === "clipsDeleted") c = without(c, change.clipIds);
    else if (change.type === "session") s = put(s, change.session.id, change.session);
    else s = without(s, change.sessionIds);
  }
  return { clips: c, sessions: s };
}

/** What a full load hands on beyond the snapshot. */
export interface LoadNeeds {
  /** The library and the status are in (an update waits for a recording to end). */
  loaded(): void;
  mergeTransfers(list: readonly Transfer[]): void;
}

export class StoreLoad {
  private readonly eventsLoading = new Set<string>();
  private readonly mutesLoading = new Set<string>();
  private captureDevicesLoading = false;
  private captureDevicesWanted = false;
  private audioProgramsLoading = false;
  private loadFailures = 0;
  private loadRetry: ReturnType<typeof setTimeout> | null = null;
  private loadToastShown = false;
  private loadRun = 0;
  /** For each full load on its way, the library's changes since it asked: its lists may predate them. */
  private readonly changesDuringLoads = new Set<LibraryChange[]>();

  constructor(
    private readonly core: StoreCore,
    private readonly needs: LoadNeeds,
    /** Spreads the retries of windows that lost the recorder together. */
    private readonly random: () => number,
  ) {}

  // ---- the full load ----

  /** A new run of loads: its failures counted afresh, then the first try. */
  reload(): void {
    this.newLoadRun();
    void this.refresh();
  }

  private newLoadRun(): void {
    this.cancelLoadRetry();
    this.loadRun += 1;
    this.loadFailures = 0;
    this.loadToastShown = false;
  }

  cancelLoadRetry(): void {
    if (this.loadRetry !== null) clearTimeout(this.loadRetry);
    this.loadRetry = null;
  }

  /** A change the recorder's events made to its clips or sessions. */
  libraryChanged(change: LibraryChange): void {
    for (const changes of this.changesDuringLoads) changes.push(change);
  }

  async refresh(): Promise<void> {
    const client = this.core.client;
    const run = this.loadRun;
    const changes: LibraryChange[] = [];
    this.changesDuringLoads.add(changes);
    const results = await Promise.all([
      client.request({ type: "getStatus" }),
      client.request({ type: "getPcSettings" }),
      client.request({ type: "getAccountSettings" }),
      allPages("sessions", (cursor) =>
        client.request({ type: "listSessions", cursor, limit: 100 }).then((b) => ({ items: b.sessions, nextCursor: b.nextCursor })),
      ),
      allPages("clips", (cursor) =>
        client
          .request({
            type: "listClips",
            filter: { sessionId: null, game: null, starred: null, reviewed: null, includeDeleted: false, cursor, limit: 500 },
          })
          .then((b) => ({ items: b.clips, nextCursor: b.nextCursor })),
      ),
      client.request({ type: "listJobs" }),
    ])
      .catch((error: unknown) => {
        this.loadFailed(run, error);
        return null;
      })
      .finally(() => this.changesDuringLoads.delete(changes));
    if (!results) return;
    const [status, pc, account, sessions, clips, jobs] = results;
    this.loadFailures = 0;
    this.loadToastShown = false;
    this.eventsLoading.clear();
    this.mutesLoading.clear();
    // A clip deleted or saved while the lists were on their way stays so.
    const library = withChanges(byId(clips), byId(sessions), changes);
    this.core.change({
      loaded: true,
      status: status.status,
      pcSettings: pc.settings,
      accountSettings: account.settings,
      sessions: library.sessions,
      clips: library.clips,
      jobs: byId(jobs.jobs),
      events: {},
      mutes: {},
      captureDevices: null,
      audioPrograms: null,
    });
    this.needs.loaded();
    if (this.captureDevicesWanted) {
      this.captureDevicesLoading = false;
      this.ensureCaptureDevices();
    }
    const quiet = (p: Promise<unknown>) => p.catch(() => {});
    void quiet(client.request({ type: "listVolumes" }).then((b) => this.core.change({ volumes: b.volumes })));
    void quiet(
      client
        .request({ type: "listInstalledGames", refresh: false })
        .then((b) => this.core.change({ installedGames: b.games, installedScan: b.scanning ? "scanning" : "done" })),
    );
    void quiet(client.request({ type: "listTransfers" }).then((b) => this.needs.mergeTransfers(b.transfers)));
    void quiet(client.request({ type: "getCorvaneLink" }).then((b) => this.core.change({ corvaneLink: b.link })));
    void quiet(this.loadDiagnostics());
  }

  /** The connected recorder's diagnostics report, which also names this PC's device id. */
  loadDiagnostics(): Promise<void> {
    return this.core.client.request({ type: "getDiagnostics" }).then((b) => {
      const report = b.report;
      if (!report.deviceId) return;
      const deviceId = report.deviceId;
      this.core.change((s) => ({ deviceId, diagnostics: put(s.diagnostics, deviceId, report), uploads: report.uploads ?? null }));
    });
  }

  /** A failed load is tried again while the connection stays open; one toast per run of failures. */
  private loadFailed(run: number, error: unknown): void {
    if (run !== this.loadRun) return;
    if (!this.loadToastShown) {
      this.loadToastShown = true;
      this.core.toastError("Couldn't load your library", error);
    }
    if (this.core.client.connection.type !== "open") return;
    const { initialMs, maxMs, factor, jitter } = DEFAULT_BACKOFF;
    const base = Math.min(maxMs, initialMs * factor ** this.loadFailures);
    this.loadFailures += 1;
    const delay = Math.round(base * (1 - jitter + 2 * jitter * this.random()));
    this.cancelLoadRetry();
    this.loadRetry = setTimeout(() => {
      this.loadRetry = null;
      if (run === this.loadRun && this.core.client.connection.type === "open") void this.refresh();
    }, delay);
  }

  // ---- what screens ask for ----

  ensureEvents(sessionId: string): void {
    const state = this.core.getState();
    if (state.events[sessionId] || this.eventsLoading.has(sessionId) || !state.sessions[sessionId]) return;
    this.eventsLoading.add(sessionId);
    this.core.client.request({ type: "listEvents", sessionId }).then(
      (b) => {
        if (!this.eventsLoading.delete(sessionId)) return;
        this.core.change((s) => ({ events: put(s.events, sessionId, b.events) }));
      },
      (error) => {
        this.eventsLoading.delete(sessionId);
        this.core.toastError("Couldn't load game events", error);
      },
    );
  }

  refreshInstalledGames(): void {
    this.core.change({ installedScan: "scanning" });
    this.core.client.request({ type: "listInstalledGames", refresh: true }, { timeoutMs: 30_000 }).then(
      (b) => this.core.change({ installedGames: b.games, installedScan: b.scanning ? "scanning" : "done" }),
      () => this.core.change({ installedScan: "failed" }),
    );
  }

  ensureCaptureDevices(): void {
    if (this.core.getState().captureDevices || this.captureDevicesLoading) return;
    this.captureDevicesLoading = true;
    this.captureDevicesWanted = true;
    this.core.client.request({ type: "getCaptureDevices" }).then(
      (b) => {
        this.captureDevicesLoading = false;
        this.core.change({ captureDevices: b.devices });
      },
      () => {
        this.captureDevicesLoading = false;
      },
    );
  }

  refreshCaptureDevices(): void {
    this.captureDevicesWanted = true;
    this.core.client.request({ type: "getCaptureDevices" }).then(
      (b) => this.core.change({ captureDevices: b.devices }),
      () => {},
    );
  }

  ensureAudioPrograms(): void {
    if (this.core.getState().audioPrograms || this.audioProgramsLoading) return;
    this.refreshAudioPrograms();
  }

  refreshAudioPrograms(): void {
    this.audioProgramsLoading = true;
    this.core.client.request({ type: "listAudioPrograms" }).then(
      (b) => {
        this.audioProgramsLoading = false;
        this.core.change({ audioPrograms: b.programs });
      },
      () => {
        this.audioProgramsLoading = false;
      },
    );
  }

  refreshMonitors(): void {
    this.core.client.request({ type: "listMonitors" }).then(
      (b) => this.core.change({ monitors: b.monitors }),
      () => {},
    );
  }

  loadMutes(sessionId: string): void {
    const state = this.core.getState();
    if (state.mutes[sessionId] || this.mutesLoading.has(sessionId) || !state.sessions[sessionId]) return;
    this.mutesLoading.add(sessionId);
    this.core.client.request({ type: "listMuteRanges", target: { type: "session", sessionId } }).then(
      (b) => {
        if (!this.mutesLoading.delete(sessionId)) return;
        this.core.change((s) => ({ mutes: put(s.mutes, sessionId, b.ranges) }));
      },
      (error) => {
        this.mutesLoading.delete(sessionId);
        this.core.toastError("Couldn't load the mic mutes", error);
      },
    );
  }

  /** The recorder sent a session's mutes: a list still on its way is older and is dropped. */
  mutesArrived(sessionId: string): void {
    this.mutesLoading.delete(sessionId);
  }
}
