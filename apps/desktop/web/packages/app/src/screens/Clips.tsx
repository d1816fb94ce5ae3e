import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import type { Clip, ReplayLength } from "@halvane/protocol";
import { hotkeyKeeps, keepsText, saveKeysText } from "../lib/recorder";
import { useApp, useAppContext, useNavigation, useStore } from "../page/context";
import { clipMarks, clipStateView, clipStatus } from "../lib/account/placements";
import { GameChip, RecordedOnChip, StoredChip, gameOptionEntry } from "../components/clips/filter-chips";
import { useClipStatusInputs, useDrives, useLibrary, useOpenSignIn, useViewer } from "../page/account";
import { clipDuration, cutProgress } from "../lib/clips";
import {
  CLIP_DURATIONS,
  CLIP_KINDS,
  DATE_FILTERS,
  NO_CLIP_FILTERS,
  clipsNarrowed,
  gameOptions,
  matchesClipFilters,
  rememberClipOrder,
  sortClips,
  toggleGameChoice,
  sameGameChoice,
  type ClipFilters,
} from "../lib/filters";
import { formatClock, formatDuration } from "../lib/format";
import { dayGroups, dayNote, emptyReason, filterSummary, metaLine } from "../lib/library-page";
import { useClipSearch } from "../lib/search";
import { ClipThumbnail } from "../components/clips/ClipThumbnail";
import { useClipsView, type LibraryLayout } from "../state/views";
import { ClipContextMenu, ClipMarks, ClipStatusLine, useBulkClipActions } from "../components/clips/clip-actions";
import { ContextMenu, tidyMenu, useContextMenu, type MenuEntry } from "../ui/context-menu";
import { Button, IconButton, ProblemIcon, SearchField, Segmented } from "../ui/controls";
import { EmptyState } from "../ui/empty-state";
import { useReturnFocus } from "../ui/focus";
import { Icon } from "../ui/icons";
import { ClipScrub } from "../player/filmstrip";
import { SelectionBar, useSelection } from "../ui/selection";
import "./library.css";

type ClipsPage = { recordedOn?: string; query?: string; desktop?: boolean; sessions?: string[] };

