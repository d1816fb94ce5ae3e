import { describe, expect, it } from "vitest";
import type { AudioSettings, AudioTrackSettings } from "@halvane/protocol";
import {
  SILENT_METER,
  formatGain,
  formatGainDb,
  isClipping,
  meterFraction,
  normalizeGain,
  sliderToGain,
  stepGain,
  stepMeter,
  stepVolume,
  type MeterState,
} from "@halvane/app/lib/meter";
import { IDLE, balanceHint, reduceTest, secondsLeft, testProgress, type TestAction, type TestView } from "@halvane/app/lib/audio-test";
import {
  addProgram,
  addProgramGroups,
  excludedNames,
  joinNames,
  microphoneLabel,
  removeProgram,
  replaceProgram,
  setTrackDevice,
  setTrackMuteMode,
  trackRows,
  typedExe,
  voiceSourceGroups,
  VOICE_CHAT_APPS,
  type AudioProgram,
} from "@halvane/app/lib/tracks";
import type { AudioTest } from "@halvane/app/state/audio";

describe("meter ballistics", () => {
  const run = (state: MeterState, input: Parameters<typeof stepMeter>[1], fromMs: number, toMs: number, frame = 16) => {
    let s = state;
    for (let t = fromMs + frame; t <= toMs; t += frame) s = stepMeter(s, input, frame, t);
    return s;
  };

  it.each([
    ["−120 dB", { peakDb: -120, rmsDb: -120, clipping: false }],
    ["a level the recorder wrote as null", { peakDb: null, rmsDb: null, clipping: false }],
    ["silence", null],
  ])("%s draws an empty bar", (_, input) => {
    const s = run(SILENT_METER, input, 0, 500);
    expect(meterFraction(s.peak)).toBe(0);
    expect(meterFraction(s.rms)).toBe(0);
  });

  it("holds the tick a second after a burst, then drops it 24 dB a second, never under the peak", () => {
    const loud = run(SILENT_METER, { peakDb: -6, rmsDb: -12, clipping: false }, 0, 200);
    expect(loud.hold).toBe(-6);
    const held = run(loud, null, 200, 1200);
    expect(held.hold).toBe(-6);
    const falling = run(held, null, 1200, 1700, 10);
    expect(falling.hold).toBeLessThan(-6);
    expect(falling.hold).toBeGreaterThan(-6 - 24 * 0.5 - 0.5);
    expect(falling.hold).toBeGreaterThanOrEqual(falling.peak);
  });

  it("lights the clip zone for a second after the last clipping report", () => {
    const s = stepMeter(SILENT_METER, { peakDb: 0, rmsDb: -3, clipping: true }, 16, 5000);
    expect(isClipping(s, 6000)).toBe(true);
    expect(isClipping(s, 6001)).toBe(false);
  });

  it.each([
    [-60, 0],
    [-30, 0.5],
    [0, 1],
    [6, 1],
    [Number.NaN, 0],
  ])("%d dB sits at %d", (db, at) => {
    expect(meterFraction(db)).toBe(at);
  });
});

describe("gain and volume", () => {
  it.each([
    [0.49, 1],
    [0.51, 1],
    // The snap zone's own ends, as a drag computes them in floating point.
    [0.48, 1],
    [0.52, 1],
    [0.4799, 0.96],
    [0.5201, 1.04],
    [0.47, 0.94],
    [0.9, 1.8],
    [-3, 0],
    [Number.NaN, 1],
  ])("a drag to %d of the width gives %d", (position, gain) => {
    expect(sliderToGain(position)).toBe(gain);
  });

  it.each([
    [0.95, "ArrowRight", true, 1],
    [1, "ArrowRight", true, 1.1],
    [1.05, "ArrowLeft", true, 1],
    [1, "ArrowLeft", true, 0.9],
    [0.5, "ArrowUp", false, 0.51],
    [1.99, "ArrowRight", true, 2],
    [1.3, "Home", false, 0],
    [0.3, "End", false, 2],
  ] as const)("from %d, %s (shift %s) gives %d", (gain, key, large, out) => {
    expect(stepGain(gain, key, large)).toBe(out);
  });

  it("the volume steps without a stop in the middle", () => {
    expect(stepVolume(0.45, "ArrowRight", true)).toBe(0.55);
    expect(stepVolume(0.95, "ArrowRight", true)).toBe(1);
    expect(stepVolume(0.4, "End", false)).toBe(1);
  });

  it.each([
    [0.5, "50%", "−6.0 dB"],
    [2, "200%", "+6.0 dB"],
    [1, "100%", "0 dB"],
    [0, "0%", "−∞ dB"],
    [null, "100%", "0 dB"],
    [7, "200%", "+6.0 dB"],
  ])("a gain of %s reads %s and %s", (gain, percent, db) => {
    expect(formatGain(gain)).toBe(percent);
    expect(formatGainDb(gain)).toBe(db);
    expect(normalizeGain(gain)).toBeLessThanOrEqual(2);
  });
});

