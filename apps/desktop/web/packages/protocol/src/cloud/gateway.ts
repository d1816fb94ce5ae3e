import type { MediaUrls, OvistClient } from "../client";
import { OvistError } from "../errors";
import { DaemonEvent } from "../events";
import type { BodyOf, CommandOf, CommandType } from "../expected";
import { Listeners, type Unsubscribe } from "../listeners";
import { PendingRequests, type RequestOptions } from "../pending";
import { isResponseResult } from "../replies";
import { ReconnectingSocket, frameObject, type Backoff, type ConnectionState, type WebSocketFactory } from "../socket";
import { CloudEvent } from "./records";
import * as w from "../wire/schema";

// The cloud's realtime gateway: account events, and recorder commands relayed to any device of the account.

export const GATEWAY_REQUEST_TIMEOUT_MS = 35_000;
export const PRESENCE_GRACE_MS = 1_500;
export const LATENCY_TIMEOUT_MS = 10_000;
export const OFFLINE_REASON = "The recorder isn't connected to Halvane Cloud";

export type Presence = "online" | "offline" | "pending";

export interface GatewayOptions {
  url: string;
  requestTimeoutMs?: number;
  backoff?: Partial<Backoff>;
  createWebSocket?: WebSocketFactory;
  random?: () => number;
  presenceGraceMs?: number;
}

const presenceValue = (p: Presence | undefined): boolean | null => (p === "online" ? true : p === "offline" ? false : null);

/** One gateway connection of the signed-in account. */
export class Gateway {
  private readonly socket: ReconnectingSocket;
  private readonly pending: PendingRequests<string>;
  private readonly presence = new Map<string, Presence>();
  private readonly connections = new Listeners<ConnectionState>();
  private readonly cloudEvents = new Listeners<CloudEvent>();
  private readonly presenceListeners = new Listeners<[string, boolean | null]>();
  private readonly deviceEvents = new Map<string, Listeners<DaemonEvent>>();
  private readonly graceMs: number;
  private grace: ReturnType<typeof setTimeout> | null = null;

  constructor(options: GatewayOptions) {
    this.graceMs = options.presenceGraceMs ?? PRESENCE_GRACE_MS;
    this.pending = new PendingRequests<string>(options.requestTimeoutMs ?? GATEWAY_REQUEST_TIMEOUT_MS, (id, command, deviceId) =>
      this.socket.send(JSON.stringify({ deviceId, id, command })),
    );
    this.socket = new ReconnectingSocket({
      url: options.url,
      onOpen: () => this.opened(),
      onText: (text) => this.receive(text),
      onDrop: () => this.pending.failSent("connection to Halvane Cloud lost"),
      ...(options.backoff ? { backoff: options.backoff } : {}),
      ...(options.createWebSocket ? { createWebSocket: options.createWebSocket } : {}),
      ...(options.random ? { random: options.random } : {}),
    });
    this.socket.onStateChange((state) => this.connections.emit(state));
  }

  get connection(): ConnectionState {
    return this.socket.state;
  }

  onConnectionChange(listener: (state: ConnectionState) => void): Unsubscribe {
    return this.connections.add(listener);
  }

  onCloudEvent(listener: (event: CloudEvent) => void): Unsubscribe {
    return this.cloudEvents.add(listener);
  }

  isOnline(deviceId: string): boolean | null {
    return presenceValue(this.presence.get(deviceId));
  }

  onPresence(listener: (deviceId: string, online: boolean | null) => void): Unsubscribe {
    return this.presenceListeners.add(([id, online]) => listener(id, online));
  }

  device(deviceId: string, options: { online?: boolean } = {}): GatewayClient {
    if (!this.presence.has(deviceId)) {
      if (options.online !== undefined) this.setPresence(deviceId, options.online ? "online" : "offline");
      else {
        this.setPresence(deviceId, "pending");
        if (this.socket.isOpen) this.restartGrace();
      }
    }
    return new GatewayClient(this, deviceId);
  }

  request<C extends CommandType>(deviceId: string, command: CommandOf<C>, options?: RequestOptions): Promise<BodyOf<C>> {
    if (this.socket.state.type === "closed") return Promise.reject(new OvistError("gateway is closed", { type: "disconnected" }));
    return this.pending.add(command, deviceId, options);
  }

  subscribeDevice(deviceId: string, listener: (event: DaemonEvent) => void): Unsubscribe {
    let set = this.deviceEvents.get(deviceId);
    if (!set) {
      set = new Listeners<DaemonEvent>();
      this.deviceEvents.set(deviceId, set);
    }
    const stop = set.add(listener);
    return () => {
      stop();
      if (set.size === 0 && this.deviceEvents.get(deviceId) === set) this.deviceEvents.delete(deviceId);
    };
  }

