import {
  CloudClient,
  Listeners,
  type CloudAccount,
  type ConnectionState,
  type DerivativeOwner,
  type FilmstripLevel,
  type OvistClient,
  type Unsubscribe,
} from "@halvane/protocol";

// The desktop's cloud session: the REST client with the stored bearer token, sign-in through
// the system browser, and this PC's recorder kept linked to the signed-in account.

export interface StoredSession {
  url: string;
  token: string | null;
  deviceName: string;
  /** Where the shell serves cloud media this run (on Linux its loopback origin under a secret path); none: its media scheme. */
  mediaOrigin?: string | null;
}

/** What the shell does for the cloud. */
export interface CloudShell {
  signIn(loginUrl: string): Promise<string>;
  cancelSignIn(): Promise<void>;
  forgetSession(): Promise<void>;
}

export type SessionState = { type: "signedOut" } | { type: "signingIn" } | { type: "signedIn" };
export type RecorderLinkState =
  | { type: "unknown" }
  | { type: "linking" }
  | { type: "linked"; deviceId: string }
  | { type: "failed"; message: string }
  | { type: "unlinked" };
export interface DesktopCloudState {
  session: SessionState;
  recorder: RecorderLinkState;
}

export interface DesktopCloudOptions {
  session: StoredSession;
  shell: CloudShell;
  recorder: OvistClient;
  fetch?: typeof fetch;
}

/** The one token of the session, read at each request and connection. */
export interface TokenHolder {
  token: string | null;
}

const MEDIA_SCHEME = "ovist-media";
const LOOPBACK_NAME = "localhost";

/**
 * Where the shell serves cloud media: the address it named for this run (on Linux its loopback
 * origin, since WebKitGTK plays no video from a custom scheme), else the origin of its media scheme.
 */
export function mediaOrigin(userAgent: string = globalThis.navigator?.userAgent ?? "", served: string | null = null): string {
  if (served) return served;
  return userAgent.includes("Windows") ? `http://${MEDIA_SCHEME}.${LOOPBACK_NAME}` : `${MEDIA_SCHEME}://${LOOPBACK_NAME}`;
}

/** An address on the cloud origin, moved onto the shell's media origin; any other address unchanged. */
export function viaShell(url: string, cloudUrl: string, origin: string = mediaOrigin()): string {
  return url.startsWith(`${cloudUrl}/`) ? origin + url.slice(cloudUrl.length) : url;
}

/** A fetch that adds the session's bearer token and never sends cookies. */
export function bearerFetch(base: typeof fetch, holder: TokenHolder): typeof fetch {
  return (input, init) => {
    const headers = new Headers(init?.headers);
    if (holder.token !== null) headers.set("authorization", `Bearer ${holder.token}`);
    return base(input, { ...init, headers, credentials: "omit" });
  };
}

