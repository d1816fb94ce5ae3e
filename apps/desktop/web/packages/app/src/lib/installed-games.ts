import type { AccountSettings, GameSettings, InstalledGame, Launcher } from "@halvane/protocol";
import { gameName } from "./known-games";
import { exeFileName } from "./tracks";

// The games installed on the connected recorder's PC, and the account settings edits that the
// games settings and first run share.

export type { InstalledGame, Launcher };

export const LAUNCHER_LABEL: Record<Launcher, string> = {
  steam: "Steam",
  epic: "Epic Games",
  riot: "Riot Client",
  gog: "GOG Galaxy",
  ubisoft: "Ubisoft Connect",
  battleNet: "Battle.net",
  ea: "EA app",
  added: "Added",
  fullscreen: "Played fullscreen",
};

export interface GameChoice {
  game: InstalledGame;
  enabled: boolean;
}

const enabledIn = (games: readonly GameSettings[], id: string) => games.find((g) => g.game === id)?.enabled ?? true;

/** Catalogued games first in the recorder's order, then the others by name. */
export function gameChoices(installed: readonly InstalledGame[], settings: AccountSettings | null): GameChoice[] {
  const games = settings?.games ?? [];
  const known = installed.filter((g) => g.catalogued);
  const others = installed.filter((g) => !g.catalogued).sort((a, b) => a.name.localeCompare(b.name));
  return [...known, ...others].map((game) => ({ game, enabled: enabledIn(games, game.game) }));
}

/** The game's source: its file name for an added game, else the launcher's label. */
export function sourceText(game: InstalledGame): string {
  if (game.launcher === "added") return game.exe ? exeFileName(game.exe) : "";
  return LAUNCHER_LABEL[game.launcher] ?? game.launcher;
}

export function installedDetail(game: InstalledGame): string {
  return [sourceText(game) || null, game.events ? "game events supported" : null].filter(Boolean).join(" · ");
}

export function markNotAGame(settings: AccountSettings, game: InstalledGame): AccountSettings {
  if (!game.exe) return settings;
  const file = exeFileName(game.exe);
  const fullscreen = settings.fullscreen ?? { enabled: true, never: [] };
  if (fullscreen.never.some((n) => n.toLowerCase() === file.toLowerCase())) return settings;
  return { ...settings, fullscreen: { ...fullscreen, never: [...fullscreen.never, file] } };
}

export function setGameEnabled(settings: AccountSettings, gameId: string, enabled: boolean): AccountSettings {
  const listed = settings.games.some((g) => g.game === gameId);
  const games = listed
    ? settings.games.map((g) => (g.game === gameId ? { ...g, enabled } : g))
    : [...settings.games, { game: gameId, enabled, autoClipEvents: [] }];
  return { ...settings, games };
}

// ---- the rows of the games settings page ----

export interface GameRow {
  id: string;
  name: string;
  enabled: boolean;
  detail: string;
  installed: InstalledGame | null;
}

const RULE_WORDS: Record<string, string> = { ace: "aces", clutch: "clutches", "multi-kill": "multi-kills" };

function clipText(setting: Pick<GameSettings, "enabled" | "autoClipEvents">): string {
  if (!setting.enabled) return "Off · nothing records while it runs";
  if (setting.autoClipEvents.length === 0) return "Recorded · save with the hotkey";
  return `Auto-clips ${setting.autoClipEvents.map((r) => RULE_WORDS[r] ?? r).join(" and ")}`;
}

export function gameRows(games: readonly GameSettings[], installed: readonly InstalledGame[] | null): GameRow[] {
  const found = installed ?? [];
  const rows: GameRow[] = games.map((g) => {
    const here = found.find((i) => i.game === g.game) ?? null;
    return {
      id: g.game,
      name: here ? here.name : gameName(g.game),
      enabled: g.enabled,
      detail: [here ? sourceText(here) : null, clipText(g)].filter(Boolean).join(" · "),
      installed: here,
    };
  });
  for (const game of found) {
    if (games.some((g) => g.game === game.game)) continue;
    const detail = game.launcher === "added" || game.launcher === "fullscreen" ? sourceText(game) : `${LAUNCHER_LABEL[game.launcher] ?? game.launcher} · found on this PC`;
    rows.push({ id: game.game, name: game.name, enabled: true, detail, installed: game });
  }
  return rows;
}

/** Open windows' programs not listed yet, each once in the case of its first window, in locale order. */
export function addableApps(windows: readonly { processName: string }[], listed: readonly string[]): string[] {
  const taken = new Set(listed.map((n) => n.toLowerCase()));
  const out: string[] = [];
  for (const w of windows) {
    const name = w.processName;
    if (!name || taken.has(name.toLowerCase())) continue;
    taken.add(name.toLowerCase());
    out.push(name);
  }
  return out.sort((a, b) => a.localeCompare(b));
}
