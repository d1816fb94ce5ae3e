import { existsSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { basename, join } from "node:path";

// A loopback file server as the recorder's media routes answer: 206 for a range, the whole file
// with 200 without one, 416 for a range past the end, 404 for a missing file and 409 for a name
// under /busy/. Every request's Range header is kept. Cross-origin, as the page is served apart.

export interface RangeServer {
  origin: string;
  requests: { path: string; range: string | null; status: number }[];
  /** Answers for `name` send no byte from `from` on until `release` (at most 30 s): a route that stops after its first window. */
  hold(name: string, from: number): void;
  release(): void;
  close(): Promise<void>;
}

const HOLD_LIMIT_MS = 30_000;

export async function rangeServer(dir: string): Promise<RangeServer> {
  const requests: RangeServer["requests"] = [];
  let held: { name: string; from: number; released: Promise<void>; release: () => void } | null = null;
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "range", "access-control-expose-headers": "content-range, content-length, accept-ranges" };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    const range = req.headers.range ?? null;
    const done = (status: number, headers: Record<string, string | number> = {}, body?: Uint8Array) => {
      requests.push({ path, range, status });
      res.writeHead(status, { ...cors, "cache-control": "no-store", ...headers });
      res.end(body);
    };
    if (path.startsWith("/busy/")) return done(409);
    const file = join(dir, basename(path));
    if (!existsSync(file) || !statSync(file).isFile()) return done(404);
    const bytes = readFileSync(file);
    const type = file.endsWith(".mp4") ? "video/mp4" : "application/octet-stream";
    if (!range) return done(200, { "content-type": type, "content-length": bytes.length, "accept-ranges": "bytes" }, bytes);
    const m = /^bytes=(\d*)-(\d*)$/.exec(range);
    if (!m) return done(416, { "content-range": `bytes */${bytes.length}` });
    const start = m[1] ? Number(m[1]) : Math.max(0, bytes.length - Number(m[2]));
    const end = m[1] && m[2] ? Math.min(Number(m[2]), bytes.length - 1) : bytes.length - 1;
    if (start >= bytes.length || start > end) return done(416, { "content-range": `bytes */${bytes.length}` });
    const headers = { "content-type": type, "content-range": `bytes ${start}-${end}/${bytes.length}`, "content-length": end - start + 1, "accept-ranges": "bytes" };
    const hold = held && held.name === basename(path) && end >= held.from ? held : null;
    if (!hold) return done(206, headers, bytes.subarray(start, end + 1));
    requests.push({ path, range, status: 206 });
    res.writeHead(206, { ...cors, "cache-control": "no-store", ...headers });
    const cut = Math.max(start, hold.from);
    res.write(bytes.subarray(start, cut));
    void hold.released.then(() => res.end(bytes.subarray(cut, end + 1)));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as AddressInfo; // cast: a listening TCP server's address is an AddressInfo
  const release = () => {
    held?.release();
    held = null;
  };
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    hold: (name, from) => {
      let release: () => void = () => {};
      const released = new Promise<void>((r) => {
        release = r;
        setTimeout(r, HOLD_LIMIT_MS).unref();
      });
      held = { name, from, released, release };
    },
    release,
    close: () => {
      release();
      return new Promise((r) => server.close(() => r()));
    },
  };
}
