import { useMemo, useState } from "react";
import { useApp, useHost, useNavigation, useRemote, useRoute, useStore } from "../../page/context";
import { formatSeen, LOW_DISK_BYTES, type PcView } from "../../lib/account/pcs";
import { usePcs } from "../../page/account";
import { accountPlan, planShortName } from "../../lib/account/plan";
import { Avatar, GameIcon } from "../../ui/pictures";
import { gameName as knownGameName } from "../../lib/known-games";
import { pcSections } from "../../settings/nav";
import { formatBytes } from "../../lib/format";
import { activeProblem } from "../../lib/recorder";
import { driveOf } from "../../lib/folders";
import type { Page } from "../../page/routes";
import { ContextMenu, SEPARATOR, tidyMenu, useContextMenu } from "../../ui/context-menu";
import { IconButton } from "../../ui/controls";
import { Icon, type IconName } from "../../ui/icons";
import { PcRenameField } from "../cloud/PcRenameField";

function NavRow({ icon, label, count, badge, current, onClick }: { icon: IconName; label: string; count?: number; badge?: number; current: boolean; onClick: () => void }) {
  return (
    <button type="button" className="nav-row side-row" aria-current={current ? "page" : undefined} onClick={onClick}>
      <Icon name={icon} size={16} />
      <span className="side-label">{label}</span>
      {badge ? <span className="side-badge tabular">{badge}</span> : null}
      {count !== undefined && !badge ? <span className="side-count tabular">{count}</span> : null}
    </button>
  );
}

/** The rows shown: this window's PC first, at most five, else four and a "{n} more" row. */
export function visiblePcs(pcs: readonly PcView[]): { shown: PcView[]; hidden: number } {
  const ordered = [...pcs.filter((p) => p.local), ...pcs.filter((p) => !p.local)];
  if (ordered.length <= 5) return { shown: ordered, hidden: 0 };
  return { shown: ordered.slice(0, 4), hidden: ordered.length - 4 };
}

export function pcDetail(pc: PcView, connectionOffline: boolean, now: number, libraryDir: string | null): string {
  if (pc.presence.type === "offline") return pc.presence.lastSeen === null ? "offline" : `offline · seen ${formatSeen(pc.presence.lastSeen, now)}`;
  if (pc.local && connectionOffline) return "offline";
  const kind = pc.isThisPc ? "this PC" : pc.role === "storageBox" ? "storage box" : pc.local ? "connected" : "online";
  if (!pc.disk) return kind;
  const drive = driveOf(pc.local ? libraryDir : pc.disk.path, pc.disk.path);
  return `${kind} · ${formatBytes(pc.disk.free)} free on ${drive}`;
}

