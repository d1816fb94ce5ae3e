import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { expectCleanPage, launch, sentCommands, sentMessages, shellAnswers, twinPage } from "./support/browser";
import { Peer, until } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { WORK_MS } from "./support/waits";

// The live view's Share on a selection that runs past the sealed footage, in Chromium against a
// simulated game: as the seal moves, the Share menu prices what Save clip would cut now, the same
// as a window opened afresh on that selection.

const READY_PREFS = { firstRunDone: true };
const S = 1_000_000;


describe("the live view's Share while the seal moves, in Chromium against run --simulated", () => {
  const recorder = new Recorder("simulated", ["--sim-game", "cs2"]);
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  const connection = () => ({ url: recorder.url, token: recorder.token });
  const twins: { context: { close: () => Promise<unknown> }; console: string[]; violations: string[] }[] = [];

  beforeAll(async () => {
    await recorder.start();
    [site, browser, peer] = await Promise.all([serve(), launch(), Peer.open(recorder.url, recorder.token)]);
  });
  afterEach(() => {
    for (const t of twins) expectCleanPage(t);
  });
  afterAll(async () => {
    peer?.close();
    for (const t of twins) await t.context.close().catch(() => {});
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  // The live session, with how far it is sealed.
  const live = async () => {
    for (const s of (await peer.ask({ type: "listSessions", cursor: null, limit: 50 })).sessions)
      if (s.state.type === "live") return { id: s.id, sealedUntil: s.state.sealedUntil };
    return undefined;
  };
  const open = async (fragment: string) => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    twins.push(twin);
    const sent = sentMessages(twin.page);
    await twin.page.goto(`${site.origin}/${fragment}`);
    await twin.page.getByRole("region", { name: "Live session" }).waitFor();
    return { ...twin, sent };
  };
  /** The Share menu's rows as the person reads them: each label with its detail. */
  const shareRows = async (page: Page) => {
    await page.getByRole("button", { name: /^Share/ }).last().click();
    const menu = page.getByRole("menu", { name: "Share" });
    await menu.waitFor();
    const rows = (await menu.getByRole("menuitem").allInnerTexts()).map((r) => r.replace(/\s+/g, " ").trim());
    await page.keyboard.press("Escape");
    await expect.poll(() => menu.count()).toBe(0);
    return rows;
  };

  it("prices the clip Save clip makes as the seal passes the selection's end", async () => {
    await peer.request({ type: "startSession" });
    await until("10 s sealed", async () => ((await live())?.sealedUntil ?? 0) >= 10 * S, WORK_MS);
    const session = (await live())!;
    // A selection from just before the seal to well past the live edge: at first only its start is sealed.
    const start = session.sealedUntil - 2 * S;
    const end = start + 60 * S;
    const { page, sent } = await open(`#/session/${session.id}?select=${start}-${end}`);
    const early = await shareRows(page);

    await until("the selection sealed", async () => ((await live())?.sealedUntil ?? 0) >= end, WORK_MS);
    // The page has heard of the seal too: its track reaches past the selection.
    const fresh = await open(`#/session/${session.id}?select=${start}-${end}`);
    const priced = await shareRows(fresh.page);
    expect(priced.find((r) => r.startsWith("GIF"))).toContain("First 6 s");
    await expect.poll(() => shareRows(page)).toEqual(priced);
    expect(early).not.toEqual(priced);

    // Save clip cuts what the Share priced: the whole selection, now that it is sealed.
    await page.getByRole("button", { name: /^Save clip/ }).last().click();
    await expect.poll(() => sent.filter((m) => m.command.type === "cutRange").length).toBe(1);
    expect(sentCommands(sent, "cutRange")[0]!.range).toEqual({ start, end });
    await peer.request({ type: "stopSession" });
  });
});
