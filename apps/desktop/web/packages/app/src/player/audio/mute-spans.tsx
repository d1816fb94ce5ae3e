import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import type { Clip, MediaRange, MuteTarget, Session, TrackInfo } from "@halvane/protocol";
import { useApp, useStore } from "../../page/context";
import { muteOwner } from "../../state/state";
import { sessionDuration } from "../../lib/clips";
import { formatDuration } from "../../lib/format";
import { audioTrackId, defaultMuteTrack, isOpenMute, muteSourceText, newMuteRange, resizeRange, type MuteSpan } from "../../lib/mutes";
import { floatingLayerOpen, isEditable } from "../../ui/focus";
import { comboOf } from "../../ui/shortcuts";
import { pct } from "../timeline";

// The mute spans of a session or a clip: a view to look at, a view to edit, and the overlay drawn over an
// audio track's lane. Muting never stops a recording; these spans are what playback and exports
// silence, and they can be added, resized or removed afterwards.

export interface MuteEditing {
  mutes: readonly MuteSpan[];
  selected: string | null;
  select(id: string | null): void;
  create(at: number, end?: number): void;
  removeSelected(): boolean;
  resize(id: string, edge: "start" | "end", at: number): void;
  commit(): void;
  isOpen(span: MuteSpan): boolean;
  /** Removes a span that is not open, whether or not it is selected. */
  remove(id: string): void;
}

const NONE: readonly MuteSpan[] = [];

/** The owner's list as the store holds it: undefined while it is on its way, null when it could not be read. */
function useStoredMutes(target: MuteTarget | null): readonly MuteSpan[] | null | undefined {
  const store = useStore();
  const owner = target ? muteOwner(target) : null;
  const list = useApp((s) => (owner ? s.mutes[owner] : undefined));
  const listed = useApp((s) => (target === null ? false : target.type === "session" ? Boolean(s.sessions[target.sessionId]) : Boolean(s.clips[target.clipId])));
  // Asked again whenever the store holds none: once the owner is listed, and after a full load dropped
  // them; a read that failed is held as null until then, so a refusal is not asked again at once.
  const missing = list === undefined;
  useEffect(() => {
    if (target && listed && missing) store.loadMutes(target);
  }, [store, target, listed, missing]);
  return list;
}

function useMuteList(target: MuteTarget | null): readonly MuteSpan[] {
  return useStoredMutes(target) ?? NONE;
}

/**
 * A clip's own mute list, the copy its file is exported with, whether or not its session is still
 * listed: undefined while it is on its way, null when the recorder could not give it. It is the
 * store's entry that the clip's player reads once the session has gone, so both share one read.
 */
export function useOwnMutes(clip: Clip): readonly MuteSpan[] | null | undefined {
  return useStoredMutes(useMemo((): MuteTarget => ({ type: "clip", clipId: clip.id }), [clip.id]));
}

function useSessionTarget(session: Session | null): MuteTarget | null {
  const id = session?.id ?? null;
  return useMemo(() => (id ? { type: "session", sessionId: id } : null), [id]);
}

function useLatestSession(session: Session | null): Session | null {
  return useApp((s) => (session ? (s.sessions[session.id] ?? session) : null));
}

function displayOf(mutes: readonly MuteSpan[], latest: Session | null): MuteEditing {
  return {
    mutes,
    selected: null,
    select: () => {},
    create: () => {},
    removeSelected: () => false,
    resize: () => {},
    commit: () => {},
    isOpen: (span) => isOpenMute(latest, span),
    remove: () => {},
  };
}

/** The read-only view: the session's spans; every edit does nothing. */
export function useMuteDisplay(session: Session | null): MuteEditing {
  const mutes = useMuteList(useSessionTarget(session));
  const latest = useLatestSession(session);
  return useMemo(() => displayOf(mutes, latest), [mutes, latest]);
}

/**
 * The read-only view of a clip: its session's spans while this recorder lists the session, else
 * the clip's own (the recorder gave the clip its copy of them when it was cut), so a clip whose
 * session was purged, capped away or expired still shows and silences what it mutes.
 */
export function useClipMuteDisplay(clip: Clip, session: Session | null): MuteEditing {
  const own = useApp((s) => !s.sessions[clip.sessionId] && Boolean(s.clips[clip.id]));
  const ofSession = useSessionTarget(session);
  const ofClip = useMemo((): MuteTarget => ({ type: "clip", clipId: clip.id }), [clip.id]);
  const mutes = useMuteList(own ? ofClip : ofSession);
  const latest = useLatestSession(own ? null : session);
  return useMemo(() => displayOf(mutes, latest), [mutes, latest]);
}

