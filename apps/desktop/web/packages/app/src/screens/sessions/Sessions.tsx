import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import type { GameEvent, Session } from "@halvane/protocol";
import { useApp, useNavigation, useStore } from "../../page/context";
import { useLibrary, usePcs } from "../../page/account";
import { isLive, recordingCleanedUp, sessionDuration, sessionTitle } from "../../lib/clips";
import {
  DATE_FILTERS,
  NO_SESSION_FILTERS,
  SESSION_DURATIONS,
  SESSION_KINDS,
  SESSION_SORTS,
  gameOptions,
  matchesSessionFilters,
  sameGameChoice,
  sessionSearchText,
  sessionsFiltered,
  sortSessions,
  toggleGameChoice,
  type SessionFilters,
} from "../../lib/filters";
import { formatBytes, formatDuration, formatHotkey, formatSpan, plural } from "../../lib/format";
import { recordOffer } from "../../lib/recorder";
import { cardTitle, gameFacts, keepSessionsDays, liveSub, moments, rowLine, sessionBulk, sessionGroups, tickPosition } from "../../lib/sessions";
import { useSessionsView, type LibraryLayout } from "../../state/views";
import { ContextMenu, tidyMenu, useContextMenu, type MenuEntry } from "../../ui/context-menu";
import { Button, IconButton, SearchField, Segmented } from "../../ui/controls";
import { EmptyState } from "../../ui/empty-state";
import { useReturnFocus } from "../../ui/focus";
import { Icon } from "../../ui/icons";
import { GameIcon } from "../../ui/pictures";
import { GameChip, RecordedOnChip, StoredChip, gameOptionEntry } from "../../components/clips/filter-chips";
import { SessionThumb, useSessionPicture } from "../../components/clips/SessionThumb";
import { SelectionBar, useSelection } from "../../ui/selection";
import { ConfirmDialog } from "../../ui/dialog";
import { expiryNotice, downloadDetail, type ExpiryNotice } from "../../lib/account/expiry";
import { useSessionCloud } from "../../components/session-cloud";
import { clipsLine } from "../../state/store";
import type { PcView } from "../../lib/account/pcs";
import "../library.css";
import "./sessions.css";

const NO_EVENTS: readonly GameEvent[] = [];
type SessionsPage = { recordedOn?: string; query?: string };

