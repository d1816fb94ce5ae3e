import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { choose, escapeRegExp } from "./support/browser";
import { accountSuite, DEVICE_NAME } from "./support/account-suite";
import { WORK_MS } from "./support/waits";

const BOX = "0190f000-0000-7000-8000-00000000b0c5";
const LAPTOP = "0190f000-0000-7000-8000-00000000aa01";
const CLOUD_SESSION = "0190f000-0000-7000-8000-0000000055a1";

describe("the signed-in account in Chromium against run --simulated and the stand-in Halvane Cloud", () => {
  const suite = accountSuite(() => ({ pairingCodeSeconds: 4 }));
  const { cloud, seed } = suite;
  const open = (fragment: string, token?: string | null) => suite.open(fragment, token === undefined ? {} : { token });
  const settingsAt = async (section: string, pc?: string) => {
    const twin = await open(`#/inbox?settings=${section}${pc ? `&pc=${pc}` : ""}`);
    const dialog = twin.page.getByRole("dialog", { name: "Settings" });
    await dialog.waitFor();
    return { ...twin, dialog };
  };
  const toast = (page: Page, title: string) => page.locator(".toast").filter({ hasText: title });
  const link = async () => (await suite.peer.ask({ type: "getCloudLink" })).link.type;

  it("signs in from the Account prompt: the browser wait, Cancel with no toast, then the notice and this PC linked", async () => {
    const { page, shell, dialog } = await (async () => {
      const twin = await open("#/inbox?settings=account", null);
      const d = twin.page.getByRole("dialog", { name: "Settings" });
      await d.waitFor();
      return { ...twin, dialog: d };
    })();
    const prompt = dialog.getByRole("group", { name: "Sign in to Halvane" });
    await prompt.getByRole("button", { name: "Continue with Discord" }).click();
    await expect.poll(() => shell.waits.length).toBe(1);
    expect(shell.waits[0]!.loginUrl).toMatch(new RegExp(`^${escapeRegExp(cloud.url)}/v1/auth/discord/login\\?returnTo=%2F`));
    const waiting = dialog.getByRole("status").filter({ hasText: "Continue in your browser" });
    await waiting.getByRole("button", { name: "Open again" }).waitFor();
    // The wait's ring still turns for a user who asks for reduced motion: it is what says the
    // browser is still being waited on.
    await page.emulateMedia({ reducedMotion: "reduce" });
    const ring = waiting.locator("svg").first();
    const turn = () => ring.evaluate((e) => getComputedStyle(e).transform);
    const first = await turn();
    await expect.poll(turn).not.toBe(first);
    await page.emulateMedia({ reducedMotion: "no-preference" });
    await waiting.getByRole("button", { name: "Cancel" }).click();
    await prompt.getByRole("button", { name: "Continue with Steam" }).waitFor();
    expect(await page.locator(".toast").count()).toBe(0);

    await prompt.getByRole("button", { name: "Continue with Discord" }).click();
    await expect.poll(() => shell.waits.length).toBe(2);
    shell.waits[1]!.resolve(await cloud.signInToken());
    await dialog.getByText("You're signed in as Player One").waitFor();
    await dialog.getByText(`${DEVICE_NAME} is now linked to your account.`).waitFor();
    await expect.poll(link).toBe("linked");
    await dialog.getByRole("button", { name: "Sign out" }).waitFor();
    expect(await page.locator('.toast[data-tone="problem"]').count()).toBe(0);
  });

  it("signed in: the sync icon and its popover, and every PC of the account in Settings", async () => {
    const { page } = await open("#/inbox");
    const sync = page.getByRole("button", { name: "Sync: Everything is synced" });
    await sync.click();
    const popover = page.getByRole("dialog", { name: "Sync" });
    await popover.getByRole("heading", { name: "Everything is synced" }).waitFor();
    await popover.getByText("Cloud: 1.3 GB of 5 GB used").waitFor();
    await page.keyboard.press("Escape");

    await page.keyboard.press("Control+Comma");
    const nav = page.getByRole("navigation", { name: "Settings sections" });
    await nav.getByRole("group", { name: "PCs" }).waitFor();
    expect(await nav.getByRole("group").evaluateAll((gs) => gs.map((g) => g.getAttribute("aria-label")))).toEqual(["Account", "Your clips", "PCs"]);
    await nav.getByRole("button", { name: "Account", exact: true }).waitFor();
    const heads = nav.locator(".settings-nav-pc-head");
    await expect.poll(() => heads.allInnerTexts()).toEqual([`${DEVICE_NAME}\nThis PC`, "Basement PC\nBox", "Laptop\nOffline"].map((t): unknown => expect.stringMatching(t.replace("\n", "\\s*"))));
    await nav.getByRole("button", { name: "Manage PCs" }).waitFor();

    // The account's pushed events reach the page through the shell's WebSocket plug-in.
    await expect.poll(() => cloud.push({ type: "deviceOffline", deviceId: BOX })).toBeGreaterThan(0);
    await expect.poll(() => heads.nth(1).innerText()).toMatch(/Basement PC\s*Offline/);
    await cloud.push({ type: "deviceOnline", deviceId: BOX });
    await expect.poll(() => heads.nth(1).innerText()).toMatch(/Basement PC\s*Box/);
  });

  it("the sidebar's account menu opens at its button from the pointer and from the keyboard, its first row focused by keyboard", async () => {
    const { page } = await open("#/inbox");
    const account = page.getByRole("button", { name: "Account: Player One" });
    await account.waitFor();
    // Layout boxes: the menu's entrance animation scales it for a moment.
    const box = (locator: ReturnType<Page["locator"]>) =>
      locator.evaluate((el: HTMLElement) => {
        const r = el.getBoundingClientRect();
        return el.closest("[data-context-menu]") ? { x: el.offsetLeft, y: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight } : { x: r.x, y: r.y, width: r.width, height: r.height };
      });
    const menu = page.getByRole("menu", { name: "Account: Player One" });
    const rows = ["Account", "Cloud & plan", "Manage PCs", "Sign out"];
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? null);
    for (const how of ["Enter", "Space", "pointer"] as const) {
      if (how === "pointer") await account.click();
      else {
        await account.focus();
        await page.keyboard.press(how === "Enter" ? "Enter" : " ");
      }
      await menu.waitFor();
      const button = await box(account);
      const shown = await box(menu);
      // At the button's start: the footer is at the window's bottom, so the menu opens upwards
      // there, never at the window's top-left corner where a click without a position would put it.
      expect(Math.abs(shown.x - button.x), how).toBeLessThan(1);
      expect(shown.y + shown.height, how).toBeGreaterThan(button.y);
      expect(shown.y, how).toBeGreaterThan(button.y - shown.height - 20);
      expect((await menu.getByRole("menuitem").allInnerTexts()).map((t) => t.split("\n")[0]), how).toEqual(rows);
      if (how !== "pointer") await expect.poll(focused, { message: how }).toMatch(/^Account$/);
      await page.keyboard.press("Escape");
      await expect.poll(() => menu.count()).toBe(0);
      if (how !== "pointer") await expect.poll(() => account.evaluate((el) => el === document.activeElement)).toBe(true);
    }
  });

  it("Account: the user, the plan card, the Corvane ID, an archive and deleting cloud data", async () => {
    const { page, dialog } = await settingsAt("account");
    await dialog.getByText("Player One", { exact: true }).waitFor();
    await dialog.getByText("Signed in", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Sign out" }).waitFor();
    const card = dialog.getByRole("group", { name: "Halvane Cloud Free" });
    for (const text of ["1.3 GB of 5 GB stored", "1 of 20 share links", "Sessions kept 7 days, clips until you delete them"]) await card.getByText(text).waitFor();

    const field = dialog.getByRole("textbox", { name: "Corvane ID" });
    await field.fill("name#12345");
    await dialog.getByText("A Corvane ID looks like name#1234").waitFor();
    await field.fill(" player one#0042 ");
    await field.press("Enter");
    await expect.poll(async () => (await suite.peer.ask({ type: "getAccountSettings" })).settings.corvaneId).toBe("player one#0042");

    await dialog.getByRole("button", { name: "Request archive" }).click();
    await toast(page, "Archive requested").waitFor();
    await dialog.getByText("Preparing · you'll get a notice here").waitFor();

    await dialog.getByRole("button", { name: "Delete…" }).click();
    const confirm = page.getByRole("dialog", { name: "Delete your cloud data?" });
    const button = confirm.getByRole("button", { name: "Delete cloud data" });
    expect(await button.isDisabled()).toBe(true);
    await confirm.getByRole("textbox").fill("delete");
    await button.click();
    await toast(page, "Cloud data deleted").filter({ hasText: "1 clip and 2 sessions left the cloud. Files on your PCs are untouched." }).waitFor();
    const posted = await cloud.seen("POST /v1/account/delete-cloud-data");
    expect(posted.map((r) => r.body)).toEqual([{ scope: "cloudData", confirm: "delete" }]);
    await seed();
  });

  it("PCs: what the box keeps, the pairing card's countdown, removing the offline recorder, and sessions elsewhere", async () => {
    const { page, dialog } = await settingsAt("pcs");
    const keeps = dialog.getByRole("combobox", { name: "What Basement PC keeps" });
    await expect.poll(() => keeps.innerText()).toBe("Keep everything");
    await choose(page, "What Basement PC keeps", "Keep 90 days");
    await expect.poll(async () => (await cloud.seen(`PUT /v1/devices/{id}/settings`)).map((r) => [r.path, (r.body as { disk: { keepSessionsDays: number } }).disk.keepSessionsDays])).toEqual([ // cast: a body the page sent the stand-in cloud, not the recorder's
      [`/v1/devices/${BOX}/settings`, 90],
    ]);

    const pair = dialog.getByRole("group", { name: "Pair a device" });
    await pair.getByText(/^Expires in 0:0\d/).waitFor();
    await pair.getByText("Expired").waitFor();
    await pair.getByRole("button", { name: "New code" }).click();
    await pair.getByText(/^Expires in 0:0\d/).waitFor();

    const elsewhere = dialog.getByRole("group", { name: "Signed in elsewhere" });
    await elsewhere.getByText("Firefox on Windows").waitFor();
    await elsewhere.getByText("Browser · active 5 min ago").waitFor();
    expect(await elsewhere.getByText("Halvane on this PC").count()).toBe(0);

    await elsewhere.locator(".pc-row").filter({ hasText: "Laptop" }).getByRole("button", { name: "Remove" }).click();
    await toast(page, "Laptop removed").filter({ hasText: "Pair it again to reconnect it" }).waitFor();
    expect((await cloud.seen("DELETE /v1/devices/{id}")).map((r) => r.path)).toEqual([`/v1/devices/${LAPTOP}`]);
    await seed();
  });

  it("another PC: its offline note, a whole record put to the cloud, a refusal put back, and hotkeys copied from this PC", async () => {
    const { page, dialog } = await settingsAt("capture", LAPTOP);
    await dialog.getByText("Laptop is offline · showing its last report from 2 h ago. Changes apply when it reconnects.").waitFor();
    await choose(page, "Replay length", "5 minutes");
    await dialog.getByText("Laptop is offline · showing its last report from 2 h ago. Your changes apply when it reconnects.").waitFor();
    // The note turns as the change is made, before the cloud has the PUT.
    await expect.poll(async () => (await cloud.seen("PUT /v1/devices/{id}/settings")).at(-1)?.path).toBe(`/v1/devices/${LAPTOP}/settings`);
    const put = (await cloud.seen("PUT /v1/devices/{id}/settings")).at(-1)!;
    expect(put.body).toEqual({ ...suite.pcSettings, capture: { ...suite.pcSettings.capture, buffer: 300_000_000 } });

    await cloud.fault("PUT /v1/devices/{id}/settings", "unavailable", "the account is being moved");
    await choose(page, "Replay length", "10 minutes");
    await toast(page, "Couldn't save that PC's settings").filter({ hasText: "the account is being moved" }).waitFor();
    await expect.poll(() => dialog.getByRole("combobox", { name: "Replay length", exact: true }).innerText()).toBe("5 minutes");

    await dialog.getByRole("button", { name: "Hotkeys" }).click();
    await dialog.getByRole("combobox", { name: "Copy hotkeys from another PC" }).waitFor();
    await choose(page, "Copy hotkeys from another PC", DEVICE_NAME);
    await toast(page, `Copied hotkeys from ${DEVICE_NAME}`).filter({ hasText: "Laptop gets them when it reconnects" }).waitFor();
    await expect.poll(async () => ((await cloud.seen("PUT /v1/devices/{id}/settings")).at(-1)?.body as { hotkeys?: unknown })?.hotkeys).toEqual(suite.pcSettings.hotkeys); // cast: a body the page sent the stand-in cloud, not the recorder's
    await seed();
  });

  it("Cloud: a storage box placement the recorder refuses, the upload limit, and the speed test against the stand-in", async () => {
    const { page, dialog } = await settingsAt("cloud");
    await dialog.getByText("Streaming sessions needs Plus · clips still upload").waitFor();
    const box = dialog.getByRole("switch", { name: "Keep recordings on Basement PC" });
    await box.click();
    await toast(page, "Couldn't save settings").filter({ hasText: "only local storage placement is available" }).waitFor();
    await expect.poll(() => box.getAttribute("aria-checked")).toBe("false");

    await dialog.getByRole("combobox", { name: "Upload limit", exact: true }).click();
    const options = page.getByRole("listbox", { name: "Upload limit" }).getByRole("option");
    expect(await options.allInnerTexts()).toEqual(["10.0 Mbps", "25.0 Mbps", "50.0 Mbps", "100 Mbps", "250 Mbps", "500 Mbps", "No limit"]);
    await options.filter({ hasText: "25.0 Mbps" }).click();
    const cap = async () => {
      const { settings } = await suite.peer.ask({ type: "getPcSettings" });
      return settings.cloud.uploadCapKbps;
    };
    await expect.poll(cap).toBe(25_000);

    await dialog.getByRole("button", { name: "Run speed test" }).click();
    const test = page.getByRole("dialog", { name: "Speed test" });
    await test.getByText(`to Halvane Cloud · ${cloud.host}`).waitFor();
    const verdict = test.locator(".speed-verdict");
    await verdict.waitFor({ timeout: WORK_MS });
    expect(await verdict.innerText()).toMatch(/^(Plenty for streaming every session|Enough to stream sessions|Too slow to stream sessions)/);
    const use = test.getByRole("button", { name: /^Use [\d.]+ Mbps limit/ });
    if (await use.count()) {
      const kbps = Math.round(Number(/Use ([\d.]+) Mbps/.exec(await use.innerText())![1]) * 1000);
      await use.click();
      await expect.poll(cap).toBe(kbps);
    }
    await dialog.getByText(/ Mbps up · .* Mbps down · \d+ ms · tested /).waitFor();
  });

  it("Enter takes the speed test's limit, on a saved result and once a run finishes", async () => {
    const lastSpeedTest = { uploadKbps: 40_000, downloadKbps: 90_000, latencyMs: 12, jitterMs: 3, testedAt: Date.now() - 60_000 };
    const twin = await suite.open("#/inbox?settings=cloud", { preferences: { firstRunDone: true, cloud: { processExportsOn: "fastest", findHighlights: true, lastSpeedTest } } });
    const { page } = twin;
    const dialog = page.getByRole("dialog", { name: "Settings" });
    const cap = async () => (await suite.peer.ask({ type: "getPcSettings" })).settings.cloud.uploadCapKbps;
    const pings = async () => (await cloud.seen("GET /v1/ingest/speedtest/ping")).length;
    const test = page.getByRole("dialog", { name: "Speed test" });
    const before = await pings();

    await dialog.getByRole("button", { name: "Run speed test" }).click();
    await test.getByRole("button", { name: /^Use 10\.0 Mbps limit/ }).waitFor();
    await page.keyboard.press("Enter");
    await expect.poll(() => test.count()).toBe(0);
    await expect.poll(cap).toBe(10_000);
    expect(await pings()).toBe(before);

    await dialog.getByRole("button", { name: "Run speed test" }).click();
    await test.getByRole("button", { name: "Run again" }).click();
    await test.getByRole("button", { name: "Testing…" }).waitFor();
    const use = test.getByRole("button", { name: /^Use [\d.]+ Mbps limit/ });
    await test.getByRole("button", { name: "Run again" }).waitFor({ timeout: WORK_MS });
    // Loopback to the stand-in is far faster than streaming needs, so a limit is offered.
    const kbps = Math.round(Number(/Use ([\d.]+) Mbps/.exec(await use.innerText())![1]) * 1000);
    expect(kbps).not.toBe(10_000);
    await page.keyboard.press("Enter");
    await expect.poll(() => test.count()).toBe(0);
    await expect.poll(cap).toBe(kbps);
  });

  it("a recording only the cloud holds: the Recap's keep toggle, K on its card, and deleting it everywhere", async () => {
    const recap = await open(`#/session/${CLOUD_SESSION}`);
    const head = recap.page.locator(".session-head");
    await head.getByText("Expires in 5 days").waitFor();
    await head.getByText("· cloud only").waitFor();
    await head.getByRole("button", { name: "Keep", exact: true }).click();
    await head.getByRole("button", { name: "Kept" }).waitFor();
    expect((await cloud.seen("PUT /v1/sessions/{id}/keep")).map((r) => r.path)).toEqual([`/v1/sessions/${CLOUD_SESSION}/keep`]);

    const { page } = await open("#/sessions");
    const card = page.locator(`[data-select-id="${CLOUD_SESSION}"]`);
    const tile = page.locator(".session-card", { has: card });
    await tile.getByText("Kept ·").waitFor();
    await card.focus();
    await page.keyboard.press("k");
    await expect.poll(async () => (await cloud.seen("DELETE /v1/sessions/{id}/keep")).map((r) => r.path)).toEqual([`/v1/sessions/${CLOUD_SESSION}/keep`]);
    await expect.poll(() => tile.innerText()).toContain("expires in 5 days");

    await card.click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Delete everywhere…/ }).click();
    const confirm = page.getByRole("dialog", { name: "Delete this recording everywhere?" });
    await confirm.getByText("Its clip stays in your library. The copies in Halvane Cloud and on your PCs go too. This can't be undone.").waitFor();
    await confirm.getByRole("button", { name: "Delete everywhere" }).click();
    await toast(page, "Recording deleted everywhere").filter({ hasText: "Its clip stays" }).waitFor();
    expect((await cloud.seen("DELETE /v1/sessions/{id}")).map((r) => [r.path, r.query.placements])).toEqual([[`/v1/sessions/${CLOUD_SESSION}`, "all"]]);
    await card.waitFor({ state: "detached" });
    await seed();
  });

  it("Storage: the box's and the cloud's cards, and their rule columns", async () => {
    const { page, dialog } = await settingsAt("storage");
    const cloudCard = dialog.getByRole("group", { name: "Halvane Cloud" });
    await cloudCard.getByText("Free", { exact: true }).waitFor();
    await cloudCard.getByText(/at your pace, full in about \d+ days/).waitFor();
    await dialog.getByRole("group", { name: "Basement PC" }).getByText("storage box").waitFor();
    await dialog.getByRole("button", { name: "Rules" }).click();
    const table = page.getByRole("table", { name: "Storage rules" });
    await expect.poll(() => table.locator("thead th").allInnerTexts()).toEqual(["Kind", "This PC", "Basement PC", "Cloud"]);
    await choose(page, "Clips on Cloud", "30 days");
    await expect.poll(async () => (JSON.parse((await page.evaluate(() => localStorage.getItem("ovist.preferences.v1"))) ?? "{}") as { storageRules?: { keep?: { clips?: { cloud?: { keepDays?: number } } } } }).storageRules?.keep?.clips?.cloud?.keepDays).toBe(30); // cast: the page's own stored preferences, not the recorder's
  });
});

describe("the sync popover of a copy between places of the account, in Chromium against run --simulated and the stand-in", () => {
  const CLIP = "0190f000-0000-7000-8000-00000000c11a";
  const queued = { id: "transfer-to-box", clipId: CLIP, kind: "copy", from: { type: "cloud" }, to: { type: "device", deviceId: BOX }, state: { type: "queued" }, bytes: 24_000_000, createdAt: -1_000, updatedAt: -1_000 };
  const suite = accountSuite(() => ({ transfers: [queued] }));

  it("names a clip only the account holds by its title", async () => {
    const { page } = await suite.open("#/inbox");
    await page.getByRole("button", { name: /^Sync: Syncing 1 item/ }).click();
    const row = page.getByRole("dialog", { name: "Sync" }).locator("li").filter({ hasText: "To Basement PC" });
    await expect.poll(() => row.innerText()).toMatch(/^Ace on Mirage\b/);
  });
});
