import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch, shellAnswers, twinPage, type TwinAnswer } from "./support/browser";
import { StandInCloud, httpPluginTwin } from "./support/cloud";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { QUIET_MS } from "./support/waits";

const READY_PREFS = { firstRunDone: true };
const SESSION_TOKEN = "session-tok-e2e";

describe("the desktop entry's cloud session in Chromium against run --simulated and a stand-in cloud", () => {
  const recorder = new Recorder();
  const cloud = new StandInCloud(SESSION_TOKEN);
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;

  beforeAll(async () => {
    await Promise.all([recorder.start(), cloud.start()]);
    site = await serve();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await cloud.close();
    await recorder.dispose();
  });

  /** The shell twin with a stored session for the stand-in and its HTTP plug-in. */
  const withCloud = (): TwinAnswer => {
    const shell = shellAnswers(() => ({ url: recorder.url, token: recorder.token }));
    const http = httpPluginTwin(cloud.origin);
    return (command, args) => {
      if (command === "cloud_session") return { url: cloud.origin, token: SESSION_TOKEN, deviceName: "E2E PC" };
      if (command.startsWith("plugin:http|")) return http(command, args);
      return shell(command, args);
    };
  };

  it("pairs this PC's recorder with the stored session's account through the shell's HTTP plug-in", async () => {
    const twin = await twinPage(browser, { answer: withCloud(), preferences: READY_PREFS });
    await twin.page.goto(`${site.origin}/`);
    await expect.poll(() => cloud.devices.map((d) => d.name)).toEqual(["E2E PC"]);
    const asked = cloud.seen.find((s) => s.path === "/v1/devices/pairing-codes")!;
    expect(asked).toMatchObject({ method: "POST", authorization: `Bearer ${SESSION_TOKEN}` });
    // The recorder itself called the pairing route with the code the page was handed.
    const paired = cloud.seen.find((s) => s.path === "/v1/devices/pair")!;
    expect(paired.authorization).toBeNull();
    expect(JSON.parse(paired.body)).toMatchObject({ name: "E2E PC" });
    const fetches = twin.invocations.filter((i) => i.command === "plugin:http|fetch").map((i) => (i.args as { url: string }).url); // cast: what the page asked of the shell's twin, not the recorder's
    expect(fetches.every((u) => u.startsWith(`${cloud.origin}/v1/`))).toBe(true);
    expect(twin.violations).toEqual([]);
    for (const line of [...twin.console, await twin.page.innerText("body")]) expect(line).not.toContain(SESSION_TOKEN);
    await twin.context.close();
  });

  it("never makes a cloud session in the overlay, even with a stored token", async () => {
    const twin = await twinPage(browser, { label: "overlay", answer: withCloud(), preferences: READY_PREFS });
    await twin.page.goto(`${site.origin}/#/overlay`);
    await expect.poll(() => twin.invocations.filter((i) => i.command === "daemon_connection").length).toBe(1);
    await twin.page.waitForTimeout(QUIET_MS);
    expect(twin.invocations.filter((i) => i.command.startsWith("plugin:http|") || i.command.startsWith("plugin:websocket|"))).toEqual([]);
    await twin.context.close();
  });
});