describe("audio tests", () => {
  const test = (id: string, state: AudioTest["state"], target: AudioTest["target"] = { type: "mix" }, length = 5_000_000): AudioTest => ({ id, target, length, state });
  const apply = (view: TestView, ...actions: TestAction[]) => actions.reduce(reduceTest, view);
  const starting = reduceTest(IDLE, { type: "start", target: { type: "mix" } });

  it("a ready update while still starting goes straight to playing", () => {
    const v = apply(starting, { type: "updated", test: test("t1", { type: "ready", duration: 5_000_000 }), url: "http://x/t1", now: 0 });
    expect(v).toMatchObject({ type: "playing", url: "http://x/t1", duration: 5_000_000 });
  });

  it("ignores updates of another test and of another target while starting", () => {
    const recording = apply(starting, { type: "started", test: test("t1", { type: "recording", startedAt: 0 }), now: 100 });
    expect(recording.type).toBe("recording");
    expect(apply(recording, { type: "updated", test: test("t2", { type: "failed", message: "no" }), url: null, now: 200 })).toBe(recording);
    const track = { type: "track" as const, trackId: "mic" };
    expect(apply(starting, { type: "updated", test: test("t3", { type: "recording", startedAt: 0 }, track), url: null, now: 0 })).toBe(starting);
  });

  it.each([
    [{ type: "ready", duration: 1 }, null, { type: "failed", message: "The test can't be played here" }],
    [{ type: "failed", message: "Device busy" }, null, { type: "failed", message: "Device busy" }],
    [{ type: "stopped" }, null, { type: "idle" }],
  ] as const)("an update of state %o", (state, url, out) => {
    expect(apply(starting, { type: "updated", test: test("t1", state), url, now: 0 })).toMatchObject(out);
  });

  it("a refusal fails only a starting test; playback ends or fails only while playing", () => {
    expect(apply(starting, { type: "refused", target: { type: "mix" }, message: "busy" })).toEqual({ type: "failed", target: { type: "mix" }, message: "busy" });
    expect(apply(IDLE, { type: "refused", target: { type: "mix" }, message: "busy" })).toBe(IDLE);
    const playing = apply(starting, { type: "updated", test: test("t1", { type: "ready", duration: 1 }), url: "u", now: 0 });
    expect(apply(playing, { type: "playbackFailed", message: "The test couldn't be played" })).toMatchObject({ type: "failed", message: "The test couldn't be played" });
    expect(apply(playing, { type: "playbackEnded" })).toBe(IDLE);
  });

  it("counts down a 5 s test and reports its progress", () => {
    const v = apply(starting, { type: "started", test: test("t1", { type: "recording", startedAt: 0 }), now: 10_000 });
    expect(secondsLeft(v, 11_200)).toBe(4);
    expect(secondsLeft(v, 14_100)).toBe(1);
    expect(secondsLeft(v, 15_000)).toBe(0);
    expect(secondsLeft(v, 16_000)).toBe(0);
    expect(testProgress(v, 12_500, 0)).toBe(0.5);
    expect(testProgress(v, 20_000, 0)).toBe(1);
    const playing = apply(starting, { type: "updated", test: test("t1", { type: "ready", duration: 4_000_000 }), url: "u", now: 0 });
    expect(testProgress(playing, 0, 1)).toBe(0.25);
  });

  it.each([
    ["99 loud reports give no hint", 99, 20, -10, 1, null],
    ["100 suggest 0.2 at a gain of 1", 100, 20, -10, 1, { louderDb: 20, suggestedGain: 0.2 }],
    ["a gain of 0.05 never gets a hint", 200, 30, -10, 0.05, null],
    ["a quiet game never counts", 200, 20, -50, 1, null],
    ["a mic only 10 dB above never counts", 200, 10, -10, 1, null],
  ])("%s", (_, n, above, gameDb, gain, hint) => {
    const samples = Array.from({ length: n }, () => ({ micDb: gameDb + above, gameDb }));
    expect(balanceHint(samples, gain)).toEqual(hint);
  });
});