export function Clips({ page }: { page: ClipsPage }) {
  const store = useStore();
  const nav = useNavigation();
  const [view, setView] = useClipsView();
  const { filters, sort } = view;
  const setFilters = (f: ClipFilters) => setView({ ...view, filters: f });
  const library = useLibrary();
  const viewer = useViewer();
  const statusInputs = useClipStatusInputs(library.pcs);
  const drives = useDrives();
  const now = useApp((s) => s.now);
  const jobs = useApp((s) => s.jobs);
  const cloud = useApp((s) => s.cloud);
  const settings = useApp((s) => s.pcSettings);
  const savedHere = useApp((s) => s.savedHere);
  const heading = useRef<HTMLHeadingElement>(null);
  useReturnFocus(heading);
  const connection = useApp((s) => s.connection);
  const remote = useAppContext().remote;
  const [onlySessions, setOnlySessions] = useState<Set<string> | null>(() => (page.sessions?.length ? new Set(page.sessions) : null));

  const routeKey = `${page.recordedOn ?? ""}|${page.query ?? ""}|${page.desktop ? 1 : 0}`;
  const applied = useRef<string | null>(null);
  useEffect(() => {
    if (applied.current === routeKey) return;
    applied.current = routeKey;
    if (!page.recordedOn && !page.query && !page.desktop) return;
    setFilters({
      ...NO_CLIP_FILTERS,
      recordedOn: page.recordedOn ? { type: "pc", pcId: page.recordedOn } : { type: "any" },
      query: page.query ?? "",
      games: page.desktop ? [{ type: "desktop" }] : [],
    });
  });

  const query = filters.query.trim();
  const hits = useClipSearch(filters.query, (text) => store.search(text));
  const here = library.pcs.find((p) => p.isThisPc) ?? null;
  const shown = useMemo(() => {
    const list = library.clips.filter(
      (e) => (!onlySessions || onlySessions.has(e.clip.sessionId)) && (!query || (hits !== null && hits.has(e.clip.id))) && matchesClipFilters(e, filters, here, now),
    );
    return sortClips(list, sort);
  }, [library, onlySessions, query, hits, filters, here, now, sort]);
  const order = useMemo(() => shown.map((e) => e.clip.id), [shown]);
  const groups = useMemo(() => dayGroups(shown, now), [shown, now]);
  const options = useMemo(() => gameOptions(library.clips.map((e) => e.clip.game)), [library]);
  const sel = useSelection(order, { initial: page.sessions?.length ? order : undefined, onDelete: () => deleteSelected() });
  const deleteSelected = () => {
    const ids = sel.inOrder();
    sel.clear();
    void store.deleteClips(ids);
  };
  const menu = useContextMenu<Clip>();
  const open = (id: string) => {
    rememberClipOrder(order);
    nav.go({ name: "clip", clipId: id });
  };
  const click = (id: string, e: ReactMouseEvent) => {
    if (!sel.click(id, e)) open(id);
  };

  const narrowed = clipsNarrowed(filters) || onlySessions !== null;
  const storedCloud = filters.stored.type === "on" && filters.stored.location.type === "cloud";
  const remoteOffline = remote && connection.type === "offline" ? remote.current.name : null;
  const offlineCase = remoteOffline !== null && !narrowed && query === "";
  const reason =
    shown.length === 0 || offlineCase || (storedCloud && cloud.type !== "signedIn")
      ? emptyReason({
          remoteOffline,
          narrowed: narrowed || query !== "",
          storedCloud,
          signedIn: cloud.type === "signedIn",
          libraryEmpty: library.clips.length === 0,
          query,
          searched: hits !== null,
          summary: filterSummary(filters, options, library.pcs),
        })
      : null;
  const hotkey = saveKeysText(settings);
  const keeps = hotkeyKeeps(settings);
  const chosenEntries = shown.filter((e) => sel.has(e.clip.id));
  const chosen = chosenEntries.map((e) => e.clip);
  const menuClips = menu.open ? (sel.has(menu.open.target.id) ? chosen : [menu.open.target]) : [];
  const bulk = useBulkClipActions(chosenEntries, sel.clear);
  const addMenu = useContextMenu<null>();

  const addEntries: MenuEntry[] = tidyMenu([
    options.length ? { type: "submenu", label: "Game", inPlace: true, items: options.map((o) => gameOptionEntry(o, filters.games.some((g) => sameGameChoice(g, o.choice)), () => setFilters({ ...filters, games: toggleGameChoice(filters.games, o.choice) }))) } : null,
    { type: "submenu", label: "Kind", inPlace: true, items: CLIP_KINDS.map<MenuEntry>((k) => ({ type: "action", label: k.label, checked: filters.kind === k.value, run: () => setFilters({ ...filters, kind: k.value }) })) },
    { type: "submenu", label: "Date", inPlace: true, items: DATE_FILTERS.map<MenuEntry>((d) => ({ type: "action", label: d.label, checked: filters.date === d.value, run: () => setFilters({ ...filters, date: d.value }) })) },
    { type: "submenu", label: "Duration", inPlace: true, items: CLIP_DURATIONS.map<MenuEntry>((d) => ({ type: "action", label: d.label, checked: filters.duration === d.value, run: () => setFilters({ ...filters, duration: d.value }) })) },
    { type: "action", label: "Starred", checked: filters.starred, run: () => setFilters({ ...filters, starred: true }) },
    { type: "action", label: "Not reviewed", checked: filters.unreviewed, run: () => setFilters({ ...filters, unreviewed: true }) },
  ]);

  const chip = (label: string | null, value: string, clear: string, reset: Partial<ClipFilters>) => (
    <span className="chip" key={clear + value}>
      {label ? <span className="muted">{label}</span> : null}
      {value}
      <IconButton icon="close" size={10} label={clear} onClick={() => setFilters({ ...filters, ...reset })} />
    </span>
  );

  return (
    <section className="clips-page" aria-label="Clips">
      <header className="page-head">
        <h1 ref={heading} tabIndex={-1}>
          Clips
        </h1>
        <span className="page-note tabular">{library.clips.length}</span>
        <SearchField label="Search clips" value={filters.query} onChange={(query) => setFilters({ ...filters, query })} />
        <Segmented<LibraryLayout> label="Layout" value={view.layout} options={[{ value: "grid", label: "Grid" }, { value: "list", label: "List" }]} onChange={(layout) => setView({ ...view, layout })} />
      </header>
      {offlineCase ? null : (
      <div className="filter-strip">
        {onlySessions ? (
          <span className="chip">
            <span className="muted">From</span>
            {onlySessions.size === 1 ? "1 session" : `${onlySessions.size} sessions`}
            <IconButton icon="close" size={10} label="Clear session filter" onClick={() => setOnlySessions(null)} />
          </span>
        ) : null}
        {library.multiPc ? <RecordedOnChip value={filters.recordedOn} pcs={library.pcs} onChange={(recordedOn) => setFilters({ ...filters, recordedOn })} /> : null}
        {options.length > 1 || filters.games.length ? <GameChip value={filters.games} options={options} onChange={(games) => setFilters({ ...filters, games })} /> : null}
        {filters.kind ? chip("Kind", CLIP_KINDS.find((k) => k.value === filters.kind)!.label, "Clear kind filter", { kind: null }) : null}
        {filters.date ? chip("Date", DATE_FILTERS.find((d) => d.value === filters.date)!.label, "Clear date filter", { date: null }) : null}
        {filters.duration ? chip("Duration", CLIP_DURATIONS.find((d) => d.value === filters.duration)!.label, "Clear duration filter", { duration: null }) : null}
        {filters.starred ? chip(null, "Starred", "Remove filter", { starred: false }) : null}
        {filters.unreviewed ? chip(null, "Not reviewed", "Remove filter", { unreviewed: false }) : null}
        <StoredChip value={filters.stored} pcs={library.pcs} cloud={cloud.type !== "unavailable"} onChange={(stored) => setFilters({ ...filters, stored })} />
        <Button size="sm" variant="quiet" aria-haspopup="menu" onClick={(e) => addMenu.showUnder(null, e)}>
          + Filter
        </Button>
        <Button size="sm" variant="quiet" className="strip-sort" onClick={() => setView({ ...view, sort: sort === "newest" ? "oldest" : "newest" })}>
          {sort === "newest" ? "Newest first" : "Oldest first"}
        </Button>
      </div>
      )}
      <div className={`clips-scroll ${sel.areaClassName}`} {...sel.area}>
        {reason ? (
          <LibraryEmpty
            reason={reason}
            hotkey={hotkey}
            keeps={keeps}
            onClearSearch={() => setFilters({ ...filters, query: "" })}
            onClearFilters={() => {
              setOnlySessions(null);
              setFilters({ ...NO_CLIP_FILTERS, query: filters.query });
            }}
            onStoredAnywhere={() => setFilters({ ...filters, stored: { type: "anywhere" } })}
            onShowCloud={() => setFilters({ ...filters, stored: { type: "on", location: { type: "cloud" } } })}
          />
        ) : (
          groups.map((g) => (
            <section key={g.key} aria-label={g.label}>
              <div className="day-head">
                <h2>{g.label}</h2>
                <span>{dayNote(g.clips, library.sessions)}</span>
              </div>
              <div role="listbox" aria-label={g.label} aria-multiselectable="true" data-selecting={sel.count > 0 || undefined} className={view.layout === "grid" ? "tile-grid" : "clip-rows"}>
                {g.clips.map((e) => {
                  const c = e.clip;
                  const state = clipStateView(clipStatus(c, e.availability, { ...statusInputs, cutProgress: cutProgress(jobs, c.id) }), clipMarks(c, library.pcs, drives), { pcs: library.pcs, viewer });
                  const meta = metaLine(e, settings?.hotkeys, library.multiPc, here?.id ?? null, savedHere[c.id] === true);
                  const metaNode = (
                    <span className="tile-meta">
                      {meta.desktop ? <Icon name="monitor" size={11} /> : null} {meta.text}
                    </span>
                  );
                  const selected = sel.has(c.id);
                  const progress = state.progress === null ? null : Math.round(Math.min(1, Math.max(0, state.progress)) * 100);
                  return (
                    <div
                      key={c.id}
                      role="option"
                      tabIndex={0}
                      aria-selected={selected}
                      data-select-id={c.id}
                      data-dim={state.dim || undefined}
                      className={view.layout === "grid" ? "tile" : "inbox-row"}
                      onClick={(ev) => click(c.id, ev)}
                      {...menu.trigger(c, {
                        onOpen: (t) => {
                          if (!sel.has(t.id)) sel.change({ type: "set", ids: [t.id] });
                        },
                        onKeyDown: (ev) => {
                          if (ev.key === "Enter" && ev.target === ev.currentTarget) open(c.id);
                        },
                      })}
                    >
                      <ClipThumbnail clip={c} width={view.layout === "grid" ? undefined : 64} height={view.layout === "grid" ? undefined : 36} badge={formatDuration(clipDuration(c))}>
                        {e.local ? <ClipScrub clipId={c.id} length={clipDuration(c)} /> : null}
                        <span className="tile-top" onClick={(ev) => ev.stopPropagation()}>
                          {/* The tile is the option and says whether it is selected (Space toggles it):
                              its check box only draws that, and a click on it toggles the clip. */}
                          <span className="tile-check" onClick={() => sel.toggle(c.id)}>
                            <input type="checkbox" inert tabIndex={-1} checked={selected} readOnly />
                          </span>
                          <ClipMarks marks={state.marks} />
                          {c.starred && view.layout === "grid" ? <Icon name="star" size={13} aria-label="Starred" role="img" aria-hidden={false} /> : null}
                        </span>
                        {view.layout === "grid" && state.broken ? (
                          <span className="tile-broken">
                            <ProblemIcon size={16} />
                          </span>
                        ) : null}
                        {view.layout === "grid" && progress !== null ? (
                          <span className="tile-progress" role="progressbar" aria-label={`${c.title}: ${progress}%`} aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress}>
                            <span style={{ width: `${progress}%` }} />
                          </span>
                        ) : null}
                      </ClipThumbnail>
                      <span className="tile-title">
                        {c.title}
                        {c.starred && view.layout === "list" ? <Icon name="star" size={11} aria-label="Starred" role="img" aria-hidden={false} /> : null}
                      </span>
                      <ClipStatusLine entry={e} view={state} fallback={metaNode} />
                      {view.layout === "list" ? (
                        <>
                          <span className="clip-row-game">
                            {c.game ? c.game.name : (
                              <>
                                <Icon name="monitor" size={11} /> Desktop
                              </>
                            )}
                          </span>
                          <span className="inbox-row-time tabular">{formatClock(c.createdAt)}</span>
                        </>
                      ) : null}
                    </div>
                  );
                })}
              </div>
            </section>
          ))
        )}
        {sel.marquee}
      </div>
      <SelectionBar count={sel.count} onClear={sel.clear}>
        <Button size="sm" onClick={bulk.starAll}>
          {bulk.allStarred ? "Unstar" : "Star"}
        </Button>
        <Button size="sm" disabled={!bulk.sameSession || Boolean(bulk.mergeBlocked)} title={bulk.mergeBlocked ?? (bulk.sameSession ? "Export as one clip" : "Pick clips from the same session to merge")} onClick={bulk.merge}>
          Merge
        </Button>
        <Button size="sm" variant="danger" onClick={deleteSelected}>
          Delete
        </Button>
        <Button size="sm" variant="primary" disabled={Boolean(bulk.exportBlocked)} title={bulk.exportBlocked ?? undefined} onClick={bulk.exportAll}>
          {`Export ${chosen.length}`}
        </Button>
      </SelectionBar>
      {menu.open ? <ClipContextMenu clips={menuClips} placement={menu.open.placement} library={library} viewer={viewer} hints={{ delete: "Del", clear: "Esc" }} afterRemove={sel.clear} onClearSelection={sel.clear} /> : null}
      {addMenu.open ? <ContextMenu {...addMenu.open.placement} label="Add a filter" items={addEntries} /> : null}
    </section>
  );
}

