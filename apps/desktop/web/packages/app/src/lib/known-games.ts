import type { GameSettings } from "@halvane/protocol";
import type { Platform } from "../host/host";

// The games the interface knows by id, for naming them and telling whether they are recorded.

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

/** The game's row; its process named as a program of the platform (a program file on Linux has no ".exe"). */
export function gameLook(id: string, platform: Platform = "windows"): GameLook {
  const look = KNOWN[id] ?? { launcher: "Detected", process: `${id}.exe`, eventSource: null };
  return platform === "linux" ? { ...look, process: look.process.replace(/\.exe$/i, "") } : look;
}

export function gameName(id: string, known?: { name?: string | null } | null): string {
  return known?.name || NAMES[id] || id;
}

/** Recorded unless the game's own entry turns it off. */
export function isGameBuffered(games: readonly GameSettings[] | null | undefined, id: string): boolean {
  return games?.find((g) => g.game === id)?.enabled ?? true;
}
