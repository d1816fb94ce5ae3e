import {
  Listeners,
  OvistError,
  type BodyOf,
  type CommandOf,
  type CommandType,
  type ConnectionState,
  type DaemonEvent,
  type MediaUrls,
  type OvistClient,
  type RecorderStatus,
  type RequestOptions,
} from "@halvane/protocol";

/** A command as a script reads it: its type and members. */
export type SentCommand = { type: CommandType } & Record<string, unknown>;
/** A scripted reply body or event: a `type` and members, as briefly as a test writes them. */
export type Scripted = { type: string } & Record<string, unknown>;
type Handler = (command: SentCommand) => Scripted | Error | Promise<Scripted>;

/** An `OvistClient` whose replies the test scripts, command by command. */
export class ScriptedClient implements OvistClient {
  connection: ConnectionState = { type: "connecting", attempt: 1 };
  readonly sent: SentCommand[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly events = new Listeners<DaemonEvent>();
  private readonly states = new Listeners<ConnectionState>();
  readonly media = new Proxy({} as MediaUrls, { get: (_, key) => (key === "served" ? false : () => null) });

  on(type: CommandType, handler: Handler | Scripted | Error): this {
    this.handlers.set(type, typeof handler === "function" ? handler : () => handler);
    return this;
  }

  /** Whether the script answers a command. */
  answers(type: CommandType): boolean {
    return this.handlers.has(type);
  }

  /** When set, a reply later than this (or than the request's own `timeoutMs`) times out, as the real client's do. */
  requestTimeoutMs: number | undefined;

  /** The scripted reply stands in for the recorder's frame: it is taken as the body the command promises. */
  request<C extends CommandType>(command: CommandOf<C>, options?: RequestOptions): Promise<BodyOf<C>> {
    this.sent.push(command);
    const handler = this.handlers.get(command.type);
    if (!handler) return Promise.reject(new OvistError(`${command.type} is not scripted`, { type: "api", code: "internal" }));
    let reply: Promise<BodyOf<C>>;
    try {
      const out = handler(command);
      reply = out instanceof Error ? Promise.reject(out) : (Promise.resolve(out) as Promise<BodyOf<C>>);
    } catch (error) {
      return Promise.reject(error);
    }
    const timeoutMs = options?.timeoutMs ?? this.requestTimeoutMs;
    if (timeoutMs === undefined) return reply;
    return new Promise<BodyOf<C>>((resolve, reject) => {
      const timer = setTimeout(() => reject(new OvistError(`${command.type} timed out`, { type: "timeout" })), timeoutMs);
      reply.then(
        (body) => (clearTimeout(timer), resolve(body)),
        (error: unknown) => (clearTimeout(timer), reject(error)),
      );
    });
  }

  sentTypes(): string[] {
    return this.sent.map((c) => c.type);
  }

  emit(event: Scripted): void {
    this.events.emit(event as DaemonEvent);
  }

  setConnection(state: ConnectionState): void {
    this.connection = state;
    this.states.emit(state);
  }

  subscribe(listener: (event: DaemonEvent) => void) {
    return this.events.add(listener);
  }
  onConnectionChange(listener: (state: ConnectionState) => void) {
    return this.states.add(listener);
  }
  close(): void {
    this.setConnection({ type: "closed" });
  }
}

export const S = 1_000_000;

export function clip(id: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    sessionId: "s1",
    range: { start: 0, end: 30 * S },
    title: `Clip ${id}`,
    game: null,
    createdAt: 1000,
    origin: { type: "hotkey" },
    state: { type: "ready" },
    tags: [],
    starred: false,
    reviewed: false,
    deletedAt: null,
    size: 1000,
    recordedOn: "d1",
    placements: [],
    ...extra,
  };
}

export function session(id: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    deviceId: "d1",
    kind: "full",
    game: null,
    startedAt: 1000,
    state: { type: "ended", endedAt: 2000, duration: 60 * S },
    tracks: [],
    matches: [],
    size: 0,
    placements: [],
    ...extra,
  };
}

export const STATUS: RecorderStatus = {
  state: { type: "waitingForGame" },
  encoder: null,
  disk: { path: "/data", total: 1, free: 1, usedByOvist: 0 },
  stats: null,
  problems: [],
  computerName: "pc",
};

/** A recorder that answers the full load with these sessions and clips. */
export function libraryClient(sessions: unknown[] = [], clips: unknown[] = []): ScriptedClient {
  return new ScriptedClient()
    .on("getStatus", { type: "status", status: STATUS })
    .on("getPcSettings", { type: "pcSettings", settings: PC_SETTINGS })
    .on("getAccountSettings", { type: "accountSettings", settings: { games: [] } })
    .on("listSessions", { type: "sessions", sessions, nextCursor: null })
    .on("listClips", { type: "clips", clips, nextCursor: null })
    .on("listJobs", { type: "jobs", jobs: [] });
}

export const PC_SETTINGS = {
  capture: { quality: "balanced", codec: "h264", fps: 60 },
  audio: { tracks: [], pushToTalk: null },
  hotkeys: { saveReplay: "Alt+F10", bookmark: "Alt+F8", toggleSession: "Alt+F9", openLastClip: "Alt+F7" },
  overlay: { enabled: true, corner: "topRight" },
  sounds: {},
  disk: { libraryDir: "/data/library" },
  startup: {},
  cloud: { streamSessions: false },
  syncClipList: false,
};
