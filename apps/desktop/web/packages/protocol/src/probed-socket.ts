import type { WebSocketFactory, WebSocketLike } from "./socket";

export const PROBE_TIMEOUT_MS = 5_000;

/**
 * A WebSocket that first asks the recorder's unguarded `/v1/health` whether it is there, and
 * opens the socket only then. A browser logs every failed socket with its URL, which holds the
 * token; a failed health request logs only the health address. A recorder that is not there
 * reads as a connection closed with code 1006.
 */
export class ProbedWebSocket implements WebSocketLike {
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  private inner: WebSocketLike | null = null;
  private state = 0;
  private readonly abort = new AbortController();

  constructor(url: string, create: WebSocketFactory, fetcher: typeof fetch = (i, o) => fetch(i, o), timeoutMs = PROBE_TIMEOUT_MS) {
    const parsed = new URL(url);
    const health = `${parsed.protocol === "wss:" ? "https:" : "http:"}//${parsed.host}/v1/health`;
    const timer = setTimeout(() => this.abort.abort(), timeoutMs);
    fetcher(health, { mode: "no-cors", cache: "no-store", credentials: "omit", signal: this.abort.signal }).then(
      () => {
        clearTimeout(timer);
        if (this.state !== 0) return;
        const inner = create(url);
        this.inner = inner;
        inner.onopen = (e) => this.onopen?.(e);
        inner.onmessage = (e) => this.onmessage?.(e);
        inner.onclose = (e) => this.onclose?.(e);
        inner.onerror = (e) => this.onerror?.(e);
      },
      () => {
        clearTimeout(timer);
        if (this.state !== 0) return;
        this.state = 3;
        this.onclose?.({ code: 1006, reason: "" });
      },
    );
  }

  get readyState(): number {
    return this.inner ? this.inner.readyState : this.state;
  }

  send(text: string): void {
    this.inner?.send(text);
  }

  close(code?: number, reason?: string): void {
    this.state = 3;
    this.abort.abort();
    this.inner?.close(code, reason);
  }
}

/** A factory of probed sockets over the platform's WebSocket. */
export function probedWebSocketFactory(create: WebSocketFactory = (url) => new WebSocket(url) as unknown as WebSocketLike): WebSocketFactory {
  return (url) => new ProbedWebSocket(url, create);
}
