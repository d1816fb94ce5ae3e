import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { accountSuite, DEVICE_NAME } from "./support/account-suite";
import { until } from "./support/peer";
import { pairWithAccount } from "./support/second-pc";
import { STORY_MS, WORK_MS } from "./support/waits";

// The Inbox's Stored on pop-over of a clip this PC's recorder uploads to the stand-in cloud
// (a starred clip, with starred clips uploading), in Chromium against run --simulated: the cloud
// row follows the recorder's upload queue, and a clip not in it gives the time an upload takes.

const S = 1_000_000;

describe("Stored on while the recorder uploads, in Chromium against run --simulated and the stand-in cloud", () => {
  const suite = accountSuite();

  const uploads = async () => (await suite.peer.ask({ type: "getDiagnostics" })).report.uploads;
  const cloudRow = (page: Page, title: string) =>
    page.getByRole("dialog", { name: `Stored on · ${title}` }).locator(".stored-row").filter({ has: page.getByRole("checkbox", { name: "Halvane Cloud" }) }).locator(".stored-detail");

  it("a starred clip reads Queued for upload, then Uploading with its share, then Uploaded; a clip not queued, its estimate", async () => {
    await pairWithAccount(suite.peer, suite.cloud, suite.userToken, DEVICE_NAME);
    const { settings: pc } = await suite.peer.ask({ type: "getPcSettings" });
    // A slow upload, so its progress shows.
    await suite.peer.request({ type: "updatePcSettings", settings: { ...pc, cloud: { ...pc.cloud, uploadCapKbps: 200 } } });
    const { settings: account } = await suite.peer.ask({ type: "getAccountSettings" });
    await suite.peer.request({ type: "updateAccountSettings", settings: { ...account, storage: { ...account.storage, uploadStarred: true } } });

    await suite.peer.request({ type: "startSession" });
    await suite.peer.saveReplayOnceBuffered(8);
    await until("one ready clip", async () => (await suite.peer.clips()).some((c) => c.state.type === "ready"), WORK_MS);
    await suite.peer.saveReplayOnceBuffered(4);
    await until("two ready clips", async () => (await suite.peer.clips()).filter((c) => c.state.type === "ready").length === 2, WORK_MS);
    await suite.peer.request({ type: "stopSession" });
    const [first, second] = (await suite.peer.clips()).sort((a, b) => a.createdAt - b.createdAt);
    if (!first || !second) throw new Error("the two ready clips are gone");

    const { page } = await suite.open(`#/inbox/${first.id}`);
    const stored = page.locator(`button[aria-haspopup="dialog"]`).filter({ hasText: /This PC/ }).first();
    await stored.click();
    const row = cloudRow(page, first.title);
    await expect.poll(() => row.innerText()).toBe("Not stored · uploads when you tick it");

    // Starred, the recorder queues it and uploads it at the cap.
    await page.keyboard.press("Escape");
    await page.keyboard.press("s");
    await until("the clip in the recorder's upload queue", async () => (await uploads()).clips.some((c) => c.clipId === first.id), WORK_MS);
    await stored.click();
    await expect.poll(() => row.innerText(), { timeout: WORK_MS }).toMatch(/^(Queued for upload|Uploading · \d+%)$/);
    await expect.poll(() => row.innerText(), { timeout: WORK_MS }).toMatch(/^Uploading · [1-9]\d*%$/);
    // A window opened during the upload reads the queue from its first load.
    const other = await suite.open(`#/inbox/${first.id}`);
    await other.page.locator(`button[aria-haspopup="dialog"]`).filter({ hasText: /This PC/ }).first().click();
    await expect.poll(() => cloudRow(other.page, first.title).innerText()).toMatch(/^Uploading · [1-9]\d*%$/);
    await other.page.close();

    // Meanwhile the other clip is priced at the rate the recorder uploads at.
    await page.keyboard.press("Escape");
    await page.goto(`${page.url().split("#")[0]}#/inbox/${second.id}`);
    await page.locator(`button[aria-haspopup="dialog"]`).filter({ hasText: /This PC/ }).first().click();
    await expect.poll(() => cloudRow(page, second.title).innerText(), { timeout: WORK_MS }).toMatch(/^Not stored · about \d+ (s|min) to upload$/);

    await until("the starred clip in the cloud", async () => (await suite.peer.clips()).some((c) => c.id === first.id && c.placements.some((p) => p.location.type === "cloud" && p.state === "present")), 2 * WORK_MS);
    await page.keyboard.press("Escape");
    await page.goto(`${page.url().split("#")[0]}#/inbox/${first.id}`);
    await page.locator(`button[aria-haspopup="dialog"]`).filter({ hasText: /This PC/ }).first().click();
    await expect.poll(() => cloudRow(page, first.title).innerText()).toMatch(/^Uploaded /);
    expect(first.range.end - first.range.start).toBeGreaterThan(4 * S);
  }, STORY_MS);
});
