import {
  OvistError,
  type AccountSettings,
  type Clip,
  type ClipPage,
  type ClipPatch,
  type CloudEvent,
  type CreatePlayback,
  type DeletedCloudData,
  type DerivativeOwner,
  type DiagnosticsReport,
  type DownloadLink,
  type JobSpec,
  type LibraryQuery,
  type PcSettings,
  type Playback,
  type PlaybackIce,
  type SegmentInfo,
  type Session,
  type SessionPage,
  type SignInProvider,
  type Transfer,
  type TransferRequest,
} from "@halvane/protocol";
import type { AccountAdapter, PublicShare } from "../lib/account/adapter";
import { openableAddress, UNSAFE_ADDRESS } from "../lib/account/addresses";
import { THIS_PC_ID, type CloudDevice } from "../lib/account/pcs";
import type { PlacementLocation } from "../lib/account/placements";
import {
  jobActive,
  type AccountArchive,
  type CloudJob,
  type PairingCode,
  type PcSettingsMirror,
  type SessionExpiry,
  type Share,
  type ShareExpiry,
  type WebSession,
} from "../lib/account/records";
import { plural } from "../lib/format";
import { allPages } from "../lib/paging";
import type { StoreCore } from "./core";
import { byId, put, without, type AppState, type CloudAccount } from "./state";

// The store's side of the signed-in cloud account: loading it, signing in and out, the PCs and
// their settings and reports, the account library, links, signed-in sessions, archives, session
// expiries, cloud jobs with their poll, and the events the cloud pushes. Everything goes through
// the cloud API the desktop entry hands over; without one every action here does nothing.

export const CLOUD_JOBS_POLL_MS = 5_000;
export const SESSION_PAGE = 200;
export const CLIP_PAGE = 500;
export const UNREACHABLE = "Halvane Cloud is unreachable";

/** The cloud operations the store uses; the desktop's `DesktopCloud` is one. */
export interface CloudApi {
  readonly host: string;
  /** The cloud's origin, which also serves the web site and the web app. */
  readonly base?: string;
  account(): Promise<CloudAccount | null>;
  signInUrl(provider: SignInProvider, returnTo: string): string;
  signOut(): Promise<void>;
  getPlan(): Promise<CloudAccount["plan"]>;
  listDevices(): Promise<CloudDevice[]>;
  renameDevice(deviceId: string, name: string): Promise<CloudDevice>;
  revokeDevice(deviceId: string): Promise<void>;
  createPairingCode(): Promise<PairingCode>;
  listShares(): Promise<Share[]>;
  createShare(clipId: string, expiry?: ShareExpiry): Promise<Share>;
  setShareExpiry(shareId: string, expiry: ShareExpiry): Promise<Share>;
  revokeShare(shareId: string): Promise<void>;
  listWebSessions(): Promise<WebSession[]>;
  revokeWebSession(sessionId: string): Promise<void>;
  listArchives(): Promise<AccountArchive[]>;
  requestArchive(): Promise<AccountArchive>;
  archiveDownload(archiveId: string): Promise<DownloadLink>;
  deleteCloudData(scope: "cloudData" | "account"): Promise<DeletedCloudData>;
  listJobs(): Promise<CloudJob[]>;
  createJob(spec: JobSpec): Promise<CloudJob>;
  cancelJob(jobId: string): Promise<CloudJob>;
  listSessions(query?: { cursor?: string | null; limit?: number | null }): Promise<SessionPage>;
  listClips(query?: { cursor?: string | null; limit?: number | null }): Promise<ClipPage>;
  deleteSession(sessionId: string, placements?: "cloud" | "all"): Promise<void>;
  getSessionExpiries(): Promise<SessionExpiry[]>;
  keepSession(sessionId: string): Promise<SessionExpiry>;
  releaseSession(sessionId: string): Promise<SessionExpiry>;
  getClip(clipId: string): Promise<Clip>;
  patchClip(clipId: string, patch: ClipPatch): Promise<Clip>;
  deleteClip(clipId: string): Promise<void>;
  searchLibrary(query: LibraryQuery): Promise<ClipPage>;
  removePlacement(clipId: string, location: PlacementLocation): Promise<Clip>;
  createTransfer(clipId: string, request: TransferRequest): Promise<Transfer>;
  listTransfers(): Promise<Transfer[]>;
  createPlayback(request: CreatePlayback): Promise<Playback>;
  /** The answers of these three are not used. */
  stopPlayback(playbackId: string): Promise<unknown>;
  playbackIce(): Promise<PlaybackIce>;
  signalPlayback(playbackId: string, candidate: string): Promise<unknown>;
  relayPlayback(playbackId: string, from: number): Promise<unknown>;
  /** The relay's address of one relayed piece of a playback. */
  playbackPieceUrl(playbackId: string, seq: number): string;
  listSegments(sessionId: string): Promise<SegmentInfo[]>;
  /** One ingested segment of a session: a standalone MP4 playable at the segment's start. */
  segmentUrl(sessionId: string, seq: number): string;
  /** The clip's cloud copy, served with range requests. */
  clipVideoUrl(clipId: string): string;
  /** The cloud's poster of a clip. */
  clipThumbnailUrl(clipId: string): string;
  filmstripSheetUrl(owner: DerivativeOwner, sheet: string): string;
  getDeviceSettings(deviceId: string): Promise<PcSettingsMirror>;
  updateDeviceSettings(deviceId: string, settings: PcSettings): Promise<PcSettingsMirror>;
  getDeviceDiagnostics(deviceId: string): Promise<DiagnosticsReport>;
  getDeviceLogs(deviceId: string): Promise<DownloadLink>;
  collectDeviceLogs(deviceId: string): Promise<DownloadLink>;
}

