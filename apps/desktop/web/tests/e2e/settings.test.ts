import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { ClientMessage, wire, type PcSettings } from "@halvane/protocol";
import { trackRows } from "@halvane/app/lib/tracks";
import { hotkeyParts } from "@halvane/app/lib/format";
import { bindingsFor, effectiveBindings, saveLength, withActionBindings, withBindings } from "@halvane/app/lib/hotkeys";
import { choose, expectCleanPage, launch, shellAnswers, twinPage, type ShellTwin } from "./support/browser";
import { Peer } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { ASK_EVERY_MS, QUIET_MS, WORK_MS } from "./support/waits";

const READY_PREFS = { firstRunDone: true };
const KIND_LABEL = { game: "Game", voiceChat: "Voice chat", microphone: "Microphone", everythingElse: "Everything else" } as const;

describe("Settings, first run and the overlay in Chromium against run --simulated", () => {
  const recorder = new Recorder();
  const logsDir = mkdtempSync(join(tmpdir(), "halvane-logs-"));
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  const connection = () => ({ url: recorder.url, token: recorder.token });
  const twins: { context: { close: () => Promise<unknown> }; console: string[]; violations: string[] }[] = [];
  let checked = 0;

  beforeAll(async () => {
    await recorder.start();
    site = await serve();
    browser = await launch();
    peer = await Peer.open(recorder.url, recorder.token);
  });
  // No page of a test threw or broke the content policy.
  afterEach(() => {
    const fresh = twins.slice(checked);
    checked = twins.length;
    for (const t of fresh) {
      expectCleanPage(t);
    }
  });
  afterAll(async () => {
    peer?.close();
    for (const t of twins) await t.context.close().catch(() => {});
    await browser?.close();
    await site?.close();
    await recorder.dispose();
    rmSync(logsDir, { recursive: true, force: true });
  });

  const pcSettings = async () => (await peer.ask({ type: "getPcSettings" })).settings;
  const accountSettings = async () => (await peer.ask({ type: "getAccountSettings" })).settings;
  const setPc = async (change: (s: PcSettings) => PcSettings) => peer.request({ type: "updatePcSettings", settings: change(await pcSettings()) });

  const open = async (fragment: string, options: { prefs?: Record<string, unknown>; shell?: ShellTwin; label?: string; reducedMotion?: boolean } = {}) => {
    const twin = await twinPage(browser, {
      answer: shellAnswers(connection, { logsDir, ...options.shell }),
      preferences: options.prefs ?? READY_PREFS,
      label: options.label ?? "main",
      reducedMotion: options.reducedMotion ?? false,
    });
    twins.push(twin);
    const sent: string[] = [];
    twin.page.on("websocket", (ws) => ws.on("framesent", (f) => sent.push(String(f.payload))));
    await twin.page.goto(`${site.origin}/${fragment}`);
    return { ...twin, sent };
  };
  const openSettings = async (section: string) => {
    const twin = await open(`#/inbox?settings=${section}`);
    const dialog = twin.page.getByRole("dialog", { name: "Settings" });
    await dialog.waitFor();
    return { ...twin, dialog };
  };
  const frames = (sent: string[], type: string) => sent.filter((f) => f.includes(`"type":"${type}"`));
  const prefsOf = async (page: Page) => JSON.parse((await page.evaluate(() => localStorage.getItem("ovist.preferences.v1"))) ?? "{}") as Record<string, unknown>; // cast: the page's own stored preferences, not the recorder's

  it("Ctrl+, opens Settings on Capture; the close button and Esc clear the layer", async () => {
    const { page } = await open("#/inbox");
    await page.getByRole("listbox", { name: "Clips" }).or(page.getByText("Your clips will land here")).first().waitFor();
    await page.keyboard.press("Control+Comma");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("heading", { name: "Capture & encoding" }).waitFor();
    expect(page.url()).toContain("settings=capture");
    const groups = await dialog.getByRole("navigation", { name: "Settings sections" }).getByRole("group").evaluateAll((gs) => gs.map((g) => g.getAttribute("aria-label")));
    expect(groups).toEqual(["Account", "Your clips", "This PC"]);
    expect(await dialog.getByRole("button", { name: "Capture & encoding" }).getAttribute("aria-current")).toBe("page");
    await dialog.getByText("Halvane 0.1.2", { exact: true }).waitFor();

    await dialog.getByRole("button", { name: "Close settings" }).click();
    await expect.poll(() => page.url()).not.toContain("settings=");
    await page.goto(`${site.origin}/#/inbox?settings=audio&pc=elsewhere`);
    await page.getByRole("dialog", { name: "Settings" }).getByRole("heading", { name: "Audio" }).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.url()).not.toMatch(/settings=|pc=/);
    expect(await page.getByRole("dialog", { name: "Settings" }).count()).toBe(0);
  });

  it("Capture: the default save is what the save hotkey keeps", async () => {
    const { page, dialog } = await openSettings("capture");
    const saveKeeps = async () => {
      const pc = await pcSettings();
      const save = bindingsFor(effectiveBindings(pc.hotkeys, pc.audio), "saveReplay").find((b) => b.input.type === "keyboard" && b.trigger.type === "press")!;
      return saveLength(save);
    };
    await dialog.getByText("What Alt F10 keeps", { exact: true }).waitFor();
    expect(await dialog.getByRole("combobox", { name: "Default save", exact: true }).textContent()).toContain("Last 30 seconds");
    expect(await saveKeeps()).toEqual({ type: "seconds", seconds: 30 });

    await choose(page, "Default save", "Last 1 minute");
    await expect.poll(saveKeeps).toEqual({ type: "seconds", seconds: 60 });
    expect((await prefsOf(page)).defaultSaveSeconds).toBe(60);
    expect((await pcSettings()).hotkeys.saveReplay).toBe("Alt+F10");
    await choose(page, "Default save", "Last 30 seconds");
    await expect.poll(saveKeeps).toEqual({ type: "seconds", seconds: 30 });
  });

  it("Capture: whole-record saves reach the recorder, with their costs", async () => {
    const { page, dialog, sent } = await openSettings("capture");
    const quality = dialog.getByRole("radiogroup", { name: "Quality" });
    const balanced = quality.getByRole("radio").filter({ hasText: /^Balanced/ });
    await balanced.waitFor();
    expect(await balanced.textContent()).toMatch(/1080p · 60 fps · \d+ Mbps/);
    expect(await balanced.textContent()).toMatch(/\d+ MB per minute/);

    const before = frames(sent, "updatePcSettings").length;
    await quality.getByRole("radio").filter({ hasText: /^High/ }).click();
    await expect.poll(async () => (await pcSettings()).capture).toMatchObject({ quality: "high", height: null, fps: 120 });
    const saves = frames(sent, "updatePcSettings").slice(before);
    expect(saves).toHaveLength(1);
    const save = wire.decode(ClientMessage, JSON.parse(saves[0]!));
    if (!save.ok || save.value.command.type !== "updatePcSettings") throw new Error(`the page's save is no updatePcSettings request: ${saves[0]}`);
    const whole = save.value.command.settings;
    for (const member of ["capture", "audio", "hotkeys", "overlay", "sounds", "disk", "startup", "cloud"]) expect(whole).toHaveProperty(member);

    await dialog.getByRole("radiogroup", { name: "How this PC records" }).getByRole("radio").filter({ hasText: /^Full sessions/ }).click();
    await expect.poll(async () => (await pcSettings()).capture.recording?.mode).toBe("fullSessions");
    await choose(page, "Keep full sessions", "30 days");
    await expect.poll(async () => (await pcSettings()).disk.keepSessionsDays).toBe(30);
  });

  it("Audio: rows, gain keys, mute mode, push to talk, the mix test and one level subscription", async () => {
    // Extra program tracks, so the page holds ten meters.
    await setPc((s) => ({
      ...s,
      audio: {
        ...s.audio,
        tracks: [
          ...s.audio.tracks.map((t) => (t.source.type === "game" ? { ...t, gain: 1, enabled: true } : { ...t, enabled: true })),
          ...Array.from({ length: Math.max(0, 10 - s.audio.tracks.length) }, (_, i) => ({ id: `app-extra-${i}`, name: `Extra ${i}`, enabled: true, gain: 1, source: { type: "app" as const, executables: [`extra${i}.exe`] } })),
        ],
      },
    }));
    const settings = await pcSettings();
    const { page, dialog, sent } = await openSettings("audio");
    const tracks = dialog.getByRole("group", { name: "Tracks" });
    await tracks.getByRole("switch").first().waitFor();
    const switches = await tracks.getByRole("switch").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
    const label = (r: ReturnType<typeof trackRows>[number]) => (r.kind === "program" ? r.name : KIND_LABEL[r.kind]);
    expect(switches).toEqual(trackRows(settings.audio).map((r) => `Record ${label(r).toLowerCase()}`));
    expect(await tracks.locator(".slider[data-kind=level]").count()).toBe(settings.audio.tracks.length);
    expect(settings.audio.tracks.length).toBeGreaterThanOrEqual(10);
    await expect.poll(() => frames(sent, "subscribeAudioLevels").length).toBe(1);

    const game = dialog.getByRole("slider", { name: "Game gain" });
    await game.focus();
    await page.keyboard.press("Shift+ArrowLeft");
    await expect.poll(async () => (await pcSettings()).audio.tracks.find((t) => t.source.type === "game")?.gain).toBe(0.9);
    // A press inside the snap zone, off the middle, is 100 %: without the zone it would be 98 %.
    // The zone's own ends are rows of the unit table; a press there would test the layout's rounding.
    const slider = (await game.boundingBox())!;
    await page.mouse.click(slider.x + slider.width * 0.49, slider.y + slider.height / 2);
    await expect.poll(async () => (await pcSettings()).audio.tracks.find((t) => t.source.type === "game")?.gain).toBe(1);
    expect(await game.getAttribute("aria-valuetext")).toBe("100%, 0 dB");

    await choose(page, "When a track is muted", "Record silence");
    await expect.poll(async () => (await pcSettings()).audio.muteMode).toBe("silence");

    await dialog.getByRole("button", { name: "Off", exact: true }).click();
    await expect.poll(async () => (await pcSettings()).audio.pushToTalk).toBe("Alt+V");
    await dialog.getByRole("button", { name: "Turn off" }).click();
    await expect.poll(async () => (await pcSettings()).audio.pushToTalk).toBeNull();

    await dialog.getByRole("button", { name: "Test the mix" }).click();
    const status = dialog.getByRole("status", { name: /^Test the mix: Recording · \d+ s$/ });
    await status.waitFor();
    expect(await status.locator(".progress-ring").count()).toBe(1);
    await status.getByRole("button", { name: "Stop" }).click();
    await expect.poll(() => frames(sent, "stopAudioTest").length).toBe(1);
    expect(frames(sent, "subscribeAudioLevels")).toHaveLength(1);
  });

  it("a program dialog and a tray model that the shell refuses say so, by mouse and by keyboard", async () => {
    const refuse: Record<string, string> = { "plugin:dialog|open": "no file chooser portal answered", set_tray: "the tray isn't registered" };
    const twin = await open("#/inbox?settings=audio", { shell: { refuse } });
    const { page } = twin;
    const dialog = page.getByRole("dialog", { name: "Settings" });
    const failure = page.locator(".toast").filter({ hasText: "Couldn't open the file dialog" }).filter({ hasText: "no file chooser portal answered" });
    await dialog.getByRole("button", { name: /^Add a program/ }).click();
    await page.getByRole("option", { name: "Browse for a program…" }).click();
    await failure.waitFor();
    // By keyboard: Enter opens the picker on its search field, ArrowDown enters the rows, End
    // reaches the last one and Enter runs it.
    await dialog.getByRole("button", { name: /^Add a program/ }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("textbox", { name: "Search programs" }).waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Search programs");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("End");
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Browse for a program…");
    await page.keyboard.press("Enter");
    await expect.poll(() => failure.count()).toBe(2);

    // The tray: a refused model is logged in the tray mirror's words and sent again at the next change.
    await expect.poll(() => twin.console.filter((line) => line.startsWith("tray update failed")).length).toBeGreaterThan(0);
    delete refuse.set_tray;
    const tried = twin.invocations.filter((i) => i.command === "set_tray").length;
    await setPc((s) => {
      const bindings = effectiveBindings(s.hotkeys, s.audio);
      return { ...s, hotkeys: withBindings(s.hotkeys, withActionBindings(bindings, "bookmark", [{ input: { type: "keyboard", modifiers: ["alt"], key: "F6" }, trigger: { type: "press" } }])) };
    });
    await expect
      .poll(() => twin.invocations.slice(tried).filter((i) => i.command === "set_tray").map((i) => (i.args as { model: { bookmark?: { detail: string | null } } }).model.bookmark?.detail)) // cast: what the page asked of the shell's twin, not the recorder's
      .toContain("Alt F6");
  });

  it("Hotkeys: a new bookmark binding, a clash that waits, and the defaults", async () => {
    const { page, dialog, sent } = await openSettings("hotkeys");
    await dialog.getByRole("button", { name: "Add a shortcut for bookmark" }).click();
    await page.keyboard.press("Control+Shift+KeyB");
    await expect
      .poll(async () => (await pcSettings()).hotkeys.bindings?.actions.find((a) => a.action === "bookmark")?.bindings.map((b) => b.input))
      .toContainEqual({ type: "keyboard", modifiers: ["ctrl", "shift"], key: "KeyB" });
    const hotkeys = (await pcSettings()).hotkeys;
    const follows = withBindings(hotkeys, hotkeys.bindings!);
    for (const field of ["saveReplay", "bookmark", "toggleSession", "openLastClip"] as const) expect(hotkeys[field]).toBe(follows[field]);

    await dialog.getByRole("button", { name: "Add a shortcut for save replay" }).click();
    await page.keyboard.press("Control+KeyK");
    await dialog.getByText("Ctrl K is also command palette").waitFor();
    await dialog.getByText("Enter keeps it").waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.getByText("Enter keeps it").count()).toBe(0);

    // Bookmark's Ctrl Shift B, added above, is a press too: the recorder refuses one input and
    // trigger on two actions, so the field offers no Enter for it, and Enter neither sends it nor
    // ends the capture.
    await dialog.getByRole("button", { name: "Add a shortcut for save replay" }).click();
    await page.keyboard.press("Control+Shift+KeyB");
    await dialog.getByText("Ctrl Shift B is also bookmark").waitFor();
    await dialog.getByText("Press another").waitFor();
    const before = sent.length;
    await page.keyboard.press("Enter");
    await page.waitForTimeout(QUIET_MS);
    expect(frames(sent.slice(before), "updatePcSettings")).toEqual([]);
    expect(await page.locator(".toast").filter({ hasText: "Couldn't save settings" }).count()).toBe(0);
    expect(await dialog.getByText("Enter keeps it").count()).toBe(0);
    await dialog.getByText("Ctrl Shift B is also bookmark").waitFor();
    await page.keyboard.press("Escape");
    expect(bindingsFor(effectiveBindings((await pcSettings()).hotkeys), "saveReplay").map((b) => b.input)).not.toContainEqual({ type: "keyboard", modifiers: ["ctrl", "shift"], key: "KeyB" });

    const restore = dialog.getByRole("button", { name: "Restore defaults" });
    await restore.click();
    await expect.poll(async () => {
      const h = (await pcSettings()).hotkeys;
      return [h.saveReplay, h.bookmark, h.toggleSession, h.openLastClip];
    }).toEqual(["Alt+F10", "Alt+F8", "Alt+F9", "Alt+F7"]);
    await expect.poll(() => restore.isDisabled()).toBe(true);
  });

  it("Hotkeys: a push-to-talk key added on its row is kept by the recorder and shows on the Audio page", async () => {
    const { page, dialog } = await openSettings("hotkeys");
    await dialog.getByRole("button", { name: "Add a shortcut for push to talk" }).click();
    await page.keyboard.press("Alt+KeyV");
    await expect.poll(async () => (await pcSettings()).audio.pushToTalk).toBe("Alt+KeyV");
    const chip = dialog.getByRole("button", { name: "Alt V", exact: true });
    await chip.waitFor();
    expect(await page.locator(".toast").filter({ hasText: "Couldn't save settings" }).count()).toBe(0);
    await chip.click();
    const options = page.getByRole("group", { name: "Alt V options" });
    await options.waitFor();
    expect(await options.getByText("Trigger", { exact: true }).count()).toBe(0);
    await page.keyboard.press("Escape");

    await dialog.getByRole("button", { name: "Audio", exact: true }).click();
    await dialog.getByRole("button", { name: "Turn off" }).waitFor();
    await dialog.getByRole("button", { name: "Turn off" }).click();
    await expect.poll(async () => bindingsFor(effectiveBindings((await pcSettings()).hotkeys), "pushToTalk")).toEqual([]);
  });

  it("Overlay, Sounds and Startup write their settings; another client's volume shows at once", async () => {
    const { page, dialog } = await openSettings("overlay");
    await dialog.getByRole("radiogroup", { name: "Overlay position" }).getByRole("radio", { name: "Bottom left" }).click();
    await expect.poll(async () => (await pcSettings()).overlay.corner).toBe("bottomLeft");

    await dialog.getByRole("button", { name: "Sounds", exact: true }).click();
    const packs = dialog.getByRole("radiogroup", { name: "Sound pack" });
    await packs.getByRole("radio").filter({ hasText: /^Tape/ }).click();
    await expect.poll(async () => (await pcSettings()).sounds.pack).toBe("tape");
    const volume = dialog.getByRole("slider", { name: "Sound volume" });
    await volume.focus();
    await page.keyboard.press("End");
    await expect.poll(async () => (await pcSettings()).sounds.volume).toBe(1);
    await setPc((s) => ({ ...s, sounds: { ...s.sounds, volume: 0.2 } }));
    await expect.poll(() => volume.getAttribute("aria-valuetext")).toBe("20%");
    await packs.getByRole("radio").filter({ hasText: /^None/ }).click();
    const events = dialog.getByRole("group", { name: "Play a sound when" }).getByRole("switch");
    await expect.poll(() => events.evaluateAll((els) => els.map((e) => (e as HTMLButtonElement).disabled))).toEqual([true, true, true, true, true]); // cast: the elements the locator picks are of this kind

    await dialog.getByRole("button", { name: "Startup & tray" }).click();
    const start = dialog.getByRole("switch", { name: "Start when you log in" });
    await start.waitFor();
    expect(await start.getAttribute("aria-checked")).toBe("false");
    expect(await start.isDisabled()).toBe(true);
    await dialog.getByRole("group", { name: "Startup" }).getByText("not in this build", { exact: true }).waitFor();
    await choose(page, "Closing the window", "Quits Halvane");
    await expect.poll(async () => (await prefsOf(page)).closeAction).toBe("quit");
  });

  it("Diagnostics: the checks, and the log folder the shell gave", async () => {
    const { computerName } = (await peer.ask({ type: "getStatus" })).status;
    if (computerName === undefined) throw new Error("the recorder's status names no computer");
    const { dialog, invocations } = await openSettings("diagnostics");
    await dialog.getByText(`${computerName} (this PC) · everything Halvane needs to record, checked just now.`).waitFor();
    const checks = dialog.getByRole("group", { name: "Checks" });
    await expect.poll(() => checks.getByText(/^(Hardware encoder|Encoder)$/).count()).toBe(1);
    expect(await checks.getByText("Clips drive", { exact: true }).count()).toBe(1);
    await dialog.getByRole("button", { name: "Open log folder" }).click();
    await expect.poll(() => invocations.filter((i) => i.command === "plugin:opener|open_path").map((i) => i.args)).toEqual([{ path: logsDir }]);
  });

  it("Games, Privacy and Sharing", async () => {
    const { page, dialog } = await openSettings("games");
    const fullscreen = dialog.getByRole("switch", { name: "Clip any fullscreen game" });
    await fullscreen.waitFor();
    const was = (await accountSettings()).fullscreen?.enabled ?? true;
    await fullscreen.click();
    await expect.poll(async () => (await accountSettings()).fullscreen?.enabled).toBe(!was);

    await dialog.getByRole("button", { name: "Privacy", exact: true }).click();
    await dialog.getByRole("group", { name: "Privacy follows your account" }).getByText("Halvane Cloud isn't available in this version.").waitFor();

    await dialog.getByRole("button", { name: "Sharing", exact: true }).click();
    await choose(page, "Container", "MKV");
    await dialog.getByText(/^Valorant Ace Round 14 \d{4}-\d\d-\d\d\.mkv$/).waitFor();
  });

  it("Storage: the folders of this PC, a new overflow folder, the full policy and the tabs", async () => {
    const { page, dialog } = await open("#/inbox?settings=storage&pc=elsewhere").then(async (t) => ({ ...t, dialog: t.page.getByRole("dialog", { name: "Settings" }) }));
    const card = dialog.locator(".settings-content").getByRole("group", { name: "This PC" });
    await card.getByText(recorder.libraryDir, { exact: true }).waitFor();
    const count = (await pcSettings()).disk.volumes?.length ?? 1;
    await card.getByRole("button", { name: "Add a folder…" }).click();
    await expect.poll(async () => (await pcSettings()).disk.volumes?.length ?? 1).toBe(count + 1);
    const added = (await pcSettings()).disk.volumes!.at(-1)!;
    expect(added.role).toBe("overflow");
    expect(added.path).toContain("halvane-pick-");

    await dialog.getByRole("button", { name: "Rules", exact: true }).click();
    await expect.poll(() => page.url()).toMatch(/settings=storageRules.*pc=elsewhere|pc=elsewhere.*settings=storageRules/);
    await dialog.getByRole("table", { name: "Storage rules" }).waitFor();
    await choose(page, "When a place is full", "Delete oldest, keep starred");
    await expect.poll(async () => (await pcSettings()).disk.volumePolicy?.whenFull).toBe("deleteOldest");
    await dialog.getByRole("button", { name: "Overview", exact: true }).click();
    await expect.poll(() => page.url()).toMatch(/settings=storage(&|$).*pc=elsewhere|pc=elsewhere.*settings=storage(&|$)/);
  });

  it("Storage rules: a keep without limit and a limit where the default keeps forever outlive closing the window", async () => {
    const first = await openSettings("storageRules");
    await first.dialog.getByRole("table", { name: "Storage rules" }).waitFor();
    await choose(first.page, "Clips on This PC", "Forever");
    await choose(first.page, "Starred clips on This PC", "30 days");
    const cell = (page: Page, name: string) => page.getByRole("combobox", { name, exact: true });
    await expect.poll(() => cell(first.page, "Clips on This PC").innerText()).toBe("Forever");
    await expect.poll(() => cell(first.page, "Starred clips on This PC").innerText()).toBe("30 days");
    // The window is closed and opened again: a page with no preferences of its own to seed.
    await first.page.close();
    const again = await twinPage(browser, { answer: shellAnswers(connection, { logsDir }), label: "main", context: first.context });
    twins.push({ ...again, context: { close: async () => {} } });
    await again.page.goto(`${site.origin}/#/inbox?settings=storageRules`);
    await cell(again.page, "Clips on This PC").waitFor();
    expect(await cell(again.page, "Clips on This PC").innerText()).toBe("Forever");
    expect(await cell(again.page, "Starred clips on This PC").innerText()).toBe("30 days");
    expect(await cell(again.page, "Trash on This PC").innerText()).toBe("30 days");
  });

  it("Storage on Linux: a folder whose path differs from the library's only in letter case is another folder, and is added", async () => {
    const other = join(dirname(recorder.libraryDir), "Library");
    mkdirSync(other, { recursive: true });
    const { dialog } = await open("#/inbox?settings=storage", { shell: { pick: () => other } }).then(async (t) => ({ ...t, dialog: t.page.getByRole("dialog", { name: "Settings" }) }));
    const card = dialog.locator(".settings-content").getByRole("group", { name: "This PC" });
    await card.getByText(recorder.libraryDir, { exact: true }).waitFor();
    await card.getByRole("button", { name: "Add a folder…" }).click();
    await expect.poll(async () => (await pcSettings()).disk.volumes?.map((v) => v.path)).toContain(other);
    expect((await pcSettings()).disk.volumes?.map((v) => v.path)).toContain(recorder.libraryDir);
    await card.getByText(other, { exact: true }).first().waitFor();
  });

  it("on Linux the pages speak Linux: games, a program typed the Windows way, a typed folder and the logo key", async () => {
    const windowsWords = /Windows|Explorer|\.exe\b|\b[A-Z]:\\|\bWin\b|[Mm]icrosoft/;
    const words = async (page: Page) => {
      const attributes = await page.locator("[placeholder], [aria-label], [title]").evaluateAll((els) => els.map((e) => ["placeholder", "aria-label", "title"].map((a) => e.getAttribute(a) ?? "").join(" ")));
      return [await page.innerText("body"), ...attributes].join("\n");
    };
    const before = await pcSettings();
    // Tracks of programs named by their Windows files (from the tests before) are data, not the page's words.
    await setPc((s) => ({ ...s, audio: { ...s.audio, tracks: s.audio.tracks.filter((t) => !(t.source.type === "app" && t.source.executables.some((e) => /\.exe$/i.test(e)))) } }));
    const { page, dialog } = await open("#/inbox?settings=games", { shell: { pick: () => new Error("no folder dialog here") } }).then(async (t) => ({ ...t, dialog: t.page.getByRole("dialog", { name: "Settings" }) }));
    await dialog.getByRole("switch", { name: "Clip any fullscreen game" }).waitFor();
    expect(await words(page)).not.toMatch(windowsWords);

    // A program typed as on Windows follows the Linux program, picked by keyboard.
    await dialog.getByRole("button", { name: "Audio", exact: true }).click();
    const add = dialog.getByRole("button", { name: /^Add a program/ });
    await add.focus();
    await page.keyboard.press("Enter");
    const search = page.getByRole("textbox", { name: "Search programs" });
    await search.waitFor();
    await page.keyboard.type("Spotify.exe");
    await page.getByText("Add Spotify", { exact: true }).waitFor();
    expect(await words(page)).not.toMatch(windowsWords);
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await pcSettings()).audio.tracks.some((t) => t.source.type === "app" && t.source.executables.includes("Spotify"))).toBe(true);

    // A folder typed where the system's dialog can't be used shows a Linux example.
    await dialog.getByRole("button", { name: "Storage", exact: true }).click();
    await dialog.locator(".settings-content").getByRole("button", { name: "Add a folder…" }).click();
    await expect.poll(() => dialog.getByRole("textbox", { name: "Folder on another drive" }).getAttribute("placeholder")).toBe("/media/backup/Halvane");
    expect(await words(page)).not.toMatch(windowsWords);
    await page.keyboard.press("Escape");

    // The logo key reads Super.
    const winF8 = { input: { type: "keyboard" as const, modifiers: ["win" as const], key: "F8" }, trigger: { type: "press" as const } };
    await setPc((s) => ({ ...s, hotkeys: withBindings(s.hotkeys, withActionBindings(effectiveBindings(s.hotkeys, s.audio), "bookmark", [winF8])) }));
    await page.keyboard.press("Control+,");
    await dialog.getByRole("button", { name: "Hotkeys", exact: true }).click();
    await dialog.locator("kbd", { hasText: /^Super$/ }).first().waitFor();
    expect(await words(page)).not.toMatch(windowsWords);
    await setPc(() => before);
  });

  it("the overlay window shows a saved clip in the settings' corner, then hides; off, it draws nothing", async () => {
    await setPc((s) => ({ ...s, overlay: { enabled: true, corner: "bottomRight" } }));
    const overlay = await open("#/overlay", { label: "overlay" });
    expect(await overlay.page.evaluate(() => document.documentElement.dataset.surface)).toBe("overlay");
    // The layer exists once the window's settings have loaded: events after that reach it.
    await overlay.page.locator(".overlay-layer").waitFor({ state: "attached" });
    const hotkey = hotkeyParts((await pcSettings()).hotkeys.openLastClip).join("+");
    await peer.request({ type: "startSession" });
    try {
      await expect.poll(async () => { try { await peer.request({ type: "saveReplay", seconds: 3 }); return true; } catch { return false; } }, { timeout: WORK_MS, interval: ASK_EVERY_MS }).toBe(true);
      await overlay.page.getByText(/^Clip saved · \d+:\d\d$/).waitFor();
      await overlay.page.getByText(`In your Inbox · ${hotkey} to open`).waitFor();
      const shows = () => overlay.invocations.filter((i) => i.command === "show_overlay").map((i) => (i.args as { corner: string | null }).corner); // cast: what the page asked of the shell's twin, not the recorder's
      await expect.poll(shows).toContain("bottomRight");
      await expect.poll(shows).toEqual(["bottomRight", null]);

      await setPc((s) => ({ ...s, overlay: { ...s.overlay, enabled: false } }));
      await expect.poll(() => overlay.page.locator(".overlay-layer").count()).toBe(0);
      await peer.request({ type: "saveReplay", seconds: 3 });
      await overlay.page.waitForTimeout(QUIET_MS);
      expect(await overlay.page.locator(".overlay-card").count()).toBe(0);
      expect(shows()).toEqual(["bottomRight", null]);
    } finally {
      await peer.request({ type: "stopSession" }).catch(() => {});
    }
  });

  it("under reduced motion the overlay's card still fades in and out, without moving", async () => {
    await setPc((s) => ({ ...s, overlay: { enabled: true, corner: "topRight" } }));
    const overlay = await open("#/overlay", { label: "overlay", reducedMotion: true });
    await overlay.page.locator(".overlay-layer").waitFor({ state: "attached" });
    // The entrance is read the moment the card is added: a finished animation leaves no trace.
    await overlay.page.evaluate(() => {
      new MutationObserver((_, observer) => {
        const card = document.querySelector(".overlay-card");
        if (!card) return;
        observer.disconnect();
        const frames = card.getAnimations().flatMap((a) => (a.effect as KeyframeEffect).getKeyframes()); // cast: the card's animations are keyframe animations
        const style = getComputedStyle(card);
        (window as unknown as { cardLook: unknown }).cardLook = { // cast: a global this test or its kit puts on the page
          animation: style.animationDuration,
          transition: style.transitionDuration,
          fades: frames.some((f) => f.opacity !== undefined),
          moves: frames.some((f) => f.transform !== undefined && f.transform !== "none"),
        };
      }).observe(document.body, { childList: true, subtree: true });
    });
    await peer.request({ type: "startSession" });
    try {
      await overlay.page.getByText("Recording session").waitFor();
      const look = await overlay.page.evaluate(() => (window as unknown as { cardLook?: unknown }).cardLook); // cast: a global this test or its kit puts on the page
      expect(look).toEqual({ animation: "0.16s", transition: "0.24s", fades: true, moves: false });
    } finally {
      await peer.request({ type: "stopSession" }).catch(() => {});
    }
  });

  it("the overlay window follows a notice switched on in Settings, without a restart", async () => {
    await setPc((s) => ({ ...s, overlay: { enabled: true, corner: "topRight" } }));
    const quiet = { ...READY_PREFS, overlay: { recording: false } };
    const main = await open("#/inbox?settings=overlay", { prefs: quiet });
    const toggle = main.page.getByRole("switch", { name: "Recording started and stopped" });
    await toggle.waitFor();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    // The overlay is another window of the same install: it shares the main window's storage.
    const overlay = await twinPage(browser, { answer: shellAnswers(connection, { logsDir }), label: "overlay", context: main.context });
    twins.push({ ...overlay, context: { close: async () => {} } });
    await overlay.page.goto(`${site.origin}/#/overlay`);
    await overlay.page.locator(".overlay-layer").waitFor({ state: "attached" });
    await toggle.click();
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    await peer.request({ type: "startSession" });
    try {
      await overlay.page.getByText("Recording session").waitFor();
    } finally {
      await peer.request({ type: "stopSession" }).catch(() => {});
    }
  });

  it("a reload of either window keeps the two in step: each reads what was saved last, and neither writes back what it had", async () => {
    await setPc((s) => ({ ...s, overlay: { enabled: true, corner: "topRight" } }));
    const quiet = { ...READY_PREFS, overlay: { recording: false } };
    const first = await open("#/inbox?settings=overlay", { prefs: quiet });
    const overlay = await twinPage(browser, { answer: shellAnswers(connection, { logsDir }), label: "overlay", context: first.context });
    twins.push({ ...overlay, context: { close: async () => {} } });
    await overlay.page.goto(`${site.origin}/#/overlay`);
    await overlay.page.locator(".overlay-layer").waitFor({ state: "attached" });
    const switchIn = (page: Page) => page.getByRole("switch", { name: "Recording started and stopped" });
    await switchIn(first.page).click();
    await expect.poll(() => switchIn(first.page).getAttribute("aria-checked")).toBe("true");
    const saved = await prefsOf(first.page);
    expect((saved.overlay as { recording: boolean }).recording).toBe(true); // cast: the page's own stored preferences, not the recorder's

    // The overlay reloads: it starts from what Settings saved.
    await overlay.page.reload();
    await overlay.page.locator(".overlay-layer").waitFor({ state: "attached" });
    // The main window is closed and opened again (a page with no preferences of its own to seed).
    await first.page.close();
    const again = await twinPage(browser, { answer: shellAnswers(connection, { logsDir }), label: "main", context: first.context });
    twins.push({ ...again, context: { close: async () => {} } });
    await again.page.goto(`${site.origin}/#/inbox?settings=overlay`);
    await expect.poll(() => switchIn(again.page).getAttribute("aria-checked")).toBe("true");
    expect(await prefsOf(overlay.page)).toEqual(saved);

    await peer.request({ type: "startSession" });
    try {
      await overlay.page.getByText("Recording session").waitFor();
    } finally {
      await peer.request({ type: "stopSession" }).catch(() => {});
    }
    // And what the reopened window changes reaches the reloaded overlay.
    await switchIn(again.page).click();
    await expect.poll(async () => ((await prefsOf(overlay.page)).overlay as { recording: boolean }).recording).toBe(false); // cast: the page's own stored preferences, not the recorder's
    expect(await prefsOf(overlay.page)).toEqual({ ...saved, overlay: { ...(saved.overlay as object), recording: false } }); // cast: the page's own stored preferences, not the recorder's
  });

  it("first run lands on the role step, walks the steps and starts clipping", async () => {
    const { page } = await open("#/inbox", { prefs: {} });
    await expect.poll(() => page.url()).toContain("#/welcome/role");
    await page.getByRole("heading", { name: "What will this PC do?" }).waitFor();
    expect(await page.getByRole("list", { name: "Setup steps" }).getByRole("listitem").count()).toBe(6);
    const next = page.getByRole("button", { name: "Continue" });
    await next.click();
    await page.getByRole("heading", { name: "Which games should Halvane clip?" }).waitFor();
    await next.click();
    await page.getByRole("heading", { name: "How should Halvane record?" }).waitFor();
    expect(await next.isDisabled()).toBe(true);
    await page.getByRole("radiogroup", { name: "How Halvane records" }).getByRole("radio").filter({ hasText: /^Full sessions/ }).click();
    await expect.poll(async () => (await pcSettings()).capture.recording?.mode).toBe("fullSessions");
    expect(await next.isDisabled()).toBe(false);
    await next.click();
    await page.getByRole("heading", { name: "Set your save hotkey" }).waitFor();
    await page.getByRole("button", { name: /^Save hotkey .*, click to change$/ }).click();
    await page.keyboard.press("Control+Shift+KeyS");
    await expect.poll(async () => (await pcSettings()).hotkeys.saveReplay).toBe("Ctrl+Shift+KeyS");
    await next.click();
    await page.getByRole("heading", { name: "Pick what you want to hear" }).waitFor();
    await next.click();
    await page.getByRole("heading", { name: "Where should recordings live?" }).waitFor();
    await page.getByRole("button", { name: "Start clipping" }).click();
    await expect.poll(() => page.url()).toMatch(/#\/inbox$/);
    expect((await prefsOf(page)).firstRunDone).toBe(true);
  });

  // Last: the recorder stays a storage box afterwards.
  it("first run's Finish as a storage box sends setRole and says so", async () => {
    const { page, sent } = await open("#/welcome/role", { prefs: {} });
    // Chosen by keyboard. This build has no cloud: the card says what a box does here, and asks
    // for no sign-in and waits for no gaming PC.
    await page.getByRole("radiogroup", { name: "What this PC does" }).getByRole("radio").filter({ hasText: /^Be a storage box/ }).focus();
    await page.keyboard.press("Space");
    await page.getByRole("group", { name: "Pairing" }).getByText("Halvane Cloud isn't available in this version. Gaming PCs pair with a storage box through it.").waitFor();
    await page.getByText("This PC keeps the recordings in its folder and records nothing itself.").waitFor();
    expect(await page.getByText("Sign in to get a code").count()).toBe(0);
    expect(await page.getByText("Waiting for your gaming PC…").count()).toBe(0);
    await page.getByRole("button", { name: "Finish" }).click();
    await expect.poll(() => frames(sent, "setRole").length).toBe(1);
    await page.getByText("This PC is now a storage box").waitFor();
    await page.getByText("It runs in the tray").waitFor();
    await expect.poll(() => page.url()).toMatch(/#\/inbox$/);
  });
});
