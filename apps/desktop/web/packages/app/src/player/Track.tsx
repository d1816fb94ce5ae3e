import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { tileAt, type GameEvent, type MediaRange } from "@halvane/protocol";
import type { Filmstrip } from "../lib/derivatives";
import type { Point } from "../ui/context-menu";
import { FilmstripBand, useBox } from "./filmstrip";
import { FrameGrabber, HoverPreview, frameAt, previewFitsAbove, previewLeft, previewSize, type LocalPiece } from "./preview";
import { moveEdge, roundLabel, roundLabels, type RoundSpan } from "./rounds";
import { axisCount, axisMarks, MIN_RANGE, pct, SEC, type AxisTicks, type TimeWindow } from "./timeline";
import { useWheelZoom } from "./timeline-view";

// The thumbnail track under the picture: tiles across the window, round labels and markers above,
// saved clips below, the playhead and the selection (or trim) with its handles, and the axis.
// Hovering previews; dragging the playhead scrubs; a click seeks; a drag selects.

export const GRAB_PX = 6;
export const END_LABEL_PX = 56;
export const DRAG_PX = 3;
export const PREVIEW_GAP = 10;
export const PREVIEW_TIME_PX = 25;
const MARKERS = new Set(["kill", "death", "bookmark"]);
/** How far an arrow key moves a handle; with Shift, or Page Up and Page Down, ten times that. */
export const HANDLE_STEP = SEC;

export type TrackMode = "select" | "trim";

export interface SavedRange {
  id: string;
  label: string;
  range: MediaRange;
  open?: () => void;
}

export type TrackMenuTarget = { type: "time"; at: number; marker: GameEvent | null } | { type: "saved"; saved: SavedRange };

type MenuTrigger = (
  target: (point: Point | null, item: HTMLElement) => TrackMenuTarget,
) => { onContextMenu: (e: ReactMouseEvent<HTMLElement>) => void; onKeyDown: (e: ReactKeyboardEvent<HTMLElement>) => void };

export interface TrackProps {
  window: TimeWindow;
  /** Where a selection or trim may reach. */
  reach: MediaRange;
  /** Where the playhead may go. */
  playable: MediaRange;
  filmstrip: Filmstrip | null;
  preview: Filmstrip | null;
  pieces: readonly LocalPiece[];
  origin: number;
  events: readonly GameEvent[];
  rounds: readonly RoundSpan[];
  live: boolean;
  saved: readonly SavedRange[];
  selection: MediaRange | null;
  selectionHidden?: boolean;
  mode: TrackMode;
  playhead: number;
  sealed: number | null;
  ticks: AxisTicks;
  endLabel: string | null;
  label: (t: number) => string;
  onSeek: (t: number) => void;
  onSelect: (range: MediaRange | null) => void;
  onZoom: (anchor: number, factor: number) => void;
  onPan: (delta: number) => void;
  onScrubStart: () => void;
  onScrub: (t: number) => void;
  onScrubEnd: () => void;
  menu?: MenuTrigger;
  savedMenu?: MenuTrigger;
}

type Drag =
  | { type: "new"; x: number; time: number; moved: boolean }
  | { type: "end"; edge: "start" | "end"; x: number; range: MediaRange; scale: { left: number; width: number; window: TimeWindow } | null }
  | { type: "scrub" };

/**
 * Where a key moves a handle's end to: ← and ↓ back, → and ↑ on, by a second (ten with Shift),
 * Page Down and Page Up by ten, Home and End as far as the end can go; none for other keys.
 */
export function handleKeyTarget(key: string, shift: boolean, range: MediaRange, edge: "start" | "end", bounds: MediaRange): MediaRange | null {
  const at = edge === "start" ? range.start : range.end;
  const step = shift ? 10 * HANDLE_STEP : HANDLE_STEP;
  const to =
    key === "ArrowLeft" || key === "ArrowDown"
      ? at - step
      : key === "ArrowRight" || key === "ArrowUp"
        ? at + step
        : key === "PageDown"
          ? at - 10 * HANDLE_STEP
          : key === "PageUp"
            ? at + 10 * HANDLE_STEP
            : key === "Home"
              ? bounds.start
              : key === "End"
                ? bounds.end
                : null;
  return to === null ? null : moveEdge(range, edge, to, bounds);
}