export type { CloudEvent };
/** Subscribes a listener to the account's pushed events; answers the unsubscribe. */
export type CloudEvents = (listener: (event: CloudEvent) => void) => () => void;

/** What the playback side of the store does with the cloud's playback events. */
export interface PlaybackEvents {
  playbackUpdated(playback: Playback): void;
  playbackSignal(playbackId: string, candidate: string): void;
}

/** Account clips deleted here whose deletion in the cloud waits out its Undo. */
export interface HeldAccountClips {
  /** Sends what an earlier page left held for the signed-in account; settles once the overdue ones are answered. */
  resumeHeldDeletions(): Promise<void>;
  isHeldForDeletion(clipId: string): boolean;
  /** Keeps a newer copy of a held clip for Undo; answers whether the clip is held. */
  heldClipUpdated(clip: Clip): boolean;
  heldClipPurged(clipId: string): void;
  heldSessionPurged(sessionId: string): void;
  /** The account library without what is held for its deletion, from a whole list of it. */
  heldOut(account: { sessions: readonly Session[]; clips: readonly Clip[] }): { sessions: Session[]; clips: Clip[] };
  /** Sends every deletion still held, at once; settles once the cloud has answered them. */
  flushCloudDeletions(): Promise<void>;
  /** The account signed out: what is still held waits in the record for its next sign-in. */
  signedOut(): void;
}

