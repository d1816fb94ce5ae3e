// The client of one recorder's local API: its WebSocket for commands and pushed events, and the
// URLs of the media the interface loads directly. The store talks to a recorder through it.

import { OvistError } from "./errors";
import type { Command } from "./commands";
import { DaemonEvent } from "./events";
import type { BodyOf, CommandOf, CommandType } from "./expected";
import { derivativesPath, filmstripDir, windowQuery, type DerivativeOwner, type FilmstripLevel, type FilmstripWindow } from "./derivatives";
import { Listeners, type Unsubscribe } from "./listeners";
import { PendingRequests, type RequestOptions } from "./pending";
import { isResponseResult } from "./replies";
import * as w from "./wire/schema";
import { ReconnectingSocket, frameObject, type Backoff, type ConnectionState, type WebSocketFactory } from "./socket";

export const DEFAULT_DAEMON_PORT = 47820;
export const DEFAULT_REQUEST_TIMEOUT_MS = 10_000;
/** An open connection quiet this long asks the recorder for its status, to hear it answer. */
export const HEARTBEAT_MS = 15_000;
/** A recorder that sends nothing within this long of being asked is taken as hung. */
export const HEARTBEAT_REPLY_MS = 10_000;

/**
 * URLs of media that the interface loads directly; null where the client cannot serve media, and
 * from a recorder client while its address is unconfirmed (every URL carries its token).
 */
export interface MediaUrls {
  /** Whether this client serves media at all, connected or not. */
  readonly served: boolean;
  clipFile(clipId: string): string | null;
  clipThumbnail(clipId: string): string | null;
  segment(sessionId: string, seq: number): string | null;
  filmstripIndex(owner: DerivativeOwner, window?: FilmstripWindow, level?: FilmstripLevel): string | null;
  filmstripSheet(owner: DerivativeOwner, sheet: string, level?: FilmstripLevel): string | null;
  peaks(owner: DerivativeOwner, track: string, pixelsPerSecond: number): string | null;
  sessionPoster(sessionId: string): string | null;
  installedGameIcon(gameId: string): string | null;
  audioTestFile(testId: string): string | null;
  audioProgramIcon(icon: string): string | null;
}

/** One connection to a recorder. */
export interface OvistClient {
  /**
   * The media URLs of the address connected to now: a new set whenever the address is confirmed
   * or given up, so a holder that compares sets knows to build its URLs again.
   */
  readonly media: MediaUrls;
  readonly connection: ConnectionState;
  /** Sends a command; resolves to the body its type answers with, rejects with an `OvistError`. */
  request<C extends CommandType>(command: CommandOf<C>, options?: RequestOptions): Promise<BodyOf<C>>;
  subscribe(listener: (event: DaemonEvent) => void): Unsubscribe;
  onConnectionChange(listener: (state: ConnectionState) => void): Unsubscribe;
  close(): void;
}

/** Where a recorder listens and the token it takes; `pid`, its process where the shell knows it. */
export interface RecorderAddress {
  url: string;
  token: string;
  pid?: number | null;
}

/** What the bar says of a recorder that has sent nothing since it was asked for its status. */
export function notAnsweringCause(pid: number | null | undefined): string {
  return typeof pid === "number" ? `the recorder (pid ${pid}) isn't answering` : "the recorder isn't answering";
}

export interface DaemonClientOptions {
  url: string;
  token: string;
  /** The recorder's process at `url`, where the shell knows it. */
  pid?: number | null;
  /**
   * Asked before every reconnect for where the recorder is now (the desktop's shell, which checks
   * the listener and starts a recorder that died); its failure's message is the attempt's cause.
   * Without it, every attempt goes back to `url` with `token`.
   */
  reconnect?: () => Promise<RecorderAddress>;
  requestTimeoutMs?: number;
  backoff?: Partial<Backoff>;
  createWebSocket?: WebSocketFactory;
  random?: () => number;
}

/** The arguments of the command of the given type: its members other than `type`. */
export type CommandArgs<C extends CommandType> = Omit<w.Variant<Command, C>, "type">;

/** Shorthand for a command with no arguments or with the given ones. */
export function command<C extends CommandType>(
  type: C,
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- asks whether every argument may be left out
  ...args: {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>]
): CommandOf<C> {
  const members: object = args[0] ?? {};
  // eslint-disable-next-line record-reads/no-record-cast -- a command made here from its type and its arguments, not a read; no type can join a generic variant's parts
  return { ...members, type } as unknown as CommandOf<C>;
}

