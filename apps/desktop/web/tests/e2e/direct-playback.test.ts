import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, twinPage } from "./support/browser";
import { buildPage } from "./support/kit-page";
import { serve } from "./support/server";
import type { DirectResult, DirectRun } from "./direct-playback-kit/kit";

const kitRoot = new URL("./direct-playback-kit", import.meta.url).pathname;

// The web host's direct path over Chromium's own peer connections and data channel: the pieces
// cross in 64 KiB chunks, are checked with Web Crypto and held as Blob URLs.
describe("direct remote playback over Chromium's peer connections", () => {
  const out = mkdtempSync(join(tmpdir(), "halvane-direct-kit-"));
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let page: Page;

  beforeAll(async () => {
    await buildPage(kitRoot, out);
    site = await serve(out);
    browser = await launch();
    page = (await twinPage(browser, { answer: () => null })).page;
    await page.goto(`${site.origin}/`);
    await page.getByText("ready").waitFor();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    rmSync(out, { recursive: true, force: true });
  });

  const direct = (spec: DirectRun) => page.evaluate((s) => (window as unknown as { __direct: (r: DirectRun) => Promise<DirectResult> }).__direct(s), spec); // cast: a global this test or its kit puts on the page
  const digests = (sizes: number[]) => page.evaluate((s) => (window as unknown as { __plan: (n: number[]) => Promise<string[]> }).__plan(s), sizes); // cast: a global this test or its kit puts on the page
  const SIZES = [200_000, 65_536, 1_000];

  it("every piece arrives intact and end completes the playback without the relay", async () => {
    const result = await direct({ sizes: SIZES });
    expect(result.phase, result.trail.join("; ")).toBe("complete");
    expect(result.received, result.trail.join("; ")).toEqual([0, 1, 2]);
    expect(result.relays).toEqual([]);
    expect(result.held.map((h) => h.sha256).sort()).toEqual((await digests(SIZES)).sort());
  });

  it("a piece damaged on the way hands over to the relay from it", async () => {
    const result = await direct({ sizes: SIZES, damage: 1 });
    expect(result.phase, result.trail.join("; ")).toBe("relaying");
    expect(result.received, result.trail.join("; ")).toEqual([0]);
    expect(result.relays).toEqual([1]);
  });

  it("the viewer leaving sends stop to the PC", async () => {
    const result = await direct({ sizes: [10_000], closeEarly: true });
    expect(result.phase).toBe("closed");
    expect(result.fromViewer).toEqual([JSON.stringify({ type: "stop" })]);
  });
});