/** What the account's side needs of the rest of the store. */
export interface CloudNeeds {
  held: HeldAccountClips;
  mergeTransfers(list: readonly Transfer[]): void;
  /** The connected recorder's own diagnostics report. */
  loadLocalDiagnostics(): Promise<void>;
  updateAccountSettings(change: (settings: AccountSettings) => AccountSettings): Promise<void>;
  playback: PlaybackEvents;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isNotFound = (error: unknown) => error instanceof OvistError && error.hasCode("notFound");

/** Every item of a paged cloud list. */
const listed = <P extends { nextCursor: string | null }, T>(
  what: string,
  list: (query: { cursor: string | null; limit: number }) => Promise<P>,
  items: (page: P) => readonly T[],
  limit: number,
): Promise<T[]> => allPages(what, (cursor) => list({ cursor, limit }).then((page) => ({ items: items(page), nextCursor: page.nextCursor })));

/** The cloud's copy with the last edit still unanswered over it, as the page shows it. */
const shownMirror = (edits: MirrorEdits): PcSettingsMirror => {
  const latest = edits.sent.at(-1);
  return latest ? { ...edits.held, pending: latest.settings } : edits.held;
};

/** An edit of another PC's settings sent to the cloud; `seq` orders the edits of a page. */
interface MirrorEdit {
  seq: number;
  settings: PcSettings;
}
interface MirrorEdits {
  held: PcSettingsMirror;
  /** The seq of the last edit whose answer was taken as `held`; 0 before any. */
  heldSeq: number;
  sent: MirrorEdit[];
}

/** The store's cloud account side. */
export class StoreCloud {
  private attempts = 0;
  private readonly mirrorsLoading = new Set<string>();
  /** Per PC with edits unanswered: its mirror as the cloud last gave it, and those edits in the order sent. */
  private readonly mirrorEdits = new Map<string, MirrorEdits>();
  private editsSent = 0;
  private stopEvents: (() => void) | null = null;
  private poll: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly core: StoreCore,
    readonly api: CloudApi | null,
    private readonly events: CloudEvents | null,
    private readonly adapter: AccountAdapter | null,
    private readonly needs: CloudNeeds,
  ) {}

  private get state(): AppState {
    return this.core.getState();
  }

  private get signedIn(): boolean {
    return this.state.cloud.type === "signedIn";
  }

  dispose(): void {
    this.endEvents();
    this.stopPoll();
  }

  /** Runs one step against the cloud: false without a cloud, or after its failure toast. */
  async cloudCall(run: (api: CloudApi) => Promise<unknown>, failure: string): Promise<boolean> {
    const api = this.api;
    if (!api) return false;
    try {
      await run(api);
      return true;
    } catch (error) {
      this.core.toastError(failure, error);
      return false;
    }
  }

  // ---- account ----

  async refreshCloud(): Promise<void> {
    const api = this.api;
    if (!api) return;
    try {
      const account = await api.account();
      if (!account) {
        this.signedOut();
        return;
      }
      this.core.change({ cloud: { type: "signedIn", account } });
      this.startEvents();
      // The deletions an earlier page left go first, so that the library listed after is without them.
      void this.needs.held.resumeHeldDeletions().then(() => this.loadAccount());
      const [devices, jobs] = await Promise.all([api.listDevices(), api.listJobs()]);
      if (!this.signedIn) return;
      this.core.change({ devices, cloudJobs: byId(jobs) });
      const local = this.state.deviceId;
      for (const d of devices) if (d.id !== local) void this.loadDiagnostics(d.id);
      if (jobs.some(jobActive)) this.startPoll();
    } catch (error) {
      this.endEvents();
      // A Try again that finds the account signed in takes up its held deletions afresh.
      this.needs.held.signedOut();
      this.core.change({ cloud: { type: "error", message: messageOf(error) || UNREACHABLE } });
    }
  }

  async signIn(provider: SignInProvider, returnTo: string): Promise<void> {
    const api = this.api;
    if (!api) return;
    this.attempts += 1;
    const attempt = this.attempts;
    this.core.change({ signingIn: provider });
    let outcome: string;
    try {
      outcome = await this.core.host.openSignIn(api.signInUrl(provider, returnTo));
    } catch (error) {
      if (attempt !== this.attempts) return;
      this.core.change({ signingIn: null });
      this.core.toastError("Couldn't sign in", error);
      await this.refreshCloud();
      return;
    }
    if (attempt !== this.attempts) return;
    this.core.change({ signingIn: null });
    if (outcome === "signedIn") await this.refreshCloud();
  }

