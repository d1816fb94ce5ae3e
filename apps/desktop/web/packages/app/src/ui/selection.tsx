import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, type ReactNode, type RefObject } from "react";
import {
  applySelection,
  autoScrollStep,
  boxFrom,
  clickChange,
  DRAG_THRESHOLD,
  emptySelection,
  hitIds,
  neighbour,
  pruneSelection,
  type Box,
  type Direction,
  type Point,
  type Selection,
  type SelectionChange,
} from "../lib/selection";
import { Icon } from "./icons";
import { useShortcuts } from "./shortcuts";

// A list's selection bound to clicks, keys, page shortcuts and a box drawn on empty space.

export interface SelectionOptions {
  plainClickToggles?: boolean;
  arrows?: boolean;
  onDelete?: () => void;
  initial?: readonly string[];
}

const NOT_BOX = 'button, a, input, select, textarea, [role="menu"], [role="toolbar"], [data-select-id], .tile-top';
const ARROWS: Record<string, Direction> = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down" };

export function useSelection(order: readonly string[], options: SelectionOptions = {}) {
  const { plainClickToggles = true, arrows = true, onDelete } = options;
  const [raw, setRaw] = useState<Selection>(() => (options.initial ? { ids: new Set(options.initial), anchor: null } : emptySelection));
  const selection = useMemo(() => pruneSelection(raw, order), [raw, order]);
  const orderRef = useRef(order);
  orderRef.current = order;
  const ref = useRef<HTMLDivElement>(null);
  const [marquee, setMarquee] = useState<Box | null>(null);
  const drag = useRef<{ end: () => void } | null>(null);

  const change = useCallback((c: SelectionChange) => setRaw((s) => applySelection(pruneSelection(s, orderRef.current), c, orderRef.current)), []);
  const clear = useCallback(() => change({ type: "clear" }), [change]);
  const toggle = useCallback((id: string) => change({ type: "toggle", id }), [change]);

  const click = (id: string, e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean => {
    const c = clickChange(selection, id, { shift: e.shiftKey, ctrl: e.ctrlKey, meta: e.metaKey }, plainClickToggles);
    if (!c) return false;
    if (e.shiftKey) window.getSelection()?.removeAllRanges();
    change(c);
    return true;
  };

  useShortcuts({
    "Ctrl+a": () => change({ type: "all" }),
    ...(selection.ids.size > 0 ? { Escape: () => clear() } : {}),
    ...(selection.ids.size > 0 && onDelete ? { Delete: () => onDelete(), Backspace: () => onDelete() } : {}),
  });

  useEffect(() => () => drag.current?.end(), []);

  const itemsIn = (el: HTMLElement) => Array.from(el.querySelectorAll<HTMLElement>("[data-select-id]"));

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const el = ref.current;
    const item = (e.target as HTMLElement).closest<HTMLElement>("[data-select-id]");
    if (!el || !item || !el.contains(item)) return;
    const id = item.dataset.selectId!;
    if (e.key === " " && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      toggle(id);
      return;
    }
    const direction = ARROWS[e.key];
    if (!direction || !arrows || e.altKey) return;
    const items = itemsIn(el);
    const rects = items.map((i) => i.getBoundingClientRect());
    const next = neighbour(rects, items.indexOf(item), direction);
    if (next === null) return;
    e.preventDefault();
    const target = items[next]!;
    target.focus();
    target.scrollIntoView({ block: "nearest", inline: "nearest" });
    const to = target.dataset.selectId!;
    change(e.shiftKey ? { type: "range", to, from: id, additive: e.ctrlKey || e.metaKey } : { type: "anchor", id: to });
  };

  const onKeyUp = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === " " && (e.target as HTMLElement).closest("[data-select-id]")) e.preventDefault();
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = ref.current;
    if (!el || e.button !== 0) return;
    if ((e.target as HTMLElement).closest(NOT_BOX)) return;
    const r = el.getBoundingClientRect();
    if (e.clientX - r.left >= el.clientWidth || e.clientY - r.top >= el.clientHeight) return;
    e.preventDefault();
    drag.current?.end();
    const additive = e.ctrlKey || e.metaKey;
    const base = additive ? new Set(selection.ids) : new Set<string>();
    const toContent = (x: number, y: number): Point => {
      const rr = el.getBoundingClientRect();
      return { x: x - rr.left + el.scrollLeft, y: y - rr.top + el.scrollTop };
    };
    const start = toContent(e.clientX, e.clientY);
    let pointer = { x: e.clientX, y: e.clientY };
    let live = false;
    let frame = 0;
    const update = () => {
      const box = boxFrom(start, toContent(pointer.x, pointer.y));
      setMarquee(box);
      const rr = el.getBoundingClientRect();
      const items = itemsIn(el).map((i) => {
        const b = i.getBoundingClientRect();
        return { id: i.dataset.selectId!, rect: { left: b.left - rr.left + el.scrollLeft, top: b.top - rr.top + el.scrollTop, right: b.right - rr.left + el.scrollLeft, bottom: b.bottom - rr.top + el.scrollTop } };
      });
      change({ type: "box", base, hits: hitIds(box, items), additive });
    };
    const tick = () => {
      const rr = el.getBoundingClientRect();
      const step = autoScrollStep(pointer.y, rr.top, rr.bottom);
      if (step !== 0) {
        const before = el.scrollTop;
        el.scrollTop += step;
        if (el.scrollTop !== before) update();
      }
      frame = requestAnimationFrame(tick);
    };
    const move = (ev: PointerEvent) => {
      pointer = { x: ev.clientX, y: ev.clientY };
      if (!live) {
        const p = toContent(pointer.x, pointer.y);
        if (Math.hypot(p.x - start.x, p.y - start.y) < DRAG_THRESHOLD) return;
        live = true;
        el.dataset.boxing = "";
        frame = requestAnimationFrame(tick);
      }
      update();
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", end);
      cancelAnimationFrame(frame);
      delete el.dataset.boxing;
      setMarquee(null);
      drag.current = null;
    };
    const up = () => {
      if (!live && !additive) clear();
      end();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", end);
    drag.current = { end };
  };

  const ids = selection.ids;
  return {
    selected: ids,
    count: ids.size,
    anchor: selection.anchor,
    has: (id: string) => ids.has(id),
    inOrder: () => order.filter((id) => ids.has(id)),
    change,
    clear,
    toggle,
    click,
    area: { ref: ref as RefObject<HTMLDivElement>, onPointerDown, onKeyDown, onKeyUp },
    areaClassName: "select-area",
    marquee: marquee ? <div className="marquee" aria-hidden="true" style={{ left: marquee.left, top: marquee.top, width: marquee.right - marquee.left, height: marquee.bottom - marquee.top }} /> : null,
  };
}

export function SelectionBar({ count, onClear, children }: { count: number; onClear: () => void; children?: ReactNode }) {
  if (count === 0) return null;
  return (
    <div className="selection-bar" role="toolbar" aria-label="Selection">
      <span className="tabular">{count} selected</span>
      {children}
      <button type="button" className="icon-btn" aria-label="Clear selection" title="Clear selection (Esc)" onClick={onClear}>
        <Icon name="close" size={12} />
      </button>
    </div>
  );
}