/** The Sessions page: every recording session as cards or rows, filtered, grouped and managed. */
export function Sessions({ page }: { page: SessionsPage }) {
  const store = useStore();
  const nav = useNavigation();
  const [view, setView] = useSessionsView();
  const { filters, sort } = view;
  const setFilters = (f: SessionFilters) => setView({ ...view, filters: f });
  const library = useLibrary();
  const now = useApp((s) => s.now);
  const events = useApp((s) => s.events);
  const settings = useApp((s) => s.pcSettings);
  const status = useApp((s) => s.status);
  const localSessions = useApp((s) => s.sessions);
  const expiries = useApp((s) => s.expiries);
  const account = useApp((s) => s.account);
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  const cloudAvailable = useApp((s) => s.cloud.type !== "unavailable");

  const heading = useRef<HTMLHeadingElement>(null);
  useReturnFocus(heading);
  const sessionCloud = useSessionCloud();
  const [everywhere, setEverywhere] = useState<string[] | null>(null);

  const routeKey = `${page.recordedOn ?? ""}|${page.query ?? ""}`;
  const applied = useRef<string | null>(null);
  useEffect(() => {
    if (applied.current === routeKey) return;
    applied.current = routeKey;
    if (!page.recordedOn && !page.query) return;
    setFilters({ ...NO_SESSION_FILTERS, recordedOn: page.recordedOn ? { type: "pc", pcId: page.recordedOn } : { type: "any" }, query: page.query ?? "" });
  });

  const all = useMemo(() => Object.values(library.sessions), [library]);
  const clipsBySession = useMemo(() => {
    const map = new Map<string, typeof library.clips>();
    for (const e of library.clips) {
      const list = map.get(e.clip.sessionId);
      if (list) list.push(e);
      else map.set(e.clip.sessionId, [e]);
    }
    return map;
  }, [library]);
  const counts = useMemo(() => Object.fromEntries(all.map((s) => [s.id, clipsBySession.get(s.id)?.length ?? 0])), [all, clipsBySession]);
  const here = library.pcs.find((p) => p.isThisPc) ?? null;
  const shown = useMemo(() => {
    const list = all.filter((s) => matchesSessionFilters(s, filters, { clips: counts[s.id] ?? 0, text: sessionSearchText(s, sessionTitle(s, now, isLive(s))) }, here, now));
    return sortSessions(list, sort, counts);
  }, [all, filters, counts, here, now, sort]);
  const groups = useMemo(() => sessionGroups(shown, sort, now), [shown, sort, now]);
  const order = useMemo(() => groups.flatMap((g) => g.sessions.map((s) => s.id)), [groups]);
  const fullCount = all.filter((s) => s.kind === "full").length;
  const options = useMemo(() => gameOptions(all.filter((s) => s.kind !== "buffer").map((s) => s.game)), [all]);
  const fromPc = (s: Session) => (library.multiPc && s.deviceId !== here?.id ? (library.pcs.find((p) => p.id === s.deviceId)?.name ?? null) : null);

  const chosenOf = (ids: readonly string[]) => ids.map((id) => library.sessions[id]).filter((s): s is Session => Boolean(s));
  const bulkOf = (list: readonly Session[]) =>
    sessionBulk(list, {
      expiries,
      clips: list.flatMap((s) => (clipsBySession.get(s.id) ?? []).map((e) => e.clip)),
      signedIn,
      local: localSessions,
      account: new Set((account?.sessions ?? []).map((s) => s.id)),
      pcName: sessionCloud.onPc ? sessionCloud.pcName : null,
    });
  const remove = (ids: string[]) => {
    sel.clear();
    void store.deleteSessions(ids);
  };
  /** Keeps every one not kept, or, when all are kept, stops keeping them. */
  const keepAll = (list: readonly Session[]) => {
    const allKept = list.every((x) => expiries[x.id]?.kept);
    for (const x of list) if (allKept || !expiries[x.id]?.kept) sessionCloud.keep(x, !allKept);
  };
  const keyed = (x: Session) => !isLive(x) && expiries[x.id] !== undefined;
  const sel = useSelection(order, {
    onDelete: () => {
      const ids = sel.inOrder();
      if (!bulkOf(chosenOf(ids)).remove.disabled) remove(ids);
    },
  });
  const chosen = chosenOf(sel.inOrder());
  const bulk = bulkOf(chosen);
  const menu = useContextMenu<Session>();
  const sortMenu = useContextMenu<null>();
  const sortLabel = SESSION_SORTS.find((o) => o.value === sort)!.label;
  const addMenu = useContextMenu<null>();
  const open = (s: Session) => nav.go({ name: "session", sessionId: s.id, from: nav.route().page });
  const click = (s: Session, e: ReactMouseEvent) => {
    if (!sel.click(s.id, e)) open(s);
  };

  const hotkey = settings?.hotkeys.toggleSession || "Alt+F9";
  const offer = recordOffer(status);
  const narrowed = sessionsFiltered(filters);
  const keepDays = keepSessionsDays(settings);
  const keptList = all.filter((s) => expiries[s.id]?.kept);
  const keptBytes = keptList.reduce((n, s) => n + (expiries[s.id]?.bytes ?? 0), 0);

  const chip = (label: string, value: string, clear: string, reset: Partial<SessionFilters>) => (
    <span className="chip" key={clear}>
      <span className="muted">{label}</span>
      {value}
      <IconButton icon="close" size={10} label={clear} onClick={() => setFilters({ ...filters, ...reset })} />
    </span>
  );
  const addEntries: MenuEntry[] = tidyMenu([
    options.length ? { type: "submenu", label: "Game", inPlace: true, items: options.map((o) => gameOptionEntry(o, filters.games.some((g) => sameGameChoice(g, o.choice)), () => setFilters({ ...filters, games: toggleGameChoice(filters.games, o.choice) }))) } : null,
    { type: "submenu", label: "Kind", inPlace: true, items: SESSION_KINDS.map<MenuEntry>((k) => ({ type: "action", label: k.label, checked: filters.kind === k.value, run: () => setFilters({ ...filters, kind: k.value }) })) },
    { type: "submenu", label: "Date", inPlace: true, items: DATE_FILTERS.map<MenuEntry>((d) => ({ type: "action", label: d.label, checked: filters.date === d.value, run: () => setFilters({ ...filters, date: d.value }) })) },
    { type: "submenu", label: "Duration", inPlace: true, items: SESSION_DURATIONS.map<MenuEntry>((d) => ({ type: "action", label: d.label, checked: filters.duration === d.value, run: () => setFilters({ ...filters, duration: d.value }) })) },
    { type: "action", label: "Has clips", checked: filters.hasClips, run: () => setFilters({ ...filters, hasClips: true }) },
  ]);

  /** Keep or stop keeping, and saving a recording only the cloud holds. */
  const cloudEntries = (x: Session): (MenuEntry | null)[] => {
    const expiry = expiries[x.id];
    if (!keyed(x) || !expiry) return [];
    const notice = expiryNotice(expiry, now);
    const keep: MenuEntry = expiry.kept
      ? { type: "action", label: "Stop keeping", hint: "K", run: () => sessionCloud.keep(x, false) }
      : { type: "action", label: "Keep", hint: "K", ...(notice ? { detail: `${notice.label} otherwise` } : {}), run: () => sessionCloud.keep(x, true) };
    if (!expiry.onlyInCloud) return [keep];
    const save: MenuEntry = sessionCloud.onPc
      ? {
          type: "submenu",
          label: "Save to PC",
          items: [
            { type: "action", label: `Download to ${sessionCloud.pcName}`, detail: downloadDetail(expiry.bytes), run: () => sessionCloud.download(x) },
            { type: "action", label: "Cloud export…", detail: "Pick a quality · runs in the cloud", run: () => sessionCloud.save(x, "cloudExport") },
          ],
        }
      : { type: "action", label: "Download session…", run: () => sessionCloud.save(x) };
    return [keep, save];
  };

  const sessionMenu = (s: Session): MenuEntry[] => {
    const targets = sel.has(s.id) && sel.count > 1 ? chosen : [s];
    const b = bulkOf(targets);
    if (targets.length > 1) {
      return tidyMenu([
        b.clips ? { type: "action", label: `Show their ${plural(b.clips, "clip")}`, run: () => nav.go({ name: "clips", sessions: targets.map((t) => t.id) }) } : null,
        { type: "action", label: b.keep.label, hint: "K", disabled: b.keep.disabled ?? false, run: () => keepAll(targets) },
        sessionCloud.onPc ? { type: "action", label: b.save.label, disabled: b.save.disabled ?? false, run: () => targets.forEach((t) => sessionCloud.download(t)) } : null,
        { type: "action", label: "Clear selection", hint: "Esc", run: sel.clear },
        { type: "separator" },
        { type: "action", label: b.remove.label, hint: "Del", danger: true, disabled: b.remove.disabled ?? false, run: () => remove(targets.map((t) => t.id)) },
        b.everywhere ? { type: "action", label: b.everywhere.label, danger: true, disabled: b.everywhere.disabled ?? false, run: () => setEverywhere(targets.map((t) => t.id)) } : null,
      ]);
    }
    const game = s.game;
    const onlyGame = game && filters.games.length === 1 && sameGameChoice(filters.games[0]!, { type: "game", id: game.id });
    // A live buffer session is not one the recorder can stop: only the session it records is.
    const recordingThis = status?.state.type === "recording" && status.state.sessionId === s.id;
    return tidyMenu([
      { type: "action", label: isLive(s) ? "Open live" : "Open", run: () => open(s) },
      { type: "separator" },
      game && !onlyGame ? { type: "action", label: `Show only ${game.name}`, run: () => setFilters({ ...filters, games: [{ type: "game", id: game.id }] }) } : null,
      game ? { type: "action", label: "Game profile", run: () => nav.go({ name: "game", gameId: game.id }) } : null,
      { type: "separator" },
      recordingThis ? { type: "action", label: "Stop recording", hint: formatHotkey(hotkey), run: () => void store.stopSession() } : null,
      { type: "separator" },
      ...cloudEntries(s),
      { type: "separator" },
      { type: "action", label: b.remove.label, hint: "Del", danger: true, disabled: b.remove.disabled ?? false, run: () => remove([s.id]) },
      b.everywhere ? { type: "action", label: b.everywhere.label, danger: true, disabled: b.everywhere.disabled ?? false, run: () => setEverywhere([s.id]) } : null,
    ]);
  };

  const content = () => {
    if (fullCount === 0 && !narrowed)
      return (
        <EmptyState
          icon="sessions"
          title="Full sessions will show up here"
          line="Keep a whole session, with a recap of every match."
          keys={{ keys: formatHotkey(hotkey).split(" "), label: "starts or stops a full session" }}
          {...(offer ? { primary: { label: offer.label, accent: true, onClick: () => void store.startSession() } } : {})}
        />
      );
    if (shown.length === 0) {
      const onlySearch = filters.query.trim() !== "" && !sessionsFiltered({ ...filters, query: "" });
      return onlySearch ? (
        <EmptyState icon="search" title={`No sessions match “${filters.query.trim()}”`} line="Try fewer words." primary={{ label: "Clear search", onClick: () => setFilters({ ...filters, query: "" }) }} />
      ) : (
        <EmptyState icon="search" title="No sessions match these filters" line="Clear a filter to see more." primary={{ label: "Clear filters", onClick: () => setFilters(NO_SESSION_FILTERS) }} />
      );
    }
    return (
      <>
        {groups.map((g) => (
          <section key={g.key} aria-label={g.label ?? "Sessions"}>
            {g.label ? (
              <div className="day-head">
                <h2>{g.label}</h2>
                {view.layout === "grid" ? <span>{plural(g.sessions.length, "session")}</span> : null}
              </div>
            ) : null}
            <div className={view.layout === "grid" ? "tile-grid" : "session-rows"} data-selecting={sel.count > 0 || undefined}>
              {g.sessions.map((s) =>
                view.layout === "grid" ? (
                  <SessionCard key={s.id} session={s} {...cardProps(s)} />
                ) : (
                  <SessionRow key={s.id} session={s} {...cardProps(s)} />
                ),
              )}
            </div>
          </section>
        ))}
        <p className="page-note sessions-note">
          {`Full recordings are kept for ${keepDays} days`}
          {keptList.length ? ` · ${keptList.length} kept · ${formatBytes(keptBytes)} of your cloud storage` : ""}
        </p>
      </>
    );
  };

  const cardProps = (s: Session) => ({
    now,
    events: events[s.id] ?? NO_EVENTS,
    clips: (clipsBySession.get(s.id) ?? []).map((e) => e.clip),
    fromPc: fromPc(s),
    selected: sel.has(s.id),
    selecting: sel.count > 0,
    kept: expiries[s.id]?.kept ?? false,
    notice: expiryNotice(expiries[s.id], now),
    badges: storedBadges(s, library.pcs, here?.id ?? null),
    onKey: (e: ReactKeyboardEvent) => {
      if (e.key.toLowerCase() !== "k" || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || !keyed(s)) return false;
      e.preventDefault();
      keepAll([s]);
      return true;
    },
    onClick: (e: ReactMouseEvent) => click(s, e),
    onToggle: () => sel.toggle(s.id),
    onOpen: () => open(s),
    menu: menu.trigger(s, {
      onOpen: (t) => {
        if (!sel.has(t.id)) sel.change({ type: "set", ids: [t.id] });
      },
    }),
  });

  return (
    <section className="clips-page" aria-label="Sessions">
      <header className="page-head">
        <h1 ref={heading} tabIndex={-1}>
          Sessions
        </h1>
        <span className="page-note tabular">{fullCount}</span>
        {all.length ? (
          <>
            <SearchField label="Search sessions" value={filters.query} onChange={(query) => setFilters({ ...filters, query })} />
            <Segmented<LibraryLayout> label="View" value={view.layout} options={[{ value: "grid", label: "Grid" }, { value: "list", label: "List" }]} onChange={(layout) => setView({ ...view, layout })} />
          </>
        ) : null}
      </header>
      {all.length ? (
        <div className="filter-strip">
          {library.multiPc ? <RecordedOnChip value={filters.recordedOn} pcs={library.pcs} onChange={(recordedOn) => setFilters({ ...filters, recordedOn })} /> : null}
          {options.length > 1 || filters.games.length ? <GameChip value={filters.games} options={options} onChange={(games) => setFilters({ ...filters, games })} /> : null}
          {filters.kind ? chip("Kind", SESSION_KINDS.find((k) => k.value === filters.kind)!.label, "Clear kind filter", { kind: null }) : null}
          {filters.hasClips ? chip("", "Has clips", "Clear has-clips filter", { hasClips: false }) : null}
          {filters.date ? chip("Date", DATE_FILTERS.find((d) => d.value === filters.date)!.label, "Clear date filter", { date: null }) : null}
          {filters.duration ? chip("Duration", SESSION_DURATIONS.find((d) => d.value === filters.duration)!.label, "Clear duration filter", { duration: null }) : null}
          <StoredChip value={filters.stored} pcs={library.pcs} cloud={cloudAvailable} onChange={(stored) => setFilters({ ...filters, stored })} />
          <Button size="sm" variant="quiet" aria-haspopup="menu" onClick={(e) => addMenu.showUnder(null, e)}>
            + Filter
          </Button>
          <Button size="sm" variant="quiet" className="strip-sort" aria-haspopup="menu" aria-label={`Sort: ${sortLabel}`} onClick={(e) => sortMenu.showUnder(null, e, "end")}>
            {sortLabel}
            <Icon name="chevronDown" size={10} />
          </Button>
        </div>
      ) : null}
      <div className={`clips-scroll ${sel.areaClassName}`} {...sel.area}>
        {content()}
        {sel.marquee}
      </div>
      <SelectionBar count={sel.count} onClear={sel.clear}>
        {bulk.keep.disabled === null ? (
          <Button size="sm" onClick={() => keepAll(chosen)}>
            {bulk.allKept ? "Stop keeping" : "Keep"}
          </Button>
        ) : null}
        <Button size="sm" variant="danger" disabled={bulk.remove.disabled !== null} title={bulk.remove.disabled ?? undefined} onClick={() => remove(sel.inOrder())}>
          {bulk.remove.label}
        </Button>
        {bulk.everywhere ? (
          <Button size="sm" variant="danger" disabled={bulk.everywhere.disabled !== null} title={bulk.everywhere.disabled ?? undefined} onClick={() => setEverywhere(sel.inOrder())}>
            {bulk.everywhere.label}
          </Button>
        ) : null}
      </SelectionBar>
      {everywhere ? (
        <DeleteEverywhere
          count={everywhere.length}
          clips={store.clipsOfSessions(everywhere).length}
          onClose={() => setEverywhere(null)}
          onConfirm={() => {
            const ids = everywhere;
            setEverywhere(null);
            sel.clear();
            void store.deleteSessionsEverywhere(ids);
          }}
        />
      ) : null}
      {sessionCloud.dialogs}
      {menu.open ? <ContextMenu {...menu.open.placement} label={sel.has(menu.open.target.id) && sel.count > 1 ? `${sel.count} sessions` : sessionTitle(menu.open.target, now, isLive(menu.open.target))} items={sessionMenu(menu.open.target)} /> : null}
      {addMenu.open ? <ContextMenu {...addMenu.open.placement} label="Add a filter" items={addEntries} /> : null}
      {sortMenu.open ? <ContextMenu {...sortMenu.open.placement} label="Sort" items={SESSION_SORTS.map<MenuEntry>((o) => ({ type: "action", label: o.label, checked: o.value === sort, run: () => setView({ ...view, sort: o.value }) }))} /> : null}
    </section>
  );
}

