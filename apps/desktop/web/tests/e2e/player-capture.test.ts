import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import type { Clip, TrackInfo, TrackKind, wire } from "@halvane/protocol";
import { launch, shellAnswers, twinPage } from "./support/browser";
import { Peer, until } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { WORK_MS } from "./support/waits";

// The Inbox's clip player on a real recording: one capture of the private desktop with a tone in
// its sound, H.264 High with four AAC tracks on the CPU encoder, cut into a clip by stream copy.
// Every case shares it.

const READY_PREFS = { firstRunDone: true };
const S = 1_000_000;

/** A session's audio track. */
type AudioTrack = TrackInfo & { kind: wire.Variant<TrackKind, "audio"> };
const isAudio = (t: TrackInfo): t is AudioTrack => t.kind.type === "audio";

describe("the Inbox's clip player on a real capture", () => {
  const recorder = new Recorder("capture");
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  let clip: Clip;
  let tracks: AudioTrack[];
  const connection = () => ({ url: recorder.url, token: recorder.token });
  const listClips = () => peer.clips();

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    peer = await Peer.open(recorder.url, recorder.token);
    await peer.useCpuEncoder();
    await peer.request({ type: "startSession" });
    await peer.saveReplayOnceBuffered(6);
    await until("a ready clip", async () => (await listClips()).some((c) => c.state.type === "ready"), WORK_MS);
    clip = (await listClips()).find((c) => c.state.type === "ready")!;
    await peer.request({ type: "stopSession" });
    const { sessions } = await peer.ask({ type: "listSessions", cursor: null, limit: 10 });
    tracks = sessions.find((s) => s.id === clip.sessionId)!.tracks.filter(isAudio).sort((a, b) => a.index - b.index);
    const mic = tracks.find((t) => t.kind.source.type === "microphone")!;
    await peer.request({ type: "addMuteRange", target: { type: "session", sessionId: clip.sessionId }, trackId: mic.kind.trackId, range: { start: clip.range.start + S, end: clip.range.start + 2 * S } });
  });
  afterAll(async () => {
    peer?.close();
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  const open = async (b: Browser, before?: (page: Page) => Promise<unknown>) => {
    const twin = await twinPage(b, { answer: shellAnswers(connection), preferences: READY_PREFS });
    const reads: { type: string; range: string | null }[] = [];
    twin.page.on("request", (r) => {
      if (new URL(r.url()).pathname.endsWith(`/clips/${clip.id}/file`)) reads.push({ type: r.resourceType(), range: r.headers()["range"] ?? null });
    });
    await before?.(twin.page);
    await twin.page.goto(`${site.origin}/#/inbox/${clip.id}`);
    await twin.page.getByRole("slider", { name: "Clip track, drag the ends to trim" }).waitFor();
    return { ...twin, reads };
  };
  const shown = (page: Page) =>
    page.locator("video.player-video").evaluateAll((els) =>
      els.map((e) => {
        const v = e as HTMLVideoElement; // cast: the elements the locator picks are of this kind
        return { width: v.videoWidth, height: v.videoHeight, opacity: v.style.opacity, time: v.currentTime, muted: v.muted, top: v.style.zIndex === "0" };
      }),
    );

  it("plays the clip muted under the mixer, whose four tracks mute, solo and show the mic's mute; every read is ranged", async () => {
    browser = await launch();
    const twin = await open(browser);
    const { page, reads } = twin;
    await page.keyboard.press("k");
    await expect.poll(async () => (await shown(page)).find((v) => v.top)?.time ?? 0).toBeGreaterThan(1);
    const top = (await shown(page)).find((v) => v.top)!;
    expect(top).toMatchObject({ width: 1280, height: 720, opacity: "1" });
    const later = (await shown(page)).find((v) => v.top)!;
    expect(later.time).toBeGreaterThanOrEqual(top.time);
    expect((await shown(page)).every((v) => v.muted)).toBe(true);

    await page.getByRole("button", { name: "Volume" }).click();
    const mixer = page.getByRole("dialog", { name: "Audio mixer" });
    await mixer.waitFor();
    // The meters move with what plays: the desktop's tone reaches the master and the track that
    // carries it, while the game's track, which heard nothing, stays at rest.
    const meters = () =>
      mixer.locator(".mixer-row").evaluateAll((rows) =>
        Object.fromEntries(rows.map((r) => [r.querySelector(".mixer-name strong")?.textContent ?? "", Math.max(...[...r.querySelectorAll<HTMLElement>(".level-meter span")].map((b) => parseFloat(b.style.height)))])),
      );
    await expect.poll(async () => (await meters())["Master"] ?? 0).toBeGreaterThan(50);
    expect((await meters())["Game"]).toBe(0);
    for (const label of ["Game", "Voice chat", "Everything else", "Microphone"]) {
      expect(await mixer.getByRole("button", { name: `Mute ${label}`, exact: true }).count(), label).toBe(1);
      expect(await mixer.getByRole("slider", { name: `${label} volume` }).getAttribute("aria-disabled")).toBeNull();
    }
    const foot = mixer.locator(".mixer-foot");
    expect(await foot.locator(".kbd").innerText()).toBe("Alt");
    expect(await foot.innerText()).toContain("click a mute to solo that track");
    await mixer.getByRole("button", { name: "Mute Voice chat", exact: true }).click({ modifiers: ["Alt"] });
    await mixer.getByText("Solo", { exact: true }).waitFor();
    await mixer.getByText("Muted 0:01 – 0:02 in this clip").waitFor();

    expect(reads.length).toBeGreaterThan(2);
    expect(reads.filter((r) => r.range === null)).toEqual([]);
    expect(reads.some((r) => r.type === "fetch" && r.range === "bytes=0-0")).toBe(true);
    expect(twin.violations).toEqual([]);
    for (const t of [...twin.console, await page.innerText("body")]) expect(t).not.toContain(recorder.token);
    await twin.context.close();
  });

  it("Diagnostics names the screen capture the recorder uses on this desktop: X11", async () => {
    browser ??= await launch();
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    await twin.page.goto(`${site.origin}/#/inbox?settings=diagnostics`);
    const check = twin.page.getByRole("group", { name: "Checks" }).getByRole("listitem").filter({ hasText: "Screen and window capture" });
    await check.getByText(/^X11 screen capture · 1 display, \d+ windows$/).waitFor();
    await check.getByRole("img", { name: "Ready" }).waitFor();
    await twin.context.close();
  });

  it("without Web Audio, the panel's mutes switch the file's own audio tracks", async () => {
    const plain = await launch(["--enable-blink-features=AudioVideoTracks"]);
    try {
      const twin = await open(plain, (page) =>
        page.addInitScript(() => {
          delete (window as { AudioContext?: unknown }).AudioContext; // cast: the page's Web Audio taken away, to test without it
          delete (window as { webkitAudioContext?: unknown }).webkitAudioContext; // cast: as above
        }),
      );
      const { page } = twin;
      const enabled = () =>
        page.locator("video.player-video").evaluateAll((els) => {
          const v = els.map((e) => e as HTMLVideoElement & { audioTracks?: ArrayLike<{ enabled: boolean }> }).find((e) => e.style.zIndex === "0" && e.audioTracks?.length); // cast: the player's videos, with Chromium's audio tracks where it has them
          return v ? Array.from({ length: v.audioTracks!.length }, (_, i) => v.audioTracks![i]!.enabled) : null;
        });
      // Chromium plays one audio track of a file at a time: the first heard one.
      await expect.poll(enabled).toEqual([true, false, false, false]);
      expect((await shown(page)).every((v) => !v.muted)).toBe(true);
      await page.getByRole("button", { name: "Volume" }).click();
      const mixer = page.getByRole("dialog", { name: "Audio mixer" });
      await mixer.waitFor();
      expect(await mixer.getByRole("slider", { name: "Microphone volume" }).getAttribute("aria-disabled")).toBe("true");
      const game = tracks.findIndex((t) => t.kind.source.type === "game");
      await mixer.getByRole("button", { name: "Mute Game", exact: true }).click();
      await expect.poll(async () => (await enabled())?.[game]).toBe(false);
      expect((await enabled())!.filter(Boolean)).toHaveLength(1);
      await mixer.getByRole("button", { name: "Unmute Game", exact: true }).click();
      await expect.poll(async () => (await enabled())?.[game]).toBe(true);
      await twin.context.close();
    } finally {
      await plain.close();
    }
  });

  it("once a volume's cap removed its session, the clip view's mixer still shows the clip's own mute", async () => {
    // The clip's own mute on the game's track (the session's is on the mic, added after the cut).
    const game = tracks.find((t) => t.kind.source.type === "game")!;
    await peer.request({ type: "addMuteRange", target: { type: "clip", clipId: clip.id }, trackId: game.kind.trackId, range: { start: clip.range.start + 3 * S, end: clip.range.start + 4 * S } });
    const capVolume = async (capBytes: number | null) => {
      const { settings } = await peer.ask({ type: "getPcSettings" });
      const volumes = (settings.disk.volumes ?? []).map((v) => ({ ...v, capBytes }));
      const disk = { ...settings.disk, volumes, volumePolicy: { moveOlder: null, whenFull: "moveOldest" as const } };
      await peer.request({ type: "updatePcSettings", settings: { ...settings, disk } });
    };
    const sessionIds = async () => (await peer.ask({ type: "listSessions", cursor: null, limit: 10 })).sessions.map((s) => s.id);
    await capVolume(1);
    await until("the session removed", async () => !(await sessionIds()).includes(clip.sessionId), WORK_MS);
    await capVolume(null);
    expect((await listClips()).map((c) => c.id)).toContain(clip.id);

    browser ??= await launch();
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    const { page } = twin;
    await page.goto(`${site.origin}/#/clip/${clip.id}`);
    await page.getByRole("slider", { name: "Clip track, drag the ends to trim" }).waitFor();
    await page.getByRole("button", { name: /· Volume$/ }).click();
    const mixer = page.getByRole("dialog", { name: "Audio mixer" });
    await mixer.getByRole("button", { name: "Mute Game", exact: true }).waitFor();
    await mixer.getByText("Muted 0:03 – 0:04 in this clip").waitFor();
    expect(await mixer.locator(".mixer-spans").allInnerTexts()).toEqual(["Muted 0:03 – 0:04 in this clip"]);
    await twin.context.close();
  });
});
