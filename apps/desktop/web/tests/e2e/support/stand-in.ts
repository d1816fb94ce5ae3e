import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { dirname, join } from "node:path";
import WebSocket from "ws";
import type { TwinAnswer } from "./browser";
import { httpPluginTwin } from "./cloud";
import { recorderBinary } from "./recorder";
import { frameText } from "./ws-text";
import { START_MS, STOP_MS } from "./waits";

// The project's stand-in Halvane Cloud (the C++ program `cloud-stand-in`) on 127.0.0.1 port 0,
// seeded with an account from a fixture file, and the shell's cloud bindings as a browser twin:
// `cloud_session`, a `cloud_sign_in` the test settles, and the HTTP and WebSocket plug-ins
// carried out from Node.

/** The stand-in binary: OVIST_CLOUD_STAND_IN_BIN, else the one beside the recorder of this run. */
export function standInBinary(): string {
  const named = process.env.OVIST_CLOUD_STAND_IN_BIN;
  if (named) return named;
  const beside = join(dirname(recorderBinary()), "cloud-stand-in");
  if (existsSync(beside)) return beside;
  throw new Error(`no stand-in cloud: set OVIST_CLOUD_STAND_IN_BIN or build ${beside}`);
}

export interface SeenAtCloud {
  method: string;
  path: string;
  route: string;
  query: Record<string, string>;
  body: unknown;
}

const TIMES = /(At|Seen|From)$/;
const RELATIVE = 100_000_000_000;

/**
 * The fixture with its times made absolute (a time below 10^11 counts from now, so -300000 is
 * five minutes ago) and each {"$pcSettings": overrides} made the given settings with the
 * overrides laid over them.
 */
export function resolveFixture(fixture: unknown, now: number, pcSettings: Record<string, unknown>): unknown {
  const merge = (base: unknown, over: unknown): unknown => {
    if (!over || typeof over !== "object" || Array.isArray(over) || !base || typeof base !== "object" || Array.isArray(base)) return over;
    const out: Record<string, unknown> = { ...(base as Record<string, unknown>) }; // cast: a fixture object these tests keep
    for (const [k, v] of Object.entries(over)) out[k] = merge(out[k], v);
    return out;
  };
  const walk = (value: unknown, key: string): unknown => {
    if (typeof value === "number" && TIMES.test(key) && Math.abs(value) < RELATIVE) return now + value;
    if (Array.isArray(value)) return value.map((v) => walk(v, key));
    if (!value || typeof value !== "object") return value;
    const entries = Object.entries(value);
    if (entries.length === 1 && entries[0]![0] === "$pcSettings") return merge(pcSettings, entries[0]![1]);
    return Object.fromEntries(entries.map(([k, v]) => [k, walk(v, k)]));
  };
  return walk(fixture, "");
}

export class StandInCloudProgram {
  private child: ChildProcess | null = null;
  url = "";
  log = "";

