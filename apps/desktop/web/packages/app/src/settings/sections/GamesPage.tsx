import { useState } from "react";
import { useApp, useHost, useNavigation, useStore } from "../../page/context";
import { platformTexts } from "../../lib/platform-texts";
import { gameRows, markNotAGame, setGameEnabled, type InstalledGame } from "../../lib/installed-games";
import { addGame, removeAddedGame } from "../../page/games";
import { Button, IconButton, SwitchMark, Tag, Toggle, ToggleRow } from "../../ui/controls";
import { ContextMenu, type MenuPlacement } from "../../ui/context-menu";
import { EmptyState } from "../../ui/empty-state";
import { GameIcon } from "../../ui/pictures";
import { RowButton, SettingGroup, SettingRow, SettingsPage } from "../rows";
import { useAccountSettings } from "../scope";

// The "Games & auto-clip" page: the games the recorder knows and found, what each records and
// clips, games added by hand, and whether any fullscreen program counts as a game.

/** The "Add a game…" action where the shell has a program dialog, else null. */
export function useAddGame(): (() => void) | null {
  const store = useStore();
  const host = useHost();
  const pickExe = host.pickExe;
  if (!pickExe) return null;
  return () =>
    void pickExe({ title: "Add a game" }).then(
      (path) => {
        if (path) void addGame(store, path);
      },
      (error: unknown) => store.toastError("Couldn't add that game", error),
    );
}

export function GamesPage() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const [settings, update] = useAccountSettings();
  const installed = useApp((s) => s.installedGames);
  const add = useAddGame();
  const [menu, setMenu] = useState<{ game: InstalledGame; name: string; placement: MenuPlacement } | null>(null);
  const rows = gameRows(settings.games, installed);
  const fullscreen = settings.fullscreen ?? { enabled: true, never: [] };

  return (
    <SettingsPage title="Games & auto-clip">
      <SettingGroup title="Games">
        {rows.length === 0 ? (
          <EmptyState
            layout="inset"
            icon="game"
            title="No games detected yet"
            line="Start a game and it shows up here."
            primary={add ? { label: "Add a game…", onClick: add } : { label: "Add a game", onClick: () => nav.go({ name: "welcome", step: "games" }) }}
          />
        ) : (
          rows.map((row) => {
            const game = row.installed;
            const added = game?.launcher === "added";
            const pickedUp = game?.launcher === "fullscreen" && game.exe !== null;
            return (
              <div key={row.id} className="game-row">
                <ToggleRow role="switch" checked={row.enabled} label={`Record ${row.name}`} onChange={(on) => update((s) => setGameEnabled(s, row.id, on))}>
                  <GameIcon id={row.id} name={row.name} size={28} />
                  <span className="setting-text">
                    <span className="setting-label">
                      {row.name} {added ? <Tag>Added</Tag> : null}
                    </span>
                    <span className="setting-detail">{row.detail}</span>
                  </span>
                  <SwitchMark checked={row.enabled} />
                </ToggleRow>
                <span className="game-row-actions">
                  {pickedUp && game ? (
                    <>
                      <Button size="sm" variant="quiet" onClick={() => void addGame(store, game.exe!)}>
                        It's a game
                      </Button>
                      <Button size="sm" variant="quiet" onClick={() => update((s) => markNotAGame(s, game))}>
                        Not a game
                      </Button>
                    </>
                  ) : (
                    <Button size="sm" variant="quiet" onClick={() => nav.go({ name: "game", gameId: row.id })}>
                      Profile
                    </Button>
                  )}
                  {added && game ? (
                    <IconButton
                      icon="more"
                      label={`More for ${row.name}`}
                      onClick={(e) => {
                        const r = e.currentTarget.getBoundingClientRect();
                        const button = e.currentTarget;
                        setMenu({ game, name: row.name, placement: { at: { x: r.left, y: r.bottom + 4 }, keyboard: e.detail === 0, onClose: () => setMenu(null), returnFocus: button } });
                      }}
                    />
                  ) : null}
                </span>
              </div>
            );
          })
        )}
        {add && rows.length > 0 ? (
          <RowButton label="Add a game…" detail={platformTexts(host.platform).pickGame} onClick={add} />
        ) : null}
      </SettingGroup>
      <SettingGroup title="Fullscreen">
        <SettingRow label="Clip any fullscreen game" detail="After a few seconds in fullscreen">
          <Toggle
            checked={fullscreen.enabled}
            label="Clip any fullscreen game"
            onChange={(enabled) => update((s) => ({ ...s, fullscreen: { ...(s.fullscreen ?? { enabled: true, never: [] }), enabled } }))}
          />
        </SettingRow>
      </SettingGroup>
      {menu ? (
        <ContextMenu
          {...menu.placement}
          label={`${menu.name} actions`}
          items={[{ type: "action", label: "Remove", danger: true, run: () => void removeAddedGame(store, menu.game.game) }]}
        />
      ) : null}
    </SettingsPage>
  );
}
