import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { accountSuite, WEB_ACCOUNT } from "./support/account-suite";
import { ASK_EVERY_MS, POLL_MS, WORK_MS } from "./support/waits";

// The account's clips that this PC's recorder doesn't hold, in Chromium against run --simulated
// and the stand-in cloud: one only in the cloud, one only on the Laptop. Their edits and deletions
// reach the cloud, the search asks it, and the clip menus export in the share format.

const LAPTOP = "0190f000-0000-7000-8000-00000000aa01";
const CLOUD_CLIP = "0190f000-0000-7000-8000-00000000c11a";
const LAPTOP_CLIP = "0190f000-0000-7000-8000-00000000c11c";
const UNDO_WINDOW_MS = 10_000;

function account(): Record<string, unknown> {
  const base = JSON.parse(readFileSync(WEB_ACCOUNT, "utf8")) as { clips: Record<string, unknown>[] }; // cast: the account fixture file these tests keep, not the recorder's output
  const onLaptop = {
    ...base.clips[0]!,
    id: LAPTOP_CLIP,
    sessionId: "0190f000-0000-7000-8000-0000000055a2",
    title: "Laptop clutch",
    createdAt: -7_200_000,
    reviewed: false,
    placements: [{ location: { type: "device", deviceId: LAPTOP }, state: "present", bytes: 24_000_000, checksum: null, updatedAt: -7_200_000 }],
  };
  return { clips: [...base.clips, onLaptop] };
}

