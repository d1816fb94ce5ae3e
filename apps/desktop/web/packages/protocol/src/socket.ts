import { Listeners, type Unsubscribe } from "./listeners";

export interface Backoff {
  initialMs: number;
  maxMs: number;
  factor: number;
  jitter: number;
}

export const DEFAULT_BACKOFF: Backoff = { initialMs: 250, maxMs: 10_000, factor: 2, jitter: 0.2 };

export type ConnectionState =
  /** `cause`: why the attempt before this one failed, kept while this one is under way. */
  | { type: "connecting"; attempt: number; cause?: string }
  | { type: "open" }
  /** `cause`: why no connection could even be tried, in words for people (the part that finds the recorder said so). */
  | { type: "reconnecting"; attempt: number; retryInMs: number; reason: string; cause?: string }
  | { type: "offline"; reason: string }
  | { type: "closed" };

/** The part of the platform's WebSocket that the socket relies on. */
export interface WebSocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type WebSocketFactory = (url: string) => WebSocketLike;

/** A text frame read as a JSON object; null for anything else. */
export function frameObject(text: string): Record<string, unknown> | null {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  return message && typeof message === "object" ? (message as Record<string, unknown>) : null;
}

export interface ReconnectingSocketOptions {
  url: string;
  /**
   * Where each reconnect attempt goes, asked anew before it, with the same back-off: the desktop
   * asks its shell, which starts a recorder that died and answers only for a listener of this
   * user. A failure (or no answer within `RECONNECT_ADDRESS_TIMEOUT_MS`) is that attempt's drop,
   * and nothing is sent anywhere. Without it every attempt goes to `url`.
   */
  reconnectUrl?: () => Promise<string>;
  backoff?: Partial<Backoff>;
  createWebSocket?: WebSocketFactory;
  random?: () => number;
  onOpen?: () => void;
  onText?: (text: string) => void;
  onDrop?: (reason: string) => void;
}

const CONNECTING = 0;
const OPEN = 1;

/**
 * How long a reconnect attempt waits for its address: the shell waits up to 35 s to end a recorder
 * that stopped answering, then up to 45 s for a recorder to start.
 */
export const RECONNECT_ADDRESS_TIMEOUT_MS = 90_000;

const platformWebSocket: WebSocketFactory = (url) => new WebSocket(url) as unknown as WebSocketLike;

/** One WebSocket that reconnects by itself with exponential back-off and jitter. */
export class ReconnectingSocket {
  private readonly options: ReconnectingSocketOptions;
  private readonly backoff: Backoff;
  private readonly factory: WebSocketFactory;
  private readonly random: () => number;
  private socket: WebSocketLike | null = null;
  private current: ConnectionState = { type: "connecting", attempt: 1 };
  private attempts = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly stateListeners = new Listeners<ConnectionState>();
  /** The first attempt goes to `url`; every later one asks `reconnectUrl` first. */
  private reconnecting = false;
  /** Counts address requests, so that one answered after a close or a newer attempt is dropped. */
  private asked = 0;
  /** Why the last attempt failed, until one opens: the next attempt carries it. */
  private lastCause: string | undefined;

  constructor(options: ReconnectingSocketOptions) {
    this.options = options;
    this.backoff = { ...DEFAULT_BACKOFF, ...definedOnly(options.backoff ?? {}) };
    this.factory = options.createWebSocket ?? platformWebSocket;
    this.random = options.random ?? Math.random;
    this.connect();
  }

  get state(): ConnectionState {
    return this.current;
  }

  get isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN && this.current.type === "open";
  }

  onStateChange(listener: (state: ConnectionState) => void): Unsubscribe {
    return this.stateListeners.add(listener);
  }

  send(text: string): boolean {
    if (!this.socket || this.socket.readyState !== OPEN) return false;
    this.socket.send(text);
    return true;
  }

  close(): void {
    if (this.current.type === "closed") return;
    this.asked += 1;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.setState({ type: "closed" });
    this.detach();
    this.stateListeners.clear();
  }

  /**
   * Gives up the open connection as if it had dropped (a recorder that stopped answering keeps its
   * socket open): the reconnect follows with the same back-off, `cause` said until an attempt
   * fails otherwise or opens. Nothing happens unless it is open.
   */
  restart(reason: string, cause?: string): void {
    if (!this.isOpen) return;
    this.drop(reason, cause);
  }

  private setState(state: ConnectionState): void {
    this.current = state;
    this.stateListeners.emit(state);
  }

  private connect(): void {
    this.attempts += 1;
    this.setState({ type: "connecting", attempt: this.attempts, ...(this.lastCause !== undefined ? { cause: this.lastCause } : {}) });
    const ask = this.reconnecting ? this.options.reconnectUrl : undefined;
    this.reconnecting = true;
    if (!ask) {
      this.open(this.options.url);
      return;
    }
    const asked = ++this.asked;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no recorder address within ${RECONNECT_ADDRESS_TIMEOUT_MS / 1000} s`)), RECONNECT_ADDRESS_TIMEOUT_MS);
    });
    Promise.race([ask(), late]).then(
      (url) => {
        clearTimeout(timer);
        if (asked === this.asked) this.open(url);
      },
      (error: unknown) => {
        clearTimeout(timer);
        if (asked !== this.asked) return;
        const cause = error instanceof Error ? error.message : String(error);
        this.drop(cause, cause);
      },
    );
  }

  private open(url: string): void {
    let socket: WebSocketLike;
    try {
      socket = this.factory(url);
    } catch (error) {
      // A URL the platform refuses outright behaves like a connection that closed at once.
      this.socket = null;
      this.drop(error instanceof Error ? error.message : "could not open the connection");
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.attempts = 0;
      this.lastCause = undefined;
      this.setState({ type: "open" });
      this.options.onOpen?.();
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket) return;
      if (typeof event.data === "string") this.options.onText?.(event.data);
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.drop(event.reason ? event.reason : `closed with code ${event.code}`);
    };
    socket.onerror = () => {};
  }

  private drop(reason: string, cause?: string): void {
    this.detach();
    this.options.onDrop?.(reason);
    if (this.current.type === "closed") return;
    this.lastCause = cause;
    const { initialMs, maxMs, factor, jitter } = this.backoff;
    const base = Math.min(maxMs, initialMs * factor ** Math.max(0, this.attempts - 1));
    const retryInMs = Math.round(base * (1 - jitter + 2 * jitter * this.random()));
    this.setState({ type: "reconnecting", attempt: this.attempts + 1, retryInMs, reason, ...(cause !== undefined ? { cause } : {}) });
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, retryInMs);
  }

  private detach(): void {
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onopen = null;
    socket.onmessage = null;
    socket.onclose = null;
    socket.onerror = null;
    if (socket.readyState === CONNECTING || socket.readyState === OPEN) socket.close(1000, "client closing");
  }
}

function definedOnly<T extends object>(value: Partial<T>): Partial<T> {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as Partial<T>;
}
