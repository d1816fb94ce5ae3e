import { randomUUID } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import type { TwinAnswer } from "./browser";

// A stand-in Halvane Cloud on 127.0.0.1 for the page's cloud calls, and the twin of the shell's
// HTTP plug-in that carries the page's requests to it.

export interface SeenCloudRequest {
  method: string;
  path: string;
  authorization: string | null;
  body: string;
}

interface Device {
  id: string;
  name: string;
  role: string;
  lastSeen: null;
  online: boolean;
  syncClipList: boolean;
}

const bodyOf = (req: IncomingMessage) =>
  new Promise<string>((resolve) => {
    const parts: Buffer[] = [];
    req.on("data", (d: Buffer) => parts.push(d));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
  });

/** Accepts one session token; pairs a recorder with a code it handed out. */
export class StandInCloud {
  readonly seen: SeenCloudRequest[] = [];
  readonly devices: Device[] = [];
  private readonly codes = new Set<string>();
  private server: Server | null = null;
  origin = "";

  constructor(readonly token: string) {}

  async start(): Promise<void> {
    const answer = async (req: IncomingMessage, res: ServerResponse) => {
      const path = new URL(req.url ?? "/", "http://x").pathname;
      const body = await bodyOf(req);
      const authorization = req.headers.authorization ?? null;
      this.seen.push({ method: req.method ?? "GET", path, authorization, body });
      const json = (status: number, value: unknown) => {
        res.writeHead(status, { "content-type": "application/json" });
        res.end(JSON.stringify(value));
      };
      if (req.method === "POST" && path === "/v1/devices/pair") {
        const asked = JSON.parse(body) as { code: string; name: string; role: string; deviceId: string }; // cast: the recorder's pairing request, of which the web's contract holds no record
        if (!this.codes.delete(asked.code)) return json(400, { code: "badRequest", message: "unknown pairing code" });
        const device: Device = { id: asked.deviceId, name: asked.name, role: asked.role, lastSeen: null, online: false, syncClipList: false };
        this.devices.push(device);
        return json(200, { device: { ...device, owner: "u1" }, token: `device-${randomUUID()}` });
      }
      if (authorization !== `Bearer ${this.token}`) return json(401, { code: "unauthorized", message: "not signed in" });
      if (req.method === "POST" && path === "/v1/devices/pairing-codes") {
        const code = `PAIR-${randomUUID().slice(0, 6)}`;
        this.codes.add(code);
        return json(200, { code, expiresAt: Date.now() + 600_000 });
      }
      if (req.method === "GET" && path === "/v1/devices") return json(200, this.devices);
      if (req.method === "GET" && path === "/v1/me") return json(200, { id: "u1", name: "Player" });
      if (req.method === "GET" && path === "/v1/account/plan") return json(200, { tier: "free" });
      return json(404, { code: "notFound", message: `${req.method} ${path}` });
    };
    // A request the stand-in fails on answers 500 with why, rather than never.
    const server = createServer((req, res) => {
      answer(req, res).catch((error: unknown) => res.writeHead(500).end(String(error)));
    });
    // The recorder's own gateway connection has nothing to reach here.
    server.on("upgrade", (_req, socket) => socket.destroy());
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    this.server = server;
    this.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`; // cast: a listening TCP server's address is an AddressInfo
  }

  async close(): Promise<void> {
    const server = this.server;
    this.server = null;
    if (!server) return;
    server.closeAllConnections();
    await new Promise((r) => server.close(() => r(null)));
  }
}

/**
 * The shell's HTTP plug-in, limited to `origin` as the shell's grant is: requests run from Node,
 * bodies travel as base64 in one chunk.
 */
export function httpPluginTwin(origin: string): TwinAnswer {
  const requests = new Map<number, { method: string; url: string; headers: [string, string][]; body: string | null }>();
  const bodies = new Map<number, (string | null)[]>();
  let next = 1;
  return (command, args) => {
    const a = (args ?? {}) as Record<string, unknown>; // cast: what the page asked of the shell's twin, not the recorder's
    switch (command) {
      case "plugin:http|fetch": {
        const url = String(a.url);
        if (!url.startsWith(`${origin}/`)) return new Error(`url not allowed on the configured scope: ${url}`);
        const id = next++;
        requests.set(id, { method: String(a.method), url, headers: a.headers as [string, string][], body: (a.body as string | null) ?? null }); // cast: what the page asked of the shell's twin, not the recorder's
        return id;
      }
      case "plugin:http|fetch_send": {
        const r = requests.get(a.id as number); // cast: what the page asked of the shell's twin, not the recorder's
        if (!r) return new Error("no such request");
        requests.delete(a.id as number); // cast: what the page asked of the shell's twin, not the recorder's
        return fetch(r.url, { method: r.method, headers: r.headers, ...(r.body ? { body: Buffer.from(r.body, "base64") } : {}) }).then(async (response) => {
          const bytes = Buffer.from(await response.arrayBuffer());
          bodies.set(a.id as number, bytes.length > 0 ? [bytes.toString("base64"), null] : [null]); // cast: what the page asked of the shell's twin, not the recorder's
          return { status: response.status, headers: [...response.headers], url: response.url };
        });
      }
      case "plugin:http|fetch_read_body": {
        const queue = bodies.get(a.id as number) ?? [null]; // cast: what the page asked of the shell's twin, not the recorder's
        const chunk = queue.shift() ?? null;
        if (queue.length === 0) bodies.delete(a.id as number); // cast: what the page asked of the shell's twin, not the recorder's
        return chunk;
      }
      case "plugin:http|fetch_cancel":
      case "plugin:http|fetch_cancel_body":
        requests.delete(a.id as number); // cast: what the page asked of the shell's twin, not the recorder's
        bodies.delete(a.id as number); // cast: what the page asked of the shell's twin, not the recorder's
        return null;
      default:
        return undefined;
    }
  };
}