interface ItemProps {
  session: Session;
  now: number;
  events: readonly GameEvent[];
  clips: readonly import("@halvane/protocol").Clip[];
  fromPc: string | null;
  selected: boolean;
  selecting: boolean;
  kept: boolean;
  notice: ExpiryNotice | null;
  badges: string[];
  onKey: (e: ReactKeyboardEvent) => boolean;
  onClick: (e: ReactMouseEvent) => void;
  onToggle: () => void;
  onOpen: () => void;
  menu: ReturnType<ReturnType<typeof useContextMenu<Session>>["trigger"]>;
}

const badgesOf = (p: ItemProps): string[] =>
  [...new Set([p.fromPc, ...p.badges, !isLive(p.session) && recordingCleanedUp(p.session) ? "Clips only" : null].filter((b): b is string => Boolean(b)))];

/** Where else the full recording has a present copy: other PCs of the account by name, and "Cloud". */
export function storedBadges(session: Session, pcs: readonly PcView[], here: string | null): string[] {
  const out: string[] = [];
  for (const p of session.placements) {
    if (p.state !== "present") continue;
    if (p.location.type === "cloud") {
      out.push("Cloud");
      continue;
    }
    const id = p.location.deviceId;
    if (id === session.deviceId || id === here) continue;
    const pc = pcs.find((x) => x.id === id);
    if (pc) out.push(pc.name);
  }
  return [...new Set(out)];
}

