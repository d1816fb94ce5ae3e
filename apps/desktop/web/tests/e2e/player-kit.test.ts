import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { peaksFile } from "../support/peaks";
import { launch, twinPage } from "./support/browser";
import { makeFixtures } from "./support/fixtures";
import { buildPage } from "./support/kit-page";
import { rangeServer, type RangeServer } from "./support/ranges";
import { serve } from "./support/server";

const kitRoot = new URL("./player-kit", import.meta.url).pathname;
const S = 1_000_000;

interface Kit {
  k: {
    engine: {
      snapshot: { active: 0 | 1; position: number; playing: boolean; covered: boolean };
      play(): void;
      pause(): void;
      seek(t: number): void;
      beginScrub(): void;
      scrubTo(t: number): void;
      endScrub(): void;
    };
    videos: HTMLVideoElement[];
    log: {
      events: { video: number; type: string; src: string; t: number }[];
      frames: { video: number; src: string; t: number; mediaTime: number }[];
      samples: { position: number; playing: boolean; covered: boolean; active: number; t: number }[];
    };
  };
}

describe("the player's parts in Chromium over ffmpeg-made files", () => {
  const out = mkdtempSync(join(tmpdir(), "halvane-player-kit-"));
  const media = mkdtempSync(join(tmpdir(), "halvane-player-media-"));
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let files: RangeServer;

  beforeAll(async () => {
    makeFixtures(media);
    writeFileSync(join(media, "peaks-1-100.dat"), peaksFile(6_000, { rate: 48000, perPixel: 480, value: (i) => Math.round(12000 + 8000 * Math.sin(i / 40)) }));
    // Track 1 has both levels; track 2 only the 1000 one, as if its 100 file were never made.
    for (const track of [1, 2]) writeFileSync(join(media, `peaks-${track}-1000.dat`), peaksFile(60_000, { rate: 48000, perPixel: 48, value: (i) => Math.round(12000 + 8000 * Math.sin(i / 400)) }));
    await buildPage(kitRoot, out);
    site = await serve(out);
    files = await rangeServer(media);
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await files?.close();
    rmSync(out, { recursive: true, force: true });
    rmSync(media, { recursive: true, force: true });
  });

  const open = async () => {
    const twin = await twinPage(browser, { answer: () => null });
    await twin.page.goto(`${site.origin}/`);
    await twin.page.locator("body[data-ready]").waitFor({ state: "attached" });
    return twin;
  };
  const url = (name: string) => `${files.origin}/${name}`;
  type Range = { start: number; end: number };
  const mount = (page: Page, pieces: { url: string; start: number; end: number }[], bounds: Range, more: { range?: Range; loop?: boolean } = {}) =>
    page.evaluate(([p, b, m]) => (window as unknown as { kit: { mountEngine: (p: unknown, b: unknown, m: unknown) => void } }).kit.mountEngine(p, b, m), [pieces, bounds, more] as const); // cast: a global this test or its kit puts on the page
  const snapshot = (page: Page) => page.evaluate(() => (window as unknown as Kit).k.engine.snapshot); // cast: a global this test or its kit puts on the page
  const run = (page: Page, op: "play" | "pause" | "beginScrub" | "endScrub") => page.evaluate((o) => (window as unknown as Kit).k.engine[o](), op); // cast: a global this test or its kit puts on the page
  const at = (page: Page, op: "seek" | "scrubTo", t: number) => page.evaluate(([o, x]) => (window as unknown as Kit).k.engine[o as "seek"](x), [op, t] as const); // cast: a global this test or its kit puts on the page
  const log = (page: Page) => page.evaluate(() => (window as unknown as Kit).k.log); // cast: a global this test or its kit puts on the page
  const ready = (page: Page) => expect.poll(() => page.evaluate(() => (window as unknown as Kit).k.videos.every((v) => !v.currentSrc || v.readyState >= 2))).toBe(true); // cast: a global this test or its kit puts on the page

  it("hands over to a segment 20 ms later without seeking it, raising it only after it presents a frame", async () => {
    const twin = await open();
    const { page } = twin;
    await mount(page, [{ url: url("seg0.mp4"), start: 0, end: 2 * S }, { url: url("seg1.mp4"), start: 2 * S + 20_000, end: 4 * S + 20_000 }], { start: 0, end: 4 * S + 20_000 });
    await ready(page);
    await at(page, "seek", 1.2 * S);
    await ready(page);
    await run(page, "play");
    await expect.poll(async () => (await snapshot(page)).position).toBeGreaterThan(2.6 * S);
    const l = await log(page);
    const nearEnd = l.samples.find((s) => s.position >= 1.9 * S)!.t;
    const raised = l.events.find((e) => e.type === "raised" && e.src === "seg1.mp4" && e.t > nearEnd)!;
    expect(raised).toBeTruthy();
    const second = raised.video;
    expect(l.events.filter((e) => e.video === second && e.type === "seeking" && e.t > nearEnd)).toEqual([]);
    // It was told to play at the boundary, and raised only with a frame of its file on screen.
    const started = l.events.find((e) => e.video === second && e.type === "play" && e.t > nearEnd)!;
    expect(started.t).toBeLessThanOrEqual(raised.t);
    const shown = l.frames.filter((f) => f.video === second && f.src === "seg1.mp4" && f.t <= raised.t);
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.at(-1)!.mediaTime).toBeLessThan(0.1);
    const playing = await page.evaluate((i) => (window as unknown as Kit).k.videos[i]!.currentTime, second); // cast: a global this test or its kit puts on the page
    expect(playing).toBeGreaterThan(0.3);
    await twin.context.close();
  });

  it("runs the clock across a 150 ms gap on tiles, then plays the next segment", async () => {
    const twin = await open();
    const { page } = twin;
    await mount(page, [{ url: url("seg0.mp4"), start: 0, end: 2 * S }, { url: url("seg1.mp4"), start: 2 * S + 150_000, end: 4 * S + 150_000 }], { start: 0, end: 4 * S + 150_000 });
    await ready(page);
    await at(page, "seek", 1.4 * S);
    await ready(page);
    await run(page, "play");
    await expect.poll(async () => (await snapshot(page)).position).toBeGreaterThan(2.8 * S);
    const l = await log(page);
    const gap = l.samples.filter((s) => !s.covered && s.position > 1.9 * S && s.position < 2.2 * S);
    expect(gap.length).toBeGreaterThan(1);
    expect(gap.at(-1)!.position).toBeGreaterThan(gap[0]!.position);
    expect((await snapshot(page)).covered).toBe(true);
    expect(await page.evaluate(() => (window as unknown as Kit).k.videos.some((v) => v.currentSrc.endsWith("seg1.mp4") && !v.paused && v.currentTime > 0.3))).toBe(true); // cast: a global this test or its kit puts on the page
    await twin.context.close();
  });

  it("drops a piece that answers 404 and carries the playhead on", async () => {
    const twin = await open();
    const { page } = twin;
    await mount(page, [{ url: url("gone.mp4"), start: 0, end: 2 * S }, { url: url("seg1.mp4"), start: 2 * S, end: 4 * S }], { start: 0, end: 4 * S });
    await expect.poll(async () => (await snapshot(page)).covered).toBe(false);
    await run(page, "play");
    await expect.poll(async () => (await snapshot(page)).position).toBeGreaterThan(2.5 * S);
    expect(await snapshot(page)).toMatchObject({ covered: true, playing: true });
    expect(files.requests.some((r) => r.path === "/gone.mp4" && r.status === 404)).toBe(true);
    await twin.context.close();
  });

  it("a scrub across a boundary hands over; ending it seeks exactly and plays on if it played", async () => {
    const twin = await open();
    const { page } = twin;
    await mount(page, [{ url: url("seg0.mp4"), start: 0, end: 2 * S }, { url: url("seg1.mp4"), start: 2 * S, end: 4 * S }], { start: 0, end: 4 * S });
    await ready(page);
    await run(page, "play");
    await expect.poll(async () => (await snapshot(page)).position).toBeGreaterThan(0.3 * S);
    await run(page, "beginScrub");
    await at(page, "scrubTo", 1.0 * S);
    await at(page, "scrubTo", 3.0 * S);
    const onTop = async () => {
      const s = await snapshot(page);
      return page.evaluate((i) => (window as unknown as Kit).k.videos[i]!.currentSrc.split("/").pop(), s.active); // cast: a global this test or its kit puts on the page
    };
    await expect.poll(onTop).toBe("seg1.mp4");
    await at(page, "scrubTo", 3.25 * S);
    await run(page, "endScrub");
    await expect.poll(async () => (await snapshot(page)).position).toBeGreaterThan(3.3 * S);
    expect((await snapshot(page)).playing).toBe(true);
    await twin.context.close();
  });

  it("pause lands on the frame shown, and play stops at the bounds' end, never past it", async () => {
    const twin = await open();
    const { page } = twin;
    await mount(page, [{ url: url("seg0.mp4"), start: 0, end: 2 * S }], { start: 0, end: 1.5 * S });
    await ready(page);
    await run(page, "play");
    await expect.poll(async () => (await snapshot(page)).position).toBeGreaterThan(0.5 * S);
    await run(page, "pause");
    const shown = await page.evaluate(() => {
      const { engine, videos } = (window as unknown as Kit).k; // cast: a global this test or its kit puts on the page
      return { position: engine.snapshot.position, time: videos[engine.snapshot.active]!.currentTime };
    });
    expect(Math.abs(shown.position - shown.time * S)).toBeLessThan(1);
    await run(page, "play");
    await expect.poll(async () => (await snapshot(page)).playing).toBe(false);
    expect((await snapshot(page)).position).toBe(1.5 * S);
    await twin.context.close();
  });

  it("a looped selection shows its last frames on every loop, not only the first", async () => {
    const twin = await open();
    const { page } = twin;
    await mount(page, [{ url: url("seg0.mp4"), start: 0, end: 2 * S }], { start: 0, end: 2 * S }, { range: { start: 0.5 * S, end: 1.5 * S }, loop: true });
    await ready(page);
    await at(page, "seek", 0.5 * S);
    await run(page, "play");
    // Each wrap brings the playhead back to the selection's start.
    const wraps = async () => {
      const samples = (await log(page)).samples.filter((x) => x.playing);
      return samples.filter((x, i) => i > 0 && x.position < samples[i - 1]!.position).map((x) => x.position);
    };
    await expect.poll(async () => (await wraps()).length).toBeGreaterThanOrEqual(4);
    await run(page, "pause");
    expect(new Set(await wraps())).toEqual(new Set([0.5 * S]));
    // The frames the file presented, cut into loops where its time goes back.
    const shown = (await log(page)).frames.filter((f) => f.src === "seg0.mp4").map((f) => f.mediaTime);
    const loops: number[][] = [[]];
    for (const [i, t] of shown.entries()) {
      if (i > 0 && t < shown[i - 1]! - 0.2) loops.push([]);
      loops.at(-1)!.push(t);
    }
    // Whole loops only: the first may start anywhere, the last was cut by the pause.
    const whole = loops.slice(1, -1);
    expect(whole.length).toBeGreaterThanOrEqual(2);
    // 30 fps: the last frame before 1.5 s starts at 1.467 s; two frames' slack for a late paint.
    for (const loop of whole) expect(Math.max(...loop), `a loop of ${loop.length} frames`).toBeGreaterThanOrEqual(1.4);
    await twin.context.close();
  });

  it("presses play again when its video shows a frame and makes no progress for 3 s, and plays on to the end", async () => {
    // Two seconds of noise, several MB: the route's first 40 % plays only a part of it.
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30,noise=alls=40:allf=t", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-qp", "14", "-movflags", "+faststart", join(media, "noisy.mp4")]);
    files.hold("noisy.mp4", Math.round(statSync(join(media, "noisy.mp4")).size * 0.4));
    const twin = await open();
    const { page } = twin;
    await mount(page, [{ url: url("noisy.mp4"), start: 0, end: 2 * S }], { start: 0, end: 2 * S });
    await run(page, "play");
    const pressed = () => twin.console.filter((line) => line.includes("pressing play again"));
    await expect.poll(pressed).toHaveLength(1);
    // Stuck where the bytes stopped, with a frame: the page said so once.
    expect((await snapshot(page)).position).toBeLessThan(2 * S);
    expect(pressed()[0]).toContain("no progress for 3 s");
    files.release();
    await expect.poll(async () => (await snapshot(page)).position).toBe(2 * S);
    expect(pressed()).toHaveLength(1);
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  });

  it("reads each file's AAC tracks with ranged reads: two tracks after the empty edit, none, and behind a 64-bit mdat", async () => {
    const twin = await open();
    const { page } = twin;
    const tracks = (name: string) => page.evaluate((u) => (window as unknown as { kit: { audioTracks: (u: string) => Promise<{ channels: number; sampleRate: number; first: number }[]> } }).kit.audioTracks(u), url(name)); // cast: a global this test or its kit puts on the page
    const two = await tracks("two-tracks.mp4");
    expect(two.map((t) => [t.channels, t.sampleRate])).toEqual([[2, 48000], [2, 48000]]);
    // The 500 ms offset less the encoder's 1024 priming samples.
    for (const t of two) expect(t.first).toBeCloseTo(0.5 - 1024 / 48000, 2);
    expect(await tracks("silent.mp4")).toEqual([]);
    expect((await tracks("wide-mdat.mp4")).map((t) => t.channels)).toEqual([2, 2]);
    const missing = await page.evaluate((u) => (window as unknown as { kit: { audioTracks: (u: string) => Promise<unknown> } }).kit.audioTracks(u).catch((e: Error) => e.message), url("gone.mp4")); // cast: a global this test or its kit puts on the page
    expect(missing).toBe("media answered 404");
    expect(files.requests.filter((r) => r.path.endsWith(".mp4")).every((r) => r.range !== null)).toBe(true);
    await twin.context.close();
  });

  it("lists no more frames than the file holds when a sample table claims four billion of one byte each", async () => {
    // The first sound track's sizes become one fixed size of 1 byte for 2^32 − 1 samples, all in
    // its first chunk: a moov of a few hundred bytes that names more frames than memory holds.
    const bytes = readFileSync(join(media, "two-tracks.mp4"));
    const text = bytes.toString("latin1");
    const sound = text.indexOf("soun");
    const stsz = text.indexOf("stsz", sound);
    bytes.writeUInt32BE(1, stsz + 8);
    bytes.writeUInt32BE(0xffffffff, stsz + 12);
    bytes.writeUInt32BE(0xffffffff, text.indexOf("stsc", sound) + 16);
    writeFileSync(join(media, "claims.mp4"), bytes);
    const twin = await open();
    const { page } = twin;
    type Tracks = { kit: { audioTracks: (u: string) => Promise<{ channels: number; frames: number }[]> } };
    const tracks = await page.evaluate((u) => (window as unknown as Tracks).kit.audioTracks(u), url("claims.mp4")); // cast: a global this test or its kit puts on the page
    expect(tracks.map((t) => t.channels)).toEqual([2, 2]);
    expect(tracks[0]!.frames).toBeLessThanOrEqual(bytes.length);
    type Mixer = { kit: { mixerOver: (p: unknown, ms: number) => Promise<{ status: string; tracks: number }> } };
    const mixed = await page.evaluate((u) => (window as unknown as Mixer).kit.mixerOver([{ url: u, start: 0, end: 2 * 1_000_000 }], 200), url("claims.mp4")); // cast: a global this test or its kit puts on the page
    expect(mixed.tracks).toBe(2);
    await twin.context.close();
  });

  it("plays a file's tracks through the mixer, and turns unavailable for a file without audio", async () => {
    const twin = await open();
    const { page } = twin;
    type Mixer = { kit: { mixerOver: (p: unknown, ms: number) => Promise<{ status: string; tracks: number; loudest: number }> } };
    const played = await page.evaluate((u) => (window as unknown as Mixer).kit.mixerOver([{ url: u, start: 0, end: 2 * 1_000_000 }], 1200), url("two-tracks.mp4")); // cast: a global this test or its kit puts on the page
    expect(played.status).toBe("tracks");
    expect(played.tracks).toBe(2);
    expect(played.loudest).toBeGreaterThan(0.5);
    const silent = await page.evaluate((u) => (window as unknown as Mixer).kit.mixerOver([{ url: u, start: 0, end: 2 * 1_000_000 }], 0), url("silent.mp4")); // cast: a global this test or its kit puts on the page
    expect(silent.status).toBe("unavailable");
    await twin.context.close();
  });

  it("draws an audio lane from a peaks file with its mute spans over it, in neutral grey, never under 6 px", async () => {
    const twin = await open();
    const { page } = twin;
    await page.evaluate((origin) => {
      const mic = { index: 1, kind: { type: "audio", trackId: "mic", source: { type: "microphone" } }, label: "Microphone" };
      (window as unknown as { kit: { mountLanes: (o: string, t: unknown[], m: unknown[]) => void } }).kit.mountLanes(origin, [mic], [ // cast: a global this test or its kit puts on the page
        { id: "m1", trackId: "mic", range: { start: 20_000_000, end: 30_000_000 }, source: "user" },
        { id: "m2", trackId: "mic", range: { start: 45_000_000, end: 45_020_000 }, source: "user" },
      ]);
    }, files.origin);
    await page.locator(".peak-lane[data-loaded]").waitFor();
    const span = page.locator(".mute-span").first();
    expect(await span.getAttribute("title")).toBe("Muted in the editor");
    const box = (await span.boundingBox())!;
    const lane = (await page.locator(".lane-body").boundingBox())!;
    expect((box.x - lane.x) / lane.width).toBeCloseTo(1 / 3, 1);
    // 20 ms of a minute is a sliver: drawn 6 px wide all the same.
    expect((await page.locator(".mute-span").nth(1).boundingBox())!.width).toBeGreaterThanOrEqual(6);
    const look = await span.evaluate((el) => {
      const style = getComputedStyle(el);
      return { image: style.backgroundImage, border: style.borderTopColor, radius: parseFloat(style.borderTopLeftRadius) };
    });
    expect(look.image).toContain("repeating-linear-gradient(135deg");
    // Every colour of the hatching and of its border is a grey: red, green and blue alike.
    const colours = [...`${look.image} ${look.border}`.matchAll(/rgba?\((\d+), (\d+), (\d+)/g)].map((m) => [m[1], m[2], m[3]]);
    expect(colours.length).toBeGreaterThanOrEqual(3);
    for (const [r, g, b] of colours) expect([g, b]).toEqual([r, r]);
    expect(look.radius).toBeGreaterThan(0);
    const painted = await page.evaluate(() => {
      const c = document.querySelector<HTMLCanvasElement>(".peak-lane canvas")!;
      const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      for (let i = 3; i < d.length; i += 4) lit += d[i]! > 0 ? 1 : 0;
      return lit;
    });
    expect(painted).toBeGreaterThan(100);
    expect(files.requests.some((r) => r.path === "/peaks-1-100.dat" && r.range?.startsWith("bytes=0-"))).toBe(true);
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  });

  it("reads only the level a lane draws: a minute across the page is the 100 file, the 1000 one only where the 100 one is missing", async () => {
    const twin = await open();
    const { page } = twin;
    const before = files.requests.length;
    await page.evaluate((origin) => {
      const track = (index: number, trackId: string) => ({ index, kind: { type: "audio", trackId, source: { type: "microphone" } }, label: trackId });
      (window as unknown as { kit: { mountLanes: (o: string, t: unknown[], m: unknown[]) => void } }).kit.mountLanes(origin, [track(1, "mic"), track(2, "other")], []); // cast: a global this test or its kit puts on the page
    }, files.origin);
    await expect.poll(() => page.locator(".peak-lane[data-loaded]").count()).toBe(2);
    const asked = (path: string) => files.requests.slice(before).filter((r) => r.path === path).length;
    expect(asked("/peaks-1-100.dat")).toBeGreaterThan(0);
    expect(asked("/peaks-1-1000.dat")).toBe(0);
    expect(asked("/peaks-2-100.dat")).toBeGreaterThan(0);
    expect(asked("/peaks-2-1000.dat")).toBeGreaterThan(0);
    await twin.context.close();
  });
});
