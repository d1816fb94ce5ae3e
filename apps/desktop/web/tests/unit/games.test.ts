import { describe, expect, it } from "vitest";
import { audioFact, bufferLabel, gameLook, gameName, isGameBuffered } from "@halvane/app/lib/games";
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

  const tracks = [
    { id: "game", enabled: true, source: { type: "game" } },
    { id: "voice-chat", enabled: true, source: { type: "app", executables: ["Discord.exe"] } },
    { id: "mic", enabled: true, source: { type: "microphone", device: "usb-1" } },
    { id: "desktop", enabled: false, source: { type: "desktop" } },
  ];
  it.each([
    ["Game", null, "Only Counter-Strike 2"],
    ["Voice chat", null, "Discord, own track"],
    ["Microphone", null, "Selected microphone, own track"],
    ["Microphone", [{ id: "usb-1", name: "Yeti" }], "Yeti, own track"],
    ["Microphone", [], "Disconnected microphone, own track"],
    ["Everything else", null, "Not recorded"],
  ] as const)("%s with inputs %j", (row, inputs, text) => {
    expect(audioFact(row, tracks, "Counter-Strike 2", inputs)).toBe(text);
  });
});
