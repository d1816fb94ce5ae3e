import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { formatDuration, formatSpan } from "@halvane/app/lib/format";
import { escapeRegExp, launch, sentCommands, sentMessages, shellAnswers, twinPage, type Sent } from "./support/browser";
import { Peer, until } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import type { Clip } from "@halvane/protocol";
import { QUIET_MS, WORK_MS } from "./support/waits";

// The Inbox's clip player against run --simulated: its clip files are placeholders, so the
// elements fail and the picture comes from the filmstrip; trims, marks and cuts are real.

const READY_PREFS = { firstRunDone: true };
const S = 1_000_000;

describe("the Inbox's clip player in Chromium against run --simulated", () => {
  const recorder = new Recorder();
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  let seven: Clip;
  let five: Clip;
  const connection = () => ({ url: recorder.url, token: recorder.token });

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
    peer = await Peer.open(recorder.url, recorder.token);
    ({ seven, five } = await peer.twoReadyClips());
  });
  afterAll(async () => {
    peer?.close();
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  const open = async (fragment: string) => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    const sent = sentMessages(twin.page);
    const reads: { type: string; range: string | null }[] = [];
    twin.page.on("request", (r) => {
      if (new URL(r.url()).pathname.endsWith("/file")) reads.push({ type: r.resourceType(), range: r.headers()["range"] ?? null });
    });
    await twin.page.goto(`${site.origin}/${fragment}`);
    await twin.page.getByRole("slider", { name: "Clip track, drag the ends to trim" }).waitFor();
    return { ...twin, sent, reads };
  };
  const noToken = async (twin: { console: string[]; page: Page }) => {
    for (const t of [...twin.console, await twin.page.innerText("body")]) expect(t).not.toContain(recorder.token);
  };
  const length = (c: Clip) => c.range.end - c.range.start;
  const rangeUpdates = (sent: Sent[], clipId: string) =>
    sentCommands(sent, "updateClip").flatMap((c) => (c.clipId === clipId && c.patch.range ? [c.patch.range] : []));

  it("plays the selected clip on tiles, with its controls and a mixer that read the file and gave up", async () => {
    const twin = await open(`#/inbox/${seven.id}`);
    const { page, reads } = twin;
    // A control whose words the stylesheet draws is named by those words first.
    const readout = `0:00 / ${formatDuration(length(seven))}`;
    for (const name of ["Play", `${readout} · Show remaining`, "100 · Volume", "1× · Playback speed", "Cinema", "Fullscreen"]) expect(await page.getByRole("button", { name, exact: true }).count(), name).toBe(1);
    expect(await page.getByRole("button", { name: /· Show remaining$/ }).locator("[data-text]").getAttribute("data-text")).toBe(readout);
    expect(await page.locator(".player-control", { hasText: "K" }).first().getAttribute("aria-label")).toBe("Play");
    await page.locator(".player-fallback [data-frame]").waitFor();
    await page.locator(".filmstrip-band[data-filmstrip]").waitFor();
    const videos = await page.locator("video.player-video").evaluateAll((els) => els.map((v) => ({ opacity: (v as HTMLVideoElement).style.opacity, muted: (v as HTMLVideoElement).muted }))); // cast: the elements the locator picks are of this kind
    expect(videos).toEqual([
      { opacity: "0", muted: false },
      { opacity: "0", muted: false },
    ]);
    await expect.poll(() => reads.filter((r) => r.type === "fetch").map((r) => r.range).slice(0, 2)).toEqual(["bytes=0-0", "bytes=0-15"]);
    await page.getByRole("button", { name: "Volume" }).click();
    const mixer = page.getByRole("dialog", { name: "Audio mixer" });
    await mixer.waitFor();
    expect(await mixer.getByRole("slider", { name: "Master volume" }).count()).toBe(1);
    expect(await mixer.locator(".mixer-foot").innerText()).toBe("Only the master volume applies to this clip");

    // By keyboard: Esc closes the mixer and S stars the clip, whose Inbox row a screen reader then
    // hears as starred; S again takes it back.
    await page.keyboard.press("Escape");
    await mixer.waitFor({ state: "detached" });
    const starred = page.getByRole("option", { name: new RegExp(`${escapeRegExp(seven.title)} Starred`) });
    await page.keyboard.press("s");
    await starred.waitFor();
    await page.keyboard.press("s");
    await expect.poll(() => starred.count()).toBe(0);
    expect(twin.violations).toEqual([]);
    await noToken(twin);
    await twin.context.close();
  });

  it("the speed list and the mixer take the focus when they open, so the arrows walk the speeds and leave the volume alone", async () => {
    const twin = await open(`#/inbox/${seven.id}`);
    const { page } = twin;
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? null);
    await page.getByRole("button", { name: "1× · Playback speed", exact: true }).click();
    const speeds = page.getByRole("menu", { name: "Playback speed" });
    await speeds.getByRole("menuitemradio", { name: "1.5×" }).click();
    await speeds.waitFor({ state: "detached" });
    // Opened by keyboard and by mouse alike, on the speed that plays.
    await page.getByRole("button", { name: "1.5× · Playback speed", exact: true }).press("Enter");
    await expect.poll(focused).toBe("1.5×");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("2×");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("0.25×");
    await page.keyboard.press("Escape");
    await speeds.waitFor({ state: "detached" });
    expect(await focused()).toBe("1.5× · Playback speed");
    await page.getByRole("button", { name: "1.5× · Playback speed", exact: true }).click();
    await expect.poll(focused).toBe("1.5×");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "100 · Volume", exact: true }).click();
    await expect.poll(focused).toBe("Master volume");
    await page.keyboard.press("Escape");
    expect(await page.getByRole("button", { name: "100 · Volume", exact: true }).count()).toBe(1);
    await twin.context.close();
  });

  it("trims with L then I, plays to the trim's end at 2× and marks the clip reviewed; leaving recuts it once", async () => {
    const twin = await open(`#/inbox/${seven.id}`);
    const { page, sent } = twin;
    const row = page.locator(".trim-row");
    const end = formatDuration(length(seven));
    expect(await row.innerText()).toContain(`${formatSpan(length(seven))} · drag the ends of the track to trim`);
    await page.keyboard.press("l");
    await page.keyboard.press("i");
    await page.getByText(`Trimmed to 0:05 – ${end}`).waitFor();
    const text = await row.innerText();
    for (const part of ["Trim", `0:05 → ${end}`, formatSpan(length(seven) - 5 * S), "Reset"]) expect(text).toContain(part);
    expect(text).not.toContain("drag the ends");

    const track = page.getByRole("slider", { name: "Clip track, drag the ends to trim" });
    await track.click({ button: "right", position: { x: 40, y: 10 } });
    const menu = page.getByRole("menu", { name: "Track" });
    await menu.waitFor();
    for (const item of ["Play from here", "Trim start here", "Trim end here", "Save trim", "Reset trim"]) expect(await menu.getByRole("menuitem", { name: new RegExp(`^${item}`) }).count(), item).toBe(1);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "1× · Playback speed", exact: true }).click();
    await page.getByRole("menu", { name: "Playback speed" }).getByRole("menuitemradio", { name: "2×" }).click();
    const started = Date.now();
    await page.keyboard.press("k");
    await page.getByRole("button", { name: "Pause", exact: true }).waitFor();
    await page.getByRole("button", { name: "Play", exact: true }).waitFor();
    // What is left after 0:05, at twice the speed.
    expect(Date.now() - started).toBeLessThan((length(seven) - 5 * S) / 1000 / 2 + 800);
    await expect.poll(async () => (await peer.clips()).find((c) => c.id === seven.id)?.reviewed).toBe(true);

    await page.keyboard.press("c");
    await expect.poll(() => page.locator(".player").getAttribute("data-view")).toBe("cinema");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".player").getAttribute("data-view")).toBe("inline");

    expect(rangeUpdates(sent, seven.id)).toEqual([]);
    await page.getByRole("option").filter({ hasText: five.title }).click();
    await expect.poll(() => page.url()).toContain(`#/inbox/${five.id}`);
    await expect.poll(() => rangeUpdates(sent, seven.id)).toEqual([{ start: seven.range.start + 5 * S, end: seven.range.end }]);
    // An untrimmed clip left sends none.
    await page.getByRole("option").filter({ hasText: seven.title }).click();
    await expect.poll(() => page.url()).toContain(`#/inbox/${seven.id}`);
    await page.waitForTimeout(QUIET_MS);
    expect(rangeUpdates(sent, five.id)).toEqual([]);
    expect(rangeUpdates(sent, seven.id)).toHaveLength(1);
    expect(twin.violations).toEqual([]);
    await noToken(twin);
    await twin.context.close();
  });

  it("a trim pulled before the clip in the clip view reads how far before the clip it starts", async () => {
    // As the trims above left it.
    const clip = (await peer.clips()).find((c) => c.id === seven.id)!;
    const twin = await open(`#/clip/${clip.id}`);
    const { page } = twin;
    await page.getByRole("slider", { name: "Trim start" }).press("ArrowLeft");
    const end = formatDuration(length(clip));
    await page.getByText(`Trim −0:01 → ${end} · ${formatSpan(length(clip) + S)}`, { exact: true }).waitFor();
    expect(await page.getByText(`Trimmed to −0:01 – ${end}`, { exact: true }).count()).toBe(1);
    await page.getByRole("button", { name: "Reset", exact: true }).click();
    await page.getByText(`Trim 0:00 → ${end}`).waitFor();
    await twin.context.close();
  });

  it("deleting the last clip of the clip view's list goes to the one before it, not back to the first", async () => {
    // Three clips of one session, walked by time from its page: the last one deleted.
    await peer.request({ type: "cutRange", sessionId: seven.sessionId, range: { start: seven.range.start, end: seven.range.start + 2 * S }, precision: "keyframe", title: null });
    await until("three ready clips", async () => (await peer.clips()).filter((c) => c.state.type === "ready").length === 3, WORK_MS);
    const walked = (await peer.clips()).sort((a, b) => a.range.start - b.range.start);
    const [, before, last] = walked;
    const twin = await open(`#/clip/${last!.id}?from=${encodeURIComponent(`/session/${seven.sessionId}`)}`);
    const { page } = twin;
    const nav = page.getByRole("group", { name: "Clips" });
    await expect.poll(() => nav.innerText()).toContain("3 of 3");
    await page.keyboard.press("Delete");
    await expect.poll(() => page.url()).toContain(`#/clip/${before!.id}?`);
    await expect.poll(() => nav.innerText()).toContain("2 of 2");
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await peer.clips()).length).toBe(3);
    await twin.context.close();
  });
});
