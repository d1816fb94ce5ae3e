import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useApp, useNavigation, useStore } from "../page/context";
import type { SettingsSection } from "../page/routes";
import { awayReason, copyInDefaultFormat } from "../components/clips/clip-actions";
import { useLibrary } from "../page/account";
import { formatHotkey } from "../lib/format";
import { saveSeconds } from "../lib/recorder";
import { useClipSearch } from "../lib/search";
import { Dialog } from "../ui/dialog";
import { EmptyState } from "../ui/empty-state";
import { Icon } from "../ui/icons";
import { paletteEntries, paletteRows, type PaletteEntry } from "./entries";
import "./palette.css";

/** The command palette: clips, the recorder's actions and pages, found by text. */
export function Palette() {
  const store = useStore();
  const nav = useNavigation();
  const library = useLibrary();
  const status = useApp((s) => s.status);
  const settings = useApp((s) => s.pcSettings);
  const account = useApp((s) => s.accountSettings);
  const seconds = saveSeconds(settings);
  const now = useApp((s) => s.now);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const found = useClipSearch(query, (text) => store.search(text));
  const close = () => store.setPalette(false);

  const entries = useMemo(
    () =>
      paletteEntries(
        {
          clips: library.clips.filter((e) => !e.clip.deletedAt).map((e) => ({ clip: e.clip, local: e.local, session: e.session ?? library.sessions[e.clip.sessionId] ?? null, away: awayReason(e) })),
          status,
          seconds,
          hotkeys: settings?.hotkeys,
          games: (account?.games ?? []).map((g) => g.game),
          now,
        },
        {
          openClip: (clip, local) => {
            // The PC that recorded it, which the clip names itself: its session may be gone.
            const pc = clip.recordedOn;
            if (local || !pc) nav.go({ name: "clip", clipId: clip.id });
            else nav.go({ name: "clips", recordedOn: pc });
          },
          shareClip: (clip) => void copyInDefaultFormat(store, clip),
          copyLatest: () => void store.copyLatestForDiscord((clip) => awayReason(library.byId.get(clip.id) ?? null)),
          saveReplay: (n) => void store.saveReplay(n),
          bookmark: () => void store.bookmark(),
          startSession: () => void store.startSession(),
          stopSession: () => void store.stopSession(),
          pauseBuffer: () => void store.pauseBuffer(),
          resumeBuffer: () => void store.resumeBuffer(),
          // The session the recorder says it records, whatever kind the store last heard it was.
          openLive: () => {
            if (status?.state.type === "recording") nav.go({ name: "session", sessionId: status.state.sessionId });
          },
          settings: (section) => nav.layer({ settings: section as SettingsSection, pc: null }),
          go: (page) => nav.go(page === "inbox" ? { name: "inbox", clipId: null } : { name: page }),
          game: (id) => nav.go({ name: "game", gameId: id }),
        },
      ),
    [library, status, seconds, settings, account, now, nav, store],
  );
  const rows = paletteRows(entries, query, query.trim() ? found : null);
  const index = rows.length ? Math.min(active, rows.length - 1) : -1;
  const ids = useId();
  const optionId = (i: number) => `${ids}-row-${i}`;
  const list = useRef<HTMLDivElement>(null);
  // The active row stays in view as the keys walk the list.
  useEffect(() => {
    if (index >= 0) list.current?.querySelector(`[id="${optionId(index)}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [index]); // eslint-disable-line react-hooks/exhaustive-deps
  // The rows by section: each section a group of options named by its heading.
  const sections: { section: string; rows: { entry: PaletteEntry; at: number }[] }[] = [];
  rows.forEach((entry, at) => {
    const last = sections[sections.length - 1];
    if (last && last.section === entry.section) last.rows.push({ entry, at });
    else sections.push({ section: entry.section, rows: [{ entry, at }] });
  });
  const run = (e: PaletteEntry | undefined, share = false) => {
    if (!e) return;
    if (share && e.share) return e.share();
    close();
    e.run();
  };
  const searchAll = () => {
    close();
    nav.go({ name: "clips", query: query.trim() });
  };
  const onKey = (e: ReactKeyboardEvent) => {
    const n = rows.length;
    const to = (i: number) => {
      e.preventDefault();
      setActive(i);
    };
    if (e.key === "ArrowDown" && n) to((index + 1) % n);
    else if (e.key === "ArrowUp" && n) to((index - 1 + n) % n);
    else if (e.key === "Home" && n) to(0);
    else if (e.key === "End" && n) to(n - 1);
    else if (e.key === "Enter") {
      e.preventDefault();
      if (e.ctrlKey || e.metaKey) {
        if (n) run(rows[index], true);
        else searchAll();
      } else run(rows[index]);
    } else return;
    e.stopPropagation();
  };

  return (
    <Dialog label="Command palette" onClose={close} size="md">
      <div className="palette" onKeyDown={onKey}>
        <label className="palette-search">
          <Icon name="search" size={14} />
          <input
            autoFocus
            data-autofocus
            type="text"
            aria-label="Search"
            aria-controls={`${ids}-rows`}
            aria-autocomplete="list"
            aria-activedescendant={index >= 0 ? optionId(index) : undefined}
            placeholder="Search clips, actions and settings"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setActive(0);
            }}
          />
        </label>
        {rows.length ? (
          <div ref={list} id={`${ids}-rows`} role="listbox" aria-label="Results" className="palette-rows">
            {sections.map((g) => (
              <div key={`${g.section}-${g.rows[0]!.at}`} role="group" aria-labelledby={`${ids}-section-${g.rows[0]!.at}`} className="palette-group">
                <div id={`${ids}-section-${g.rows[0]!.at}`} className="palette-section">
                  {g.section}
                </div>
                {g.rows.map(({ entry: r, at: i }) => (
                  <div key={r.id} id={optionId(i)} role="option" aria-selected={i === index} className="palette-row" onPointerEnter={() => setActive(i)} onClick={() => run(r)}>
                    <Icon name={r.clip ? "clips" : (r.icon ?? "search")} size={16} />
                    <span className="palette-title">{r.title}</span>
                    {r.meta ? <span className="muted">{r.meta}</span> : null}
                    <span className="palette-hint">{r.clip && i === index ? "Enter" : r.hint ? formatHotkey(r.hint) : null}</span>
                  </div>
                ))}
              </div>
            ))}
          </div>
        ) : (
          <EmptyState icon="search" layout="inset" title={`Nothing matches “${query.trim()}”`} line="Try fewer words." secondary={{ label: "Search all clips", hint: "Ctrl Enter", onClick: searchAll }} />
        )}
        <footer className="palette-foot muted">
          <span>↑↓ move</span>
          <span>Enter open</span>
          <span>Ctrl Enter share</span>
          <span>Esc close</span>
        </footer>
      </div>
    </Dialog>
  );
}
