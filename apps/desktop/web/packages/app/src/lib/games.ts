import type { AccountSettings, GameRef } from "@halvane/protocol";

// The games the interface knows by id: their names, launchers, process names and event sources.

export interface GameLook {
  launcher: string;
  process: string;
  eventSource: string | null;
}

export const KNOWN: Readonly<Record<string, GameLook>> = {
  valorant: { launcher: "Riot Games", process: "VALORANT-Win64-Shipping.exe", eventSource: "Riot client API" },
  cs2: { launcher: "Steam", process: "cs2.exe", eventSource: "Game state integration" },
  "apex-legends": { launcher: "Steam", process: "r5apex.exe", eventSource: "Screen events" },
  zenthra: { launcher: "Steam", process: "Kyberis.exe", eventSource: "Screen events" },
  "elden-ring-nightreign": { launcher: "Steam", process: "nightreign.exe", eventSource: null },
  "league-of-legends": { launcher: "Riot Games", process: "League of Legends.exe", eventSource: "Live client API" },
};

export const NAMES: Readonly<Record<string, string>> = {
  valorant: "Valorant",
  cs2: "Counter-Strike 2",
  "apex-legends": "Apex Legends",
  zenthra: "ZENTHRA",
  "elden-ring-nightreign": "Elden Ring Nightreign",
  "league-of-legends": "League of Legends",
};

export const gameLook = (id: string): GameLook => KNOWN[id] ?? { launcher: "Detected", process: `${id}.exe`, eventSource: null };

export const gameName = (id: string, known?: GameRef | null): string => known?.name ?? NAMES[id] ?? id;

/** Recorded unless the game's own entry turns it off. */
export function isGameBuffered(games: AccountSettings["games"] | null | undefined, id: string): boolean {
  return games?.find((g) => g.game === id)?.enabled ?? true;
}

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
