import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import WebSocket from "ws";
import { escapeRegExp, launch, shellAnswers, twinPage } from "./support/browser";
import { Peer } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { QUIET_MS } from "./support/waits";

const READY_PREFS = { firstRunDone: true };

describe("the desktop entry and the top bar in Chromium against run --simulated", () => {
  const recorder = new Recorder();
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  const connection = () => ({ url: recorder.url, token: recorder.token });

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  const noToken = (texts: string[]) => {
    for (const t of texts) expect(t).not.toContain(recorder.token);
  };

  it("says why the recorder can't be had, Reinstall only where its program is missing, until the shell is mended; says ready once", async () => {
    const failures = [
      "the recorder isn't running and /opt/halvane/ovist-recorder is missing",
      "the recorder stopped (exit code: 1). End of /d/logs/recorder.log:\nerror: cannot listen on 127.0.0.1:47820: Address already in use (held by a process of uid 1001)",
    ];
    const twin = await twinPage(browser, {
      answer: shellAnswers(() => (failures.length ? new Error(failures[0]) : connection())),
      preferences: READY_PREFS,
    });
    const { page } = twin;
    await page.goto(`${site.origin}/`);
    await expect.poll(() => page.getByRole("heading", { name: "Halvane's recorder isn't set up yet" }).count()).toBe(1);
    expect(await page.getByText("Reinstall Halvane to set it up.").count()).toBe(1);
    failures.shift();
    await page.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => page.getByRole("heading", { name: "Halvane's recorder couldn't start" }).count()).toBe(1);
    expect(await page.getByText("cannot listen on 127.0.0.1:47820: Address already in use (held by a process of uid 1001)", { exact: true }).count()).toBe(1);
    expect(await page.getByText("Reinstall").count()).toBe(0);
    failures.shift();
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("button", { name: "Search clips, actions and settings (Ctrl K)" }).waitFor();
    await page.getByRole("button", { name: "Record screen (Alt F9)" }).waitFor();
    expect(twin.invocations.filter((i) => i.command === "main_ready")).toHaveLength(1);
    expect(twin.violations).toEqual([]);
    noToken([...twin.console, await page.innerText("body")]);
    await twin.context.close();
  });

  it("the caption buttons: faded while the window has no focus, a hovered one in full with its fill, Close red", async () => {
    const answer = shellAnswers(connection);
    const twin = await twinPage(browser, { answer: (c, a) => (c === "window_frame" ? { type: "caption" } : answer(c, a)), preferences: READY_PREFS });
    const { page } = twin;
    await page.goto(`${site.origin}/`);
    const minimize = page.getByRole("button", { name: "Minimize" });
    const close = page.getByRole("button", { name: "Close" });
    await minimize.waitFor();
    const look = (button: typeof minimize) => button.evaluate((el) => ({ opacity: getComputedStyle(el).opacity, background: getComputedStyle(el).backgroundColor, color: getComputedStyle(el).color }));
    const faded = (button: typeof minimize) => button.evaluate((el) => getComputedStyle(el).opacity);
    // Away from the buttons, the window loses its focus: every glyph at 40 %.
    await page.mouse.move(400, 300);
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await expect.poll(() => faded(minimize)).toBe("0.4");
    expect(await faded(close)).toBe("0.4");
    const cases = [
      { button: minimize, hovered: { opacity: "1", background: "rgba(255, 255, 255, 0.08)" } },
      { button: close, hovered: { opacity: "1", background: "rgb(196, 43, 28)", color: "rgb(255, 255, 255)" } },
    ];
    for (const focus of ["blurred", "focused"] as const) {
      if (focus === "focused") await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      for (const { button, hovered } of cases) {
        await button.hover();
        await expect.poll(() => look(button), { message: focus }).toMatchObject(hovered);
        await page.mouse.move(400, 300);
        await expect.poll(() => faded(button), { message: focus }).toBe(focus === "blurred" ? "0.4" : "1");
      }
    }
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  });

  it("never says ready from the overlay window", async () => {
    const twin = await twinPage(browser, { label: "overlay", answer: shellAnswers(connection), preferences: READY_PREFS });
    await twin.page.goto(`${site.origin}/#/overlay`);
    await expect.poll(() => twin.invocations.filter((i) => i.command === "daemon_connection").length).toBe(1);
    await twin.page.waitForTimeout(QUIET_MS);
    expect(await twin.page.evaluate(() => document.documentElement.dataset.surface)).toBe("overlay");
    expect(twin.invocations.filter((i) => i.command === "main_ready")).toHaveLength(0);
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  });

  it("asks the shell before every reconnect: while it refuses, no socket opens and the notice says why; then it follows the recorder to its new port", async () => {
    let refusal: string | null = null;
    const twin = await twinPage(browser, { answer: shellAnswers(() => (refusal ? new Error(refusal) : connection())), preferences: READY_PREFS });
    const { page } = twin;
    let sockets = 0;
    page.on("websocket", () => (sockets += 1));
    await page.goto(`${site.origin}/#/inbox`);
    await page.getByRole("button", { name: "Record screen (Alt F9)" }).waitFor();
    const asked = () => twin.invocations.filter((i) => i.command === "daemon_connection").length;
    expect(asked()).toBe(1);
    const port = recorder.port;
    refusal = `127.0.0.1:${port} is held by a program of another user (uid 1001), not by your recorder`;
    await recorder.stop();
    const opened = sockets;
    await page.getByText(new RegExp(`^Recorder unreachable: ${escapeRegExp(refusal)} · retrying in \\d+ s$`)).waitFor();
    await expect.poll(asked).toBeGreaterThanOrEqual(3);
    expect(sockets).toBe(opened);
    await recorder.start(0);
    expect(recorder.port).not.toBe(port);
    refusal = null;
    await page.getByText(/^Recorder unreachable/).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Record screen (Alt F9)" }).waitFor();
    expect(twin.violations).toEqual([]);
    noToken([...twin.console, await page.innerText("body")]);
    await twin.context.close();
  });

  it("records, saves, counts clips from other clients and stops after asking", async () => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    const { page } = twin;
    await page.goto(`${site.origin}/#/inbox`);
    const inbox = page.getByRole("button", { name: /^Inbox/ });
    await page.getByRole("button", { name: "Record screen (Alt F9)" }).click();
    const timer = page.getByRole("button", { name: /^Recording \d+:\d\d, stop recording$/ });
    await timer.waitFor();
    const save = page.getByRole("button", { name: "Save last 30s (Alt F10)" });
    await save.waitFor();
    await expect.poll(() => save.textContent()).toContain("Save 30s");
    await save.click();
    // Told with the length really cut.
    const saved = page.getByText(/^Clip saved · \d+:\d\d$/);
    await saved.waitFor();
    const peer = await Peer.open(recorder.url, recorder.token);
    expect(await saved.textContent()).toBe(`Clip saved · ${await peer.newestClipLength()}`);
    peer.close();
    await page.getByText("In your Inbox").first().waitFor();
    await expect.poll(() => inbox.textContent()).toBe("Inbox1");

    // A clip saved by another client shows in the count too.
    const other = new WebSocket(`${recorder.url}/v1/ws?token=${encodeURIComponent(recorder.token)}`, { headers: { origin: "http://127.0.0.1" } });
    await new Promise((r) => other.once("open", r));
    other.send(JSON.stringify({ id: 1, command: { type: "saveReplay", seconds: 15 } }));
    await expect.poll(() => inbox.textContent()).toBe("Inbox2");
    other.close();
    // Both are hotkey saves to the recorder: the one this window's Save made says so, the other names the key.
    await page.getByRole("button", { name: /^Inbox/ }).click();
    const lines = page.getByRole("listbox", { name: "Clips" }).getByRole("option").locator(".inbox-row-line");
    await expect.poll(() => lines.allInnerTexts()).toEqual(["Saved with Alt F10", "Saved from Halvane"]);
    // The detail's Saved fact says the same: "with" the key it names, not "with saved from Halvane".
    const savedFact = page.locator(".inbox-detail .fact", { has: page.locator("dt", { hasText: "Saved" }) }).locator("dd");
    for (const [row, how] of [[0, / with Alt F10$/], [1, /^\d\d:\d\d · saved from Halvane$/]] as const) {
      await page.getByRole("listbox", { name: "Clips" }).getByRole("option").nth(row).click();
      await expect.poll(() => savedFact.innerText()).toMatch(how);
    }

    await timer.click();
    const dialog = page.getByRole("dialog", { name: "Stop recording?" });
    await dialog.waitFor();
    expect(await dialog.getByRole("button", { name: "Keep recording" }).count()).toBe(1);
    expect(await dialog.textContent()).toMatch(/The session ends at \d+:\d\d and stays in Sessions\./);
    await dialog.getByRole("button", { name: "Stop recording" }).click();
    await page.getByRole("button", { name: "Record screen (Alt F9)" }).waitFor();
    expect(twin.violations).toEqual([]);
    noToken([...twin.console, await page.innerText("body")]);
    await twin.context.close();
  });

  it("says the recorder is unreachable while it is down and reloads once it is back", async () => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    const { page } = twin;
    let loads = 0;
    page.on("websocket", (ws) => ws.on("framesent", (f) => (loads += String(f.payload).includes('"listJobs"') ? 1 : 0)));
    await page.goto(`${site.origin}/#/inbox`);
    await page.getByRole("button", { name: "Record screen (Alt F9)" }).waitFor();
    await expect.poll(() => loads).toBe(1);
    const row = page.locator(".side-pcs .side-row[data-pc]").first();
    await expect.poll(() => row.getAttribute("aria-label")).toMatch(/ free on /);
    const before = await row.getAttribute("aria-label");
    const port = recorder.port;
    await recorder.stop();
    await page.getByText(/^Recorder unreachable · retrying in \d+ s$/).waitFor();
    // A reconnect isn't an offline PC: the sidebar's row for it reads as before, its glyph the monitor.
    expect(await row.getAttribute("aria-label")).toBe(before);
    expect(await row.getAttribute("aria-label")).not.toMatch(/offline/i);
    expect(await row.locator(".side-count").getAttribute("data-text")).not.toBe("Offline");
    await recorder.start(port);
    await page.getByText(/^Recorder unreachable/).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Record screen (Alt F9)" }).waitFor();
    await expect.poll(() => loads).toBe(2);
    noToken([...twin.console, await page.innerText("body")]);
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  });
});