  async start(): Promise<void> {
    const child = spawn(standInBinary(), [], { stdio: ["pipe", "pipe", "pipe"] });
    this.child = child;
    child.stderr.on("data", (d: Buffer) => (this.log += d.toString()));
    this.url = await new Promise<string>((resolve, reject) => {
      let out = "";
      const timer = setTimeout(() => reject(new Error(`the stand-in cloud did not start within ${START_MS / 1000} s: ${this.log}`)), START_MS);
      child.stdout.on("data", (d: Buffer) => {
        out += d.toString();
        const line = out.split("\n")[0];
        if (out.includes("\n") && line) {
          clearTimeout(timer);
          resolve(line.trim());
        }
      });
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`the stand-in cloud exited with ${code}: ${this.log}`));
      });
    });
  }

  get host(): string {
    return new URL(this.url).host;
  }

  private async call(method: string, path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`${this.url}${path}`, {
      method,
      ...(body === undefined ? {} : { body: JSON.stringify(body), headers: { "content-type": "application/json" } }),
    });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
    return response.status === 204 ? null : response.json();
  }

  /** Seeds the account from a fixture file, its top-level members replaced by `extra` (see `resolveFixture`). */
  async seed(file: string, pcSettings: Record<string, unknown>, extra: Record<string, unknown> = {}): Promise<Record<string, unknown>> {
    const fixture = resolveFixture({ ...(JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>), ...extra }, Date.now(), pcSettings) as Record<string, unknown>; // cast: a fixture file these tests keep, not the recorder's output
    await this.call("POST", "/v1/stand-in/web-account", fixture);
    return fixture;
  }

  /** A session token, as a finished browser sign-in gives one. */
  async signInToken(): Promise<string> {
    return ((await this.call("POST", "/v1/stand-in/sign-in")) as { token: string }).token; // cast: the stand-in cloud's own test routes, which no record declares
  }

  /** Pushes a CloudEvent to the signed-in pages' gateway sessions; answers how many got it. */
  async push(event: Record<string, unknown>): Promise<number> {
    return ((await this.call("POST", "/v1/stand-in/events", event)) as { sessions: number }).sessions; // cast: the stand-in cloud's own test routes, which no record declares
  }

  /** The next `times` requests of `route` ("PUT /v1/devices/{id}/settings") answer this error. */
  async fault(route: string, code: string, message: string, status = 409, times = 1): Promise<void> {
    await this.call("POST", "/v1/stand-in/fault", { route, code, message, status, times });
  }

  /** Media the cloud serves at `path` (a clip's "/v1/clips/{id}/video" or "/thumbnail"). */
  async putMedia(path: string, bytes: Uint8Array, contentType: string): Promise<void> {
    const response = await fetch(`${this.url}/v1/stand-in/media?path=${encodeURIComponent(path)}`, { method: "PUT", body: bytes as unknown as BodyInit, headers: { "content-type": contentType } }); // cast: Node's fetch takes a Buffer as a body
    if (!response.ok) throw new Error(`PUT media ${path}: ${response.status} ${await response.text()}`);
  }

  /** One ingested segment of a session in the cloud, its start and duration in microseconds. */
  async putSegment(sessionId: string, seq: number, start: number, duration: number, bytes: Uint8Array): Promise<void> {
    const response = await fetch(`${this.url}/v1/stand-in/sessions/${sessionId}/segments/${seq}?start=${start}&duration=${duration}`, { method: "PUT", body: bytes as unknown as BodyInit }); // cast: Node's fetch takes a Buffer as a body
    if (!response.ok) throw new Error(`PUT segment ${seq}: ${response.status} ${await response.text()}`);
  }

  /** The remote playbacks viewers asked for. */
  async playbacks(): Promise<{ id: string; deviceId: string; source: unknown }[]> {
    return (await this.call("GET", "/v1/stand-in/playbacks")) as { id: string; deviceId: string; source: unknown }[]; // cast: the stand-in cloud's own test routes, which no record declares
  }

  async seen(route?: string): Promise<SeenAtCloud[]> {
    return (await this.call("GET", `/v1/stand-in/seen${route ? `?route=${encodeURIComponent(route)}` : ""}`)) as SeenAtCloud[]; // cast: the stand-in cloud's own test routes, which no record declares
  }

  async close(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    child.stdin!.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), STOP_MS);
    await exited;
    clearTimeout(timer);
  }
}

type Emit = (event: string, payload: unknown) => Promise<unknown>;

/** The shell's WebSocket plug-in from Node: sockets by id, their messages as shell events. */
export function websocketPluginTwin(emit: () => Emit | null) {
  const sockets = new Map<number, WebSocket>();
  let next = 1;
  const send = (id: number, message: Record<string, unknown>) => void emit()?.("websocket-message", { id, message }).catch(() => {});
  const answer: TwinAnswer = (command, args) => {
    const a = (args ?? {}) as Record<string, unknown>; // cast: what the page asked of the shell's twin, not the recorder's
    switch (command) {
      case "plugin:websocket|connect": {
        const headers = Object.fromEntries((a.headers as [string, string][] | undefined) ?? []); // cast: what the page asked of the shell's twin, not the recorder's
        const ws = new WebSocket(String(a.url), { headers });
        const id = next++;
        return new Promise((resolve) => {
          ws.once("open", () => {
            sockets.set(id, ws);
            ws.on("message", (data, binary) => send(id, binary ? { type: "binary", data: [...(data as Buffer)] } : { type: "text", data: frameText(data) })); // cast: a binary message comes as this kind
            ws.on("close", (code, reason) => {
              sockets.delete(id);
              send(id, { type: "close", code, reason: String(reason) });
            });
            resolve(id);
          });
          ws.once("error", (error) => resolve(new Error(`websocket: ${error.message}`)));
          ws.once("unexpected-response", (_req, res) => resolve(new Error(`websocket: HTTP ${res.statusCode}`)));
        });
      }
      case "plugin:websocket|send": {
        const ws = sockets.get(a.id as number); // cast: what the page asked of the shell's twin, not the recorder's
        const message = a.message as { type: string; data?: string; code?: number; reason?: string }; // cast: what the page asked of the shell's twin, not the recorder's
        if (!ws) return new Error("no such socket");
        if (message.type === "close") ws.close(message.code ?? 1000, message.reason ?? "");
        else ws.send(String(message.data ?? ""));
        return null;
      }
      default:
        return undefined;
    }
  };
  return { answer, close: () => sockets.forEach((ws) => ws.terminate()) };
}

