import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { choose } from "./support/browser";
import { accountSuite, WEB_ACCOUNT, type WindowOptions } from "./support/account-suite";
import { ASK_EVERY_MS, WORK_MS } from "./support/waits";

const BOX = "0190f000-0000-7000-8000-00000000b0c5";
const CLOUD_CLIP = "0190f000-0000-7000-8000-00000000c11a";
const BOX_CLIP = "0190f000-0000-7000-8000-00000000c11b";
const SHARE_URL = "https://share.stand-in.test/c/share-fixture";

/** The account of the fixture, with the box serving playback and a clip only the box holds. */
function account(): Record<string, unknown> {
  const base = JSON.parse(readFileSync(WEB_ACCOUNT, "utf8")) as { devices: Record<string, unknown>[]; clips: Record<string, unknown>[] }; // cast: the account fixture file these tests keep, not the recorder's output
  const devices = base.devices.map((d) => (d.id === BOX ? { ...d, capabilities: ["playback"] } : d));
  const onBox = {
    ...base.clips[0]!,
    id: BOX_CLIP,
    sessionId: "0190f000-0000-7000-8000-0000000055b0",
    title: "Clutch on Inferno",
    createdAt: -3_600_000,
    recordedOn: BOX,
    placements: [{ location: { type: "device", deviceId: BOX }, state: "present", bytes: 24_000_000, checksum: null, updatedAt: -3_600_000 }],
  };
  return { devices, clips: [...base.clips, onBox] };
}