const track = (id: string, source: AudioTrackSettings["source"], extra: Partial<AudioTrackSettings> = {}): AudioTrackSettings => ({
  id,
  name: id,
  enabled: true,
  gain: 1,
  source,
  ...extra,
});
const audio = (...tracks: AudioTrackSettings[]): AudioSettings => ({ tracks, noiseSuppression: false, pushToTalk: null });

describe("the track list", () => {
  it("orders game, voice chat, programs, microphone, everything else", () => {
    const a = audio(
      track("microphone", { type: "microphone", device: null }),
      track("game", { type: "game" }),
      track("desktop", { type: "desktop", exclude: [] }),
      track("voice-chat", { type: "app", executables: ["Discord.exe"] }),
      track("app-spotify", { type: "app", executables: ["Spotify.exe"] }),
    );
    expect(trackRows(a).map((r) => [r.id, r.kind])).toEqual([
      ["game", "game"],
      ["voice-chat", "voiceChat"],
      ["app-spotify", "program"],
      ["microphone", "microphone"],
      ["desktop", "everythingElse"],
    ]);
  });

  it("adds a program once in any letter case, with a fresh id when its slug is taken", () => {
    const base = audio(track("app-spotify", { type: "app", executables: ["Tidal.exe"] }));
    const once = addProgram(base, "Spotify.exe");
    expect(once.tracks.map((t) => t.id)).toEqual(["app-spotify", "app-spotify-2"]);
    expect(once.tracks[1]).toMatchObject({ name: "Spotify", enabled: true, gain: 1, source: { type: "app", executables: ["Spotify.exe"] } });
    expect(addProgram(once, "Spotify.exe")).toBe(once);
    expect(addProgram(once, "SPOTIFY.EXE")).toBe(once);
  });

  it("keeps the everything-else exclusions in step with program tracks", () => {
    const tracked = audio(track("desktop", { type: "desktop", exclude: [{ type: "game" }, { type: "trackedApps" }] }));
    expect(addProgram(tracked, "Spotify.exe").tracks[0]).toEqual(tracked.tracks[0]);

    const plain = audio(track("desktop", { type: "desktop", exclude: [{ type: "game" }] }));
    const added = addProgram(plain, "Spotify.exe");
    expect(added.tracks[0]!.source).toEqual({ type: "desktop", exclude: [{ type: "game" }, { type: "executable", name: "Spotify.exe" }] });
    const removed = removeProgram(added, "app-spotify");
    expect(removed.tracks).toEqual(plain.tracks);
    const moved = replaceProgram(added, "app-spotify", "Tidal.exe");
    expect(moved.tracks[0]!.source).toEqual({ type: "desktop", exclude: [{ type: "game" }, { type: "executable", name: "Tidal.exe" }] });
  });

  it("replaces only a program row and never onto another track's program", () => {
    const a = audio(track("voice-chat", { type: "app", executables: ["Discord.exe"] }), track("app-spotify", { type: "app", executables: ["Spotify.exe"] }));
    expect(replaceProgram(a, "voice-chat", "Tidal.exe")).toBe(a);
    expect(replaceProgram(a, "app-spotify", "discord.exe")).toBe(a);
    expect(replaceProgram(a, "app-spotify", "spotify.EXE").tracks[1]!.name).toBe("spotify");
  });

  it("the voice chat source goes back to all seven programs, or follows one", () => {
    const a = audio(track("voice-chat", { type: "app", executables: ["Discord.exe"] }));
    expect(setTrackDevice(a, "voice-chat", null).tracks[0]!.source).toEqual({ type: "app", executables: [...VOICE_CHAT_APPS] });
    expect(setTrackDevice(setTrackDevice(a, "voice-chat", null), "voice-chat", "Discord.exe").tracks[0]!.source).toEqual({ type: "app", executables: ["Discord.exe"] });
  });

  it("a track's own mute mode is set, then removed", () => {
    const a = audio(track("game", { type: "game" }));
    const set = setTrackMuteMode(a, "game", "silence");
    expect(set.tracks[0]!.muteMode).toBe("silence");
    expect("muteMode" in setTrackMuteMode(set, "game", null).tracks[0]!).toBe(false);
  });

  it("names what everything else leaves out", () => {
    const a = audio(
      track("game", { type: "game" }),
      track("voice-chat", { type: "app", executables: [...VOICE_CHAT_APPS] }),
      track("app-spotify", { type: "app", executables: ["Spotify.exe"] }),
      track("app-off", { type: "app", executables: ["Off.exe"] }, { enabled: false }),
      track("desktop", { type: "desktop", exclude: [{ type: "game" }, { type: "trackedApps" }] }),
    );
    const names = excludedNames(a, "Valorant");
    expect(names).toEqual(["Valorant", "voice chat", "Spotify"]);
    expect(joinNames(names)).toBe("Valorant, voice chat and Spotify");
    expect(excludedNames(a, null)[0]).toBe("the game");
    expect([joinNames([]), joinNames(["a"]), joinNames(["a", "b"])]).toEqual(["", "a", "a and b"]);
  });

  it.each([
    [null, null, "Default microphone"],
    ["usb", [{ id: "usb", name: "USB mic" }], "USB mic"],
    ["gone", [{ id: "usb", name: "USB mic" }], "Disconnected microphone"],
    ["gone", null, "Selected microphone"],
  ])("microphone %s among %o reads %s", (device, inputs, label) => {
    expect(microphoneLabel(device, inputs)).toBe(label);
  });
});