  async cancelSignIn(): Promise<void> {
    if (!this.api || this.state.signingIn === null) return;
    this.attempts += 1;
    this.core.change({ signingIn: null });
    try {
      await this.core.host.cancelSignIn();
    } catch (error) {
      this.core.toastError("Couldn't cancel signing in", error);
    }
  }

  async signOut(): Promise<void> {
    await this.cloudCall(async (api) => {
      // Signing out ends the Undo of the account's deletions: they go while the account is signed in.
      await this.needs.held.flushCloudDeletions();
      await api.signOut();
      this.signedOut();
    }, "Couldn't sign out");
  }

  /** Forgets everything of the account. */
  private signedOut(): void {
    this.endEvents();
    this.stopPoll();
    this.needs.held.signedOut();
    this.core.change({
      cloud: { type: "signedOut" },
      devices: [],
      cloudJobs: {},
      account: null,
      shares: null,
      webSessions: null,
      archives: null,
      expiries: {},
      mirrors: {},
    });
    this.mirrorEdits.clear();
  }

  async refreshPlan(): Promise<void> {
    const api = this.api;
    if (!api || !this.signedIn) return;
    try {
      this.replacePlan(await api.getPlan());
    } catch {
      // The last known usage stays.
    }
  }

  private replacePlan(plan: CloudAccount["plan"]): void {
    this.core.change((s) => (s.cloud.type === "signedIn" ? { cloud: { type: "signedIn", account: { ...s.cloud.account, plan } } } : null));
  }

  async loadAccount(): Promise<void> {
    const api = this.api;
    if (!api) return;
    let loaded: [Session[], Clip[], Share[], Transfer[], WebSession[] | null, AccountArchive[] | null, SessionExpiry[]];
    // A clip renamed, purged or updated while the lists are on their way stays so.
    const journal = this.core.journal();
    try {
      loaded = await Promise.all([
        listed("sessions", (q) => api.listSessions(q), (page) => page.sessions, SESSION_PAGE),
        listed("clips", (q) => api.listClips(q), (page) => page.clips, CLIP_PAGE),
        api.listShares(),
        api.listTransfers(),
        api.listWebSessions().catch(() => null),
        api.listArchives().catch(() => null),
        api.getSessionExpiries().catch(() => []),
      ]);
    } catch (error) {
      journal.drop();
      if (this.signedIn) this.core.toastError("Couldn't load your account library", error);
      return;
    }
    if (!this.signedIn) return journal.drop();
    const [sessions, listedClips, shares, transfers, webSessions, archives, expiries] = loaded;
    const keyed: Record<string, SessionExpiry> = {};
    for (const e of expiries) keyed[e.sessionId] = e;
    // What was deleted here or in another window stays away: clips whose deletion waits out its
    // Undo, and the recorder's clips and sessions whose deletion is on its way to the cloud.
    journal.settle({ account: this.needs.held.heldOut({ sessions, clips: listedClips }), shares, webSessions, archives, expiries: keyed });
    this.needs.mergeTransfers(transfers);
  }

  /**
   * Replaces the account clip with the same id, or puts a new one first; a clip held for its
   * deletion stays away (Undo brings back this newer copy).
   */
  replaceAccountClip(clip: Clip): void {
    if (this.needs.held.heldClipUpdated(clip)) return;
    this.core.change((s) => {
      if (!s.account) return null;
      const at = s.account.clips.findIndex((c) => c.id === clip.id);
      const clips = at < 0 ? [clip, ...s.account.clips] : s.account.clips.map((c, i) => (i === at ? clip : c));
      return { account: { ...s.account, clips } };
    });
  }

  /**
   * Replaces the account clip with the same id; nothing when the library no longer holds it (a
   * clip held for its deletion keeps this newer copy for Undo).
   */
  updateAccountClip(clip: Clip): void {
    if (this.needs.held.heldClipUpdated(clip)) return;
    this.core.change((s) => {
      if (!s.account?.clips.some((c) => c.id === clip.id)) return null;
      return { account: { ...s.account, clips: s.account.clips.map((c) => (c.id === clip.id ? clip : c)) } };
    });
  }