describe("share links, the public share page, remote playback and the phone remote in Chromium against run --simulated and the stand-in", () => {
  const suite = accountSuite(account);
  const { cloud } = suite;
  const open = (fragment: string, options: WindowOptions = {}) => suite.open(fragment, { permissions: ["clipboard-read", "clipboard-write"], ...options });
  const toast = (page: Page, title: string) => page.locator(".toast").filter({ hasText: title });
  const go = (page: Page, fragment: string) => page.evaluate((f) => (window.location.hash = f), fragment);

  it("the clip only in the cloud offers Copy link, which copies the account's link", async () => {
    const { page } = await open(`#/clip/${CLOUD_CLIP}`);
    await page.getByRole("button", { name: "Share" }).click();
    const row = page.getByRole("menuitem", { name: /^Copy link/ });
    await row.getByText("Anyone with the link can watch").waitFor();
    await row.click();
    await toast(page, "Link copied").filter({ hasText: SHARE_URL }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(SHARE_URL);
    expect((await cloud.seen("POST /v1/clips/{id}/shares")).map((r) => r.path)).toEqual([`/v1/clips/${CLOUD_CLIP}/shares`]);
  });

  it("Share links: the row's views and expiry, the default expiry stored in the recorder, and Revoke", async () => {
    const { page } = await open("#/inbox?settings=shareLinks");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    const row = dialog.getByRole("row", { name: "Ace on Mirage" });
    await row.waitFor();
    await row.getByText("1.3k", { exact: true }).waitFor();
    await row.getByRole("combobox", { name: "Ace on Mirage link expires" }).filter({ hasText: "In 2 hours" }).waitFor();

    await choose(page, "New links expire", "30 days");
    await expect
      .poll(async () => (await suite.peer.ask({ type: "getAccountSettings" })).settings.sharing.linkExpiryDays)
      .toBe(30);

    await row.getByRole("button", { name: "Revoke" }).click();
    await toast(page, "Link revoked").waitFor();
    await dialog.getByText("No share links yet").waitFor();
    expect((await cloud.seen("DELETE /v1/shares/{id}")).map((r) => r.path)).toEqual(["/v1/shares/share-fixture"]);
  });

  it("Open link that the shell can't open says so, from the row's menu by mouse and by keyboard", async () => {
    await suite.seed();
    const { page } = await open("#/inbox?settings=shareLinks", { answer: (command) => (command === "plugin:opener|open_url" ? new Error("no web browser is set up") : undefined) });
    const row = page.getByRole("dialog", { name: "Settings" }).getByRole("row", { name: "Ace on Mirage" });
    const failure = toast(page, "Couldn't open the link").filter({ hasText: "no web browser is set up" });
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Open link" }).click();
    await failure.waitFor();
    await row.focus();
    await page.keyboard.press("Shift+F10");
    await page.getByRole("menu", { name: "Ace on Mirage" }).waitFor();
    await page.keyboard.press("o");
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Open link");
    await page.keyboard.press("Enter");
    await expect.poll(() => failure.count()).toBe(2);
  });

  it("#/c/{id} shows the missing link on a PC that never finished its first run", async () => {
    const { page } = await open("#/c/share-fixture", { preferences: { firstRunDone: false } });
    await page.getByRole("heading", { name: "This link doesn't work anymore" }).waitFor();
    await page.getByText("The owner revoked it or it expired.").waitFor();
    expect(await page.evaluate(() => window.location.hash)).toBe("#/c/share-fixture");
  });

  it("a clip only the box holds is asked of the box, its failure words the notice, and leaving stops it", async () => {
    const { page } = await open(`#/clip/${BOX_CLIP}`);
    await expect.poll(async () => (await cloud.playbacks()).map((p) => [p.deviceId, p.source])).toEqual([[BOX, { type: "clip", clipId: BOX_CLIP }]]);
    const [playback] = await cloud.playbacks();
    expect((await cloud.seen("POST /v1/playbacks"))[0]!.body).toEqual({ source: { type: "clip", clipId: BOX_CLIP } });
    await page.getByRole("button", { name: "Open editor" }).waitFor();
    expect(await page.getByText("It plays on that PC.").count()).toBe(0);

    await cloud.push({ type: "playbackUpdated", playback: { ...playback, state: { type: "failed", reason: "sendFailed" } } });
    const notice = page.locator(".player-notice");
    await notice.getByText("On Basement PC").waitFor();
    await notice.getByText("Couldn't get it from Basement PC. It plays on that PC.").waitFor();
    await notice.getByRole("button", { name: "Download" }).waitFor();

    await go(page, "#/inbox");
    await expect.poll(async () => (await cloud.seen("DELETE /v1/playbacks/{id}")).map((r) => r.path)).toEqual([`/v1/playbacks/${playback!.id}`]);

    await cloud.fault("POST /v1/playbacks", "rateLimited", "today's playback is used up", 429);
    await go(page, `#/clip/${BOX_CLIP}`);
    await notice.getByText("You've used today's playback from your PCs. It starts again at midnight UTC.").waitFor();
  });

  it("at 480 px the Inbox is the phone remote, whose Clip it saves the last 30 s", async () => {
    await suite.peer.request({ type: "startSession" });
    try {
      const { page } = await open("#/inbox", { viewport: { width: 480, height: 800 } });
      const remote = page.getByRole("region", { name: "Phone remote" });
      await remote.getByText("Last 10 minutes").waitFor();
      const clipIt = remote.getByRole("button", { name: /^Clip it/ });
      await clipIt.getByText("Last 30 s").waitFor();
      // Wait until the recording holds 30 seconds of footage.
      await expect
        .poll(async () => suite.peer.request({ type: "saveReplay", seconds: 30 }).then(() => true, () => false), { timeout: WORK_MS, interval: ASK_EVERY_MS })
        .toBe(true);
      await remote.getByText("Saved this session").waitFor();
      const rows = remote.getByRole("listitem");
      const before = await rows.count();
      await clipIt.click();
      const saved = toast(page, "Clip saved · ");
      await saved.waitFor();
      expect(await saved.locator(".title").textContent()).toBe(`Clip saved · ${await suite.peer.newestClipLength()}`);
      await expect.poll(() => rows.count()).toBe(before + 1);
    } finally {
      await suite.peer.request({ type: "stopSession" });
    }
  });
});
