import { useLayoutEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import type { MediaRange } from "@halvane/protocol";
import type { MatchSummary } from "../lib/clips";
import { minimapBars, minimapExtent, minimapLabel, minimapWindow, pct, SEC, wheelPan, wheelZoomFactor, type TimeWindow } from "./timeline";

// The window model's few pieces of DOM: the wheel listener over the track and lanes, the minimap
// and the thin scrubber of read-only players.

/** Wheel and pinch over `target` zoom around the pointer; Shift or a sideways wheel pans. */
export function useWheelZoom(
  target: RefObject<HTMLElement | null>,
  measure: RefObject<HTMLElement | null>,
  window: TimeWindow,
  zoom: (anchor: number, factor: number) => void,
  pan: (delta: number) => void,
): void {
  const latest = useRef({ window, zoom, pan });
  latest.current = { window, zoom, pan };
  useLayoutEffect(() => {
    const el = target.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const { window: w, zoom: z, pan: p } = latest.current;
      const span = w.end - w.start;
      const width = measure.current?.getBoundingClientRect().width ?? 0;
      if (!e.ctrlKey && (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY))) {
        const delta = e.deltaX || e.deltaY;
        if (delta !== 0) p(wheelPan(delta, e.deltaMode, span, width));
        return;
      }
      if (e.deltaY === 0) return;
      const r = measure.current?.getBoundingClientRect();
      const f = r && r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0.5;
      z(w.start + f * span, wheelZoomFactor(e.deltaY, e.deltaMode, e.ctrlKey));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });
}

export interface MinimapProps {
  extent: TimeWindow;
  window: TimeWindow;
  matches: readonly MatchSummary[];
  saved: readonly { id: string; range: MediaRange }[];
  live: boolean;
  onCentre: (centre: number) => void;
}

export function Minimap({ extent, window, matches, saved, live, onCentre }: MinimapProps) {
  const e = minimapExtent(extent);
  const grab = useRef<number | null>(null);
  const timeAt = (ev: ReactPointerEvent<HTMLElement>) => {
    const r = ev.currentTarget.getBoundingClientRect();
    if (!(r.width > 0)) return e.start;
    return e.start + Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width)) * (e.end - e.start);
  };
  const rect = minimapWindow(window, extent);
  const centre = (window.start + window.end) / 2;
  return (
    <div className="minimap-wrap">
      <div
        className="minimap"
        role="slider"
        aria-label="Session overview, click to move the zoom window"
        aria-valuemin={Math.round(extent.start / SEC)}
        aria-valuemax={Math.round(extent.end / SEC)}
        aria-valuenow={Math.round(centre / SEC)}
        onPointerDown={(ev) => {
          if (ev.button !== 0) return;
          ev.currentTarget.setPointerCapture?.(ev.pointerId);
          const t = timeAt(ev);
          grab.current = t >= window.start && t <= window.end ? t - centre : 0;
          onCentre(t - grab.current);
        }}
        onPointerMove={(ev) => {
          if (grab.current !== null) onCentre(timeAt(ev) - grab.current);
        }}
        onPointerUp={() => (grab.current = null)}
        onPointerCancel={() => (grab.current = null)}
      >
        {minimapBars(extent, matches, live).map((b, i) => (
          <span key={i} className="minimap-bar" style={{ left: `${b.left}%`, width: `${b.width}%` }} />
        ))}
        {saved.map((s) => (
          <span key={s.id} className="minimap-tick" style={{ left: `${pct(s.range.start, e)}%` }} />
        ))}
        {rect ? <span className="minimap-window" style={{ left: `${rect.left}%`, width: `${rect.width}%` }} /> : null}
      </div>
      {matches.length ? (
        <div className="minimap-labels">
          {matches.map((m, i) => {
            const bar = minimapBars(extent, matches, live)[i]!;
            const align = i === 0 ? "start" : i === matches.length - 1 ? "end" : "center";
            return (
              <span key={i} className="minimap-label" style={{ left: `${bar.left}%`, width: `${bar.width}%`, textAlign: align }}>
                {minimapLabel(m, i, i === matches.length - 1, live)}
              </span>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}

export interface ScrubberProps {
  bounds: MediaRange;
  playhead: number;
  label: string;
  onScrubStart: () => void;
  onScrub: (t: number) => void;
  onScrubEnd: () => void;
  onSeek: (t: number) => void;
}

/** The thin scrubber of read-only players. */
export function Scrubber({ bounds, playhead, label, onScrubStart, onScrub, onScrubEnd, onSeek }: ScrubberProps) {
  const length = Math.max(1, bounds.end - bounds.start);
  const p = Math.min(100, Math.max(0, ((playhead - bounds.start) / length) * 100));
  const dragging = useRef(false);
  const timeAt = (ev: ReactPointerEvent<HTMLElement>) => {
    const r = ev.currentTarget.getBoundingClientRect();
    if (!(r.width > 0)) return playhead;
    return bounds.start + Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width)) * length;
  };
  const end = () => {
    if (!dragging.current) return;
    dragging.current = false;
    onScrubEnd();
  };
  return (
    <div
      className="scrubber"
      role="slider"
      tabIndex={0}
      aria-label="Seek"
      aria-valuemin={0}
      aria-valuemax={Math.round((bounds.end - bounds.start) / SEC)}
      aria-valuenow={Math.round((playhead - bounds.start) / SEC)}
      aria-valuetext={label}
      onPointerDown={(ev) => {
        if (ev.button !== 0) return;
        ev.currentTarget.setPointerCapture?.(ev.pointerId);
        dragging.current = true;
        onScrubStart();
        onScrub(timeAt(ev));
      }}
      onPointerMove={(ev) => dragging.current && onScrub(timeAt(ev))}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={(ev: ReactKeyboardEvent) => {
        if (ev.key !== "ArrowLeft" && ev.key !== "ArrowRight") return;
        ev.preventDefault();
        ev.stopPropagation();
        onSeek(playhead + (ev.key === "ArrowLeft" ? -5 : 5) * SEC);
      }}
    >
      <span className="scrubber-line">
        <span className="scrubber-played" style={{ width: `${p}%` }} />
      </span>
      <span className="scrubber-head" style={{ left: `${p}%` }} />
    </div>
  );
}