  // ---- events ----

  private startEvents(): void {
    if (this.stopEvents || !this.events) return;
    this.stopEvents = this.events((event) => this.apply(event));
  }

  private endEvents(): void {
    const stop = this.stopEvents;
    this.stopEvents = null;
    stop?.();
  }

  apply(event: CloudEvent): void {
    if (!this.stopEvents) return;
    switch (event.type) {
      case "deviceOnline":
      case "deviceOffline": {
        const deviceId = event.deviceId;
        const online = event.type === "deviceOnline";
        const now = Date.now();
        this.core.change((s) => ({
          devices: s.devices.map((d) => (d.id === deviceId ? { ...d, online, ...(online ? {} : { lastSeen: now }) } : d)),
        }));
        if (online) void this.loadDiagnostics(deviceId);
        return;
      }
      case "deviceUpdated": {
        const device = event.device;
        this.core.change((s) => ({
          devices: s.devices.some((d) => d.id === device.id) ? s.devices.map((d) => (d.id === device.id ? device : d)) : [...s.devices, device],
        }));
        return;
      }
      case "jobUpdated":
        return this.trackJob(event.job);
      case "clipUpdated":
        return this.replaceAccountClip(event.clip);
      case "clipPurged": {
        const clipId = event.clipId;
        this.needs.held.heldClipPurged(clipId);
        return this.core.change((s) => (s.account ? { account: { ...s.account, clips: s.account.clips.filter((c) => c.id !== clipId) } } : null));
      }
      case "sessionPurged": {
        const sessionId = event.sessionId;
        this.needs.held.heldSessionPurged(sessionId);
        return this.core.change((s) => ({
          expiries: without(s.expiries, [sessionId]),
          account: s.account ? { ...s.account, sessions: s.account.sessions.filter((x) => x.id !== sessionId) } : s.account,
        }));
      }
      case "sessionExpiring":
      case "sessionExpiryChanged": {
        const expiry = event.expiry;
        return this.core.change((s) => ({ expiries: put(s.expiries, expiry.sessionId, expiry) }));
      }
      case "transferUpdated":
        return this.needs.mergeTransfers([event.transfer]);
      case "deviceSettingsChanged": {
        if (this.state.mirrors[event.deviceId]) void this.loadMirror(event.deviceId, true);
        return;
      }
      case "diagnosticsReported":
        void this.loadDiagnostics(event.deviceId);
        return;
      case "archiveUpdated":
        return this.mergeArchive(event.archive);
      case "playbackUpdated":
        this.needs.playback.playbackUpdated(event.playback);
        return;
      case "playbackSignal":
        this.needs.playback.playbackSignal(event.playbackId, event.candidate);
        return;
      case "planChanged":
        if (this.signedIn) this.replacePlan(event.plan);
        return;
      default:
        return;
    }
  }

  private mergeArchive(archive: AccountArchive): void {
    const before = (this.state.archives ?? []).find((a) => a.id === archive.id);
    this.core.change((s) => {
      const list = s.archives ?? [];
      const archives = list.some((a) => a.id === archive.id) ? list.map((a) => (a.id === archive.id ? archive : a)) : [archive, ...list];
      return { archives };
    });
    const was = before?.state.type;
    if (archive.state.type === "ready" && was !== "ready")
      this.core.toast({ title: "Your archive is ready", detail: "Kept for 7 days", action: { label: "Download", run: () => void this.downloadArchive(archive.id) } });
    else if (archive.state.type === "failed" && was !== "failed")
      this.core.toast({ title: "Your archive couldn't be made", tone: "problem", ...(archive.state.message ? { detail: archive.state.message } : {}) });
  }

  // ---- PCs ----

