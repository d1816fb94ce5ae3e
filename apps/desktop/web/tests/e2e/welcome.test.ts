import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch, shellAnswers, twinPage } from "./support/browser";
import { Peer, until } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { WORK_MS } from "./support/waits";

// The welcome on a PC that can't record yet: a simulated recorder without a hardware encoder, on a
// private desktop where it hears its hotkeys, the key pressed as a keyboard would.

const S = 1_000_000;

describe("the welcome's Save hotkey step on a PC without a hardware encoder, in Chromium against a recorder that hears the key", () => {
  // A game runs from the start, so the recorder tries to capture and is blocked.
  const recorder = new Recorder("keys", ["--no-hardware-encoders", "--sim-game", "cs2"]);
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  const connection = () => ({ url: recorder.url, token: recorder.token });

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
    peer = await Peer.open(recorder.url, recorder.token);
  });
  afterAll(async () => {
    peer?.close();
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  it("says why it can't record and offers the CPU before asking for the key, says what a press does, and once it records tells the press saved", async () => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: { firstRunDone: false } });
    const { page } = twin;
    const sent: string[] = [];
    page.on("websocket", (ws) => ws.on("framesent", (f) => sent.push(String(f.payload))));
    await page.goto(`${site.origin}/#/welcome/hotkey`);
    const card = page.getByRole("group", { name: "Halvane can't record yet" });
    const note = page.locator('.welcome-note[role="status"]');
    await card.waitFor();
    expect(await card.innerText()).toContain("No hardware encoder found");
    expect(await card.innerText()).toContain("We couldn't find a hardware encoder on this PC. Update your graphics driver to fix it.");
    expect(await note.innerText()).toBe("Alt F10 saves nothing until Halvane can record. Use the CPU for now, then press it.");
    // What to do comes before the key to try.
    const keys = page.getByRole("button", { name: /^Save hotkey Alt.F10, click to change$/ });
    expect((await card.boundingBox())!.y).toBeLessThan((await keys.boundingBox())!.y);

    // A press now saves nothing, and the step goes on saying why.
    recorder.press("alt+F10");
    expect(await note.innerText()).toBe("Alt F10 saves nothing until Halvane can record. Use the CPU for now, then press it.");

    await card.getByRole("button", { name: "Use for now" }).click();
    await expect.poll(() => sent.some((f) => f.includes('"updatePcSettings"') && f.includes('"encoder":"cpu"'))).toBe(true);
    await expect.poll(() => card.count()).toBe(0);
    // The game's buffer runs on the CPU: a press saves, and the step says so.
    await expect.poll(() => note.innerText()).toBe("Press it now to try it, or click to change it.");
    await until("3 s buffered", async () => {
      const state = await peer.state();
      return state.type === "buffering" && state.window >= 3 * S;
    }, WORK_MS);
    recorder.press("alt+F10");
    await expect.poll(() => note.innerText()).toMatch(/^That works\. A \d+ s test clip is in your Inbox\.$/);
    expect(twin.violations).toEqual([]);
    await twin.context.close();
  });
});
