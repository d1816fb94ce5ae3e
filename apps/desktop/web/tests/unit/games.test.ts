import { describe, expect, it } from "vitest";
import type { AudioSettings, AudioTrackSettings, CaptureDevices } from "@halvane/protocol";
import { audioFact, bufferLabel, gameLook, gameName, isGameBuffered, type AudioRow } from "@halvane/app/lib/games";
import { VOICE_CHAT_APPS } from "@halvane/app/lib/tracks";
import { formatDuration } from "@halvane/app/lib/format";

describe("known games", () => {
  it("labels an unknown game by its id", () => {
    expect(gameLook("mystery")).toEqual({ launcher: "Detected", process: "mystery.exe", eventSource: null });
    expect(gameName("mystery")).toBe("mystery");
    expect(gameName("cs2", { name: "CS" })).toBe("CS");
    expect(gameLook("cs2").process).toBe("cs2.exe");
  });

  it("names the process as a Linux program on Linux", () => {
    expect(gameLook("cs2", "linux").process).toBe("cs2");
    expect(gameLook("league-of-legends", "linux").process).toBe("League of Legends");
    expect(gameLook("mystery", "linux")).toEqual({ launcher: "Detected", process: "mystery", eventSource: null });
  });

  it("records a game without an entry", () => {
    expect(isGameBuffered([], "cs2")).toBe(true);
    expect(isGameBuffered([{ game: "cs2", enabled: false, autoClipEvents: [] }], "cs2")).toBe(false);
  });
});

describe("the game profile's facts", () => {
  it.each([
    [90, "1:30"],
    [120, "2 minutes"],
    [60, "1 minute"],
  ])("a %i s replay buffer reads %s", (seconds, text) => {
    expect(bufferLabel(seconds * 1_000_000, formatDuration)).toBe(text);
  });

  const track = (id: string, source: AudioTrackSettings["source"], enabled = true): AudioTrackSettings => ({ id, name: id, enabled, gain: 1, source });
  const audio = (...tracks: AudioTrackSettings[]): AudioSettings => ({ tracks, noiseSuppression: false, pushToTalk: null });
  const device = (id: string, name: string, kind: "input" | "output"): CaptureDevices["audioDevices"][number] => ({ id, name, kind, isDefault: false });
  const devices = (...audioDevices: CaptureDevices["audioDevices"]): CaptureDevices => ({ encoders: [], monitors: [], windows: [], audioDevices });
  const spotify = track("app-spotify", { type: "app", executables: ["Spotify.exe"] });
  const discord = track("voice-chat", { type: "app", executables: ["Discord.exe"] });
  const mic = track("mic", { type: "microphone", device: "usb-1" });
  const standard = audio(track("game", { type: "game" }), spotify, discord, mic, track("desktop", { type: "desktop", exclude: [] }, false));
  it.each<[string, AudioRow, AudioSettings, CaptureDevices | null, string]>([
    ["the game", "Game", standard, null, "Only Counter-Strike 2"],
    ["voice chat listed after a program track", "Voice chat", standard, null, "Discord, own track"],
    ["voice chat on its automatic source", "Voice chat", audio(spotify, track("voice-chat", { type: "app", executables: [...VOICE_CHAT_APPS] })), null, "Detected app, own track"],
    ["voice chat disabled after an enabled program track", "Voice chat", audio(spotify, track("voice-chat", { type: "app", executables: ["Discord.exe"] }, false)), null, "Not recorded"],
    ["only a program track", "Voice chat", audio(spotify), null, "Not recorded"],
    ["a chosen microphone while the devices are unknown", "Microphone", standard, null, "Selected microphone, own track"],
    ["a chosen microphone that is listed", "Microphone", standard, devices(device("usb-1", "Yeti", "input")), "Yeti, own track"],
    ["a chosen microphone that is unplugged", "Microphone", standard, devices(device("hdmi", "Monitor speakers", "output")), "Disconnected microphone, own track"],
    ["an output that shares the microphone's id", "Microphone", standard, devices(device("usb-1", "Yeti headphones", "output")), "Disconnected microphone, own track"],
    ["the default microphone", "Microphone", audio(track("mic", { type: "microphone", device: null })), devices(), "Default microphone, own track"],
    ["a disabled everything else", "Everything else", standard, null, "Not recorded"],
  ])("%s", (_, row, settings, known, text) => {
    expect(audioFact(row, settings, "Counter-Strike 2", known)).toBe(text);
  });
});