  async renameDevice(deviceId: string, name: string): Promise<boolean> {
    return this.cloudCall(async (api) => {
      const device = await api.renameDevice(deviceId, name);
      this.core.change((s) => ({ devices: s.devices.map((d) => (d.id === deviceId ? device : d)) }));
    }, "Couldn't rename the PC");
  }

  async removeDevice(device: { id: string; name: string }): Promise<boolean> {
    const done = await this.cloudCall((api) => api.revokeDevice(device.id), "Couldn't remove the PC");
    if (!done) return false;
    this.core.change((s) => ({ devices: s.devices.filter((d) => d.id !== device.id) }));
    this.core.toast({ title: `${device.name} removed`, detail: "Pair it again to reconnect it" });
    return true;
  }

  async createPairingCode(): Promise<PairingCode | null> {
    let code: PairingCode | null = null;
    await this.cloudCall(async (api) => {
      const made = await api.createPairingCode();
      code = { code: made.code, expiresAt: made.expiresAt };
    }, "Couldn't create a pairing code");
    return code;
  }

  /** Another PC's settings as it last reported them; loaded once unless forced. */
  async loadMirror(pcId: string, force = false): Promise<void> {
    if (!this.api) return;
    if (!force && (this.state.mirrors[pcId] || this.mirrorsLoading.has(pcId))) return;
    this.mirrorsLoading.add(pcId);
    await this.cloudCall(async (api) => {
      const mirror = await api.getDeviceSettings(pcId);
      // Edits still unanswered stay shown over it, and a refusal of one puts back this copy.
      const edits = this.mirrorEdits.get(pcId);
      if (edits) edits.held = mirror;
      this.core.change((s) => ({ mirrors: put(s.mirrors, pcId, edits ? shownMirror(edits) : mirror) }));
    }, "Couldn't load that PC's settings");
    this.mirrorsLoading.delete(pcId);
  }

  /**
   * Puts the whole changed record as the PC's pending settings; shown at once, put back on refusal.
   * Edits may overlap, each built on the one before: a refusal takes back only its own edit, so
   * once every edit is answered the mirror is the cloud's last answer, whatever order they came in.
   */
  async updateRemotePcSettings(pcId: string, change: (settings: PcSettings) => PcSettings): Promise<boolean> {
    const before = this.state.mirrors[pcId];
    const base = before?.pending ?? before?.settings ?? null;
    if (!this.api || !before || !base) return false;
    let edits = this.mirrorEdits.get(pcId);
    if (!edits) this.mirrorEdits.set(pcId, (edits = { held: before, heldSeq: 0, sent: [] }));
    const edit: MirrorEdit = { seq: ++this.editsSent, settings: change(base) };
    edits.sent.push(edit);
    const tracked = edits;
    this.core.change((s) => ({ mirrors: put(s.mirrors, pcId, shownMirror(tracked)) }));
    let answered: PcSettingsMirror | null = null;
    const ok = await this.cloudCall(async (api) => {
      answered = await api.updateDeviceSettings(pcId, edit.settings);
    }, "Couldn't save that PC's settings");
    // Signed out meanwhile: nothing of the account is kept.
    if (this.mirrorEdits.get(pcId) !== tracked) return ok;
    tracked.sent = tracked.sent.filter((e) => e !== edit);
    // An answer overtaken by a later edit's answer is older than what the cloud holds now.
    if (ok && answered && edit.seq > tracked.heldSeq) {
      tracked.held = answered;
      tracked.heldSeq = edit.seq;
    }
    if (tracked.sent.length === 0) this.mirrorEdits.delete(pcId);
    this.core.change((s) => ({ mirrors: put(s.mirrors, pcId, shownMirror(tracked)) }));
    return ok;
  }