const keyDown = (p: ItemProps) => (e: ReactKeyboardEvent<HTMLElement>) => {
  if (!p.onKey(e)) p.menu.onKeyDown(e);
};

/** "Its clip stays in your library. ", "Their 3 clips stay in your library. ", or nothing. */
export function everywhereText(sessions: number, clips: number): string {
  const line = clipsLine(sessions, clips);
  return `${line ? `${line} in your library. ` : ""}The copies in Halvane Cloud and on your PCs go too. This can't be undone.`;
}

function DeleteEverywhere({ count, clips, onClose, onConfirm }: { count: number; clips: number; onClose: () => void; onConfirm: () => void }) {
  return (
    <ConfirmDialog
      title={count === 1 ? "Delete this recording everywhere?" : `Delete ${count} recordings everywhere?`}
      confirm="Delete everywhere"
      danger
      onClose={onClose}
      onConfirm={onConfirm}
    >
      {everywhereText(count, clips)}
    </ConfirmDialog>
  );
}

function SessionCard(p: ItemProps) {
  const s = p.session;
  const live = isLive(s);
  const title = cardTitle(s, p.now);
  const badges = badgesOf(p);
  const duration = formatDuration(sessionDuration(s));
  const expires = p.notice && !p.notice.kept ? p.notice.label.toLowerCase() : null;
  const line = [plural(p.clips.length, "clip"), gameFacts(s, p.events), expires].filter(Boolean).join(" · ");
  const name = [title, live ? "Live" : null, ...badges, duration, p.kept ? "Kept" : null, line].filter(Boolean).join(", ");
  const picture = useSessionPicture(s, usePcs());
  return (
    <div className="tile session-card" data-pressed={(p.selecting && p.selected) || undefined}>
      <SessionThumb picture={picture} badge={duration}>
        <span className="tile-top">
          <input type="checkbox" aria-label={`Select ${title}`} checked={p.selected} onChange={p.onToggle} />
          {badges.map((b) => (
            <span key={b} className="badge">
              {b}
            </span>
          ))}
          {live ? (
            <span className="badge live">
              <Icon name="record" size={10} /> Live
            </span>
          ) : null}
        </span>
      </SessionThumb>
      <span className="tile-title">
        <GameIcon id={s.game?.id ?? null} name={s.game?.name ?? null} size={14} /> {title}
      </span>
      <span className="tile-meta">
        {p.kept ? <b>Kept · </b> : null}
        {line}
      </span>
      <OpenButton p={p} name={name} />
    </div>
  );
}

