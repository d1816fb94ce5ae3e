import { bearerFetch, HttpGameCatalog, type CloudShell, type DesktopCloud, type GameCatalog, type StoredSession } from "@halvane/app";
import { Gateway, HttpSpeedTest, type CloudEvent, type Unsubscribe, type WebSocketLike } from "@halvane/protocol";
import { bridge, listenShell } from "./bridge";

// The page's cloud bindings: the shell's cloud commands, and fetch and WebSocket carried out by
// the shell's HTTP and WebSocket plug-ins, which reach only the configured cloud origin.
//
// The cloud commands, as the shell answers them:
//   cloud_session → null (no cloud in this build), or {url, token: string or null, deviceName,
//     mediaOrigin: where cloud media is served this run, or null for the ovist-media scheme}
//   cloud_sign_in {loginUrl} → the token; cloud_cancel_sign_in, cloud_forget_session → null
//
// The plug-in calls, as the shell's bridge answers them:
//   plugin:http|fetch {method, url, headers: [name, value][], body: base64 or null} → id
//   plugin:http|fetch_send {id} → {status, headers: [name, value][], url}
//   plugin:http|fetch_read_body {id} → a base64 chunk, or null once the body has ended
//   plugin:http|fetch_cancel {id}, plugin:http|fetch_cancel_body {id}
//   plugin:websocket|connect {url, headers: [name, value][]} → id
//   plugin:websocket|send {id, message: {type: "text", data} | {type: "close", code, reason}}
//   event "websocket-message" {id, message: {type: "text", data} | {type: "close", code?, reason?} | …}

export const WEBSOCKET_EVENT = "websocket-message";

const invoke = (command: string, args?: Record<string, unknown>) => bridge().invoke(command, args);

export async function storedSession(): Promise<StoredSession | null> {
  const reply = (await invoke("cloud_session")) as StoredSession | null;
  if (reply === null || reply === undefined) return null;
  if (typeof reply.url !== "string" || typeof reply.deviceName !== "string") throw new Error("the shell gave no cloud session");
  const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);
  return { url: reply.url, token: text(reply.token), deviceName: reply.deviceName, mediaOrigin: text(reply.mediaOrigin) };
}

export const shellCloudShell: CloudShell = {
  signIn: async (loginUrl) => String(await invoke("cloud_sign_in", { loginUrl })),
  cancelSignIn: async () => void (await invoke("cloud_cancel_sign_in")),
  forgetSession: async () => void (await invoke("cloud_forget_session")),
};

// ---- HTTP ----

export function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const abortError = () => new DOMException("The operation was aborted.", "AbortError");

type Pairs = [string, string][];
const pairsOf = (headers: unknown): Pairs =>
  Array.isArray(headers)
    ? (headers as Pairs)
    : headers && typeof headers === "object"
      ? Object.entries(headers as Record<string, string>)
      : [];

const NULL_BODY = new Set([101, 103, 204, 205, 304]);

/** The standard fetch, carried out by the shell's HTTP plug-in. */
export const cloudFetch: typeof fetch = async (input, init) => {
  const request = new Request(input, init);
  const signal = init?.signal ?? null;
  if (signal?.aborted) throw abortError();
  const bytes = request.method === "GET" || request.method === "HEAD" ? null : new Uint8Array(await request.arrayBuffer());
  const id = (await invoke("plugin:http|fetch", {
    method: request.method,
    url: request.url,
    headers: [...request.headers],
    body: bytes && bytes.length > 0 ? toBase64(bytes) : null,
  })) as number;

  let reading = false;
  const onAbort = () => void invoke(reading ? "plugin:http|fetch_cancel_body" : "plugin:http|fetch_cancel", { id }).catch(() => {});
  signal?.addEventListener("abort", onAbort, { once: true });
  let head: { status: number; headers: unknown; url?: string };
  try {
    if (signal?.aborted) throw abortError();
    head = (await invoke("plugin:http|fetch_send", { id })) as typeof head;
  } catch (error) {
    signal?.removeEventListener("abort", onAbort);
    throw signal?.aborted ? abortError() : error;
  }
  if (signal?.aborted) {
    void invoke("plugin:http|fetch_cancel_body", { id }).catch(() => {});
    throw abortError();
  }
  reading = true;
  if (NULL_BODY.has(head.status)) {
    // Nothing will read this answer's body: the plug-in lets the request go now, its headers with it.
    signal?.removeEventListener("abort", onAbort);
    void invoke("plugin:http|fetch_cancel_body", { id }).catch(() => {});
  }

  const body = NULL_BODY.has(head.status)
    ? null
    : new ReadableStream<Uint8Array>({
        async pull(controller) {
          try {
            const chunk = (await invoke("plugin:http|fetch_read_body", { id })) as string | null;
            if (signal?.aborted) throw abortError();
            if (chunk === null || chunk === undefined || chunk === "") {
              signal?.removeEventListener("abort", onAbort);
              controller.close();
            } else controller.enqueue(fromBase64(chunk));
          } catch (error) {
            signal?.removeEventListener("abort", onAbort);
            controller.error(signal?.aborted ? abortError() : error);
          }
        },
        cancel() {
          signal?.removeEventListener("abort", onAbort);
          void invoke("plugin:http|fetch_cancel_body", { id }).catch(() => {});
        },
      });
  if (body === null) signal?.removeEventListener("abort", onAbort);
  const response = new Response(body, { status: head.status, headers: pairsOf(head.headers) });
  Object.defineProperty(response, "url", { value: typeof head.url === "string" ? head.url : request.url });
  return response;
};

