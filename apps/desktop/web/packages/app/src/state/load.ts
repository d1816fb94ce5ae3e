import { DEFAULT_BACKOFF, type MuteTarget, type Transfer } from "@halvane/protocol";
import { allPages } from "../lib/paging";
import type { StoreCore } from "./core";
import { byId, muteOwner, put, type AppState } from "./state";

// Loading the recorder's library and state: all of it on each connection, tried again while the
// connection stays open, and the lists screens ask for when they first need them.

/** What a full load hands on beyond the snapshot. */
export interface LoadNeeds {
  /** The library and the status are in (an update waits for a recording to end; held deletions the recorder lists again end). */
  loaded(): void;
  mergeTransfers(list: readonly Transfer[]): void;
}

export class StoreLoad {
  /** The lists on their way, each by its request: an answer to an older request is dropped. */
  private readonly eventsLoading = new Map<string, object>();
  private readonly mutesLoading = new Map<string, { target: MuteTarget }>();
  private captureDevicesLoading = false;
  private captureDevicesWanted = false;
  private audioProgramsLoading = false;
  private loadFailures = 0;
  private loadRetry: ReturnType<typeof setTimeout> | null = null;
  private loadToastShown = false;
  private loadRun = 0;
  private readonly loadWaiters: (() => void)[] = [];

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

  async refresh(): Promise<void> {
    const client = this.core.client;
    const run = this.loadRun;
    // Whatever changes while the lists are on their way (a setting saved, a clip deleted, a job
    // finished) stays so.
    const journal = this.core.journal();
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
        journal.drop();
        this.loadFailed(run, error);
        return null;
      });
    if (!results) return;
    const [status, pc, account, sessions, clips, jobs] = results;
    this.loadFailures = 0;
    this.loadToastShown = false;
    journal.settle({
      loaded: true,
      status: status.status,
      pcSettings: pc.settings,
      accountSettings: account.settings,
      sessions: byId(sessions),
      clips: byId(clips),
      jobs: byId(jobs.jobs),
      // The sessions' events and mutes of the time between were missed: screens ask again.
      events: {},
      mutes: {},
      captureDevices: null,
      audioPrograms: null,
    });
    this.askListsAgain();
    this.needs.loaded();
    for (const settle of this.loadWaiters.splice(0)) settle();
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

  /** Settles once the next full load has stored its lists. */
  nextLoad(): Promise<void> {
    return new Promise((resolve) => this.loadWaiters.push(resolve));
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

  /**
   * After a full load, which drops the sessions' events and mutes: the lists still on their way
   * when it settled are asked again, as their answers may miss what happened meanwhile (the
   * screens that had a list ask again when it goes).
   */
  private askListsAgain(): void {
    const s = this.core.getState();
    const events = [...this.eventsLoading.keys()];
    const mutes = [...this.mutesLoading.values()].map((a) => a.target);
    this.eventsLoading.clear();
    this.mutesLoading.clear();
    for (const id of events) if (s.sessions[id]) this.askEvents(id);
    for (const target of mutes) if (holds(s, target)) this.askMutes(target);
  }

  ensureEvents(sessionId: string): void {
    const state = this.core.getState();
    if (state.events[sessionId] || this.eventsLoading.has(sessionId) || !state.sessions[sessionId]) return;
    this.askEvents(sessionId);
  }

  private askEvents(sessionId: string): void {
    const ask = {};
    this.eventsLoading.set(sessionId, ask);
    this.core.client.request({ type: "listEvents", sessionId }).then(
      (b) => {
        if (this.eventsLoading.get(sessionId) !== ask) return;
        this.eventsLoading.delete(sessionId);
        this.core.change((s) => ({ events: put(s.events, sessionId, b.events) }));
      },
      (error) => {
        if (this.eventsLoading.get(sessionId) !== ask) return;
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

  /** The mutes of a session or of a clip, once the library lists it and the store holds neither them nor a failed read. */
  loadMutes(target: MuteTarget): void {
    const state = this.core.getState();
    const owner = muteOwner(target);
    if (state.mutes[owner] !== undefined || this.mutesLoading.has(owner) || !holds(state, target)) return;
    this.askMutes(target);
  }

  private askMutes(target: MuteTarget): void {
    const owner = muteOwner(target);
    const ask = { target };
    this.mutesLoading.set(owner, ask);
    this.core.client.request({ type: "listMuteRanges", target }).then(
      (b) => {
        if (this.mutesLoading.get(owner) !== ask) return;
        this.mutesLoading.delete(owner);
        this.core.change((s) => ({ mutes: put(s.mutes, owner, b.ranges) }));
      },
      (error) => {
        if (this.mutesLoading.get(owner) !== ask) return;
        this.mutesLoading.delete(owner);
        // Kept as unread, so that what is shown of the list says it is unknown rather than empty.
        this.core.change((s) => ({ mutes: put(s.mutes, owner, null) }));
        this.core.toastError("Couldn't load the mic mutes", error);
      },
    );
  }

  /** The recorder sent a session's or a clip's mutes: a list still on its way is older and is dropped. */
  mutesArrived(owner: string): void {
    this.mutesLoading.delete(owner);
  }
}

const holds = (state: AppState, target: MuteTarget): boolean =>
  target.type === "session" ? Boolean(state.sessions[target.sessionId]) : Boolean(state.clips[target.clipId]);