function PcSection() {
  const host = useHost();
  const remote = useRemote();
  const nav = useNavigation();
  const pcs = usePcs();
  const connection = useApp((s) => s.connection);
  const now = useApp((s) => s.now);
  const libraryDir = useApp((s) => s.pcSettings?.disk.libraryDir ?? null);
  const status = useApp((s) => s.status);
  const menu = useContextMenu<PcView>();
  const store = useStore();
  const devices = useApp((s) => s.devices);
  const [renaming, setRenaming] = useState<string | null>(null);
  if (host.kind !== "desktop" && !remote) return null;
  const isDevice = (pc: PcView) => devices.some((d) => d.id === pc.id);
  // Only a connection that is offline: a reconnect, or the first connect, leaves the row as it was.
  const offline = connection.type === "offline";
  const { shown, hidden } = visiblePcs(pcs);
  const multi = pcs.length > 1;
  const switchable = (pc: PcView) => !pc.local && remote !== null && remote.devices.some((d) => d.id === pc.id);
  const open = (pc: PcView) => {
    if (pc.local) nav.layer({ settings: "storage", pc: null });
    else if (switchable(pc)) remote!.switchTo(pc.id);
    else if (pc.role === "recorder") nav.go({ name: "clips", recordedOn: pc.id });
    else nav.layer({ settings: "storage", pc: pc.id });
  };
  return (
    <div className="side-pcs">
      <h2 className="side-heading">PCs</h2>
      {shown.map((pc) => {
        const isOffline = pc.presence.type === "offline" || (pc.local && offline);
        const detail = pcDetail(pc, offline, now, libraryDir);
        const action = pc.local ? "storage settings" : switchable(pc) ? "view this PC" : pc.role === "recorder" ? "clips recorded there" : "storage settings";
        const low = !isOffline && pc.disk !== null && ((pc.local && activeProblem(status)?.type === "diskFull") || pc.disk.free < LOW_DISK_BYTES);
        if (renaming === pc.id)
          return (
            <PcRenameField
              key={pc.id}
              pc={pc}
              className="field side-rename"
              onEnd={() => setRenaming(null)}
              returnFocus={() => document.querySelector<HTMLElement>(`.side-row[data-pc="${CSS.escape(pc.id)}"]`)}
            />
          );
        return (
          <button key={pc.id} type="button" data-pc={pc.id} className="nav-row side-row" aria-label={`${pc.name}, ${detail}, ${action}`} title={`${pc.name} · ${detail}`} onClick={() => open(pc)} {...menu.trigger(pc)}>
            <Icon name={pc.role === "storageBox" ? "server" : isOffline ? "laptop" : "monitor"} size={16} style={multi && pc.local ? { color: "var(--accent)" } : undefined} />
            <span className="side-label">
              {pc.name}{" "}
              <span className="pc-detail">{detail}</span>
            </span>
            <span className="side-count tabular" data-low={low || undefined} data-text={isOffline ? "Offline" : pc.disk ? formatBytes(pc.disk.free) : ""} />
          </button>
        );
      })}
      {hidden > 0 ? (
        <button type="button" className="nav-row side-row" onClick={() => nav.layer({ settings: "pcs", pc: null })}>
          <span className="side-label">{`${hidden} more`}</span>
        </button>
      ) : null}
      {menu.open ? (
        <ContextMenu
          {...menu.open.placement}
          label={menu.open.target.name}
          items={tidyMenu([
            { type: "action", label: "Settings", run: () => nav.layer({ settings: pcSections(menu.open!.target)[0]!, pc: menu.open!.target.local ? null : menu.open!.target.id }) },
            menu.open.target.role === "recorder" ? { type: "action", label: "Clips recorded here", run: () => nav.go({ name: "clips", recordedOn: menu.open!.target.id }) } : null,
            isDevice(menu.open.target) ? { type: "action", label: "Rename", run: () => setRenaming(menu.open!.target.id) } : null,
            SEPARATOR,
            isDevice(menu.open.target) && menu.open.target.presence.type === "offline" && !menu.open.target.local
              ? { type: "action", label: "Remove", danger: true, run: () => void store.cloud.removeDevice(menu.open!.target) }
              : null,
          ])}
        />
      ) : null}
    </div>
  );
}

/** The staff's console beside the web app, keeping the page's query. */
function openAdminConsole(): void {
  const l = globalThis.location;
  l.assign(`/admin${l.search}`);
}

/** Signed in: the account and its menu; signed out on the desktop: the way to sign in. */
function AccountButton() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const cloud = useApp((s) => s.cloud);
  const menu = useContextMenu<null>();
  if (cloud.type !== "signedIn") {
    if (host.kind !== "desktop" || cloud.type === "unavailable") return <span className="side-account" />;
    return (
      <button type="button" className="nav-row side-row side-account" onClick={() => nav.layer({ settings: "cloud", pc: null })}>
        <Icon name="cloud" size={16} />
        <span className="side-label">
          Sign in
          <span className="pc-detail">Halvane Cloud</span>
        </span>
      </button>
    );
  }
  const user = cloud.account.user;
  const name = user.displayName ?? user.name ?? "Account";
  const plan = accountPlan(cloud.account);
  return (
    <>
      <button
        type="button"
        className="nav-row side-row side-account"
        aria-label={`Account: ${name}`}
        aria-haspopup="menu"
        onClick={(e) => menu.showUnder(null, e)}
      >
        {/* The initial stands in for a picture, drawn by the style sheet: the button's words are the name beside it. */}
        {user.avatarUrl ? (
          <Avatar user={{ avatarUrl: user.avatarUrl, name }} size={20} />
        ) : (
          <span className="avatar side-initial" aria-hidden="true" data-initial={name.charAt(0).toUpperCase()} />
        )}
        <span className="side-label">{name}</span>
      </button>
      {menu.open ? (
        <ContextMenu
          {...menu.open.placement}
          label={`Account: ${name}`}
          items={tidyMenu([
            { type: "action", label: "Account", run: () => nav.layer({ settings: "account", pc: null }) },
            { type: "action", label: "Cloud & plan", ...(plan ? { detail: planShortName(plan) } : {}), run: () => nav.layer({ settings: "cloud", pc: null }) },
            { type: "action", label: "Manage PCs", run: () => nav.layer({ settings: "pcs", pc: null }) },
            host.kind === "web" && user.staff ? { type: "action", label: "Admin console", run: () => openAdminConsole() } : null,
            { type: "action", label: "Sign out", run: () => void store.cloud.signOut() },
          ])}
        />
      ) : null}
    </>
  );
}