describe("the account library's clips in Chromium against run --simulated and the stand-in cloud", () => {
  const suite = accountSuite(account);
  const { cloud, seed } = suite;
  const toast = (page: Page, title: string) => page.locator(".toast").filter({ hasText: title });
  // A tile's name is all it shows; its title is the title line's whole text.
  const tile = (page: Page, title: string) => page.getByRole("option").filter({ has: page.locator(".tile-title").getByText(title, { exact: true }) });
  const menu = async (page: Page, title: string) => {
    await tile(page, title).click({ button: "right" });
    const m = page.getByRole("menu", { name: title });
    await m.waitFor();
    return m;
  };
  const patches = async () => (await cloud.seen("PATCH /v1/clips/{id}")).map((r) => [r.path.split("/").at(-1), r.body]);
  const deletes = async () => (await cloud.seen("DELETE /v1/clips/{id}")).map((r) => r.path.split("/").at(-1));
  const patch = (starred: boolean | null, reviewed: boolean | null) => ({ title: null, starred, reviewed, range: null });

  it("Star, Unstar and Mark reviewed reach the cloud for a clip on the Laptop and one only in the cloud; a refusal keeps the clip as it was", async () => {
    await seed();
    const { page } = await suite.open("#/clips");
    await tile(page, "Laptop clutch").waitFor();

    await (await menu(page, "Laptop clutch")).getByRole("menuitem", { name: /^Star/ }).click();
    await tile(page, "Laptop clutch").getByRole("img", { name: "Starred" }).waitFor();
    await (await menu(page, "Laptop clutch")).getByRole("menuitem", { name: /^Unstar/ }).click();
    await expect.poll(() => tile(page, "Laptop clutch").getByRole("img", { name: "Starred" }).count()).toBe(0);
    await (await menu(page, "Laptop clutch")).getByRole("menuitem", { name: "Mark reviewed" }).click();
    await expect.poll(patches).toEqual([
      [LAPTOP_CLIP, patch(true, null)],
      [LAPTOP_CLIP, patch(false, null)],
      [LAPTOP_CLIP, patch(null, true)],
    ]);
    // Reviewed now: the menu no longer offers it.
    const again = await menu(page, "Laptop clutch");
    await again.getByRole("menuitem", { name: /^Star/ }).waitFor();
    expect(await again.getByRole("menuitem", { name: "Mark reviewed" }).count()).toBe(0);
    await page.keyboard.press("Escape");

    await cloud.fault("PATCH /v1/clips/{id}", "conflict", "the clip is being moved");
    await (await menu(page, "Ace on Mirage")).getByRole("menuitem", { name: /^Star/ }).click();
    await toast(page, "Couldn't update the clip").filter({ hasText: "the clip is being moved" }).waitFor();
    expect(await tile(page, "Ace on Mirage").getByRole("img", { name: "Starred" }).count()).toBe(0);
    expect((await patches()).at(-1)).toEqual([CLOUD_CLIP, patch(true, null)]);
  });

  it("Delete takes the clip away with Undo; Undo and Ctrl+Z bring it back unasked of the cloud, else the cloud deletes it once the toast is gone", async () => {
    await seed();
    const { page } = await suite.open("#/clips");
    await tile(page, "Ace on Mirage").waitFor();

    await (await menu(page, "Ace on Mirage")).getByRole("menuitem", { name: /^Delete/ }).click();
    await expect.poll(() => tile(page, "Ace on Mirage").count()).toBe(0);
    await toast(page, "Ace on Mirage deleted").getByRole("button", { name: /^Undo/ }).click();
    await tile(page, "Ace on Mirage").waitFor();

    // By keyboard: select the tile, Delete, then Ctrl+Z.
    await tile(page, "Laptop clutch").focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("Delete");
    await toast(page, "Laptop clutch deleted").waitFor();
    await expect.poll(() => tile(page, "Laptop clutch").count()).toBe(0);
    await page.keyboard.press("Control+z");
    await tile(page, "Laptop clutch").waitFor();
    expect(await deletes()).toEqual([]);

    await (await menu(page, "Laptop clutch")).getByRole("menuitem", { name: /^Delete/ }).click();
    await toast(page, "Laptop clutch deleted").waitFor();
    await expect.poll(deletes, { timeout: UNDO_WINDOW_MS + POLL_MS }).toEqual([LAPTOP_CLIP]);
    await expect.poll(() => toast(page, "Laptop clutch deleted").count()).toBe(0);
    expect(await tile(page, "Laptop clutch").count()).toBe(0);
    // A fresh window loads the account without it.
    const fresh = await suite.open("#/clips");
    await tile(fresh.page, "Ace on Mirage").waitFor();
    expect(await tile(fresh.page, "Laptop clutch").count()).toBe(0);
  });

  it("a cloud that refuses the delete shows the failure and the clip comes back", async () => {
    await seed();
    const { page } = await suite.open("#/clips");
    await cloud.fault("DELETE /v1/clips/{id}", "conflict", "the Laptop holds the only copy");
    await (await menu(page, "Laptop clutch")).getByRole("menuitem", { name: /^Delete/ }).click();
    await expect.poll(() => tile(page, "Laptop clutch").count()).toBe(0);
    await toast(page, "Couldn't delete").filter({ hasText: "the Laptop holds the only copy" }).waitFor({ timeout: UNDO_WINDOW_MS + POLL_MS });
    await tile(page, "Laptop clutch").waitFor();
  });

  it("Search on the Clips page and in the palette finds a clip by a title only the cloud holds", async () => {
    await seed();
    const { page } = await suite.open("#/clips");
    await tile(page, "Laptop clutch").waitFor();
    // Renamed on another PC after this window loaded: only the cloud knows the new title.
    const renamed = await fetch(`${cloud.url}/v1/clips/${LAPTOP_CLIP}`, {
      method: "PATCH",
      headers: { authorization: `Bearer ${suite.userToken}`, "content-type": "application/json" },
      body: JSON.stringify({ title: "Inferno retake" }),
    });
    expect(renamed.status).toBe(200);

    await page.getByRole("searchbox", { name: "Search clips" }).fill("retake");
    await tile(page, "Laptop clutch").waitFor();
    expect(await tile(page, "Ace on Mirage").count()).toBe(0);
    expect((await cloud.seen("POST /v1/library/search")).map((r) => (r.body as { text: string }).text)).toContain("retake"); // cast: a body the page sent the stand-in cloud, not the recorder's

    await page.getByRole("searchbox", { name: "Search clips" }).fill("");
    await page.getByRole("heading", { name: "Clips" }).click();
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Command palette" });
    await palette.getByRole("textbox", { name: "Search" }).fill("retake");
    await palette.getByRole("option", { name: /Laptop clutch/ }).waitFor();
  });

  it("the Export submenu and bulk Export {n} send the default share format's preset; a chip on the track opens the clip's menu", async () => {
    await seed();
    const peer = suite.peer;
    await peer.request({ type: "startSession" });
    try {
      await expect.poll(async () => peer.request({ type: "saveReplay", seconds: 3 }).then(() => true, () => false), { timeout: WORK_MS, interval: ASK_EVERY_MS }).toBe(true);
      await peer.request({ type: "saveReplay", seconds: 4 });
    } finally {
      await peer.request({ type: "stopSession" });
    }
    const listed = () => peer.clips();
    await expect.poll(async () => (await listed()).filter((c) => c.state.type === "ready").length, { timeout: WORK_MS }).toBeGreaterThanOrEqual(2);
    const mine = (await listed()).slice(0, 2);
    const share = { format: "gif", discordLimit: 10, audio: "gameVoiceAndMic", afterCopy: "nothing", fileName: "{title}", container: "mp4", exportsDir: "Videos\\Halvane" };
    const { page } = await suite.open("#/clips", { preferences: { firstRunDone: true, share } });
    // The export jobs the recorder was asked for since `known`, as [clip, preset], in clip order.
    const exportsSince = async (known: ReadonlySet<string>) => {
      const { jobs } = await peer.ask({ type: "listJobs" });
      return jobs
        .flatMap((j) => (j.spec.type === "export" && !known.has(j.id) ? [[j.spec.clipId, j.spec.preset] as const] : []))
        .sort((a, b) => String(a[0]).localeCompare(String(b[0])));
    };
    const jobIds = async () => new Set((await peer.ask({ type: "listJobs" })).jobs.map((j) => j.id));
    const gif = { type: "gif", fps: 15, width: 720 };

    let known = await jobIds();
    const first = await menu(page, mine[0]!.title);
    await first.getByRole("menuitem", { name: /^Export/ }).click();
    await page.getByRole("menuitem", { name: /^GIF/ }).click();
    await expect.poll(() => exportsSince(known)).toEqual([[mine[0]!.id, gif]]);

    known = await jobIds();
    // A tile's check box draws its selection and toggles it on a click (beside the place mark over its left half).
    // The menu opened above selected the first already.
    for (const c of mine) {
      if ((await tile(page, c.title).getAttribute("aria-selected")) !== "true") await tile(page, c.title).locator(".tile-check").click({ position: { x: 16, y: 14 } });
      await expect.poll(() => tile(page, c.title).getAttribute("aria-selected")).toBe("true");
    }
    await page.getByRole("button", { name: "Export 2" }).click();
    await expect.poll(() => exportsSince(known)).toEqual(mine.map((c) => [c.id, gif] as const).sort((a, b) => a[0].localeCompare(b[0])));

    await page.evaluate((id) => (window.location.hash = `#/session/${id}`), mine[0]!.sessionId);
    const chip = page.getByRole("button", { name: new RegExp(`^Open ${mine[0]!.title.split(" · ")[0]}`) }).first();
    // The export toasts cover the track's end: by keyboard, the menu key on the chip.
    await chip.focus();
    await page.keyboard.press("Shift+F10");
    const chipMenu = page.getByRole("menu", { name: mine[0]!.title });
    await chipMenu.getByRole("menuitem", { name: /^Export/ }).waitFor();
    await chipMenu.getByRole("menuitem", { name: /^Delete/ }).waitFor();
  });
});