function LibraryEmpty({
  reason,
  hotkey,
  keeps,
  onClearSearch,
  onClearFilters,
  onStoredAnywhere,
  onShowCloud,
}: {
  reason: ReturnType<typeof emptyReason>;
  hotkey: string;
  keeps: ReplayLength;
  onClearSearch: () => void;
  onClearFilters: () => void;
  onStoredAnywhere: () => void;
  onShowCloud: () => void;
}) {
  const nav = useNavigation();
  const openSignIn = useOpenSignIn();
  switch (reason.type) {
    case "noClips":
      return (
        <EmptyState
          icon="clips"
          title="Your saved clips will show up here"
          line={`Save ${keepsText(keeps, "seconds")} in any game, or cut one from a session.`}
          keys={{ keys: hotkey.split(" "), label: `saves ${keepsText(keeps)}` }}
          secondary={{ label: "Open Sessions", onClick: () => nav.go({ name: "sessions" }) }}
        />
      );
    case "pcOffline":
      return (
        <EmptyState
          icon="offline"
          title={`${reason.name} is offline`}
          line="Cloud copies still play."
          primary={{ label: "Show cloud clips", onClick: onShowCloud }}
          secondary={{ label: "Manage PCs", onClick: () => nav.layer({ settings: "pcs", pc: null }) }}
        />
      );
    case "cloudSignedOut":
      return <EmptyState icon="cloud" title="Sign in to see clips in Halvane Cloud" primary={{ label: "Sign in", accent: true, onClick: openSignIn }} secondary={{ label: "Clear filter", onClick: onStoredAnywhere }} />;
    case "searching":
      return <p className="empty-text">Searching…</p>;
    case "noSearchResults":
      return <EmptyState icon="search" title={`No clips match “${reason.query}”`} line="Try fewer words." primary={{ label: "Clear search", onClick: onClearSearch }} />;
    case "noMatches":
      return <EmptyState icon="search" title="No clips match these filters" line={reason.summary} primary={{ label: "Clear filters", onClick: onClearFilters }} />;
  }
}
