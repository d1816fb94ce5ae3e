import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import type { Clip, Session } from "@halvane/protocol";
import { escapeRegExp, launch, sentCommands, sentMessages, shellAnswers, twinPage } from "./support/browser";
import { menuIcon } from "./support/menus";
import { Peer, until } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { WORK_MS } from "./support/waits";

const READY_PREFS = { firstRunDone: true };
const S = 1_000_000;
// Cuts and exports of the simulated recorder wait their turn on a machine shared with builds.


describe("Sessions, the live view and the Recap in Chromium against a simulated game", () => {
  const recorder = new Recorder("simulated", ["--sim-game", "cs2"]);
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  const connection = () => ({ url: recorder.url, token: recorder.token });
  const twins: { context: { close: () => Promise<unknown> } }[] = [];

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
    peer = await Peer.open(recorder.url, recorder.token);
  });
  afterAll(async () => {
    peer?.close();
    for (const t of twins) await t.context.close().catch(() => {});
    await browser?.close();
    await site?.close();
    await recorder.dispose();
  });

  const open = async (fragment: string) => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    twins.push(twin);
    const sent = sentMessages(twin.page);
    await twin.page.goto(`${site.origin}/${fragment}`);
    return { ...twin, sent };
  };
  const sessions = async () => (await peer.ask({ type: "listSessions", cursor: null, limit: 50 })).sessions;

  it("records a full session from Sessions, cuts in the live view and reads the match table after stopping", async () => {
    const exports = await open("#/exports");
    await exports.page.getByText("Exports will show up here").waitFor();
    expect(await exports.page.getByText("Files you share or export show up here.").count()).toBe(1);
    await exports.page.getByRole("button", { name: "Open Clips" }).click();
    await exports.page.waitForURL(/#\/clips$/);

    const twin = await open("#/sessions");
    const { page, sent } = twin;
    await page.getByText("Full sessions will show up here").waitFor();
    expect(await page.getByText("Keep a whole session, with a recap of every match.", { exact: true }).count()).toBe(1);
    expect(await page.locator(".empty-state .key-hint").innerText()).toMatch(/^Alt\s*F9\s*starts or stops a full session$/);

    // The live replay buffer, under its own Kind filter: its menu has nothing to stop, since the
    // recorder records no session yet.
    const sessionMenuRows = async (card: Locator) => {
      await card.click({ button: "right" });
      const menu = page.getByRole("menu").last();
      await menu.waitFor();
      const rows = await menu.getByRole("menuitem").allInnerTexts();
      await page.keyboard.press("Escape");
      await expect.poll(() => menu.count()).toBe(0);
      // The right-click chose the card alone; Escape lets the selection go again.
      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByRole("toolbar", { name: "Selection" }).count()).toBe(0);
      return rows.map((r) => r.split("\n")[0]!.trim());
    };
    await page.getByRole("button", { name: "+ Filter" }).click();
    await page.getByRole("menuitem", { name: "Kind" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Replay buffer" }).click();
    const bufferCard = page.getByRole("button", { name: /^Counter-Strike 2 · \d\d:\d\d to now, Live/ });
    await bufferCard.waitFor();
    const bufferRows = await sessionMenuRows(bufferCard);
    expect(bufferRows).toContain("Open live");
    expect(bufferRows).not.toContain("Stop recording");
    await page.getByRole("button", { name: "Clear kind filter" }).click();

    // The session keeps only the buffer's last 120 s: start it early, so the first demo match (from 2 s) stays whole.
    const record = page.getByRole("button", { name: "Record full session" });
    await record.click();
    await expect.poll(() => sentCommands(sent, "startSession").length).toBe(1);

    const card = page.getByRole("button", { name: /^Counter-Strike 2 · \d\d:\d\d to now, Live/ });
    await card.waitFor();
    await page.getByRole("checkbox", { name: /^Select Counter-Strike 2 · \d\d:\d\d to now$/ }).check();
    const remove = page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Delete recording" });
    expect(await remove.isDisabled()).toBe(true);
    expect(await remove.getAttribute("title")).toBe("Stop recording first");
    await page.getByRole("checkbox", { name: /^Select Counter-Strike 2/ }).uncheck();
    // Now the recorder records it: its menu stops it.
    expect(await sessionMenuRows(card)).toContain("Stop recording");

    await card.click();
    await page.waitForURL(/#\/session\//);
    const crumbs = page.getByRole("navigation", { name: "Breadcrumb" });
    await expect.poll(() => crumbs.innerText()).toMatch(/^Sessions\s*›\s*Counter-Strike 2 · \d\d:\d\d to now$/);
    await page.getByText("No clips yet", { exact: true }).waitFor();
    await page.getByRole("button", { name: /^Stop session/ }).waitFor();
    for (const label of ["30 s", "2 min", "Match"]) await page.getByRole("button", { name: label, exact: true }).first().waitFor();
    expect(await page.getByRole("button", { name: /^(Round \d+|This round)$/ }).count()).toBeGreaterThan(0);

    await until("35 s sealed", async () => (await sessions()).some((s) => s.state.type === "live" && s.state.sealedUntil !== undefined && s.state.sealedUntil >= 35 * S && s.id === new URL(page.url()).hash.split("/")[2]?.split("?")[0]), WORK_MS);
    const save = page.getByRole("button", { name: /^Save clip/ }).last();
    expect(await save.isDisabled()).toBe(true);
    await page.getByRole("button", { name: "30 s", exact: true }).first().click();
    await expect.poll(() => save.isDisabled()).toBe(false);
    await save.click();
    await expect.poll(() => sentCommands(sent, "cutRange").length).toBe(1);
    const cut = sentCommands(sent, "cutRange")[0]!;
    expect(cut.precision).toBe("keyframe");
    expect(cut.title).toBeNull();
    expect(cut.range.end - cut.range.start).toBeLessThanOrEqual(30 * S);
    expect(cut.range.end).toBeGreaterThan(cut.range.start);
    const live = (await sessions()).find((s) => s.id === cut.sessionId)!;
    expect(cut.range.end).toBeLessThanOrEqual(live.state.type === "live" ? live.state.sealedUntil : Number.POSITIVE_INFINITY);
    await page.getByText(/^Saved /).first().waitFor();
    await page.getByText("In your Inbox").first().waitFor();
    await page.getByRole("button", { name: "1 clip saved" }).waitFor();

    // Stopping turns the page into the Recap.
    await until("a decided match", async () => ((await sessions()).find((s) => s.id === cut.sessionId)?.matches ?? []).some((m) => m.result !== null), WORK_MS);
    await page.getByRole("button", { name: /^Stop session/ }).click();
    const table = page.getByRole("table", { name: "Matches" });
    await table.waitFor();
    const first = table.getByRole("row", { name: /^Match 1 · Verrin/ });
    await first.waitFor();
    const text = await first.innerText();
    for (const part of ["Tollrun", "1st of 4", "7 / 3 / 3"]) expect(text).toContain(part);
    expect(await page.locator(".session-head-end").innerText()).toMatch(/kept \d+ days$/);

    await first.getByRole("button", { name: "Watch full match" }).click();
    await page.waitForURL(/#\/clip\/[^/?]+/, { timeout: WORK_MS });
    const whole = sentCommands(sent, "cutRange").filter((c) => c.title === "Full match · Verrin");
    expect(whole).toHaveLength(1);
    const clipUrl = page.url();
    await page.goBack();
    await table.getByRole("row", { name: /^Match 1 · Verrin/ }).getByRole("button", { name: "Watch full match" }).click();
    await page.waitForURL(clipUrl, { timeout: WORK_MS });
    expect(sentCommands(sent, "cutRange").filter((c) => c.title === "Full match · Verrin")).toHaveLength(1);
    expect(twin.violations).toEqual([]);
  });

  it("the Recap mutes a selection on the mic, and Delete or Escape act on the selected span", async () => {
    const ended = (await sessions()).find((s) => s.state.type === "ended" && s.matches.length > 0)!;
    const { page, sent } = await open(`#/session/${ended.id}?select=${10 * S}-${20 * S}`);
    await page.getByRole("table", { name: "Matches" }).waitFor();
    const mute = page.getByRole("button", { name: /^Mute span/ }).last();
    await expect.poll(() => mute.isDisabled()).toBe(false);
    await page.keyboard.press("m");
    await expect.poll(() => sentCommands(sent, "addMuteRange").length).toBe(1);
    const added = sentCommands(sent, "addMuteRange")[0]!;
    expect(added.target).toEqual({ type: "session", sessionId: ended.id });
    expect(added.range).toEqual({ start: 10 * S, end: 20 * S });
    await expect.poll(() => mute.isDisabled()).toBe(true);

    const span = page.getByRole("button", { name: /^Muted 0:10 on / });
    await span.waitFor();
    await expect.poll(() => span.getAttribute("aria-pressed")).toBe("true");
    // Escape deselects the span (the lanes fold again once none holds them open) and stays on the page.
    await page.keyboard.press("Escape");
    await expect.poll(() => span.count()).toBe(0);
    expect(page.url()).toContain(`#/session/${ended.id}`);
    await page.locator('button.lane-fold[title^="Unfold"]').click();
    await expect.poll(() => span.getAttribute("aria-pressed")).toBe("false");
    await span.click();
    await expect.poll(() => span.getAttribute("aria-pressed")).toBe("true");
    await page.keyboard.press("Delete");
    await expect.poll(() => sentCommands(sent, "removeMuteRange").length).toBe(1);
    await expect.poll(() => span.count()).toBe(0);
  });

  it("a select preset with nothing to cover at the playhead is off and not pressed; the one picked is pressed", async () => {
    const ended = (await sessions()).find((s) => s.state.type === "ended")!;
    const { page } = await open(`#/session/${ended.id}`);
    const thirty = page.getByRole("button", { name: "30 s", exact: true }).first();
    await thirty.waitFor();
    // At the session's start, 30 s back covers nothing.
    expect(await thirty.isDisabled()).toBe(true);
    expect(await thirty.getAttribute("aria-pressed")).toBe("false");
    await page.keyboard.press("l");
    await page.keyboard.press("l");
    await expect.poll(() => thirty.isDisabled()).toBe(false);
    await thirty.click();
    await expect.poll(() => thirty.getAttribute("aria-pressed")).toBe("true");
  });

  it("with a mute span selected, an open menu takes Escape and Delete first, by mouse and by keyboard", async () => {
    const ended = (await sessions()).find((s) => s.state.type === "ended" && s.matches.length > 0)!;
    const { page, sent } = await open(`#/session/${ended.id}?select=${30 * S}-${40 * S}`);
    const table = page.getByRole("table", { name: "Matches" });
    await table.waitFor();
    await expect.poll(() => page.getByRole("button", { name: /^Mute span/ }).last().isDisabled()).toBe(false);
    await page.keyboard.press("m");
    const span = page.getByRole("button", { name: /^Muted 0:10 on / });
    await expect.poll(() => span.getAttribute("aria-pressed")).toBe("true");
    const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);

    // By mouse: the match row's menu takes Delete and Escape; the span stays, and selected.
    const match = table.getByRole("row", { name: /^Match 1 · Verrin/ });
    await match.locator("td").first().click({ button: "right" });
    const rowMenu = page.getByRole("menu", { name: "Match 1" });
    await rowMenu.waitFor();
    await page.keyboard.press("Delete");
    await page.keyboard.press("Escape");
    await expect.poll(() => rowMenu.count()).toBe(0);
    expect(await span.getAttribute("aria-pressed")).toBe("true");

    // By keyboard: a thumbnail's clip menu, opened with the menu key, likewise; focus comes back to it.
    const thumb = match.locator(".match-thumbs button").first();
    const title = (await thumb.getAttribute("aria-label"))!;
    await thumb.focus();
    await page.keyboard.press("Shift+F10");
    const clipMenu = page.getByRole("menu", { name: title });
    await clipMenu.waitFor();
    expect(await clipMenu.getByRole("menuitem", { name: /^Open/ }).count()).toBe(1);
    await page.keyboard.press("Delete");
    await page.keyboard.press("Escape");
    await expect.poll(() => clipMenu.count()).toBe(0);
    expect(await focusedLabel()).toBe(title);
    expect(await span.getAttribute("aria-pressed")).toBe("true");
    expect(sentCommands(sent, "removeMuteRange")).toHaveLength(0);
    expect(sentCommands(sent, "deleteClips")).toHaveLength(0);

    // With no menu open, Delete takes the span.
    await page.keyboard.press("Delete");
    await expect.poll(() => sentCommands(sent, "removeMuteRange").length).toBe(1);
    await expect.poll(() => span.count()).toBe(0);
  });

  it("Delete on a focused mute span removes that span, not the one selected before", async () => {
    const ended = (await sessions()).find((s) => s.state.type === "ended" && s.matches.length > 0)!;
    const { tracks } = (await peer.ask({ type: "getSession", sessionId: ended.id })).session;
    const mic = tracks.flatMap((t) => (t.kind.type === "audio" && t.kind.source.type === "microphone" ? [t.kind.trackId] : []))[0]!;
    const add = async (start: number, end: number) =>
      (await peer.ask({ type: "addMuteRange", target: { type: "session", sessionId: ended.id }, trackId: mic, range: { start, end } })).mute.id;
    const selected = await add(50 * S, 53 * S);
    const focused = await add(60 * S, 67 * S);
    const { page } = await open(`#/session/${ended.id}`);
    await page.getByRole("table", { name: "Matches" }).waitFor();
    const fold = page.locator('button.lane-fold[title^="Unfold"]');
    if (await fold.count()) await fold.click();
    const first = page.getByRole("button", { name: /^Muted 0:03 on / });
    const second = page.getByRole("button", { name: /^Muted 0:07 on / });
    await first.click();
    await expect.poll(() => first.getAttribute("aria-pressed")).toBe("true");
    await second.focus();
    await page.keyboard.press("Delete");
    const listed = async () => (await peer.ask({ type: "listMuteRanges", target: { type: "session", sessionId: ended.id } })).ranges.map((m) => m.id);
    await expect.poll(listed).not.toContain(focused);
    expect(await listed()).toContain(selected);
    await expect.poll(() => second.count()).toBe(0);
    expect(await first.getAttribute("aria-pressed")).toBe("true");
  });

  it("an ended session's card reads its matches, and deleting it can be undone", async () => {
    const ended = (await sessions()).find((s) => s.state.type === "ended" && s.matches.length > 0);
    expect(ended).toBeDefined();
    const { page, sent } = await open("#/sessions");
    const card = page.getByRole("button", { name: /^Counter-Strike 2 · \d\d:\d\d to \d\d:\d\d,/ });
    await card.waitFor();
    expect(await card.getAttribute("aria-label")).toMatch(/(\d+ matches · \d+ wins?|#1 of 4) · K\/D \d+\.\d\d$/);
    await page.getByRole("checkbox", { name: /^Select Counter-Strike 2 · \d\d:\d\d to \d\d:\d\d$/ }).check();
    await page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Delete recording" }).click();
    await expect.poll(() => sentCommands(sent, "deleteSessions").length).toBe(1);
    await page.getByText("Recording deleted").waitFor();
    await expect.poll(() => card.count()).toBe(0);
    await page.getByRole("button", { name: /^Undo/ }).click();
    await card.waitFor();
    expect(sentCommands(sent, "restoreSessions")).toHaveLength(1);
  });

  it("the clip view walks the session's clips, stars, cuts a trim as a new clip and shares", async () => {
    const listed = () => peer.clips();
    await until("the match's clip is ready", async () => (await listed()).some((c) => c.title === "Full match · Verrin" && c.state.type === "ready"), WORK_MS);
    const whole = (await listed()).find((c) => c.title === "Full match · Verrin")!;
    const { page, sent } = await open(`#/clip/${whole.id}?from=${encodeURIComponent(`/session/${whole.sessionId}`)}`);
    const crumbs = page.getByRole("navigation", { name: "Breadcrumb" });
    await crumbs.waitFor();
    const nav = page.getByRole("group", { name: "Clips" });
    await expect.poll(() => nav.innerText()).toContain("1 of 2");
    expect(await nav.getByRole("button", { name: "Previous clip" }).isDisabled()).toBe(true);
    for (const name of ["Open in session", "Open editor", "Delete", "Star", "Share"]) expect(await page.getByRole("button", { name: new RegExp(`^${name}`) }).count(), name).toBeGreaterThan(0);
    await expect.poll(() => page.getByText(/^Reaches .+ later in the session · drag an end past the edge to go further$/).count()).toBe(1);

    await page.keyboard.press("s");
    await page.getByRole("button", { name: /^Starred/ }).waitFor();

    await page.getByRole("button", { name: /^Share/ }).first().click();
    const menu = page.getByRole("menu", { name: "Share" });
    await menu.waitFor();
    const row = (name: string) => menu.getByRole("menuitem", { name: new RegExp(`^${name}`) });
    expect(await row("Copy for Discord").innerText()).toContain("1080p60 · 9.4 MB");
    expect(await row("Upload and copy link").getAttribute("aria-disabled")).toBe("true");
    expect(await row("Upload and copy link").innerText()).toContain("Links need Halvane Cloud");
    for (const name of ["Save original", "Vertical for Shorts", "Export options…"]) await row(name).waitFor();
    expect(await row("GIF").innerText()).toContain("First 6 s · 7.8 MB");
    // Every row fits the panel: a long detail gives way, the key hint stays whole and inside.
    expect(await menu.evaluate((el) => el.scrollWidth - el.clientWidth)).toBe(0);
    const panel = (await menu.boundingBox())!;
    const hint = (await row("Upload and copy link").locator("kbd").boundingBox())!;
    expect(hint.x + hint.width).toBeLessThanOrEqual(panel.x + panel.width);
    await page.keyboard.press("Escape");
    await expect.poll(() => menu.count()).toBe(0);

    await page.keyboard.press("x");
    const dialog = page.getByRole("dialog", { name: "Export options" });
    await dialog.waitFor();
    const formats = dialog.getByRole("radiogroup", { name: "Format" });
    expect(await formats.innerText()).toMatch(/Discord[\s\S]*Original[\s\S]*Vertical[\s\S]*GIF/);
    expect(await dialog.innerText()).toMatch(/Exports on this PC · about \d+ s/);
    await dialog.getByRole("button", { name: /^Save file…/ }).click();
    await expect.poll(() => sentCommands(sent, "createJob").length).toBe(1);
    await page.getByText("Saved to your exports folder").waitFor({ timeout: WORK_MS });

    // A trim from the playhead, cut as a new clip.
    await page.keyboard.press("l");
    await page.keyboard.press("i");
    await page.keyboard.press("Shift+Enter");
    await expect.poll(() => sentCommands(sent, "cutClip").length).toBe(1);
    const cutClip = sentCommands(sent, "cutClip")[0]!;
    expect(cutClip.clipId).toBe(whole.id);
    await page.getByText("Saved as a new clip").waitFor({ timeout: WORK_MS });

    await page.goto(`${site.origin}/#/clip/nosuch`);
    await page.getByText("This clip is gone. Press Esc to go back.").waitFor();
  });

  it("Exports lists the shared file, copies it and opens its folder", async () => {
    const twin = await open("#/exports");
    const { page, invocations } = twin;
    const recent = page.getByRole("table", { name: "Recent" });
    await recent.waitFor({ timeout: WORK_MS });
    expect(await recent.locator("th").allInnerTexts()).toEqual(["Clip", "Format", "Status", "Size"]);
    const row = recent.getByRole("row", { name: "Full match · Verrin" });
    const text = await row.innerText();
    expect(text).toContain("Discord · H.264 · This PC");
    expect(text).toContain("Saved to exports");
    expect(text).toContain("9.4 MB");

    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Copy file/ }).click();
    await page.getByText("Copied the file").waitFor();
    const copied = invocations.find((i) => i.command === "copy_file")!.args as { path: string }; // cast: what the page asked of the shell's twin, not the recorder's
    expect(copied.path).toMatch(/\/exports\/[^/]+$/);

    await page.getByRole("button", { name: "Open folder" }).click();
    await expect.poll(() => invocations.filter((i) => i.command === "plugin:opener|open_path").length).toBe(1);
    const opened = invocations.find((i) => i.command === "plugin:opener|open_path")!.args as { path: string }; // cast: what the page asked of the shell's twin, not the recorder's
    expect(`${opened.path}/`).toBe(copied.path.slice(0, copied.path.lastIndexOf("/") + 1));
  });

  it("the editor adds and undoes ranges and exports an edit reaching past its clip", async () => {
    const listed = await peer.clips();
    const whole = listed.find((c) => c.title === "Full match · Verrin")!;
    const { page, sent } = await open(`#/edit/${whole.id}`);
    const undoButton = page.getByRole("button", { name: /^Undo/ });
    await undoButton.waitFor();
    expect(await undoButton.isDisabled()).toBe(true);
    await page.getByRole("button", { name: /^Export \d+:\d\d/ }).waitFor();
    const ranges = page.getByRole("complementary", { name: "Ranges" });
    for (const text of ["Plays back to back", "+ Add range", "Hard cut", "Process on"]) expect(await ranges.innerText(), text).toContain(text);
    expect(await ranges.innerText()).toMatch(/Process on\s*This PC/);
    expect(await page.getByRole("button", { name: /^Remove/ }).isDisabled()).toBe(true);
    const rows = ranges.locator("li");
    expect(await rows.count()).toBe(1);

    // By the toolbar's button, which the preview above must leave to the pointer.
    await page.getByRole("button", { name: /^Range/ }).click();
    await expect.poll(() => rows.count()).toBe(2);
    await page.keyboard.press("Control+z");
    await expect.poll(() => rows.count()).toBe(1);

    // The lanes: the session's filmstrip and one waveform per audio track.
    await page.locator(".editor-lane.video .filmstrip-band[data-filmstrip]").waitFor({ timeout: WORK_MS });
    await page.locator(".editor-lane.audio .peak-lane[data-loaded]").first().waitFor({ timeout: WORK_MS });

    // M mutes 5 s on the mic from the playhead; Delete then takes the selected span, never a range.
    await page.keyboard.press("r");
    await expect.poll(() => rows.count()).toBe(2);
    await page.keyboard.press("m");
    await expect.poll(() => sentCommands(sent, "addMuteRange").length).toBe(1);
    const span = page.getByRole("button", { name: /^Muted 0:05 on / });
    await span.waitFor();
    expect(await span.getAttribute("aria-pressed")).toBe("true");
    await page.locator(".editor-ranges h3").click();
    await page.keyboard.press("Delete");
    await expect.poll(() => sentCommands(sent, "removeMuteRange").length).toBe(1);
    await expect.poll(() => span.count()).toBe(0);
    expect(await rows.count()).toBe(2);
    await page.keyboard.press("Control+z");
    await expect.poll(() => rows.count()).toBe(1);

    // The playhead between the clip's end and the session's, then a range there: past the clip.
    const clipRange = (await peer.clips()).find((c) => c.id === whole.id)!;
    const { state } = (await sessions()).find((x) => x.id === clipRange.sessionId)!;
    expect(state.type).toBe("ended");
    const length = state.type === "ended" ? state.duration : Number.NaN;
    expect(clipRange.range.end).toBeLessThan(length);
    const overlay = page.locator(".editor-overlay");
    const box = (await overlay.boundingBox())!;
    const at = (clipRange.range.end + length) / 2 / length;
    await page.mouse.click(box.x + box.width * at, box.y + box.height / 2);
    await page.keyboard.press("r");
    await expect.poll(() => rows.count()).toBe(2);
    await page.keyboard.press("Control+e");
    await page.waitForURL(/#\/exports$/);
    await expect.poll(() => sentCommands(sent, "createJob").length).toBe(1);
    const job = sentCommands(sent, "createJob")[0]!;
    expect(job.spec.type).toBe("exportSequence");
    expect(job.spec.type === "exportSequence" ? job.spec.pieces : null).toHaveLength(2);
    const row = page.getByRole("row", { name: / · 2 ranges$/ });
    await row.waitFor({ timeout: WORK_MS });
    await expect.poll(() => row.innerText(), { timeout: WORK_MS }).toMatch(/Saved to \S+/);
    expect(await row.innerText()).toContain("Edited");
  });

  it("the editor's range menu gives focus back to the ranges when it closes, opened by the pointer too", async () => {
    const listed = await peer.clips();
    const whole = listed.find((c) => c.title === "Full match · Verrin")!;
    const { page } = await open(`#/edit/${whole.id}`);
    const ranges = page.getByRole("listbox", { name: "Ranges" });
    const first = ranges.getByRole("option").first();
    await first.waitFor();
    const menu = page.getByRole("menu", { name: "Range 1" });
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);
    await first.click({ button: "right" });
    await menu.waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => menu.count()).toBe(0);
    expect(await focused()).toBe("Ranges");
    // The range's box on the timeline, its menu's row chosen by the mouse.
    await page.locator(".editor-range[data-range='0']").click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Jump to start" }).click();
    await expect.poll(() => menu.count()).toBe(0);
    expect(await focused()).toBe("Ranges");
  });

  it("the command palette finds actions and pages and saves the last 30 seconds", async () => {
    const { page, sent } = await open("#/inbox");
    await page.getByRole("button", { name: /Search clips, actions and settings/ }).first().waitFor();
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog", { name: "Command palette" });
    await dialog.waitFor();
    const search = dialog.getByRole("textbox", { name: "Search" });
    expect(await search.getAttribute("placeholder")).toBe("Search clips, actions and settings");
    const titles = () => dialog.locator(".palette-title").allInnerTexts();
    await expect.poll(async () => (await titles()).slice(-8)).toEqual(["Copy last clip for Discord", "Save last 30 seconds", "Bookmark this moment", "Record full session", "Inbox", "Clips", "Sessions", "Exports"]);
    expect((await titles()).length).toBeLessThanOrEqual(11);

    await search.fill("hotkeys");
    await expect.poll(titles).toEqual(["Change hotkeys"]);
    await search.fill("zzzz");
    await dialog.getByText("Nothing matches “zzzz”").waitFor();
    expect(await dialog.getByText("Try fewer words.").count()).toBe(1);
    await dialog.getByRole("button", { name: /^Search all clips/ }).waitFor();
    await page.keyboard.press("Control+Enter");
    await page.waitForURL(/#\/clips\?q=zzzz$/);

    await page.keyboard.press("Control+k");
    await dialog.waitFor();
    await dialog.getByRole("textbox", { name: "Search" }).fill("save last");
    await expect.poll(titles).toEqual(["Save last 30 seconds"]);
    await page.keyboard.press("Enter");
    await expect.poll(() => sentCommands(sent, "saveReplay")).toEqual([{ type: "saveReplay", seconds: 30 }]);
    const saved = page.getByText(/^Clip saved · \d+:\d\d$/);
    await saved.waitFor({ timeout: WORK_MS });
    expect(await saved.textContent()).toBe(`Clip saved · ${await peer.newestClipLength()}`);
  });

  it("the game menus of Clips and Sessions draw the game's icon before its name", async () => {
    for (const [fragment, heading] of [["#/clips", "Clips"], ["#/sessions", "Sessions"]] as const) {
      const { page } = await open(fragment);
      await page.getByRole("heading", { name: heading, exact: true }).waitFor();
      await page.getByRole("button", { name: "+ Filter" }).click();
      await page.getByRole("menu", { name: "Add a filter" }).getByRole("menuitem", { name: "Game" }).click();
      // The games are the menu's second step, in the same menu.
      const row = page.getByRole("menu", { name: "Add a filter" }).getByRole("menuitemcheckbox", { name: "Counter-Strike 2" });
      await row.waitFor();
      expect(await page.getByRole("menu").count(), fragment).toBe(1);
      // The simulated game has no picture: its grey initial, in the 16 px tile.
      expect(await menuIcon(row), fragment).toEqual({ box: [16, 16], glyph: null, picture: null, letter: "C", beforeLabel: true, inRow: true });
      expect(await row.evaluate((el) => getComputedStyle(el.querySelector(".game-icon-fallback")!).backgroundColor)).toBe("rgba(255, 255, 255, 0.08)");
      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByRole("menu", { name: "Add a filter" }).count()).toBe(0);
    }
  });

  it("the filter strip's menus open under their buttons, from the pointer and the keyboard; the sort's at the strip's end", async () => {
    const { page } = await open("#/sessions");
    await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    // Layout boxes: a menu's entrance animation scales it for a moment.
    const box = (locator: Locator) =>
      locator.evaluate((el: HTMLElement) => {
        const r = el.getBoundingClientRect();
        return el.closest("[data-context-menu]") ? { x: el.offsetLeft, y: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight } : { x: r.x, y: r.y, width: r.width, height: r.height };
      });
    const sort = page.getByRole("button", { name: "Sort: Newest first" });
    expect(await sort.locator("svg path").getAttribute("d")).toBe("M6 9l6 6 6-6");
    const strip = await box(page.locator(".filter-strip"));
    const sortBox = await box(sort);
    // The strip's end: its padding of 20 px.
    expect(Math.abs(strip.x + strip.width - 20 - (sortBox.x + sortBox.width))).toBeLessThan(1);
    await sort.click({ position: { x: 4, y: 4 } });
    const sortMenu = page.getByRole("menu", { name: "Sort" });
    await sortMenu.waitFor();
    const menuBox = await box(sortMenu);
    expect(Math.abs(menuBox.x + menuBox.width - (sortBox.x + sortBox.width))).toBeLessThan(1);
    expect(menuBox.y).toBeGreaterThanOrEqual(sortBox.y + sortBox.height);
    expect(await sortMenu.getByRole("menuitemcheckbox", { name: "Newest first" }).getAttribute("aria-checked")).toBe("true");
    await sortMenu.getByRole("menuitemcheckbox", { name: "Longest first" }).click();
    await page.getByRole("button", { name: "Sort: Longest first" }).waitFor();

    // "+ Filter" from the keyboard: under its button (a keyboard click has no pointer position),
    // its first row focused; Enter on a kind shows that kind's rows, the first focused.
    const add = page.getByRole("button", { name: "+ Filter" });
    await add.focus();
    await page.keyboard.press("Enter");
    const addMenu = page.getByRole("menu", { name: "Add a filter" });
    await addMenu.waitFor();
    const addBox = await box(add);
    const addMenuBox = await box(addMenu);
    expect(Math.abs(addMenuBox.x - addBox.x)).toBeLessThan(1);
    expect(addMenuBox.y).toBeGreaterThanOrEqual(addBox.y + addBox.height);
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? null);
    const first = await addMenu.getByRole("menuitem").first().textContent();
    await expect.poll(focused).toBe(first);
    await page.keyboard.press("k");
    await expect.poll(focused).toBe("Kind");
    await page.keyboard.press("Enter");
    await expect.poll(focused).toBe("Full session");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect.poll(() => addMenu.count()).toBe(0);
    await page.getByRole("button", { name: "Clear kind filter" }).waitFor();
  });

  it("a game's profile reads how it is recorded, and switching it off stores that", async () => {
    const { page } = await open("#/games/cs2");
    const crumbs = page.getByRole("navigation", { name: "Breadcrumb" });
    await expect.poll(() => crumbs.innerText()).toMatch(/^Games\s*›\s*Counter-Strike 2$/);
    // The page runs on Linux: the process is named as a Linux program.
    await page.getByText("Detected automatically · cs2", { exact: true }).waitFor();
    const body = page.locator(".game-body");
    await expect.poll(() => body.innerText()).toContain("Kills, deaths, rounds");
    // The audio and keeping facts wait for the PC's settings.
    await expect.poll(() => body.innerText()).toContain("Until storage runs low");
    const text = await body.innerText();
    for (const part of ["Only Counter-Strike 2", "Discord, own track", "Default microphone, own track", "Mixed, own track", "Game state integration", "Until storage runs low"]) expect(text, part).toContain(part);
    expect(text).toMatch(/Full sessions\s*\d+ days/);

    const toggle = page.getByRole("switch", { name: "Record this game" });
    expect(await toggle.isChecked()).toBe(true);
    // It is drawn as every other switch of the app is, the one of Settings › Games for one.
    const look = (at: Page, name: string) =>
      at.getByRole("switch", { name, exact: true }).evaluate((el) => {
        const cs = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        return [Math.round(r.width), Math.round(r.height), cs.borderRadius, cs.backgroundColor].join(" ");
      });
    const settings = await open("#/games/cs2?settings=games");
    await settings.page.getByRole("switch", { name: "Clip any fullscreen game" }).waitFor();
    expect(await look(page, "Record this game")).toBe(await look(settings.page, "Clip any fullscreen game"));
    await toggle.uncheck();
    await expect
      .poll(async () => (await peer.ask({ type: "getAccountSettings" })).settings.games.find((g) => g.game === "cs2")?.enabled)
      .toBe(false);
  });

  it("the Recap shares its selection: saved as a clip first, then exported from that clip", async () => {
    const ended = (await sessions()).find((s) => s.state.type === "ended" && s.matches.length > 0)!;
    const { page, sent } = await open(`#/session/${ended.id}?select=${30 * S}-${40 * S}`);
    await page.getByRole("table", { name: "Matches" }).waitFor();
    await page.getByRole("button", { name: /^Share/ }).last().click();
    const menu = page.getByRole("menu", { name: "Share" });
    await menu.getByRole("menuitem", { name: /^Save original/ }).click();
    await expect.poll(() => sentCommands(sent, "cutRange").length).toBe(1);
    const cut = sentCommands(sent, "cutRange")[0]!;
    expect(cut.sessionId).toBe(ended.id);
    expect(cut.range).toEqual({ start: 30 * S, end: 40 * S });
    await expect.poll(() => sentCommands(sent, "createJob").length, { timeout: WORK_MS }).toBe(1);
    const job = sentCommands(sent, "createJob")[0]!;
    expect("clipId" in job.spec ? typeof job.spec.clipId : "no clip").toBe("string");
    await page.getByText("Saved to your exports folder").waitFor({ timeout: WORK_MS });
  });

  // Last: the recorder restarts, and the peer above is not reconnected.
  it("a Recap open while the recorder restarts asks for its game events and mic mutes again, and shows its mute span", async () => {
    const ended = (await sessions()).find((s) => s.state.type === "ended" && s.matches.length > 0)!;
    const { page, sent } = await open(`#/session/${ended.id}?select=${22 * S}-${26 * S}`);
    await page.getByRole("table", { name: "Matches" }).waitFor();
    await expect.poll(() => sentCommands(sent, "listEvents").length).toBe(1);
    const mute = page.getByRole("button", { name: /^Mute span/ }).last();
    await expect.poll(() => mute.isDisabled()).toBe(false);
    await page.keyboard.press("m");
    // A span is named by its length.
    const span = page.getByRole("button", { name: /^Muted 0:04 on / });
    await span.waitFor();
    const asked = sentCommands(sent, "listMuteRanges").length;

    const port = recorder.port;
    await recorder.stop();
    await recorder.start(port);
    await expect.poll(() => sentCommands(sent, "listMuteRanges").length, { timeout: WORK_MS }).toBeGreaterThan(asked);
    await expect.poll(() => sentCommands(sent, "listEvents").length, { timeout: WORK_MS }).toBe(2);
    // The lanes may have folded with the selection gone: the span is there once they unfold.
    const unfold = page.locator('button.lane-fold[title^="Unfold"]');
    if (await unfold.count()) await unfold.click();
    await span.waitFor({ timeout: WORK_MS });
  });
});

