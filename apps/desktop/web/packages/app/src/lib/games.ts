// What the game profile says of a game; the known games themselves are in known-games.ts.

import type { AudioSettings, CaptureDevices } from "@halvane/protocol";
import { programName } from "./inbox";
import { microphoneLabel, trackRows, type InputDevice, type TrackKind } from "./tracks";

export { KNOWN, NAMES, gameLook, gameName, isGameBuffered, type GameLook } from "./known-games";

const MIN = 60_000_000;

/** The replay buffer's length: whole minutes by name, else as a duration. */
export function bufferLabel(us: number, duration: (us: number) => string): string {
  if (us > 0 && us % MIN === 0) {
    const n = us / MIN;
    return `${n} ${n === 1 ? "minute" : "minutes"}`;
  }
  return duration(us);
}

export type AudioRow = "Game" | "Voice chat" | "Microphone" | "Everything else";
const ROW_KIND: Record<AudioRow, TrackKind> = { Game: "game", "Voice chat": "voiceChat", Microphone: "microphone", "Everything else": "everythingElse" };
export const AUDIO_ROWS: readonly AudioRow[] = ["Game", "Voice chat", "Microphone", "Everything else"];

/** The recorder's input devices, or none while the capture devices are unknown. */
export function inputDevices(devices: CaptureDevices | null): InputDevice[] | null {
  return devices ? devices.audioDevices.filter((d) => d.kind === "input").map((d) => ({ id: d.id, name: d.name })) : null;
}

/**
 * What the profile says of one kind of audio track of the PC settings: the first track of that
 * kind in row order, so a program track never answers for voice chat.
 */
export function audioFact(row: AudioRow, audio: AudioSettings, game: string, devices: CaptureDevices | null): string {
  const track = trackRows(audio).find((t) => t.kind === ROW_KIND[row]);
  if (!track?.enabled) return "Not recorded";
  switch (row) {
    case "Game":
      return `Only ${game}`;
    case "Voice chat":
      return `${track.device ? programName(track.device) : "Detected app"}, own track`;
    case "Microphone":
      return `${microphoneLabel(track.device, inputDevices(devices))}, own track`;
    case "Everything else":
      return "Mixed, own track";
  }
}
