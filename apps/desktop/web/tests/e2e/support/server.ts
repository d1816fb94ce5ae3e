import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve } from "node:path";

const here = new URL(".", import.meta.url).pathname;
export const DIST = resolve(here, "../../../../dist");
const POLICY = readFileSync(resolve(here, "../../../../shell/content-security-policy.txt"), "utf8").trim();

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".map": "application/json",
};

/** The policy of every HTML page: the configured one plus the main script's digest. */
export function pagePolicy(root: string): string {
  const assets = join(root, "assets");
  const main = readdirSync(assets).find((f) => /^main-.{8}\.js$/.test(f));
  if (!main) throw new Error(`no main script in ${assets}`);
  const digest = createHash("sha256").update(readFileSync(join(assets, main))).digest("base64");
  return `${POLICY}; script-src 'self' 'sha256-${digest}'`;
}

/** Serves a built interface from 127.0.0.1, HTML with its content security policy. */
export async function serve(root = DIST): Promise<{ origin: string; close: () => Promise<void>; policy: string }> {
  const policy = pagePolicy(root);
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "content-type": type, "cache-control": "no-store" };
    if (type === "text/html") headers["content-security-policy"] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as AddressInfo; // cast: a listening TCP server's address is an AddressInfo
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    close: () => new Promise((r) => server.close(() => r())),
  };
}