describe("Sessions in Chromium when the recorder itself lets a session go", () => {
  const recorder = new Recorder("simulated", ["--sim-game", "cs2"]);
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

  const sessions = async () => (await peer.ask({ type: "listSessions", cursor: null, limit: 50 })).sessions;

  it("an open Sessions page drops a session that a volume's cap removed, without loading again", async () => {
    await peer.request({ type: "startSession" });
    await until("2 s sealed", async () => (await sessions()).some((s) => s.state.type === "live" && (s.state.sealedUntil ?? 0) >= 2 * S), WORK_MS);
    await peer.request({ type: "stopSession" });
    await until("ended", async () => (await sessions()).some((s) => s.state.type === "ended"), WORK_MS);

    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    const sent = sentMessages(twin.page);
    const { page } = twin;
    await page.goto(`${site.origin}/#/sessions`);
    const card = page.getByRole("button", { name: /^Counter-Strike 2 · \d\d:\d\d to \d\d:\d\d,/ });
    await card.waitFor();
    const loads = sent.filter((m) => m.command.type === "listSessions").length;

    // Another window caps the only volume at one byte: retention lets the ended session go.
    const { settings } = await peer.ask({ type: "getPcSettings" });
    const volumes = (settings.disk.volumes ?? []).map((v) => ({ ...v, capBytes: 1 }));
    expect(volumes).toHaveLength(1);
    const disk = { ...settings.disk, volumes, volumePolicy: { moveOlder: null, whenFull: "moveOldest" as const } };
    await peer.request({ type: "updatePcSettings", settings: { ...settings, disk } });
    await until("removed", async () => !(await sessions()).some((s) => s.state.type === "ended"), WORK_MS);

    await expect.poll(() => card.count()).toBe(0);
    await page.getByText("Full sessions will show up here").waitFor();
    expect(sent.filter((m) => m.command.type === "listSessions").length).toBe(loads);
    await twin.context.close();
  });

  const capVolume = async (capBytes: number | null) => {
    const { settings } = await peer.ask({ type: "getPcSettings" });
    const volumes = (settings.disk.volumes ?? []).map((v) => ({ ...v, capBytes }));
    const disk = { ...settings.disk, volumes, volumePolicy: { moveOlder: null, whenFull: "moveOldest" as const } };
    await peer.request({ type: "updatePcSettings", settings: { ...settings, disk } });
  };
  /** A new clip whose session a cap then removes; `beforeGone` runs while the session is still listed. */
  const clipOfGoneSession = async (beforeGone: (clip: Clip, session: Session) => Promise<void> = async () => {}) => {
    await capVolume(null);
    const before = new Set((await peer.clips()).map((c) => c.id));
    await peer.request({ type: "startSession" });
    await peer.saveReplayOnceBuffered(2);
    await until("the clip is ready", async () => (await peer.clips()).some((c) => !before.has(c.id) && c.state.type === "ready"), WORK_MS);
    const clip = (await peer.clips()).find((c) => !before.has(c.id))!;
    const { session } = await peer.ask({ type: "getSession", sessionId: clip.sessionId });
    await beforeGone(clip, session);
    await peer.request({ type: "stopSession" });
    await until("ended", async () => (await sessions()).some((s) => s.id === clip.sessionId && s.state.type === "ended"), WORK_MS);
    await capVolume(1);
    await until("the session removed", async () => !(await sessions()).some((s) => s.id === clip.sessionId), WORK_MS);
    await capVolume(null);
    expect((await peer.clips()).map((c) => c.id)).toContain(clip.id);
    return { clip, session };
  };

  it("a clip whose session a cap removed lists its own audio tracks in Export options, and exports with one of them muted", async () => {
    const { clip, session } = await clipOfGoneSession();
    const audio = session.tracks.flatMap((t) => (t.kind.type === "audio" ? [{ label: t.label, trackId: t.kind.trackId }] : []));
    expect(audio.length).toBeGreaterThan(0);

    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    const sent = sentMessages(twin.page);
    const { page } = twin;
    await page.goto(`${site.origin}/#/clips?share=${clip.id}`);
    const dialog = page.getByRole("dialog", { name: "Export options" });
    await dialog.waitFor();
    // The tracks are the clip's: its file's picture, and a chip for each audio track, all on.
    const chips = dialog.getByRole("group", { name: "Audio" }).getByRole("button");
    await expect.poll(() => chips.allInnerTexts()).toEqual(audio.map((t) => t.label));
    expect(await dialog.getByRole("radiogroup", { name: "Format" }).innerText()).toMatch(/\d+p\d+ · (H\.264|HEVC|AV1) · no re-encode/);

    await chips.first().click();
    await expect.poll(() => chips.first().getAttribute("aria-pressed")).toBe("false");
    await dialog.getByRole("button", { name: /^Save file…/ }).click();
    await expect.poll(() => sent.filter((m) => m.command.type === "createJob").length).toBe(1);
    const { spec } = sentCommands(sent, "createJob")[0]!;
    if (spec.type !== "export") throw new Error(`the page asked for ${spec.type}, not an export`);
    expect(spec.clipId).toBe(clip.id);
    expect(spec.audio).toEqual([{ trackId: audio[0]!.trackId, gain: 0, mutes: [] }]);
    await page.getByText("Saved to your exports folder").waitFor({ timeout: WORK_MS });
    await twin.context.close();
  });

  it("the Inbox reads the Audio fact of a clip whose session a cap removed from the clip's own tracks and mutes, asking for them once; its page names its game", async () => {
    // The clip's own mute on its mic, added while the session is listed; the cap then lets the session go.
    const { clip } = await clipOfGoneSession(async (c, session) => {
      const mic = session.tracks.flatMap((t) => (t.kind.type === "audio" && t.kind.source.type === "microphone" ? [t.kind] : []))[0]!;
      await peer.ask({ type: "addMuteRange", target: { type: "clip", clipId: c.id }, trackId: mic.trackId, range: c.range });
    });
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    const sent = sentMessages(twin.page);
    const { page } = twin;
    await page.goto(`${site.origin}/#/inbox`);
    await page.getByRole("option", { name: new RegExp(escapeRegExp(clip.title)) }).first().click();
    await page.waitForURL(new RegExp(`#/inbox/${clip.id}$`));
    const fact = (label: string) => page.locator(".inbox-detail .fact", { has: page.locator("dt", { hasText: new RegExp(`^${label}$`) }) }).locator("dd");
    await expect.poll(() => fact("Audio").innerText()).toBe("Game + voice + everything else · mic muted");
    // The detail and the player read one list, asked for once.
    const asked = () => sentCommands(sent, "listMuteRanges").filter((c) => c.target.type === "clip" && c.target.clipId === clip.id).length;
    expect(asked()).toBe(1);
    // Enter opens the clip's page, whose facts line names the game the clip carries.
    await page.keyboard.press("Enter");
    await page.waitForURL(new RegExp(`#/clip/${clip.id}`));
    await expect.poll(() => page.locator(".clip-row-text .muted").innerText()).toMatch(new RegExp(`^${escapeRegExp(clip.game!.name)} · \\d\\d:\\d\\d`));
    await twin.context.close();
  });
});
