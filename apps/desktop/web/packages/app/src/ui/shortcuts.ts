import { useLayoutEffect, useRef } from "react";
import { useDialogDepth } from "./dialog";
import { isEditable } from "./focus";

export type ShortcutMap = Record<string, (event: KeyboardEvent) => void>;

/** The one name of a key press: "Ctrl+Shift+k", "Ctrl+,", "Delete", "?". */
export function comboOf(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): string {
  const named = event.key.length > 1;
  const key = named ? event.key : event.key.toLowerCase();
  const ctrl = event.ctrlKey || event.metaKey;
  const parts: string[] = [];
  if (ctrl) parts.push("Ctrl");
  if (event.shiftKey && (named || ctrl)) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  parts.push(key);
  return parts.join("+");
}

const CONTROLS = 'button, a[href], summary, [role="button"], [role="menuitem"], [role="checkbox"], [role="switch"], [role="tab"], [role="radio"]';

/** Binds a shortcut map while the component is shown; the latest render's map answers. */
export function useShortcuts(map: ShortcutMap, enabled = true): void {
  const onPage = useDialogDepth() === 0;
  const latest = useRef(map);
  useLayoutEffect(() => {
    latest.current = map;
  });
  useLayoutEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isEditable(event.target)) return;
      const target = event.target instanceof Element ? event.target : null;
      if (document.querySelector('[role="dialog"]') && !target?.closest('[role="dialog"]')) return;
      // A key pressed in a modal dialog is that dialog's: the page under it does not answer.
      if (onPage && target?.closest('[aria-modal="true"]')) return;
      const combo = comboOf(event);
      // Enter and Space on a focused control press that control; a list's option rows are
      // the list's own, so its bindings answer them.
      if ((combo === "Enter" || combo === " ") && target?.closest(CONTROLS) && !target.closest('[role="option"]')) return;
      const handler = latest.current[combo];
      if (!handler) return;
      event.preventDefault();
      handler(event);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled, onPage]);
}