/** The editing view: selection, a draft while an edge is dragged, and the store's commands. */
export function useMuteEditing(session: Session): MuteEditing {
  const store = useStore();
  const stored = useMuteList(useSessionTarget(session));
  const latest = useLatestSession(session) ?? session;
  const [selected, setSelected] = useState<string | null>(null);
  const [draft, setDraft] = useState<{ id: string; range: MediaRange } | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const mutes = useMemo(() => (draft ? stored.map((m) => (m.id === draft.id ? { ...m, range: draft.range } : m)) : stored), [stored, draft]);
  const open = useCallback((span: MuteSpan) => isOpenMute(latest, span), [latest]);
  const length = sessionDuration(latest);

  return useMemo(
    () => ({
      mutes,
      selected,
      select: (id) => {
        const span = id ? stored.find((m) => m.id === id) : null;
        if (id === null || (span && !open(span))) setSelected(id);
      },
      create: (at, end) => {
        const trackId = defaultMuteTrack(latest);
        if (!trackId) return;
        const range = newMuteRange(at, length, end === undefined ? undefined : end - at);
        void store.addMute(session.id, trackId, range).then((id) => {
          if (id && live.current) setSelected(id);
        });
      },
      removeSelected: () => {
        const span = selected ? stored.find((m) => m.id === selected) : null;
        if (!span || open(span)) return false;
        void store.removeMute(session.id, span.id);
        setSelected(null);
        return true;
      },
      remove: (id) => {
        const span = stored.find((m) => m.id === id);
        if (!span || open(span)) return;
        void store.removeMute(session.id, id);
        if (selected === id) setSelected(null);
      },
      resize: (id, edge, at) => {
        const span = stored.find((m) => m.id === id);
        if (!span || open(span)) return;
        setDraft((d) => ({ id, range: resizeRange(d?.id === id ? d.range : span.range, edge, at, length) }));
      },
      commit: () => {
        if (!draft) return;
        setDraft(null);
        void store.updateMute(session.id, draft.id, draft.range);
      },
      isOpen: open,
    }),
    [mutes, selected, stored, open, latest, length, store, session.id, draft],
  );
}

/**
 * While a span is selected, Delete removes it and Escape deselects it, ahead of the player's and
 * the page's own bindings of those keys; an open menu's keys stay its own, and Delete on a
 * focused span is that span's (it removes the span it is pressed on).
 */
export function useSelectedSpanKeys(editing: MuteEditing): void {
  const latest = useRef(editing);
  latest.current = editing;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const current = latest.current;
      const combo = comboOf(e);
      if (!current.selected || (combo !== "Delete" && combo !== "Escape") || isEditable(e.target) || document.querySelector('[role="dialog"]') || floatingLayerOpen()) return;
      if (combo === "Delete" && e.target instanceof Element && e.target.closest("[data-mute-span]")) return;
      e.preventDefault();
      e.stopPropagation();
      if (combo === "Delete") current.removeSelected();
      else current.select(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}

/** The span overlay inside one audio lane (the element marked `data-mute-lane`). */
export function MuteSpans({ editing, track, window }: { editing: MuteEditing; track: TrackInfo; window: MediaRange }) {
  const id = audioTrackId(track);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: string; edge: "start" | "end" } | null>(null);
  if (!id) return null;
  const timeAt = (clientX: number) => {
    const lane = ref.current?.closest("[data-mute-lane]") ?? ref.current;
    const r = lane?.getBoundingClientRect();
    if (!r || r.width <= 0) return window.start;
    const f = Math.min(1, Math.max(0, (clientX - r.left) / r.width));
    return Math.round(window.start + f * (window.end - window.start));
  };
  const spans = editing.mutes.filter((m) => m.trackId === id && m.range.start < window.end && m.range.end > window.start);
  const release = () => {
    if (!drag.current) return;
    drag.current = null;
    editing.commit();
  };
  const handle = (span: MuteSpan, edge: "start" | "end") => ({
    className: `mute-handle mute-handle-${edge}`,
    onPointerDown: (e: ReactPointerEvent<HTMLSpanElement>) => {
      if (e.button !== 0) return;
      e.stopPropagation();
      e.preventDefault();
      e.currentTarget.setPointerCapture?.(e.pointerId);
      drag.current = { id: span.id, edge };
    },
    onPointerMove: (e: ReactPointerEvent<HTMLSpanElement>) => {
      if (drag.current) editing.resize(drag.current.id, drag.current.edge, timeAt(e.clientX));
    },
    onPointerUp: release,
    // A drag the system takes away keeps where the edge was pulled to, as a release would.
    onPointerCancel: release,
  });
  return (
    <div ref={ref} className="mute-spans">
      {spans.map((span) => {
        const start = Math.max(window.start, span.range.start);
        const end = Math.min(window.end, span.range.end);
        const left = pct(start, window);
        const open = editing.isOpen(span);
        const selected = editing.selected === span.id;
        return (
          <button
            key={span.id}
            type="button"
            className="mute-span"
            data-mute-span=""
            aria-pressed={selected}
            aria-label={`Muted ${formatDuration(span.range.end - span.range.start)} on ${track.label}`}
            title={open ? `${muteSourceText(span)} · still muted, editable once it ends` : muteSourceText(span)}
            data-open={open || undefined}
            style={{ left: `${left}%`, width: `${Math.max(0.3, pct(end, window) - left)}%` }}
            onPointerDown={(e) => {
              e.stopPropagation();
              if (!open) editing.select(span.id);
            }}
            onKeyDown={(e: ReactKeyboardEvent) => {
              if (e.key !== "Delete" && e.key !== "Backspace") return;
              e.preventDefault();
              e.stopPropagation();
              editing.remove(span.id);
            }}
          >
            {selected && !open ? (
              <>
                <span {...handle(span, "start")} />
                <span {...handle(span, "end")} />
              </>
            ) : null}
          </button>
        );
      })}
    </div>
  );
}