  abandon(deviceId: string, reason: string): void {
    this.pending.failAll(reason, (target) => target === deviceId);
  }

  close(): void {
    if (this.grace !== null) clearTimeout(this.grace);
    this.grace = null;
    this.socket.close();
    this.pending.failAll("gateway closed");
    this.connections.clear();
    this.cloudEvents.clear();
    this.presenceListeners.clear();
    this.deviceEvents.clear();
  }

  private setPresence(deviceId: string, presence: Presence): void {
    const before = this.presence.get(deviceId);
    this.presence.set(deviceId, presence);
    if (before !== presence) this.presenceListeners.emit([deviceId, presenceValue(presence)]);
  }

  private restartGrace(): void {
    if (this.grace !== null) clearTimeout(this.grace);
    this.grace = setTimeout(() => {
      this.grace = null;
      for (const [id, p] of [...this.presence]) if (p === "pending") this.setPresence(id, "offline");
    }, this.graceMs);
  }

  private opened(): void {
    for (const id of [...this.presence.keys()]) this.setPresence(id, "pending");
    this.restartGrace();
    this.pending.flush();
  }

  private receive(text: string): void {
    const message = frameObject(text);
    if (!message) return;
    const m = message as { type?: unknown; id?: unknown; result?: unknown; deviceId?: unknown; event?: unknown };
    if (m.type === "response") {
      if (typeof m.id === "number" && isResponseResult(m.result)) this.pending.resolve(m.id, m.result);
    } else if (m.type === "deviceEvent") {
      // Another PC's recorder event and the cloud's own are held against their records; one of
      // another shape is dropped.
      const event = w.decode(DaemonEvent, m.event);
      if (typeof m.deviceId === "string" && event.ok) this.deviceEvents.get(m.deviceId)?.emit(event.value);
    } else if (m.type === "cloud") {
      const read = w.decode(CloudEvent, m.event);
      if (!read.ok) return;
      const event = read.value;
      if (event.type === "deviceOnline") this.setPresence(event.deviceId, "online");
      else if (event.type === "deviceOffline") this.setPresence(event.deviceId, "offline");
      this.cloudEvents.emit(event);
    }
  }
}

const NO_MEDIA: MediaUrls = {
  served: false,
  clipFile: () => null,
  clipThumbnail: () => null,
  segment: () => null,
  filmstripIndex: () => null,
  filmstripSheet: () => null,
  peaks: () => null,
  sessionPoster: () => null,
  installedGameIcon: () => null,
  audioTestFile: () => null,
  audioProgramIcon: () => null,
};

/** One device of the gateway, driven like the local recorder. */
export class GatewayClient implements OvistClient {
  readonly media = NO_MEDIA;
  private closed = false;
  private reported: ConnectionState;
  private readonly listeners = new Listeners<ConnectionState>();
  private readonly stops: Unsubscribe[] = [];

  constructor(
    private readonly gateway: Gateway,
    readonly deviceId: string,
  ) {
    this.reported = this.derive();
    const update = () => this.update();
    this.stops.push(gateway.onConnectionChange(update));
    this.stops.push(gateway.onPresence((id) => id === deviceId && update()));
  }

  get connection(): ConnectionState {
    return this.closed ? { type: "closed" } : this.derive();
  }

  request<C extends CommandType>(command: CommandOf<C>, options?: RequestOptions): Promise<BodyOf<C>> {
    if (this.closed) return Promise.reject(new OvistError("client is closed", { type: "disconnected" }));
    return this.gateway.request(this.deviceId, command, options);
  }

  subscribe(listener: (event: DaemonEvent) => void): Unsubscribe {
    const stop = this.gateway.subscribeDevice(this.deviceId, listener);
    this.stops.push(stop);
    return stop;
  }

  onConnectionChange(listener: (state: ConnectionState) => void): Unsubscribe {
    return this.listeners.add(listener);
  }

  async measureLatency(): Promise<number> {
    const started = performance.now();
    await this.request({ type: "getStatus" }, { timeoutMs: LATENCY_TIMEOUT_MS });
    return performance.now() - started;
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const stop of this.stops.splice(0)) stop();
    this.gateway.abandon(this.deviceId, "client closed");
    this.listeners.emit({ type: "closed" });
    this.listeners.clear();
  }

  private derive(): ConnectionState {
    const socket = this.gateway.connection;
    if (socket.type !== "open") return socket;
    const online = this.gateway.isOnline(this.deviceId);
    if (online === null) return { type: "connecting", attempt: 1 };
    return online ? { type: "open" } : { type: "offline", reason: OFFLINE_REASON };
  }

  private update(): void {
    if (this.closed) return;
    const next = this.derive();
    if (JSON.stringify(next) === JSON.stringify(this.reported)) return;
    this.reported = next;
    this.listeners.emit(next);
  }
}
