import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { DIST, pagePolicy } from "./support/server";

describe("the built interface in apps/desktop/dist", () => {
  const assets = readdirSync(join(DIST, "assets"));
  const html = readFileSync(join(DIST, "index.html"), "utf8");

  it("holds one module script, one stylesheet and the seven Inter subsets, hashed in eight characters", () => {
    const scripts = assets.filter((f) => f.endsWith(".js"));
    const styles = assets.filter((f) => f.endsWith(".css"));
    const fonts = assets.filter((f) => f.endsWith(".woff2")).map((f) => f.replace(/-[A-Za-z0-9_-]{8}\.woff2$/, ""));
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/^main-[A-Za-z0-9_-]{8}\.js$/);
    expect(styles).toHaveLength(1);
    expect(styles[0]).toMatch(/^main-[A-Za-z0-9_-]{8}\.css$/);
    expect(fonts.sort()).toEqual(
      ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"].map((s) => `inter-${s}-wght-normal`).sort(),
    );
    const css = readFileSync(join(DIST, "assets", styles[0]!), "utf8");
    expect(css.match(/format\(["']woff2-variations["']\)/g)).toHaveLength(7);
  });

  it("has an index.html with the head in order and nothing inline", () => {
    const script = assets.find((f) => f.endsWith(".js"))!;
    const style = assets.find((f) => f.endsWith(".css"))!;
    const flat = html.replace(/\s+/g, " ").trim();
    expect(flat).toBe(
      `<!doctype html> <html lang="en"> <head> <meta charset="UTF-8"> <meta name="viewport" content="width=device-width, initial-scale=1.0"> <meta name="color-scheme" content="dark"> <title>Halvane</title> <script type="module" crossorigin src="/assets/${script}"></script> <link rel="stylesheet" crossorigin href="/assets/${style}"> </head> <body> <div id="root"></div> </body> </html>`,
    );
    expect(html).not.toMatch(/<style|<script(?![^>]*\ssrc=)/);
  });

  it("gives every page the configured policy with the main script's digest", () => {
    const policy = pagePolicy(DIST);
    expect(policy).toMatch(/^default-src 'self'; connect-src .*; font-src 'self' data:; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
  });
});
