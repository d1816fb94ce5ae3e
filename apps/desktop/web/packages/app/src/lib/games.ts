// What the game profile says of a game; the known games themselves are in known-games.ts.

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

export type AudioTrackSetting = { id?: string; name?: string; enabled?: boolean; source?: { type: string; executables?: string[]; device?: string | null } };
export type AudioRow = "Game" | "Voice chat" | "Microphone" | "Everything else";
const ROW_SOURCE: Record<AudioRow, string> = { Game: "game", "Voice chat": "app", Microphone: "microphone", "Everything else": "desktop" };
export const AUDIO_ROWS: readonly AudioRow[] = ["Game", "Voice chat", "Microphone", "Everything else"];

/** What the profile says of one kind of audio track of the PC settings. */
export function audioFact(row: AudioRow, tracks: readonly AudioTrackSetting[], game: string, inputs: readonly { id: string; name: string }[] | null): string {
  const track = tracks.find((t) => t.source?.type === ROW_SOURCE[row]);
  if (!track || track.enabled === false) return "Not recorded";
  switch (row) {
    case "Game":
      return `Only ${game}`;
    case "Voice chat": {
      const program = track.source?.executables?.[0]?.replace(/\.exe$/i, "");
      return `${program || "Detected app"}, own track`;
    }
    case "Microphone": {
      const device = track.source?.device ?? null;
      if (!device) return "Default microphone, own track";
      const input = inputs?.find((i) => i.id === device);
      return `${input ? input.name : inputs ? "Disconnected microphone" : "Selected microphone"}, own track`;
    }
    case "Everything else":
      return "Mixed, own track";
  }
}