/**
 * The card's or row's one button, spread over all of it: the check box sits beside it rather
 * than inside, above it where the two overlap, so a click there selects and never opens.
 */
function OpenButton({ p, name }: { p: ItemProps; name: string }) {
  return (
    <button
      type="button"
      className="session-open"
      aria-pressed={p.selecting ? p.selected : undefined}
      aria-label={name}
      data-select-id={p.session.id}
      onClick={p.onClick}
      onKeyDown={keyDown(p)}
      onContextMenu={p.menu.onContextMenu}
    />
  );
}

function SessionRow(p: ItemProps) {
  const s = p.session;
  const live = isLive(s);
  const title = sessionTitle(s, p.now, live);
  const ticks = live ? [] : moments(s, p.clips, p.events);
  const cleaned = !live && recordingCleanedUp(s);
  return (
    <div className="inbox-row session-row" data-pressed={(p.selecting && p.selected) || undefined}>
      <span className="row-check">
        <input type="checkbox" aria-label={`Select ${title}`} checked={p.selected} onChange={p.onToggle} />
      </span>
      <GameIcon id={s.game?.id ?? null} name={s.game?.name ?? null} size={28} />
      <span className="inbox-row-text">
        <span className="inbox-row-title">
          {title}
          {live ? (
            <>
              {" "}
              <Icon name="record" size={10} /> {`Recording · ${formatDuration(sessionDuration(s))}`}
            </>
          ) : null}
        </span>
        <span className="inbox-row-line">{live ? liveSub(s, p.clips.length, p.fromPc) : rowLine(s, p.events, p.fromPc)}</span>
      </span>
      {live ? (
        <span className="session-row-end">
          Open live <kbd>Enter</kbd>
        </span>
      ) : (
        <span className="session-row-end">
          <span className="moments" aria-hidden="true">
            {ticks.map((t) => (
              <i key={t} style={{ left: tickPosition(t) }} />
            ))}
          </span>
          <span className="tabular">{formatSpan(sessionDuration(s))}</span>
          <span>{plural(p.clips.length, "clip")}</span>
          {p.notice ? (
            <span title={p.notice.kept ? "Kept in Halvane Cloud" : "Only Halvane Cloud has the whole recording: keep it or save it to a PC"}>{p.notice.label}</span>
          ) : (
            <span data-gone={cleaned || undefined}>{cleaned ? "Clips only" : "Full recording"}</span>
          )}
        </span>
      )}
      <OpenButton p={p} name={title} />
    </div>
  );
}