describe("program pickers", () => {
  const p = (exe: string, category: AudioProgram["category"], playingAudio: boolean): AudioProgram => ({
    exe,
    name: exe.replace(".exe", ""),
    path: `C:\\${exe}`,
    category,
    playingAudio,
    hasWindow: true,
    icon: null,
  });
  const programs = [p("Discord.exe", "voiceChat", false), p("Spotify.exe", "music", true), p("chrome.exe", "browser", false), p("Notes.exe", "other", false)];

  it("lists each program once: playing first, then by category", () => {
    expect(addProgramGroups(programs, "").map((g) => [g.label, g.programs.map((x) => x.exe)])).toEqual([
      ["Playing sound now", ["Spotify.exe"]],
      ["Voice chat", ["Discord.exe"]],
      ["Browsers", ["chrome.exe"]],
      ["Other running programs", ["Notes.exe"]],
    ]);
    expect(addProgramGroups(programs, " SPOT ").map((g) => g.label)).toEqual(["Playing sound now"]);
  });

  it("the voice picker lists chat programs, then others playing sound", () => {
    expect(voiceSourceGroups(programs, "").map((g) => [g.label, g.programs.map((x) => x.exe)])).toEqual([
      ["Voice chat running now", ["Discord.exe"]],
      ["Other programs playing sound", ["Spotify.exe"]],
    ]);
  });

  it.each([
    ["Spotify.exe", false, "Spotify.exe"],
    [" spotify.EXE ", false, "spotify.EXE"],
    ["C:\\Apps\\Spotify.exe", false, null],
    ["Spotify", false, null],
    ["spotify", true, "spotify"],
    // The Windows habit on Linux: the program runs as "spotify", and the match ignores case.
    ["Spotify.exe", true, "Spotify"],
    [".exe", true, null],
    ["/usr/bin/spotify", true, null],
    ["", true, null],
  ])("typing %o (Linux %s) offers %o", (query, linux, out) => {
    expect(typedExe(query, linux)).toBe(out);
  });
});