/** The recorder client over the local API's WebSocket `/v1/ws`. */
export class DaemonClient implements OvistClient {
  private readonly socket: ReconnectingSocket;
  private readonly pending: PendingRequests<never>;
  private readonly events = new Listeners<DaemonEvent>();
  private readonly connections = new Listeners<ConnectionState>();
  private closed = false;
  /** The address the current attempt goes to; it counts as confirmed only once its socket opens. */
  private attempted: Located;
  /** The media of the open connection's address; none while there is no open connection. */
  private current: MediaUrls = mediaUrls(null);
  private confirmed = false;
  /** Frames received so far, so the heartbeat knows whether anything came meanwhile. */
  private heard = 0;
  private heartbeat: ReturnType<typeof setTimeout> | null = null;

  constructor(options: DaemonClientOptions) {
    const first = locate(options);
    this.attempted = first;
    const reconnect = options.reconnect;

    this.pending = new PendingRequests<never>(options.requestTimeoutMs ?? DEFAULT_REQUEST_TIMEOUT_MS, (id, cmd) =>
      this.socket.send(JSON.stringify({ id, command: cmd })),
    );
    const socketOptions = {
      url: first.socket,
      ...(reconnect
        ? {
            reconnectUrl: async () => {
              const next = locate(await reconnect());
              this.attempted = next;
              return next.socket;
            },
          }
        : {}),
      onOpen: () => this.pending.flush(),
      onText: (text: string) => this.receive(text),
      onDrop: () => this.pending.failSent("connection lost"),
      ...(options.backoff ? { backoff: options.backoff } : {}),
      ...(options.createWebSocket ? { createWebSocket: options.createWebSocket } : {}),
      ...(options.random ? { random: options.random } : {}),
    };
    this.socket = new ReconnectingSocket(socketOptions);
    this.socket.onStateChange((state) => {
      // Before anyone hears of the state: a listener that builds URLs on "open" gets the new
      // address, and one that hears of a drop gets none, so nothing carries the token to a port
      // that is no longer known to be this user's recorder.
      const opened = state.type === "open";
      if (opened || this.confirmed) this.current = mediaUrls(opened ? this.attempted : null);
      this.confirmed = opened;
      this.listen(opened);
      this.connections.emit(state);
    });
  }

  get media(): MediaUrls {
    return this.current;
  }

  get connection(): ConnectionState {
    return this.socket.state;
  }

  request<C extends CommandType>(cmd: CommandOf<C>, options?: RequestOptions): Promise<BodyOf<C>> {
    if (this.socket.state.type === "closed")
      return Promise.reject(new OvistError("client is closed", { type: "disconnected" }));
    return this.pending.add(cmd, undefined, options);
  }

  subscribe(listener: (event: DaemonEvent) => void): Unsubscribe {
    return this.events.add(listener);
  }

  onConnectionChange(listener: (state: ConnectionState) => void): Unsubscribe {
    return this.connections.add(listener);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.listen(false);
    this.socket.close();
    this.pending.failAll("client closed");
    this.events.clear();
    this.connections.clear();
  }

  /**
   * The one place where the recorder's frame text becomes typed values. The frame is checked as
   * far as routing needs: its kind, the request id, an event or a body with a `type`, an error
   * object; the pending table then holds a reply's body against its command. A frame that fails
   * the check is dropped, and its request waits on for a reply or its timeout.
   */
  /**
   * While the connection is open, one that stays quiet for HEARTBEAT_MS asks for the status; when
   * nothing at all comes within HEARTBEAT_REPLY_MS of asking (a recorder stopped or hung keeps its
   * socket open), the connection is given up and found again through the reconnect. From then on
   * the state says the recorder (by its pid) isn't answering, until an attempt opens or fails
   * otherwise: the shell's wait for it (which replaces one that stays silent) is under way.
   */
  private listen(open: boolean): void {
    if (this.heartbeat !== null) clearTimeout(this.heartbeat);
    this.heartbeat = null;
    if (!open) return;
    this.heartbeat = setTimeout(() => {
      this.heartbeat = null;
      const asked = this.heard;
      this.pending.add(command("getStatus"), undefined, { timeoutMs: HEARTBEAT_REPLY_MS }).then(
        () => {},
        (error: unknown) => {
          if (this.heard !== asked || !(error instanceof OvistError) || error.kind.type !== "timeout") return;
          this.socket.restart(`the recorder didn't answer within ${HEARTBEAT_REPLY_MS / 1000} s`, notAnsweringCause(this.attempted.pid));
        },
      );
      this.listen(true);
    }, HEARTBEAT_MS);
  }

