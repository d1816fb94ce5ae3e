import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { Clip } from "@halvane/protocol";
import { accountSuite, DEVICE_NAME } from "./support/account-suite";
import { buildPage } from "./support/kit-page";
import { until } from "./support/peer";
import { pairWithAccount } from "./support/second-pc";
import { serve } from "./support/server";
import { QUIET_MS, WORK_MS } from "./support/waits";

// The interface driving this recorder as another PC of the account, through the remote kit: it
// never sets that PC up, and where its recorder's client serves no file (the client through the
// cloud's relay) a clip the cloud also holds plays from its cloud copy. The recorder is paired
// with the stand-in cloud and has uploaded one clip there.

const S = 1_000_000;

describe("a PC driven through the cloud, in Chromium against run --simulated and the stand-in Halvane Cloud", () => {
  const suite = accountSuite();
  const kitOut = mkdtempSync(join(tmpdir(), "halvane-remote-kit-"));
  let kit: Awaited<ReturnType<typeof serve>>;
  let here = "";
  let uploaded: Clip;

  const clips = () => suite.peer.clips();
  const inCloud = (c: Clip) => c.placements.some((p) => p.location.type === "cloud" && p.state === "present");

  beforeAll(async () => {
    await buildPage(new URL("./remote-kit", import.meta.url).pathname, kitOut);
    kit = await serve(kitOut);
    here = await pairWithAccount(suite.peer, suite.cloud, suite.userToken, DEVICE_NAME);
    await suite.peer.request({ type: "startSession" });
    await until("6 s recorded", async () => {
      const state = await suite.peer.state();
      return state.type === "recording" && state.elapsed >= 6 * S;
    }, WORK_MS);
    const { clip } = await suite.peer.ask({ type: "saveReplay", seconds: 5 });
    await until("the clip saved", async () => (await clips()).some((c) => c.id === clip.id && c.state.type === "ready"), WORK_MS);
    await suite.peer.request({ type: "stopSession" });
    await suite.peer.request({ type: "copyPlacement", clipId: clip.id, from: { type: "device", deviceId: here }, to: { type: "cloud" } });
    await until("the clip in the cloud", async () => (await clips()).some((c) => c.id === clip.id && inCloud(c)), WORK_MS);
    uploaded = (await clips()).find((c) => c.id === clip.id)!;
  });
  afterAll(async () => {
    await kit?.close();
    rmSync(kitOut, { recursive: true, force: true });
  });

  /** The remote kit driving this recorder; `relay`: its client serves no media. */
  const driving = (fragment: string, options: { relay?: boolean; firstRunDone?: boolean } = {}) => {
    const remote = { current: { id: here, name: DEVICE_NAME, lastSeen: null }, devices: [{ id: here, name: DEVICE_NAME, online: true }] };
    const query = `?remote=${encodeURIComponent(JSON.stringify(remote))}${options.relay ? "&relay=1" : ""}`;
    return suite.open(`${query}${fragment}`, { site: kit.origin, preferences: { firstRunDone: options.firstRunDone ?? true } });
  };
  const videos = (page: Page) => page.evaluate(() => [...document.querySelectorAll("video")].map((v) => v.currentSrc || v.getAttribute("src") || ""));

  it("never sends the driven PC to the welcome: the page asked for opens", async () => {
    const { page } = await driving("#/clips", { firstRunDone: false });
    await page.getByRole("option", { name: uploaded.title }).waitFor();
    expect(new URL(page.url()).hash).toBe("#/clips");
    expect(await page.getByRole("list", { name: "Setup steps" }).count()).toBe(0);
  });

  it("a clip the cloud also holds plays from its cloud copy where the client serves no file", async () => {
    const { page } = await driving(`#/clip/${uploaded.id}`, { relay: true });
    await page.getByRole("button", { name: "Play", exact: true }).waitFor();
    const copy = `${suite.media.origin}/v1/clips/${uploaded.id}/video`;
    await expect.poll(() => videos(page)).toContain(copy);
    expect(await page.locator(".player-notice").count()).toBe(0);
  });

  it("the palette's copies of a clip of this recorder that is now only in the cloud start no export here", async () => {
    await suite.peer.request({ type: "removePlacement", clipId: uploaded.id, location: { type: "device", deviceId: here } });
    await until("the clip only in the cloud", async () => (await clips()).some((c) => c.id === uploaded.id && c.placements.every((p) => p.location.type === "cloud")), WORK_MS);
    const jobs = async () => (await suite.peer.ask({ type: "listJobs" })).jobs.length;
    const before = await jobs();
    const { page } = await suite.open("#/inbox");
    const palette = page.getByRole("dialog", { name: "Command palette" });
    const toasts = () => page.locator(".toast").allInnerTexts();
    await page.getByRole("listbox", { name: "Clips" }).waitFor();

    // The clip has no share here: Ctrl+Enter opens it, where its download is offered.
    await page.keyboard.press("Control+k");
    await palette.getByRole("option", { name: uploaded.title }).hover();
    await page.keyboard.press("Control+Enter");
    await palette.waitFor({ state: "detached" });
    await expect.poll(() => new URL(page.url()).hash.split("?")[0]).toBe(`#/clip/${uploaded.id}`);

    // Copy last clip for Discord says why it can't.
    await page.keyboard.press("Control+k");
    await palette.getByRole("textbox", { name: "Search" }).fill("copy last");
    await palette.getByRole("option", { name: /Copy last clip for Discord/ }).click();
    await expect.poll(toasts).toEqual([expect.stringContaining("Download it to this PC first")]);
    // The recorder, which holds no file of the clip, would refuse an export at once.
    await page.waitForTimeout(QUIET_MS);
    expect(await toasts()).toEqual([expect.stringContaining("Can't copy the last clip")]);
    expect(await jobs()).toBe(before);

    // Chosen on the Clips page, it is neither exported nor merged here.
    const { page: library } = await suite.open("#/clips");
    await library.getByRole("option", { name: uploaded.title }).focus();
    await library.keyboard.press("Space");
    const exportOne = library.getByRole("button", { name: "Export 1" });
    await expect.poll(() => exportOne.isDisabled()).toBe(true);
    expect(await exportOne.getAttribute("title")).toBe("Download it to this PC first");
    expect(await jobs()).toBe(before);
  });

  // Last: signing out unlinks this recorder from the account.
  it("signing out by keyboard tells the remote devices' service once", async () => {
    const { page } = await driving("#/inbox?settings=account");
    const signOut = page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Sign out" });
    await signOut.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => (window as unknown as { signedOut: number }).signedOut)).toBe(1); // cast: a global this test or its kit puts on the page
    await page.getByRole("dialog", { name: "Settings" }).getByRole("group", { name: "Sign in to Halvane" }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { signedOut: number }).signedOut)).toBe(1); // cast: a global this test or its kit puts on the page
  });
});