  /** The connected recorder's report comes from it; any other PC's last report from the cloud. */
  async loadDiagnostics(pcId: string): Promise<void> {
    if (pcId === THIS_PC_ID || pcId === this.state.deviceId) {
      await this.needs.loadLocalDiagnostics().catch(() => {});
      return;
    }
    const api = this.api;
    if (!api) return;
    try {
      const report = await api.getDeviceDiagnostics(pcId);
      // The connected recorder's own report is live; the cloud's copy of it is older.
      this.core.change((s) => (pcId === s.deviceId ? null : { diagnostics: put(s.diagnostics, pcId, report) }));
    } catch (error) {
      if (!isNotFound(error)) this.core.toastError("Couldn't load that PC's diagnostics", error);
    }
  }

  /** Opens another PC's logs: fresh ones from an online PC, else its last upload. */
  async downloadDeviceLogs(pcId: string, pcName: string, online: boolean): Promise<boolean> {
    const api = this.api;
    if (!api) return false;
    try {
      const link = online ? await api.collectDeviceLogs(pcId).catch(() => api.getDeviceLogs(pcId)) : await api.getDeviceLogs(pcId);
      await this.openAddress(link.url);
      return true;
    } catch (error) {
      if (isNotFound(error)) this.core.toast({ title: `${pcName} hasn't uploaded logs yet`, detail: "PCs upload them while they're online" });
      else this.core.toastError("Couldn't download the logs", error);
      return false;
    }
  }

  /** Opens an address the cloud gave, when it is one that may be opened. */
  async openAddress(address: unknown): Promise<void> {
    const url = openableAddress(address);
    if (!url) throw new Error(UNSAFE_ADDRESS);
    await this.core.host.openUrl(url);
  }

  /** An address of the cloud's web site, such as its pricing page; none without a cloud. */
  webAddress(path: string): string | null {
    const base = this.api?.base;
    return base ? `${base}${path}` : null;
  }

  /** Opens a page of the web site through the host; failure "Couldn't open the page". */
  async openWebPage(path: string): Promise<void> {
    const address = this.webAddress(path);
    if (!address) return;
    await this.openAddress(address).catch((error: unknown) => this.core.toastError("Couldn't open the page", error));
  }

  // ---- links, sessions and data ----

  async setLinkExpiry(shareId: string, expiry: ShareExpiry): Promise<boolean> {
    return this.cloudCall(async (api) => {
      const share = await api.setShareExpiry(shareId, expiry);
      this.core.change((s) => (s.shares ? { shares: s.shares.map((x) => (x.id === shareId ? share : x)) } : null));
    }, "Couldn't change the link");
  }

  async setNewLinksExpire(expiry: ShareExpiry): Promise<void> {
    const linkExpiryDays = expiry.type === "never" ? null : expiry.days;
    await this.needs.updateAccountSettings((a) => ({ ...a, sharing: { ...(a.sharing ?? {}), linkExpiryDays } }));
  }

  async revokeLink(shareId: string): Promise<boolean> {
    const done = await this.cloudCall((api) => api.revokeShare(shareId), "Couldn't revoke the link");
    if (!done) return false;
    this.core.change((s) => (s.shares ? { shares: s.shares.filter((x) => x.id !== shareId) } : null));
    this.core.toast({ title: "Link revoked" });
    return true;
  }

  /** Re-reads the links and then the plan, silently: a new link on Free may replace the oldest. */
  async refreshLinks(): Promise<void> {
    const api = this.api;
    if (!api || !this.signedIn) return;
    try {
      const shares = await api.listShares();
      if (this.signedIn) this.core.change({ shares });
    } catch {
      // The next load catches up.
    }
    await this.refreshPlan();
  }

  async signOutSession(sessionId: string): Promise<boolean> {
    const label = (this.state.webSessions ?? []).find((w) => w.id === sessionId)?.label ?? "that session";
    const done = await this.cloudCall((api) => api.revokeWebSession(sessionId), "Couldn't sign that session out");
    if (!done) return false;
    this.core.change((s) => (s.webSessions ? { webSessions: s.webSessions.filter((w) => w.id !== sessionId) } : null));
    this.core.toast({ title: `Signed out ${label}` });
    return true;
  }