  private receive(text: string): void {
    this.heard += 1;
    if (this.heartbeat !== null) this.listen(true);
    const message = frameObject(text);
    if (!message) return;
    const m = message as { type?: unknown; event?: unknown; id?: unknown; result?: unknown };
    if (m.type === "event") {
      // An event is held against its record; one of another shape is dropped, as a frame that
      // fails the check is.
      const event = w.decode(DaemonEvent, m.event);
      if (event.ok) this.events.emit(event.value);
    }
    else if (m.type === "response" && typeof m.id === "number" && isResponseResult(m.result)) this.pending.resolve(m.id, m.result);
  }
}

/** The socket address, the media origin, the encoded token and the process of one recorder address. */
interface Located {
  socket: string;
  base: string;
  token: string;
  pid: number | null;
}

function locate(address: RecorderAddress): Located {
  const parsed = new URL(address.url);
  const token = encodeURIComponent(address.token);
  return {
    socket: `${parsed.protocol}//${parsed.host}/v1/ws?token=${token}`,
    base: `${parsed.protocol === "wss:" ? "https:" : "http:"}//${parsed.host}/v1`,
    token,
    pid: typeof address.pid === "number" ? address.pid : null,
  };
}

/** Media URLs of the recorder at `where`; every one null without it. */
function mediaUrls(where: Located | null): MediaUrls {
  const e = encodeURIComponent;
  const at = (path: string, query = "?") => (where ? `${where.base}${path}${query}token=${where.token}` : null);
  return {
    served: true,
    clipFile: (clipId) => at(`/clips/${e(clipId)}/file`),
    clipThumbnail: (clipId) => at(`/clips/${e(clipId)}/thumbnail`),
    segment: (sessionId, seq) => at(`/sessions/${e(sessionId)}/segments/${seq}`),
    filmstripIndex: (owner, window, level) => {
      const w = windowQuery(window);
      return at(`${derivativesPath(owner)}/${filmstripDir(level)}/index.json`, w ? `${w}&` : "?");
    },
    filmstripSheet: (owner, sheet, level) => at(`${derivativesPath(owner)}/${filmstripDir(level)}/${e(sheet)}`),
    peaks: (owner, track, pps) => at(`${derivativesPath(owner)}/peaks/${track}-${pps}.dat`),
    sessionPoster: (sessionId) => at(`/sessions/${e(sessionId)}/poster.jpg`),
    installedGameIcon: (gameId) => at(`/installed-games/${e(gameId)}/icon`),
    audioTestFile: (testId) => at(`/audio-tests/${e(testId)}/file`),
    audioProgramIcon: (icon) => at(`/audio-programs/${e(icon)}/icon`),
  };
}

/**
 * Media URLs that are always those of the client's address at the moment each is made, for a
 * holder that keeps one set for its whole life (a fetcher, not a view).
 */
export function liveMedia(client: Pick<OvistClient, "media">): MediaUrls {
  return {
    get served() {
      return client.media.served;
    },
    clipFile: (clipId) => client.media.clipFile(clipId),
    clipThumbnail: (clipId) => client.media.clipThumbnail(clipId),
    segment: (sessionId, seq) => client.media.segment(sessionId, seq),
    filmstripIndex: (owner, window, level) => client.media.filmstripIndex(owner, window, level),
    filmstripSheet: (owner, sheet, level) => client.media.filmstripSheet(owner, sheet, level),
    peaks: (owner, track, pps) => client.media.peaks(owner, track, pps),
    sessionPoster: (sessionId) => client.media.sessionPoster(sessionId),
    installedGameIcon: (gameId) => client.media.installedGameIcon(gameId),
    audioTestFile: (testId) => client.media.audioTestFile(testId),
    audioProgramIcon: (icon) => client.media.audioProgramIcon(icon),
  };
}
