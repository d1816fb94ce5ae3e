import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import type { AudioTrackSettings } from "@halvane/protocol";
import { expectCleanPage, launch, shellAnswers, twinPage } from "./support/browser";
import { Peer, until } from "./support/peer";
import { Recorder } from "./support/recorder";
import { serve } from "./support/server";
import { WORK_MS } from "./support/waits";

// The game profile's audio tracks in Chromium against a simulated Counter-Strike 2 that has a
// clip: the rows read the PC settings' tracks by their kind and the recorder's capture devices,
// and follow the settings while the page is open.

const READY_PREFS = { firstRunDone: true };

describe("the game profile's audio tracks in Chromium against run --simulated", () => {
  const recorder = new Recorder("simulated", ["--sim-game", "cs2"]);
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;
  let peer: Peer;
  const connection = () => ({ url: recorder.url, token: recorder.token });
  const twins: { context: { close: () => Promise<unknown> }; console: string[]; violations: string[] }[] = [];

  beforeAll(async () => {
    await recorder.start();
    [site, browser, peer] = await Promise.all([serve(), launch(), Peer.open(recorder.url, recorder.token)]);
    await peer.request({ type: "startSession" });
    await peer.saveReplayOnceBuffered(3);
    await until("a ready clip of the game", async () => (await peer.clips()).some((c) => c.state.type === "ready" && c.game?.id === "cs2"), WORK_MS);
    await peer.request({ type: "stopSession" });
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

  const pcSettings = async () => (await peer.ask({ type: "getPcSettings" })).settings;
  const setTracks = async (tracks: AudioTrackSettings[]) => {
    const s = await pcSettings();
    await peer.request({ type: "updatePcSettings", settings: { ...s, audio: { ...s.audio, tracks } } });
  };
  const track = (id: string, name: string, source: AudioTrackSettings["source"], enabled = true): AudioTrackSettings => ({ id, name, enabled, gain: 1, source });
  const GAME = track("game", "Game", { type: "game" });
  const SPOTIFY = track("app-spotify", "Spotify", { type: "app", executables: ["Spotify.exe"] });
  const VOICE = track("voice-chat", "Voice chat", { type: "app", executables: ["Discord.exe"] });
  const MIC = track("microphone", "Microphone", { type: "microphone", device: "alsa_input.usb-Yeti" });

  const facts = (page: Page) =>
    page
      .getByRole("region", { name: "Audio tracks" })
      .locator(".fact")
      .evaluateAll((rows) => Object.fromEntries(rows.map((r) => [r.querySelector("dt")?.textContent ?? "", r.querySelector("dd")?.textContent ?? ""])));
  const open = async () => {
    const twin = await twinPage(browser, { answer: shellAnswers(connection), preferences: READY_PREFS });
    twins.push(twin);
    await twin.page.goto(`${site.origin}/#/games/cs2`);
    await twin.page.getByRole("region", { name: "Audio tracks" }).waitFor();
    return twin.page;
  };

  it("names voice chat by its own track, with a program track listed first, and an unplugged microphone as disconnected", async () => {
    await setTracks([GAME, SPOTIFY, VOICE, MIC]);
    const page = await open();
    // The recorder lists its inputs (none here): the chosen one is not among them.
    await expect.poll(() => facts(page)).toEqual({
      Game: "Only Counter-Strike 2",
      "Voice chat": "Discord, own track",
      Microphone: "Disconnected microphone, own track",
      "Everything else": "Not recorded",
    });

    // While the page is open: voice chat off after an enabled program track, then back on its
    // automatic source, and the default microphone.
    await setTracks([GAME, SPOTIFY, { ...VOICE, enabled: false }, MIC]);
    await expect.poll(async () => (await facts(page))["Voice chat"]).toBe("Not recorded");
    await setTracks([GAME, SPOTIFY, { ...VOICE, source: { type: "app", executables: ["Discord.exe", "TeamSpeak.exe", "Mumble.exe"] } }, { ...MIC, source: { type: "microphone", device: null } }]);
    await expect.poll(() => facts(page)).toMatchObject({ "Voice chat": "Detected app, own track", Microphone: "Default microphone, own track" });
  });
});