const isCurrent = (page: Page, row: string) =>
  (row === "inbox" && page.name === "inbox") ||
  (row === "clips" && page.name === "clips" && !page.desktop) ||
  (row === "sessions" && (page.name === "sessions" || page.name === "session")) ||
  (row === "exports" && page.name === "exports");

/** The pages, the games and the settings gear. */
export function Sidebar() {
  const store = useStore();
  const nav = useNavigation();
  const route = useRoute();
  const clips = useApp((s) => s.clips);
  const sessions = useApp((s) => s.sessions);
  const accountSettings = useApp((s) => s.accountSettings);
  const installed = useApp((s) => s.installedGames);
  const menu = useContextMenu<string>();

  const counts = useMemo(() => {
    const list = Object.values(clips);
    const live = list.filter((c) => !c.deletedAt);
    return {
      unreviewed: live.filter((c) => !c.reviewed).length,
      clips: live.length,
      desktop: live.filter((c) => c.game === null).length,
      full: Object.values(sessions).filter((s) => s.kind === "full").length,
    };
  }, [clips, sessions]);

  const games = (accountSettings?.games ?? []).filter((g) => g.enabled);
  const gameName = (id: string) =>
    knownGameName(
      id,
      Object.values(sessions).find((s) => s.game?.id === id && s.game.name)?.game ??
        installed?.find((g) => g.game === id && g.name) ??
        null,
    );
  const page = route.page;

  return (
    <nav className="sidebar" aria-label="Pages">
      <div className="side-pages">
        <NavRow icon="inbox" label="Inbox" badge={counts.unreviewed} current={isCurrent(page, "inbox")} onClick={() => nav.go({ name: "inbox", clipId: null })} />
        <NavRow icon="clips" label="Clips" count={counts.clips} current={isCurrent(page, "clips")} onClick={() => nav.go({ name: "clips" })} />
        <NavRow icon="sessions" label="Sessions" count={counts.full} current={isCurrent(page, "sessions")} onClick={() => nav.go({ name: "sessions" })} />
        <NavRow icon="exports" label="Exports" current={isCurrent(page, "exports")} onClick={() => nav.go({ name: "exports" })} />
      </div>
      {games.length > 0 || counts.desktop > 0 ? (
        <div className="side-games">
          <h2 className="side-heading">Games</h2>
          {counts.desktop > 0 ? (
            <NavRow icon="monitor" label="Desktop" current={page.name === "clips" && Boolean(page.desktop)} onClick={() => nav.go({ name: "clips", desktop: true })} />
          ) : null}
          {games.map((g) => (
            <button
              key={g.game}
              type="button"
              className="nav-row side-row"
              aria-current={page.name === "game" && page.gameId === g.game ? "page" : undefined}
              onClick={() => nav.go({ name: "game", gameId: g.game })}
              {...menu.trigger(g.game)}
            >
              <GameIcon id={g.game} name={gameName(g.game)} size={16} />
              <span className="side-label">{gameName(g.game)}</span>
            </button>
          ))}
        </div>
      ) : null}
      <PcSection />
      <div className="side-foot">
        <AccountButton />
        <IconButton
          icon="settings"
          size={16}
          label="Settings"
          aria-pressed={route.settings !== null}
          onClick={() => nav.layer({ settings: "capture", pc: null })}
        />
      </div>
      {menu.open ? (
        <ContextMenu
          {...menu.open.placement}
          label={gameName(menu.open.target)}
          items={tidyMenu([
            { type: "action", label: "Open profile", run: () => nav.go({ name: "game", gameId: menu.open!.target }) },
            { type: "action", label: "Game settings", run: () => nav.layer({ settings: "games", pc: null }) },
            SEPARATOR,
            {
              type: "action",
              label: "Turn off buffering",
              run: () => {
                const id = menu.open!.target;
                void store.updateAccountSettings((a) => ({ ...a, games: a.games.map((x) => (x.game === id ? { ...x, enabled: false } : x)) }));
              },
            },
          ])}
        />
      ) : null}
    </nav>
  );
}
