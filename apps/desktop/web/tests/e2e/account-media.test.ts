import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ServerMessage, wire } from "@halvane/protocol";
import { accountSuite, DEVICE_NAME, WEB_ACCOUNT } from "./support/account-suite";
import { buildPage } from "./support/kit-page";
import { serve } from "./support/server";
import { QUIET_MS } from "./support/waits";

// The account's clips and sessions that this PC's recorder doesn't hold, in Chromium against
// `run --simulated` and the stand-in Halvane Cloud: the cloud's posters on their tiles, a clip
// only in the cloud played from its cloud copy, another PC's session played through its cloud
// segments, the Recap's notice and downloads for another PC's sessions, and the live view's
// connection line; and, where the interface drives a recorder on another PC through the cloud
// (a page of the interface given the account's PCs), Open on {PC} and the relay's drop.

const S = 1_000_000;
const id = (tail: string) => `0190f000-0000-7000-8000-0000000077${tail}`;
const TOWER = id("01");
const LAPTOP = "0190f000-0000-7000-8000-00000000aa01";
const ON_TOWER = id("a1");
const ON_LAPTOP = id("a2");
const CLEANED = id("a3");
const STREAMED = id("a4");
const CLOUD_CLIP = id("c1");
const TOWER_CLIP = id("c2");
const LAPTOP_SESSION_CLIP = id("c3");
const CLEANED_CLIP = id("c4");
const STREAMED_CLIP = id("c5");
const CS2 = { id: "cs2", name: "Counter-Strike 2" };

const fixture = JSON.parse(readFileSync(WEB_ACCOUNT, "utf8")) as { devices: unknown[]; sessions: unknown[]; clips: unknown[] }; // cast: the account fixture file these tests keep, not the recorder's output
const onPc = (deviceId: string) => ({ location: { type: "device", deviceId }, state: "present", bytes: 1_000_000, checksum: null, updatedAt: -3_600_000 });
const inCloud = (state = "present") => ({ location: { type: "cloud" }, state, bytes: 1_000_000, checksum: null, updatedAt: -3_600_000 });
const session = (sessionId: string, deviceId: string, placements: unknown[], state: unknown = { type: "ended", endedAt: -3_480_000, duration: 120 * S }) => ({
  id: sessionId, deviceId, kind: "full", game: CS2, startedAt: -3_600_000, state, tracks: [], matches: [], size: 50_000_000, placements,
});
const clip = (clipId: string, sessionId: string, title: string, start: number, placements: unknown[], recordedOn = TOWER) => ({
  id: clipId, sessionId, range: { start: start * S, end: (start + 6) * S }, title, game: CS2, createdAt: -3_500_000, origin: { type: "hotkey", seconds: 30 },
  state: { type: "ready" }, tags: [], starred: false, reviewed: false, deletedAt: null, size: 1_000_000, recordedOn, placements,
});

const extra = () => ({
  devices: [...fixture.devices, { id: TOWER, name: "Tower", role: "recorder", lastSeen: -60_000, online: true, syncClipList: false, capabilities: [] }],
  sessions: [
    ...fixture.sessions,
    session(ON_TOWER, TOWER, [onPc(TOWER)]),
    session(ON_LAPTOP, LAPTOP, [onPc(LAPTOP)]),
    session(CLEANED, TOWER, []),
    session(STREAMED, TOWER, [inCloud("copying"), onPc(TOWER)], { type: "live", liveEdge: 4 * S, sealedUntil: 4 * S }),
  ],
  clips: [
    ...fixture.clips,
    clip(CLOUD_CLIP, ON_TOWER, "Clutch on Nuke", 20, [inCloud()]),
    clip(TOWER_CLIP, ON_TOWER, "Entry on Nuke", 60, [onPc(TOWER)]),
    clip(LAPTOP_SESSION_CLIP, ON_LAPTOP, "Retake on Inferno", 30, [inCloud()], LAPTOP),
    clip(CLEANED_CLIP, CLEANED, "Ace on Vertigo", 40, [onPc(TOWER)]),
    { ...clip(STREAMED_CLIP, STREAMED, "Flick on Anubis", 2, [inCloud()]), range: { start: 2 * S, end: 3 * S } },
  ],
});