  async requestArchive(): Promise<boolean> {
    return this.cloudCall(async (api) => {
      const archive = await api.requestArchive();
      this.core.change((s) => ({ archives: [archive, ...(s.archives ?? []).filter((a) => a.id !== archive.id)] }));
      this.core.toast({ title: "Archive requested" });
    }, "Couldn't request an archive");
  }

  async downloadArchive(archiveId: string): Promise<boolean> {
    return this.cloudCall(async (api) => {
      const link = await api.archiveDownload(archiveId);
      await this.openAddress(link.url);
    }, "Couldn't download the archive");
  }

  async deleteCloudData(scope: "cloudData" | "account"): Promise<boolean> {
    let counts: DeletedCloudData = { clips: 0, sessions: 0 };
    const done = await this.cloudCall(
      async (api) => {
        counts = await api.deleteCloudData(scope);
      },
      scope === "account" ? "Couldn't delete the account" : "Couldn't delete cloud data",
    );
    if (!done) return false;
    if (scope === "account") {
      await this.api!.signOut().catch(() => {});
      this.signedOut();
      this.core.toast({ title: "Account deleted", detail: "Recordings on your PCs are untouched" });
      return true;
    }
    const clips = plural(counts.clips, "clip");
    const sessions = plural(counts.sessions, "session");
    this.core.toast({ title: "Cloud data deleted", detail: `${clips} and ${sessions} left the cloud. Files on your PCs are untouched.` });
    this.stopPoll();
    this.core.change({ cloudJobs: {} });
    void this.loadAccount();
    return true;
  }

  async keepSession(sessionId: string, keep: boolean): Promise<boolean> {
    const done = await this.cloudCall(
      async (api) => {
        const expiry = await (keep ? api.keepSession(sessionId) : api.releaseSession(sessionId));
        this.core.change((s) => ({ expiries: put(s.expiries, expiry.sessionId, expiry) }));
      },
      keep ? "Couldn't keep the session" : "Couldn't stop keeping the session",
    );
    if (done && keep) await this.refreshPlan();
    return done;
  }

  /** The public share page's record, or none without an account adapter; works signed out. */
  async publicShare(id: string): Promise<PublicShare | null> {
    return this.adapter ? this.adapter.publicShare(id) : null;
  }

  // ---- cloud jobs ----

  trackJob(job: CloudJob): void {
    this.core.change((s) => ({ cloudJobs: put(s.cloudJobs, job.id, job) }));
    if (jobActive(job)) this.startPoll();
  }

  private startPoll(): void {
    if (this.poll !== null) return;
    this.poll = setInterval(() => void this.refreshCloudJobs(), CLOUD_JOBS_POLL_MS);
  }

  private stopPoll(): void {
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
  }

  async refreshCloudJobs(): Promise<void> {
    const api = this.api;
    if (!api || !this.signedIn) return;
    try {
      const jobs = await api.listJobs();
      this.core.change({ cloudJobs: byId(jobs) });
      if (!jobs.some(jobActive)) this.stopPoll();
    } catch {
      // The next poll tries again.
    }
  }

  async cancelCloudJob(jobId: string): Promise<boolean> {
    return this.cloudCall(async (api) => this.trackJob(await api.cancelJob(jobId)), "Couldn't cancel");
  }

  /** Creates a job on the cloud's workers and tracks it; answers it, or none after the toast. */
  async createCloudJob(spec: JobSpec, failure: string): Promise<CloudJob | null> {
    let job: CloudJob | null = null;
    await this.cloudCall(async (api) => {
      const made = await api.createJob(spec);
      job = made;
      this.trackJob(made);
    }, failure);
    return job;
  }

  /** After a full session of the recorder ended: the cloud looks for its highlights. */
  async detectHighlights(sessionId: string): Promise<void> {
    if (!this.api || !this.state.prefs.cloud.findHighlights || !this.signedIn) return;
    await this.createCloudJob({ type: "detectHighlights", sessionId }, "Couldn't start highlight detection");
  }
}