export interface SignInWait {
  loginUrl: string;
  resolve: (token: string) => void;
  reject: (error: Error) => void;
}

/**
 * The shell's cloud commands and plug-ins over the stand-in: a stored session (token null
 * while signed out), sign-ins held until the test settles them, cancelling, forgetting, and
 * every opened address recorded.
 */
export function cloudShellTwin(cloud: StandInCloudProgram, deviceName: string, token: string | null, emit: () => Emit | null, mediaOrigin: string | null = null) {
  const waits: SignInWait[] = [];
  const opened: string[] = [];
  const http = httpPluginTwin(cloud.url);
  const sockets = websocketPluginTwin(emit);
  const answer: TwinAnswer = (command, args) => {
    if (command === "cloud_session") return { url: cloud.url, token, deviceName, ...(mediaOrigin ? { mediaOrigin } : {}) };
    if (command === "cloud_forget_session") return null;
    if (command === "cloud_sign_in")
      return new Promise<string>((resolve, reject) => {
        // A new sign-in ends the one still waiting, as the shell does.
        waits.at(-1)?.reject(new Error("another sign-in started"));
        waits.push({ loginUrl: (args as { loginUrl: string }).loginUrl, resolve, reject }); // cast: what the page asked of the shell's twin, not the recorder's
      });
    if (command === "cloud_cancel_sign_in") {
      waits.at(-1)?.reject(new Error("the sign-in was cancelled"));
      return null;
    }
    if (command === "plugin:opener|open_url") {
      opened.push(String((args as { url: string }).url)); // cast: what the page asked of the shell's twin, not the recorder's
      return null;
    }
    if (command.startsWith("plugin:http|")) return http(command, args);
    if (command.startsWith("plugin:websocket|")) return sockets.answer(command, args);
    return undefined;
  };
  return { answer, waits, opened, close: sockets.close };
}

export interface MediaRequest {
  path: string;
  range: string | null;
  status: number;
}

/**
 * The shell's cloud media origin, on loopback as the Linux shell serves it: GETs go to the
 * stand-in with the session's bearer token, and byte ranges are cut from the answer, as a media
 * element asks for them. Every request is kept.
 */
export async function shellMediaOrigin(cloudUrl: string, token: () => string): Promise<{ origin: string; requests: MediaRequest[]; close: () => Promise<void> }> {
  const requests: MediaRequest[] = [];
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const range = req.headers.range ?? null;
    const done = (status: number, headers: Record<string, string | number> = {}, body?: Uint8Array) => {
      requests.push({ path, range, status });
      res.writeHead(status, { "access-control-allow-origin": "*", "cache-control": "no-store", ...headers });
      res.end(body);
    };
    void fetch(`${cloudUrl}${path}`, { headers: { authorization: `Bearer ${token()}` } }).then(async (answer) => {
      if (!answer.ok) return done(answer.status);
      const bytes = new Uint8Array(await answer.arrayBuffer());
      const type = answer.headers.get("content-type") ?? "application/octet-stream";
      const m = range ? /^bytes=(\d+)-(\d*)$/.exec(range) : null;
      if (!m) return done(200, { "content-type": type, "content-length": bytes.length, "accept-ranges": "bytes" }, bytes);
      const start = Number(m[1]);
      const end = m[2] ? Math.min(Number(m[2]), bytes.length - 1) : bytes.length - 1;
      if (start >= bytes.length) return done(416, { "content-range": `bytes */${bytes.length}` });
      done(206, { "content-type": type, "content-range": `bytes ${start}-${end}/${bytes.length}`, "content-length": end - start + 1, "accept-ranges": "bytes" }, bytes.subarray(start, end + 1));
    }, () => done(502));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as AddressInfo; // cast: a listening TCP server's address is an AddressInfo
  return { origin: `http://127.0.0.1:${port}`, requests, close: () => new Promise((r) => server.close(() => r())) };
}