export function Track(props: TrackProps) {
  const { window, reach, playable, filmstrip, preview, pieces, origin, events, rounds, live, saved, selection, mode, playhead, sealed, ticks, endLabel } = props;
  const root = useRef<HTMLDivElement>(null);
  const [stripRef, stripBox, strip] = useBox<HTMLDivElement>();
  const [roundsRef, roundsBox] = useBox<HTMLDivElement>();
  const stripEl = useRef<HTMLDivElement | null>(null);
  stripEl.current = strip;
  const head = useRef<HTMLSpanElement>(null);
  const drag = useRef<Drag | null>(null);
  const [hover, setHover] = useState<{ time: number; x: number } | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number; viewport: number } | null>(null);
  const [scrubbing, setScrubbing] = useState(false);
  const [grabber, setGrabber] = useState<FrameGrabber<HTMLVideoElement> | null>(null);
  const [cursor, setCursor] = useState(false);
  useWheelZoom(root, stripEl, window, props.onZoom, props.onPan);

  useEffect(() => () => grabber?.dispose(), [grabber]);

  const span = Math.max(1, window.end - window.start);
  const width = stripBox.width;
  const xOf = (t: number) => ((t - window.start) / span) * width;
  const timeAt = (clientX: number) => {
    const r = stripEl.current?.getBoundingClientRect();
    if (!r || !(r.width > 0)) return window.start;
    return Math.round(window.start + Math.min(1, Math.max(0, (clientX - r.left) / r.width)) * span);
  };
  const clampTo = (t: number, b: MediaRange) => Math.min(b.end, Math.max(b.start, t));
  const nearPlayhead = (clientX: number) => {
    const r = stripEl.current?.getBoundingClientRect();
    if (!r || playhead < window.start || playhead > window.end) return false;
    return Math.abs(clientX - r.left - xOf(playhead)) <= GRAB_PX;
  };
  const scrubTo = (clientX: number) => {
    const t = clampTo(timeAt(clientX), playable);
    if (head.current) head.current.style.left = `${pct(t, window)}%`;
    props.onScrub(t);
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const handle = (e.target as Element).closest?.("[data-edge]")?.getAttribute("data-edge") as "start" | "end" | null;
    if (handle && selection) {
      const r = stripEl.current?.getBoundingClientRect() ?? e.currentTarget.getBoundingClientRect();
      drag.current = { type: "end", edge: handle, x: e.clientX, range: selection, scale: mode === "trim" ? { left: r.left, width: r.width, window } : null };
      return;
    }
    if (mode === "trim" || nearPlayhead(e.clientX)) {
      drag.current = { type: "scrub" };
      setHover(null);
      setScrubbing(true);
      props.onScrubStart();
      scrubTo(e.clientX);
      return;
    }
    drag.current = { type: "new", x: e.clientX, time: clampTo(timeAt(e.clientX), reach), moved: false };
  };

  const hoverAt = (e: ReactPointerEvent<HTMLDivElement>) => {
    const r = stripEl.current?.getBoundingClientRect() ?? e.currentTarget.getBoundingClientRect();
    setPlace((p) => (p && p.left === r.left && p.top === r.top && p.viewport === globalThis.innerWidth ? p : { left: r.left, top: r.top, viewport: globalThis.innerWidth }));
    const time = timeAt(e.clientX);
    setHover({ time, x: e.clientX - r.left });
    if (!grabber && frameAt(pieces, time) && typeof document !== "undefined") setGrabber(new FrameGrabber(document.createElement("video")));
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) {
      setCursor(nearPlayhead(e.clientX));
      hoverAt(e);
      return;
    }
    if (d.type === "scrub") return scrubTo(e.clientX);
    if (d.type === "new") {
      if (!d.moved && Math.abs(e.clientX - d.x) < DRAG_PX) return;
      d.moved = true;
      const t = clampTo(timeAt(e.clientX), reach);
      const range = { start: Math.min(d.time, t), end: Math.max(d.time, t) };
      if (range.end - range.start >= MIN_RANGE) props.onSelect(range);
      hoverAt(e);
      return;
    }
    const t = d.scale ? Math.round(d.scale.window.start + ((e.clientX - d.scale.left) / Math.max(1, d.scale.width)) * (d.scale.window.end - d.scale.window.start)) : timeAt(e.clientX);
    props.onSelect(moveEdge(d.range, d.edge, t, reach));
    hoverAt(e);
  };

  const finish = (click: boolean, clientX: number) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.type === "scrub") {
      setScrubbing(false);
      props.onScrubEnd();
    } else if (d.type === "new" && !d.moved && click) props.onSeek(clampTo(timeAt(clientX), playable));
  };

  const menuTarget = (point: Point | null): TrackMenuTarget => {
    const r = stripEl.current?.getBoundingClientRect();
    if (!point || !r || !(r.width > 0)) return { type: "time", at: playhead, marker: null };
    const x = point.x - r.left;
    const marker = events.find((ev) => MARKERS.has(ev.kind.type) && ev.at >= window.start && ev.at <= window.end && Math.abs(xOf(ev.at) - x) <= GRAB_PX) ?? null;
    return { type: "time", at: clampTo(timeAt(point.x), playable), marker };
  };

  const previewTile = preview ? { width: preview.index.tileWidth, height: preview.index.tileHeight } : { width: 16, height: 9 };
  const size = previewSize(previewTile);
  const hoverLocal = hover ? hover.time - origin : 0;
  const hasPreview = hover !== null && width > 0 && ((preview !== null && tileAt(preview.index, hoverLocal) !== null) || frameAt(pieces, hover.time) !== null);
  const viewport = place?.viewport ?? globalThis.innerWidth ?? 0;
  const stripTop = place?.top ?? Number.POSITIVE_INFINITY;

  const labelsShown = roundLabels(rounds, window, roundsBox.width > 0 ? roundsBox.width : null);
  const markers = events.filter((ev) => MARKERS.has(ev.kind.type) && ev.at >= window.start && ev.at <= window.end);
  const axisWidth = width > 0 ? width : 600;
  const marks = axisMarks(window, ticks.origin, axisCount(axisWidth, ticks.px), ticks.label).filter(
    (m) => ((m.t - window.start) / span) * axisWidth <= axisWidth - (endLabel ? END_LABEL_PX : 0) - 0.6 * ticks.px,
  );
  const sel = selection && !props.selectionHidden && selection.end > selection.start ? selection : null;
  const selLeft = sel ? pct(Math.max(sel.start, window.start), window) : 0;
  const selRight = sel ? pct(Math.min(sel.end, window.end), window) : 0;
  const trim = mode === "trim";

  useLayoutEffect(() => {
    if (head.current) head.current.style.left = `${pct(playhead, window)}%`;
  });

  const menuHandlers = props.menu ? props.menu((point) => menuTarget(point)) : null;
  const shownSel = sel && sel.end > window.start && sel.start < window.end ? sel : null;
  // The handles sit beside the strip, not in it: each is a slider of its own that Tab reaches and
  // the arrow keys move; the strip stays the track's one pointer surface.
  const onHandleKey = (e: ReactKeyboardEvent<HTMLElement>, edge: "start" | "end") => {
    const next = !shownSel || e.altKey || e.ctrlKey || e.metaKey ? null : handleKeyTarget(e.key, e.shiftKey, shownSel, edge, reach);
    if (!next) return menuHandlers?.onKeyDown(e);
    e.preventDefault();
    e.stopPropagation();
    props.onSelect(next);
    const t = edge === "start" ? next.start : next.end;
    if (t < window.start) props.onPan(t - window.start);
    else if (t > window.end) props.onPan(t - window.end);
  };
  const handle = (edge: "start" | "end") => {
    const range = shownSel!;
    const at = edge === "start" ? range.start : range.end;
    const [min, max] = edge === "start" ? [reach.start, range.end - MIN_RANGE] : [range.start + MIN_RANGE, reach.end];
    return (
      <span
        key={edge}
        className="track-handle"
        data-edge={edge}
        role="slider"
        tabIndex={0}
        aria-label={edge === "start" ? (trim ? "Trim start" : "Selection start") : trim ? "Trim end" : "Selection end"}
        aria-valuemin={Math.round(min / SEC)}
        aria-valuemax={Math.round(max / SEC)}
        aria-valuenow={Math.round(at / SEC)}
        aria-valuetext={props.label(at)}
        style={{ left: `${edge === "start" ? selLeft : selRight}%` }}
        // A press drags the end without taking focus from where the keys were.
        onMouseDown={(e) => e.preventDefault()}
        onKeyDown={(e) => onHandleKey(e, edge)}
        {...(menuHandlers ? { onContextMenu: menuHandlers.onContextMenu } : {})}
      />
    );
  };

  return (
    <div ref={root} className="track" data-mode={mode}>
      <div ref={roundsRef} className="track-rounds" aria-hidden="true">
        {labelsShown.map((r) => (
          <span key={`${r.round}-${r.start}`} className="round-label" style={{ left: `${pct(Math.max(r.start, window.start), window)}%` }}>
            {roundLabel(r, live)}
          </span>
        ))}
        {markers.map((ev, i) => (
          <span key={i} className="track-marker" data-kind={ev.kind.type} style={{ left: `${pct(ev.at, window)}%` }} />
        ))}
      </div>
      <div
        className="track-body"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={(e) => finish(true, e.clientX)}
        onPointerCancel={(e) => finish(false, e.clientX)}
        onPointerLeave={() => {
          if (!drag.current) setHover(null);
        }}
      >
      <div
        ref={stripRef}
        className="track-strip"
        role="slider"
        aria-label={trim ? "Clip track, drag the ends to trim" : "Track, drag to select"}
        aria-valuemin={Math.round(window.start / SEC)}
        aria-valuemax={Math.round(window.end / SEC)}
        aria-valuenow={Math.round(playhead / SEC)}
        data-near-playhead={cursor || undefined}
        {...menuHandlers}
      >
        <FilmstripBand filmstrip={filmstrip} window={{ start: window.start - origin, end: window.end - origin }} />
        {live && sealed !== null && sealed < window.end ? (
          <span className="track-hatch" title="Still being written" style={{ left: `${pct(Math.max(sealed, window.start), window)}%`, right: 0 }} />
        ) : null}
        {sel && sel.end > window.start && sel.start < window.end ? (
          <>
            <span className="track-dim" style={{ left: 0, width: `${selLeft}%` }} />
            <span className="track-dim" style={{ left: `${selRight}%`, right: 0 }} />
            <span className="track-selection" style={{ left: `${selLeft}%`, width: `${selRight - selLeft}%` }} />
          </>
        ) : null}
        {hover && !scrubbing ? (
          <>
            <span className="track-hover" style={{ left: hover.x }} />
            {hasPreview ? (
              <HoverPreview
                time={hover.time}
                filmstrip={preview}
                origin={origin}
                pieces={pieces}
                grabber={grabber}
                width={size.width}
                height={size.height}
                left={previewLeft(hover.x, size.width, place?.left ?? 0, viewport)}
                below={!previewFitsAbove(stripTop, size.height + PREVIEW_TIME_PX + PREVIEW_GAP)}
                label={props.label(hover.time)}
              />
            ) : (
              <span className="track-hover-time tabular" style={{ left: hover.x }}>
                {props.label(hover.time)}
              </span>
            )}
          </>
        ) : null}
        {playhead >= window.start && playhead <= window.end ? <span ref={head} className="track-playhead" /> : null}
      </div>
      {shownSel && shownSel.start >= window.start ? handle("start") : null}
      {shownSel && shownSel.end <= window.end ? handle("end") : null}
      </div>
      {saved.length ? (
        <div className="track-saved">
          {saved
            .filter((s) => s.range.end > window.start && s.range.start < window.end)
            .map((s) => {
              const left = pct(Math.max(s.range.start, window.start), window);
              return (
                <button
                  key={s.id}
                  type="button"
                  className="saved-range"
                  title={s.label}
                  aria-label={`Open ${s.label}`}
                  style={{ left: `${left}%`, width: `${pct(Math.min(s.range.end, window.end), window) - left}%` }}
                  onClick={() => s.open?.()}
                  {...(props.savedMenu ? props.savedMenu(() => ({ type: "saved", saved: s })) : {})}
                >
                  {s.label}
                </button>
              );
            })}
        </div>
      ) : null}
      <div className="track-axis" aria-hidden="true">
        {marks.map((m) => (
          <span key={m.t} className="axis-mark" style={{ left: `${pct(m.t, window)}%` }}>
            {m.label}
          </span>
        ))}
        {endLabel ? <span className="axis-end">{endLabel}</span> : null}
      </div>
    </div>
  );
}
