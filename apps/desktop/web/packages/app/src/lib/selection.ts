// Selection rules over an ordered list of ids, and the geometry of the selection box.

export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

export const emptySelection: Selection = { ids: new Set(), anchor: null };

export type SelectionChange =
  | { type: "toggle"; id: string }
  | { type: "range"; to: string; additive: boolean; from?: string }
  | { type: "anchor"; id: string }
  | { type: "box"; base: ReadonlySet<string>; hits: readonly string[]; additive: boolean }
  | { type: "set"; ids: readonly string[] }
  | { type: "all" }
  | { type: "clear" };

export const DRAG_THRESHOLD = 4;
export const SCROLL_EDGE = 48;
export const MAX_SCROLL_SPEED = 24;

export function applySelection(selection: Selection, change: SelectionChange, order: readonly string[]): Selection {
  switch (change.type) {
    case "toggle": {
      const ids = new Set(selection.ids);
      if (ids.has(change.id)) ids.delete(change.id);
      else ids.add(change.id);
      return { ids, anchor: change.id };
    }
    case "range": {
      const anchor = selection.anchor !== null && order.includes(selection.anchor) ? selection.anchor : (change.from ?? change.to);
      const to = order.indexOf(change.to);
      if (to < 0) return selection;
      let from = order.indexOf(anchor);
      if (from < 0) from = to;
      const [lo, hi] = from <= to ? [from, to] : [to, from];
      const ids = new Set(change.additive ? selection.ids : []);
      for (let i = lo; i <= hi; i += 1) ids.add(order[i]!);
      return { ids, anchor: order[from]! };
    }
    case "anchor":
      return selection.anchor === change.id ? selection : { ids: selection.ids, anchor: change.id };
    case "box": {
      const ids = new Set(change.additive ? change.base : []);
      for (const id of change.hits) ids.add(id);
      return { ids, anchor: change.hits[0] ?? selection.anchor };
    }
    case "set":
      return { ids: new Set(change.ids), anchor: change.ids[change.ids.length - 1] ?? null };
    case "all":
      return { ids: new Set(order), anchor: selection.anchor };
    case "clear":
      return selection.ids.size === 0 && selection.anchor === null ? selection : emptySelection;
  }
}

/** Drops what the list no longer shows; the same object when nothing went. */
export function pruneSelection(selection: Selection, order: readonly string[]): Selection {
  const shown = new Set(order);
  let lost = selection.anchor !== null && !shown.has(selection.anchor);
  for (const id of selection.ids) if (!shown.has(id)) lost = true;
  if (!lost) return selection;
  const ids = new Set([...selection.ids].filter((id) => shown.has(id)));
  return { ids, anchor: selection.anchor !== null && shown.has(selection.anchor) ? selection.anchor : null };
}

export interface ClickKeys {
  shift: boolean;
  ctrl: boolean;
  meta?: boolean;
}

export function clickChange(selection: Selection, id: string, keys: ClickKeys, plainClickToggles: boolean): SelectionChange | null {
  const ctrl = keys.ctrl || Boolean(keys.meta);
  if (keys.shift) return { type: "range", to: id, additive: ctrl };
  if (ctrl) return { type: "toggle", id };
  if (plainClickToggles && selection.ids.size > 0) return { type: "toggle", id };
  return null;
}

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function boxFrom(a: Point, b: Point): Box {
  return { left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), right: Math.max(a.x, b.x), bottom: Math.max(a.y, b.y) };
}

export function intersects(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

export function hitIds(box: Box, items: readonly { id: string; rect: Box }[]): string[] {
  return items.filter((item) => intersects(box, item.rect)).map((item) => item.id);
}

const ramp = (depth: number) => Math.ceil(MAX_SCROLL_SPEED * Math.min(1, depth / SCROLL_EDGE));

export function autoScrollStep(y: number, top: number, bottom: number): number {
  if (y < top + SCROLL_EDGE) return -ramp(top + SCROLL_EDGE - y);
  if (y > bottom - SCROLL_EDGE) return ramp(y - (bottom - SCROLL_EDGE));
  return 0;
}

export type Direction = "left" | "right" | "up" | "down";

export function neighbour(rects: readonly Box[], from: number, direction: Direction): number | null {
  if (direction === "left") return from > 0 ? from - 1 : null;
  if (direction === "right") return from < rects.length - 1 ? from + 1 : null;
  const start = rects[from];
  if (!start) return null;
  const cx = (start.left + start.right) / 2;
  const cy = (start.top + start.bottom) / 2;
  const half = (start.bottom - start.top) / 2;
  let best: number | null = null;
  let bestDy = Infinity;
  let bestDx = Infinity;
  rects.forEach((r, i) => {
    if (i === from) return;
    const dy = ((r.top + r.bottom) / 2 - cy) * (direction === "down" ? 1 : -1);
    if (dy <= half) return;
    const dx = Math.abs((r.left + r.right) / 2 - cx);
    if (dy < bestDy - 1 || (Math.abs(dy - bestDy) <= 1 && dx < bestDx)) {
      best = i;
      bestDy = dy;
      bestDx = dx;
    }
  });
  return best;
}
