import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch, twinPage } from "../e2e/support/browser";
import { buildPage } from "../e2e/support/kit-page";
import { Peer, until } from "../e2e/support/peer";
import { Recorder } from "../e2e/support/recorder";
import { serve } from "../e2e/support/server";

// On a real capture's segments, side by side in one run: the exact hover frame (request to drawn
// canvas) beside a bare <video> seek to the same frame (set time, `seeked`, presented), 50 times;
// and sound after a seek, the mixer's resync to its first started source beside the element's own
// `playing`. Prints median and p95 of each.

const recorder = new Recorder("capture");
const out = mkdtempSync(join(tmpdir(), "halvane-media-bench-"));
let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;
let pieces: { url: string; start: number; end: number }[] = [];

beforeAll(async () => {
  await buildPage(new URL("../e2e/player-kit", import.meta.url).pathname, out);
  await recorder.start();
  const peer = await Peer.open(recorder.url, recorder.token);
  await peer.useCpuEncoder();
  await peer.request({ type: "startSession" });
  let id = "";
  await until("recording", async () => {
    const state = await peer.state();
    id = state.type === "recording" ? state.sessionId : "";
    return state.type === "recording";
  }, 60_000);
  await until("six segments", async () => (await peer.ask({ type: "listSegments", sessionId: id })).segments.length >= 6, 120_000, 1_000);
  await peer.request({ type: "stopSession" });
  const { segments } = await peer.ask({ type: "listSegments", sessionId: id });
  peer.close();
  pieces = segments.map((s) => ({ url: `http://127.0.0.1:${recorder.port}/v1/sessions/${id}/segments/${s.seq}?token=${recorder.token}`, start: s.start, end: s.start + s.duration }));
  site = await serve(out);
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
  await recorder.dispose();
  rmSync(out, { recursive: true, force: true });
});

const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))]!;
  return { median: +at(0.5).toFixed(1), p95: +at(0.95).toFixed(1) };
};

it("times the exact hover frame and sound after a seek", async () => {
  const twin = await twinPage(browser, { answer: () => null });
  const { page } = twin;
  await page.goto(`${site.origin}/`);
  await page.locator("body[data-ready]").waitFor({ state: "attached" });
  // 50 spots spread over the segments, by a fixed stride so every run asks the same.
  const frames = Array.from({ length: 50 }, (_, i) => {
    const p = pieces[(i * 7) % pieces.length]!;
    return { url: p.url, seconds: (((i * 373) % 1000) / 1000) * ((p.end - p.start) / 1e6 - 0.1) };
  });
  const hover = await page.evaluate((f) => (window as unknown as { kit: { hoverBench: (f: unknown) => Promise<{ grab: number[]; bare: number[]; draw: number[]; bareDraw: number[] }> } }).kit.hoverBench(f), frames);
  const seeks = Array.from({ length: 20 }, (_, i) => pieces[0]!.start + ((i * 613) % 1000) / 1000 * (pieces.at(-1)!.end - pieces[0]!.start - 1e6));
  const sound = await page.evaluate(([p, s]) => (window as unknown as { kit: { soundBench: (p: unknown, s: unknown) => Promise<{ resync: number[]; playing: number[] }> } }).kit.soundBench(p, s), [pieces, seeks] as const);
  const table = {
    "hover frame (grabber, request to drawn canvas)": stats(hover.grab),
    "bare <video> seek (currentTime, seeked, presented)": stats(hover.bare),
    "of the hover frame, drawing it on the canvas": stats(hover.draw),
    "bare drawImage of the presented frame, same canvas": stats(hover.bareDraw),
    "sound after a seek (mixer resync to first source)": stats(sound.resync),
    "sound after a seek (element's own playing)": stats(sound.playing),
  };
  console.log(`player media benchmark, ms over ${frames.length} frames and ${seeks.length} seeks`);
  console.table(table);
  await twin.context.close();
});