/** Whether an address belongs to the cloud at `url`, compared by origin. */
export function sameCloud(address: string, url: string): boolean {
  try {
    return new URL(address).origin === new URL(url).origin;
  } catch {
    return false;
  }
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The desktop's cloud client and sign-in host. */
export class DesktopCloud extends CloudClient {
  readonly url: string;
  readonly deviceName: string;
  /** Where this session's media addresses point. */
  readonly mediaOrigin: string;
  private readonly holder: TokenHolder;
  private readonly shell: CloudShell;
  private readonly recorder: OvistClient;
  private current: DesktopCloudState;
  private readonly listeners = new Listeners<DesktopCloudState>();
  private pairing: Promise<string> | null = null;
  private signInAttempts = 0;
  private latestSignIn: Promise<"signedIn"> | null = null;
  private beforeSignIn: SessionState = { type: "signedOut" };
  private readonly stopWatching: Unsubscribe;

  constructor(options: DesktopCloudOptions) {
    const holder: TokenHolder = { token: options.session.token };
    const base = options.fetch ?? ((input, init) => fetch(input, init));
    super({ baseUrl: options.session.url, fetch: bearerFetch(base, holder) });
    this.holder = holder;
    this.url = options.session.url.replace(/\/+$/, "");
    this.deviceName = options.session.deviceName;
    this.mediaOrigin = mediaOrigin(undefined, options.session.mediaOrigin ?? null);
    this.shell = options.shell;
    this.recorder = options.recorder;
    this.current = { session: { type: holder.token !== null ? "signedIn" : "signedOut" }, recorder: { type: "unknown" } };
    this.stopWatching = this.recorder.onConnectionChange((state) => this.recorderConnection(state));
  }

  get state(): DesktopCloudState {
    return this.current;
  }

  get sessionToken(): string | null {
    return this.holder.token;
  }

  onStateChange(listener: (state: DesktopCloudState) => void): Unsubscribe {
    return this.listeners.add(listener);
  }

  dispose(): void {
    this.stopWatching();
    this.listeners.clear();
  }

  // ---- media through the shell ----

  override segmentUrl(sessionId: string, seq: number): string {
    return viaShell(super.segmentUrl(sessionId, seq), this.url, this.mediaOrigin);
  }
  override filmstripSheetUrl(owner: DerivativeOwner, sheet: string, level?: FilmstripLevel): string {
    return viaShell(super.filmstripSheetUrl(owner, sheet, level), this.url, this.mediaOrigin);
  }
  override clipVideoUrl(clipId: string): string {
    return viaShell(super.clipVideoUrl(clipId), this.url, this.mediaOrigin);
  }
  override clipThumbnailUrl(clipId: string): string {
    return viaShell(super.clipThumbnailUrl(clipId), this.url, this.mediaOrigin);
  }
  /** A relayed piece of a remote playback: a media element can't carry the token either. */
  override playbackPieceUrl(playbackId: string, seq: number): string {
    return viaShell(super.playbackPieceUrl(playbackId, seq), this.url, this.mediaOrigin);
  }

  // ---- session ----

  override async account(): Promise<CloudAccount | null> {
    if (this.holder.token === null) return null;
    const account = await super.account();
    if (account === null) {
      await this.forget();
      return null;
    }
    if (this.current.recorder.type === "unknown") this.linkRecorder().catch(() => {});
    return account;
  }

  signIn(loginUrl: string): Promise<"signedIn"> {
    this.signInAttempts += 1;
    const attempt = this.signInAttempts;
    // A caller whose attempt was overtaken gets the newer attempt's outcome, through any number
    // of later clicks.
    const settled = this.runSignIn(loginUrl, attempt).catch((error: unknown) => {
      const latest = this.latestSignIn;
      if (attempt !== this.signInAttempts && latest !== null) return latest;
      throw error;
    });
    this.latestSignIn = settled;
    return settled;
  }

  async cancelSignIn(): Promise<void> {
    if (this.current.session.type === "signingIn") await this.shell.cancelSignIn();
  }

  override async signOut(): Promise<void> {
    if (this.pairing) await this.pairing.catch(() => {});
    // A recorder that can't be asked, or can't be unlinked, fails the sign-out before the session
    // is touched: signed out, this PC would otherwise go on uploading to the account. The cloud
    // being away doesn't keep the user signed in.
    await this.unlinkThisCloud();
    this.setRecorder({ type: "unlinked" });
    await super.signOut().catch(() => {});
    await this.forget();
  }

  /** Pairs this PC's recorder with the account; one pairing at a time. */
  linkRecorder(): Promise<string> {
    if (this.pairing) return this.pairing;
    const running = this.pairRecorder().finally(() => {
      if (this.pairing === running) this.pairing = null;
    });
    this.pairing = running;
    return running;
  }

  private async runSignIn(loginUrl: string, attempt: number): Promise<"signedIn"> {
    if (this.current.session.type !== "signingIn") this.beforeSignIn = this.current.session;
    this.setSession({ type: "signingIn" });
    let token: string;
    try {
      token = await this.shell.signIn(loginUrl);
    } catch (error) {
      if (attempt === this.signInAttempts) this.setSession(this.beforeSignIn);
      throw error;
    }
    this.holder.token = token;
    this.update({ session: { type: "signedIn" }, recorder: { type: "unknown" } });
    try {
      await this.linkRecorder();
    } catch (error) {
      throw new Error(`Signed in, but this PC couldn't join your account: ${messageOf(error)}`, { cause: error });
    }
    return "signedIn";
  }

  private async forget(): Promise<void> {
    this.holder.token = null;
    this.setSession({ type: "signedOut" });
    await this.shell.forgetSession();
  }

  private async unlinkThisCloud(): Promise<void> {
    const link = (await this.recorder.request({ type: "getCloudLink" })).link;
    if (link.type === "linked" && sameCloud(link.url, this.url)) await this.recorder.request({ type: "unlinkCloud" });
  }

  private async pairRecorder(): Promise<string> {
    this.setRecorder({ type: "linking" });
    try {
      const link = (await this.recorder.request({ type: "getCloudLink" })).link;
      if (link.type === "linked") {
        if (sameCloud(link.url, this.url)) {
          const devices = await this.listDevices();
          if (devices.some((d) => d.id === link.deviceId)) {
            this.setRecorder({ type: "linked", deviceId: link.deviceId });
            return link.deviceId;
          }
        }
        await this.recorder.request({ type: "unlinkCloud" });
      }
      const pairing = await this.createPairingCode();
      const linked = (await this.recorder.request({ type: "linkCloud", url: this.url, code: pairing.code, name: this.deviceName })).link;
      if (linked.type !== "linked") throw new Error("the recorder didn't link");
      this.setRecorder({ type: "linked", deviceId: linked.deviceId });
      return linked.deviceId;
    } catch (error) {
      this.setRecorder({ type: "failed", message: messageOf(error) });
      throw error;
    }
  }

  private recorderConnection(state: ConnectionState): void {
    if (state.type !== "open") return;
    if (this.holder.token === null) return;
    const link = this.current.recorder.type;
    if (link === "unknown" || link === "failed") this.linkRecorder().catch(() => {});
  }

  private setSession(session: SessionState): void {
    this.update({ ...this.current, session });
  }

  private setRecorder(recorder: RecorderLinkState): void {
    this.update({ ...this.current, recorder });
  }

  private update(state: DesktopCloudState): void {
    this.current = state;
    this.listeners.emit(state);
  }
}