// ---- WebSocket ----

type PluginMessage = { type: string; data?: unknown; code?: number; reason?: string };

const CONNECTING = 0;
const OPEN = 1;
const CLOSING = 2;
const CLOSED = 3;

/** A WebSocket over the shell's plug-in, which can send an authorization header. */
export function authorizedWebSocket(url: string, token: string | null): WebSocketLike {
  let id: number | null = null;
  const early: { id: unknown; message: PluginMessage }[] = [];
  let stopListening: (() => void) | null = null;

  const socket: WebSocketLike & { readyState: number } = {
    readyState: CONNECTING,
    onopen: null,
    onmessage: null,
    onclose: null,
    onerror: null,
    send(data: string) {
      if (socket.readyState !== OPEN || id === null) return;
      invoke("plugin:websocket|send", { id, message: { type: "text", data } }).catch(() => finish(1006, "send failed"));
    },
    close(code = 1000, reason = "") {
      if (socket.readyState === CLOSING || socket.readyState === CLOSED) return;
      socket.readyState = CLOSING;
      if (id !== null) void invoke("plugin:websocket|send", { id, message: { type: "close", code, reason } }).catch(() => {});
      finish(code, reason);
    },
  };

  const finish = (code: number, reason: string) => {
    if (socket.readyState === CLOSED) return;
    socket.readyState = CLOSED;
    stopListening?.();
    stopListening = null;
    socket.onclose?.({ code, reason });
  };

  const deliver = (message: PluginMessage) => {
    if (socket.readyState !== OPEN) return;
    if (message.type === "text") socket.onmessage?.({ data: typeof message.data === "string" ? message.data : "" });
    else if (message.type === "close") {
      const closing = message.code !== undefined && message.code !== null;
      finish(closing ? message.code! : 1006, closing ? (message.reason ?? "") : "connection lost");
    }
  };

  stopListening = listenShell(WEBSOCKET_EVENT, (payload) => {
    const p = payload as { id?: unknown; message?: PluginMessage } | null;
    if (!p || !p.message || typeof p.message.type !== "string") return;
    if (id === null) early.push({ id: p.id, message: p.message });
    else if (p.id === id) deliver(p.message);
  });

  const headers: Pairs = token !== null ? [["authorization", `Bearer ${token}`]] : [];
  invoke("plugin:websocket|connect", { url, headers }).then(
    (made) => {
      const connected = made as number;
      if (socket.readyState !== CONNECTING) {
        void invoke("plugin:websocket|send", { id: connected, message: { type: "close", code: 1000, reason: "" } }).catch(() => {});
        return;
      }
      id = connected;
      socket.readyState = OPEN;
      socket.onopen?.({});
      for (const m of early.splice(0)) if (m.id === connected) deliver(m.message);
    },
    (error: unknown) => {
      if (socket.readyState !== CONNECTING) return;
      socket.onerror?.({});
      finish(1006, error instanceof Error ? error.message : String(error));
    },
  );
  return socket;
}

// ---- what the desktop's cloud session opens up ----

/** The account's cloud events: one gateway connection per listener, while it listens. */
export type CloudEvents = (listener: (event: CloudEvent) => void) => Unsubscribe;

export interface CloudServices {
  cloudEvents: CloudEvents;
  games: GameCatalog;
  speedTest: HttpSpeedTest;
}

/** The gateway, the game catalogue and the speed test of the session's cloud; each reads the token afresh. */
export function cloudServices(cloud: DesktopCloud): CloudServices {
  const socket = (url: string) => authorizedWebSocket(url, cloud.sessionToken);
  const holder = {
    get token() {
      return cloud.sessionToken;
    },
  };
  return {
    cloudEvents: (listener) => {
      const gateway = new Gateway({ url: cloud.gatewayUrl, createWebSocket: socket });
      const stop = gateway.onCloudEvent(listener);
      return () => {
        stop();
        gateway.close();
      };
    },
    games: new HttpGameCatalog({ baseUrl: cloud.url, fetch: cloudFetch }),
    speedTest: new HttpSpeedTest({ url: cloud.url, fetch: bearerFetch(cloudFetch, holder), createWebSocket: socket }),
  };
}
