import { useLayoutEffect, type RefObject } from "react";

const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])';

/** Focusable elements inside a root, less those in inert or hidden regions. */
export function focusables(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.closest("[inert]") && !el.closest('[aria-hidden="true"]'),
  );
}

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const input = target.closest("input");
  if (input) return !["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image"].includes(input.type);
  if (target.closest("textarea, select")) return true;
  const editable = target.closest("[contenteditable]");
  return editable !== null && ["", "true"].includes(editable.getAttribute("contenteditable") ?? "");
}

/**
 * Whether a menu or another floating layer is open (its leaving copy aside): its keys are its own
 * first, so the page's bindings taken early in the window's capture phase leave them alone.
 */
export function floatingLayerOpen(doc: Document = document): boolean {
  return doc.querySelector("[data-floating]:not([data-closing])") !== null;
}

/** Cancels the web view's own context menu everywhere but in text fields. */
export function suppressNativeContextMenu(doc: Document = document): () => void {
  const handler = (e: Event) => {
    if (!isEditable(e.target)) e.preventDefault();
  };
  doc.addEventListener("contextmenu", handler);
  return () => doc.removeEventListener("contextmenu", handler);
}

/** Type-ahead over row labels: a repeated single character cycles after the current row. */
export function typeAhead(labels: string[], current: number, query: string): number {
  const q = query.toLowerCase();
  const single = [...q].every((c) => c === q[0]);
  const needle = single ? q[0]! : q;
  const start = single ? current + 1 : Math.max(0, current);
  for (let i = 0; i < labels.length; i++) {
    const at = (start + i + labels.length) % labels.length;
    if (labels[at]!.trim().toLowerCase().startsWith(needle)) return at;
  }
  return -1;
}

export const TYPE_AHEAD_MS = 500;

// Focus across pages: a full-window view takes it on its heading when it opens, and hands it
// back to the item of the list it was opened from when it goes back there.
let returning: string | null = null;

/** Going back from a view to a list: the list's item with this id takes focus when it shows. */
export function returnFocusTo(id: string): void {
  returning = id;
}

/** A list's item by the id it is selected by. */
export function listItem(id: string, root: ParentNode = document): HTMLElement | null {
  return Array.from(root.querySelectorAll<HTMLElement>("[data-select-id]")).find((el) => el.dataset.selectId === id) ?? null;
}

/** A list page: the item a view went back to takes focus (its heading when the item is gone). */
export function useReturnFocus(heading?: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const id = returning;
    returning = null;
    if (id === null) return;
    const item = listItem(id);
    if (item) item.focus();
    else heading?.current?.focus({ preventScroll: true });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
}

/** A full-window view: its heading takes focus when it opens, unless focus already rests somewhere. */
export function useHeadingFocus(heading: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    returning = null;
    const now = document.activeElement;
    if (!now || now === document.body) heading.current?.focus({ preventScroll: true });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
}
