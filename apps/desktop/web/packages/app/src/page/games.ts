import type { InstalledGame } from "@halvane/protocol";
import { gameName } from "../lib/known-games";
import type { AppStore } from "../state/store";
import { useApp } from "./context";

// The games installed on the connected recorder's PC as the pages read them from the store, and
// the commands that add a game to them or remove an added one.

export async function addGame(store: AppStore, path: string): Promise<InstalledGame | null> {
  const reply = await store.run({ type: "addGame", exePath: path }, "Couldn't add that game");
  return reply ? (reply.game) : null;
}

/** The connected recorder's installed game with that id; none while the list is not loaded. */
export function useInstalledGame(id: string): InstalledGame | null {
  return useApp((s) => s.installedGames?.find((g) => g.game === id) ?? null);
}

export async function removeAddedGame(store: AppStore, gameId: string): Promise<void> {
  await store.run({ type: "removeAddedGame", gameId }, "Couldn't remove that game");
}

/** A game's name as its profile reads it: from the sessions, the clips, the installed games, else the names the interface knows. */
export function useGameNames(): (id: string) => string {
  const sessions = useApp((s) => s.sessions);
  const clips = useApp((s) => s.clips);
  const installed = useApp((s) => s.installedGames);
  return (id) => {
    const known =
      Object.values(sessions).find((s) => s.game?.id === id && s.game.name)?.game ??
      Object.values(clips).find((c) => c.game?.id === id && c.game.name)?.game ??
      installed?.find((g) => g.game === id && g.name) ??
      null;
    return gameName(id, known);
  };
}
