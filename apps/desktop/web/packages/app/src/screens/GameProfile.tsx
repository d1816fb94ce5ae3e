import { useEffect } from "react";
import { useApp, useHost, useNavigation, useStore } from "../page/context";
import { sessionDuration } from "../lib/clips";
import { formatBytes, formatDuration, formatHours } from "../lib/format";
import { AUDIO_ROWS, audioFact, bufferLabel, gameLook, gameName, isGameBuffered } from "../lib/games";
import { useInstalledGame } from "../page/games";
import { hotkeyKeeps, keepsText, qualityLabel, saveKeysText } from "../lib/recorder";
import { exeFileName } from "../lib/tracks";
import { keepSessionsDays } from "../lib/sessions";
import { CrumbSeparator, Toggle } from "../ui/controls";
import { EmptyState } from "../ui/empty-state";
import { GameIcon } from "../ui/pictures";
import "./library.css";
import "./game-profile.css";

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** What the recorder does for one game and what it has recorded of it. */
export function GameProfile({ gameId }: { gameId: string }) {
  const store = useStore();
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  const account = useApp((s) => s.accountSettings);
  const sessions = useApp((s) => s.sessions);
  const clips = useApp((s) => s.clips);
  const devices = useApp((s) => s.captureDevices);
  const loaded = useApp((s) => s.loaded);
  const installed = useInstalledGame(gameId);
  const platform = useHost().platform;
  useEffect(() => store.ensureCaptureDevices(), [store]);

  const mine = Object.values(sessions).filter((s) => s.game?.id === gameId);
  const own = Object.values(clips).filter((c) => c.game?.id === gameId && !c.deletedAt);
  const known = mine.find((s) => s.game)?.game ?? own.find((c) => c.game)?.game ?? (installed?.name ? { id: gameId, name: installed.name } : null);
  const name = gameName(gameId, known);
  const look = gameLook(gameId, platform);
  const process = installed?.exe ? exeFileName(installed.exe) : look.process;
  const buffered = account ? isGameBuffered(account.games, gameId) : true;
  const full = mine.filter((s) => s.kind === "full").length;
  const recorded = mine.reduce((n, s) => n + sessionDuration(s), 0);
  const bytes = mine.reduce((n, s) => n + (s.size ?? 0), 0) + own.reduce((n, c) => n + (typeof c.size === "number" ? c.size : 0), 0);
  const entry = account?.games.find((g) => g.game === gameId);

  const setRecorded = (enabled: boolean) =>
    void store.updateAccountSettings((a) => ({
      ...a,
      games: a.games.some((g) => g.game === gameId) ? a.games.map((g) => (g.game === gameId ? { ...g, enabled } : g)) : [...a.games, { game: gameId, enabled, autoClipEvents: [] }],
    }));
  const hotkey = saveKeysText(settings);
  const keeps = hotkeyKeeps(settings);
  const source = settings?.capture.videoSource;
  const sourceText = source?.type === "monitor" ? (devices?.monitors.find((m) => m.id === source.id)?.name ?? "A monitor") : "Game window";
  const fact = (label: string, value: string) => (
    <div className="fact" key={label}>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );

  return (
    <section className="clips-page game-profile" aria-label={name}>
      <header className="page-head">
        <nav className="crumbs" aria-label="Breadcrumb">
          <button type="button" className="link-btn" onClick={() => nav.go({ name: "sessions" })}>
            Games
          </button>
          <CrumbSeparator />
          <span className="crumb-title">{name}</span>
        </nav>
        <label className="game-switch">
          Record this game
          <Toggle checked={buffered} label="Record this game" onChange={setRecorded} />
        </label>
      </header>
      <div className="clips-scroll">
        {loaded && own.length === 0 ? (
          <EmptyState
            icon="game"
            title={`No ${name} clips yet`}
            {...(buffered
              ? { line: "Save a moment with the hotkey and it shows up here.", keys: { keys: hotkey.split(" "), label: `saves ${keepsText(keeps)}` } }
              : { line: `Recording is off for ${name}. Nothing records while it runs.`, primary: { label: "Record this game", accent: true, onClick: () => setRecorded(true) } })}
            secondary={{ label: "Capture settings", onClick: () => nav.layer({ settings: "capture", pc: null }) }}
          />
        ) : (
          <div className="game-body">
            <div className="game-identity">
              <GameIcon id={gameId} name={name} size={48} radius={12} />
              <div>
                <h2>{name}</h2>
                <p className="muted">{`Detected automatically · ${process}`}</p>
              </div>
            </div>
            <div className="game-facts">
              {settings ? (
                <section aria-label="Capture">
                  <h3>Capture</h3>
                  <dl className="facts">
                    {fact("Source", sourceText)}
                    {fact("Quality", qualityLabel(settings))}
                    {fact("Frame rate", `${settings.capture.fps} fps`)}
                    {fact("Replay buffer", bufferLabel(settings.capture.buffer, formatDuration))}
                    {fact("Default save", keeps.type === "wholeBuffer" ? "The whole buffer" : `Last ${keeps.seconds} seconds`)}
                  </dl>
                </section>
              ) : null}
              {settings ? (
                <section aria-label="Audio tracks">
                  <h3>Audio tracks</h3>
                  <dl className="facts">{AUDIO_ROWS.map((row) => fact(row, audioFact(row, settings.audio, name, devices)))}</dl>
                </section>
              ) : null}
              <section aria-label="Game events">
                <h3>Game events</h3>
                <dl className="facts">
                  {fact("Markers", look.eventSource ? "Kills, deaths, rounds" : "Bookmarks only")}
                  {fact("Source", look.eventSource ?? "None yet")}
                  {fact("Auto clips", entry?.autoClipEvents.length ? entry.autoClipEvents.map(capital).join(", ") : "Off")}
                </dl>
              </section>
              {settings ? (
                <section aria-label="Keeping clips">
                  <h3>Keeping clips</h3>
                  <dl className="facts">
                    {fact("Unstarred clips", "Until storage runs low")}
                    {fact("Full sessions", `${keepSessionsDays(settings)} days`)}
                    {fact("Space used", formatBytes(bytes))}
                  </dl>
                </section>
              ) : null}
            </div>
            <div className="game-numbers">
              <span>
                <b>{own.length}</b> clips
              </span>
              <span>
                <b>{full}</b> sessions
              </span>
              <span>
                <b>{formatHours(recorded)}</b> recorded
              </span>
            </div>
          </div>
        )}
      </div>
    </section>
  );
}