const ffmpeg = (args: string[]) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });
const picture = (from: number) => ["-f", "lavfi", "-i", `testsrc2=size=320x180:rate=30,trim=start=${from}`];
const encode = ["-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-g", "30", "-bf", "0", "-c:a", "aac", "-ac", "2", "-b:a", "64k", "-movflags", "+faststart"];

/** The page's video elements: what each plays and where. */
const videos = (page: Page) => page.evaluate(() => [...document.querySelectorAll("video")].map((v) => ({ src: v.currentSrc, time: v.currentTime, paused: v.paused })));

describe("the account's media in Chromium against run --simulated and the stand-in Halvane Cloud", () => {
  const suite = accountSuite(extra);
  const { cloud } = suite;
  const dir = mkdtempSync(join(tmpdir(), "halvane-account-media-"));
  const kitOut = mkdtempSync(join(tmpdir(), "halvane-remote-kit-"));
  let kit: Awaited<ReturnType<typeof serve>>;
  const open = (fragment: string) => suite.open(fragment);
  const notice = (page: Page) => page.locator(".player-notice");

  beforeAll(async () => {
    ffmpeg([...picture(0), "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "6", ...encode, join(dir, "clip.mp4")]);
    ffmpeg([...picture(0), "-frames:v", "1", join(dir, "poster.jpg")]);
    for (const seq of [0, 1]) ffmpeg([...picture(seq * 2), "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000", "-t", "2", ...encode, join(dir, `seg${seq}.mp4`)]);
    const put = (path: string, file: string, type: string) => cloud.putMedia(path, readFileSync(join(dir, file)), type);
    await put(`/v1/clips/${CLOUD_CLIP}/video`, "clip.mp4", "video/mp4");
    await put(`/v1/clips/${CLOUD_CLIP}/thumbnail`, "poster.jpg", "image/jpeg");
    await put(`/v1/clips/${STREAMED_CLIP}/video`, "clip.mp4", "video/mp4");
    await put(`/v1/clips/${LAPTOP_SESSION_CLIP}/thumbnail`, "poster.jpg", "image/jpeg");
    for (const seq of [0, 1]) await cloud.putSegment(STREAMED, seq, seq * 2 * S, 2 * S, readFileSync(join(dir, `seg${seq}.mp4`)));
    await buildPage(new URL("./remote-kit", import.meta.url).pathname, kitOut);
    kit = await serve(kitOut);
  });
  afterAll(async () => {
    await kit?.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(kitOut, { recursive: true, force: true });
  });

  /** The interface driving this recorder as another PC of the account, with Tower online beside it. */
  const driving = async (fragment: string) => {
    const here = (await suite.peer.ask({ type: "getDiagnostics" })).report.deviceId;
    const remote = { current: { id: here, name: DEVICE_NAME, lastSeen: null }, devices: [{ id: here, name: DEVICE_NAME, online: true }, { id: TOWER, name: "Tower", online: true }] };
    return suite.open(`?remote=${encodeURIComponent(JSON.stringify(remote))}${fragment}`, { site: kit.origin });
  };

  it("tiles of clips this recorder doesn't hold: the cloud's poster for a cloud copy, the plain tile for one only on another PC", async () => {
    const { page } = await open("#/clips");
    const tile = (clipId: string) => page.locator(`[data-select-id="${clipId}"]`);
    const poster = tile(CLOUD_CLIP).locator("img");
    await poster.waitFor();
    expect(await poster.getAttribute("src")).toBe(`${suite.media.origin}/v1/clips/${CLOUD_CLIP}/thumbnail`);
    await expect.poll(() => poster.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(320);
    expect(suite.media.requests).toContainEqual({ path: `/v1/clips/${CLOUD_CLIP}/thumbnail`, range: null, status: 200 });
    await tile(TOWER_CLIP).waitFor();
    expect(await tile(TOWER_CLIP).locator(".thumb").getAttribute("data-thumbnail")).toBe("none");
    expect(suite.media.requests.some((r) => r.path.includes(TOWER_CLIP))).toBe(false);
  });

  it("a clip only in the cloud plays its cloud copy to the end in the clip view", async () => {
    const { page } = await open(`#/clip/${CLOUD_CLIP}`);
    await page.getByRole("button", { name: "Play", exact: true }).waitFor();
    await page.keyboard.press("k");
    const playing = async () => (await videos(page)).find((v) => v.src === `${suite.media.origin}/v1/clips/${CLOUD_CLIP}/video`);
    await expect.poll(async () => (await playing())?.time ?? 0).toBeGreaterThan(3);
    // Past its end the player stops with Play offered again.
    await page.getByRole("button", { name: "Play", exact: true }).waitFor();
    expect((await playing())?.time).toBeGreaterThan(5.5);
    expect(suite.media.requests.filter((r) => r.path.endsWith("/video")).every((r) => r.status === 200 || r.status === 206)).toBe(true);
  });

  it("the clip view's Share of a clip only in the cloud offers its link and keeps the exports this PC can't make from it", async () => {
    const { page } = await open(`#/clip/${CLOUD_CLIP}`);
    await page.getByRole("button", { name: /^Share/ }).first().click();
    const menu = page.getByRole("menu", { name: "Share" });
    await menu.waitFor();
    const rows = await menu.getByRole("menuitem").evaluateAll((items) => items.map((i) => [i.querySelector(":scope > span:not(.menu-icon, .detail, .check)")?.textContent, i.getAttribute("aria-disabled") === "true" ? i.getAttribute("title") : null]));
    expect(rows.map(([label]) => label)).toEqual(["Copy for Discord", "Copy link", "Save original", "Vertical for Shorts", "GIF", "Export options…"]);
    expect(Object.fromEntries(rows)).toEqual({
      "Copy for Discord": "Download it to this PC first",
      "Copy link": null,
      "Save original": "Download it to this PC first",
      "Vertical for Shorts": "Download it to this PC first",
      GIF: "Download it to this PC first",
      "Export options…": null,
    });
    await menu.getByRole("menuitem", { name: /^Copy for Discord/ }).click({ force: true });
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await page.keyboard.press("Control+c");
    // The recorder, which doesn't hold the clip, would refuse an export at once.
    await page.waitForTimeout(QUIET_MS);
    expect(await page.locator(".toast").allInnerTexts()).toEqual([]);

    // Export options on this PC offer the same: no file or clipboard export from a file it doesn't hold.
    await page.keyboard.press("x");
    const dialog = page.getByRole("dialog", { name: /Export options/ });
    await dialog.waitFor();
    const exports = () => dialog.getByRole("button", { name: /^(Save file…|Copy to clipboard)/ }).evaluateAll((bs) => bs.map((b) => [b.textContent, (b as HTMLButtonElement).disabled || b.getAttribute("aria-disabled") === "true" ? b.getAttribute("title") : null])); // cast: the elements the locator picks are of this kind
    const away = "Download it to this PC first";
    expect(await exports()).toEqual([["Save file…", away], ["Copy to clipboardCtrl C", away]]);
    await dialog.getByRole("button", { name: /^Save file…/ }).click({ force: true });
    await page.keyboard.press("Control+c");
    await page.waitForTimeout(QUIET_MS);
    expect(await page.locator(".toast").allInnerTexts()).toEqual([]);
    await dialog.waitFor();
    // In the cloud, which exports its own copy, they are offered.
    await dialog.getByRole("button", { name: "Change" }).click();
    await dialog.getByText("Exports in Halvane Cloud", { exact: false }).waitFor();
    expect(await exports()).toEqual([["Save file…", null], ["Copy to clipboardCtrl C", null]]);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("another PC's live session that the cloud streams plays its ingested segments", async () => {
    const { page } = await open(`#/session/${STREAMED}`);
    await page.getByRole("button", { name: "Play", exact: true }).waitFor();
    expect(await notice(page).count()).toBe(0);
    await page.keyboard.press("k");
    await expect
      .poll(async () => (await videos(page)).filter((v) => !v.paused).map((v) => v.src))
      .toContainEqual(expect.stringMatching(new RegExp(`/v1/sessions/${STREAMED}/segments/[01]$`)));
    // While it records the list is read again.
    await expect.poll(async () => (await cloud.seen("GET /v1/sessions/{id}/segments")).filter((r) => r.path.includes(STREAMED)).length).toBeGreaterThan(1);
  });

  it("a clip of another PC's live session reaches into the footage around it, played from the cloud", async () => {
    const { page } = await open(`#/clip/${STREAMED_CLIP}`);
    await page.getByRole("button", { name: "Play", exact: true }).waitFor();
    await page.getByText(/^Reaches .+ earlier .* in the session/).waitFor();
    // The trim's start a second earlier, by keyboard.
    await page.getByRole("slider", { name: "Trim start" }).focus();
    await page.keyboard.press("ArrowLeft");
    // Back to the trim's new start, then play.
    await page.keyboard.press("j");
    await page.keyboard.press("k");
    await expect
      .poll(async () => (await videos(page)).filter((v) => !v.paused).map((v) => v.src))
      .toContainEqual(`${suite.media.origin}/v1/sessions/${STREAMED}/segments/0`);
  });

  it("the Recap of a session on an online PC: where it is, its clips, and Download copies one here", async () => {
    const { page } = await open(`#/session/${ON_TOWER}`);
    await notice(page).getByText("The full recording is on Tower").waitFor();
    await notice(page).getByText("It plays on that PC. Its clip in Halvane Cloud still plays from here.").waitFor();
    // This PC drives its own recorder: there is no other PC to switch to.
    expect(await page.getByRole("button", { name: "Open on Tower" }).count()).toBe(0);
    await page.locator(".session-head").getByText("2 clips saved").waitFor();
    await page.locator(".session-head").getByText("2 min · on Tower").waitFor();
    const grid = page.getByRole("region", { name: "Clips" });
    expect((await grid.locator(".tile-title").allInnerTexts()).sort()).toEqual(["Clutch on Nuke", "Entry on Nuke"]);
    // Only in the cloud, or only on another PC: either can be copied to this PC.
    await grid.getByRole("button", { name: "Download Clutch on Nuke" }).waitFor();
    const here = (await suite.peer.ask({ type: "getDiagnostics" })).report.deviceId;
    await grid.getByRole("button", { name: "Download Entry on Nuke" }).click();
    await expect
      .poll(async () => (await cloud.seen()).filter((r) => r.method === "POST" && r.path.endsWith("/transfers")).map((r) => [r.path, r.body]))
      .toEqual([[`/v1/clips/${TOWER_CLIP}/transfers`, { kind: "copy", from: { type: "device", deviceId: TOWER }, to: { type: "device", deviceId: here }, priority: "user" }]]);

    // A tile opens its clip.
    await grid.getByRole("button", { name: "Clutch on Nuke", exact: true }).press("Enter");
    await expect.poll(() => page.url()).toContain(`#/clip/${CLOUD_CLIP}`);
    await suite.seed();
  });

  it("the Recap of a session on an offline PC names when it was last seen and offers Manage PCs; a cleaned-up one what was kept", async () => {
    const { page } = await open(`#/session/${ON_LAPTOP}`);
    await notice(page).getByText("Laptop is offline").waitFor();
    await notice(page).getByText("The full recording is on Laptop, last seen 2 h ago. Its clip in Halvane Cloud still plays from here.").waitFor();
    await notice(page).getByRole("button", { name: "Manage PCs" }).click();
    await page.getByRole("dialog", { name: "Settings" }).getByRole("group", { name: "Pair a device" }).waitFor();

    const cleaned = await open(`#/session/${CLEANED}`);
    await notice(cleaned.page).getByText("The full recording was cleaned up").waitFor();
    await notice(cleaned.page).getByText("Download its clip to watch it here.").waitFor();
    await cleaned.page.getByRole("region", { name: "Clips" }).getByRole("button", { name: "Download Ace on Vertigo" }).waitFor();
  });

  it("the live view says when the cloud upload is behind and offers the speed test", async () => {
    await suite.peer.request({ type: "startSession" });
    const live = async () => (await suite.peer.ask({ type: "listSessions", cursor: null, limit: null })).sessions.find((s) => s.state.type === "live")?.id ?? null;
    await expect.poll(live).not.toBeNull();
    const sessionId = (await live())!;
    try {
      const { page } = await open("#/sessions");
      // The recorder's reports as they would read with more than 15 segments waiting for the cloud.
      await page.routeWebSocket(/\/v1\/ws/, (ws) => {
        const server = ws.connectToServer();
        ws.onMessage((m) => server.send(m));
        server.onMessage((m) => ws.send(typeof m === "string" ? withBacklog(m, 96_000_000) : m));
      });
      await page.evaluate((hash) => (location.hash = hash), `#/session/${sessionId}`);
      await page.reload();
      const head = page.locator(".session-head");
      await head.getByText("Cloud upload 96 MB behind").waitFor();
      await head.getByText("This PC keeps a copy until it catches up").waitFor();
      expect(await head.getByRole("button", { name: "Stop session" }).count()).toBe(0);
      await head.getByRole("button", { name: "Speed test" }).click();
      await page.getByRole("dialog", { name: "Speed test" }).waitFor();
    } finally {
      await suite.peer.request({ type: "stopSession" });
    }
  });

  it("driving another PC: Open on {PC} switches to the PC with the full recording, and nothing downloads to the PC driven", async () => {
    const { page } = await driving(`#/session/${ON_TOWER}`);
    await notice(page).getByText("The full recording is on Tower").waitFor();
    const grid = page.getByRole("region", { name: "Clips" });
    await grid.getByText("Entry on Nuke").waitFor();
    expect(await grid.getByRole("button", { name: /^Download / }).count()).toBe(0);
    await notice(page).getByRole("button", { name: "Open on Tower" }).click();
    expect(await page.evaluate(() => (window as unknown as { switched: string[] }).switched)).toEqual([TOWER]); // cast: a global this test or its kit puts on the page
  });

  it("driving another PC: its live view says Reconnecting to {PC}… while the relay is down, and goes back once it returns", async () => {
    await suite.peer.request({ type: "startSession" });
    const live = async () => (await suite.peer.ask({ type: "listSessions", cursor: null, limit: null })).sessions.find((s) => s.state.type === "live")?.id ?? null;
    await expect.poll(live).not.toBeNull();
    const sessionId = (await live())!;
    try {
      const { page } = await driving(`#/sessions`);
      // The relay to the PC: passes frames while up; dropped, it ends the connection and refuses new ones.
      let up = true;
      const open: { close: (o?: { code?: number; reason?: string }) => Promise<void> }[] = [];
      await page.routeWebSocket(/\/v1\/ws/, (ws) => {
        if (!up) return void ws.close({ code: 1011, reason: "relay down" });
        const server = ws.connectToServer();
        ws.onMessage((m) => server.send(m));
        server.onMessage((m) => ws.send(m));
        open.push(ws);
      });
      await page.evaluate((hash) => (location.hash = hash), `#/session/${sessionId}`);
      await page.reload();
      const head = page.locator(".session-head");
      await head.getByRole("button", { name: "Stop session" }).waitFor();
      up = false;
      for (const ws of open.splice(0)) await ws.close({ code: 1011, reason: "relay down" });
      await head.getByText(`Reconnecting to ${DEVICE_NAME}…`).waitFor();
      await head.getByText("Recording continues on the PC").waitFor();
      up = true;
      await head.getByRole("button", { name: "Stop session" }).waitFor();
    } finally {
      await suite.peer.request({ type: "stopSession" });
    }
  });
});

/**
 * A recorder frame with an upload backlog among its status's problems, where it carries a status
 * (the status event, or a reply that is one); a frame of no message's shape goes on as it came,
 * for the page's own reading to judge.
 */
function withBacklog(text: string, pending: number): string {
  const frame = wire.decode(ServerMessage, JSON.parse(text));
  if (!frame.ok) return text;
  const m = frame.value;
  const status = m.type === "event" ? (m.event.type === "status" ? m.event.status : null) : m.result.type === "ok" && m.result.body.type === "status" ? m.result.body.status : null;
  if (!status || status.problems.some((p) => p.type === "uploadBacklog")) return text;
  status.problems.push({ type: "uploadBacklog", pending });
  return JSON.stringify(m);
}
