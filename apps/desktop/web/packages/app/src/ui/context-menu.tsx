import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { isEditable, typeAhead, TYPE_AHEAD_MS } from "./focus";
import { MENU_GAP } from "./menu";
import { Icon } from "./icons";
import { exitOptions, playExit, prefersReducedMotion } from "./motion";

export interface MenuNoticeAction {
  label: string;
  primary?: boolean;
  run: () => void;
}

export type MenuEntry =
  // `stay` keeps the menu open after the row runs (it changes the menu itself).
  // `icon` is drawn before the label (a game's picture, a glyph), for the eye only.
  | { type: "action"; label: string; icon?: ReactNode; hint?: string; detail?: string; disabled?: boolean | string; danger?: boolean; checked?: boolean; stay?: boolean; run: () => void }
  // `inPlace`: its rows replace the menu's own in the same menu (a menu of steps) instead of a
  // submenu beside it; closing the menu in any way starts it again at its first step.
  | { type: "submenu"; label: string; disabled?: boolean | string; inPlace?: boolean; items: MenuEntry[] }
  // A row turned into a notice: its label and key, a text, and buttons that close the menu.
  | { type: "notice"; label: string; hint?: string; text: string; actions: MenuNoticeAction[] }
  | { type: "separator" };

export const SEPARATOR: MenuEntry = { type: "separator" };

export interface Point {
  x: number;
  y: number;
}

export interface MenuPlacement {
  at: Point;
  /** `end`: the menu's right edge is at the point (a menu under a button at the end of a strip). */
  align?: "start" | "end";
  keyboard: boolean;
  onClose: () => void;
  returnFocus: HTMLElement | null;
}

const EDGE = 8;

/** Drops missing entries, stray separators and empty submenus. */
export function tidyMenu(entries: (MenuEntry | null | false | undefined)[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const entry of entries) {
    if (!entry) continue;
    if (entry.type === "separator") {
      if (out.length > 0 && out[out.length - 1]!.type !== "separator") out.push(entry);
      continue;
    }
    if (entry.type === "submenu") {
      const items = tidyMenu(entry.items);
      if (items.length > 0) out.push({ ...entry, items });
      continue;
    }
    out.push(entry);
  }
  while (out.length && out[out.length - 1]!.type === "separator") out.pop();
  return out;
}

export function isMenuKey(event: { key: string; shiftKey: boolean }): boolean {
  return event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
}

/** A point's menu placement: flipped left or up where it would leave the window. */
export function placeAtPoint(at: Point, width: number, height: number, win: { width: number; height: number }) {
  const maxX = win.width - EDGE;
  const maxY = win.height - EDGE;
  let left = at.x + width > maxX ? at.x - width : at.x;
  let top = at.y + height > maxY ? at.y - height : at.y;
  left = Math.max(EDGE, Math.min(left, maxX - width));
  top = Math.max(EDGE, Math.min(top, maxY - height));
  return { left, top };
}

/** The rectangle of the row a submenu opens from. */
export interface RowRect {
  left: number;
  right: number;
  top: number;
}

/** A submenu beside its row, its first row level with it; flipped to the row's left where it would leave the window. */
export function placeSubmenu(row: RowRect, width: number, height: number, win: { width: number; height: number }) {
  const maxX = win.width - EDGE;
  const maxY = win.height - EDGE;
  let left = row.right + width > maxX ? row.left - width : row.right;
  let top = row.top - 7;
  left = Math.max(EDGE, Math.min(left, maxX - width));
  top = Math.max(EDGE, Math.min(top, maxY - height));
  return { left, top };
}

/** The grace before an open submenu closes while the pointer crosses the other rows. */
export const SUBMENU_CLOSE_MS = 200;

/** What a submenu needs of the menu that opened it. */
interface ParentMenu {
  row: RowRect;
  /** Closes the submenu alone and puts focus back on its row. */
  closeLevel: () => void;
  /** The pointer reached the submenu: the pending close is off. */
  hold: () => void;
}

/**
 * A context menu at its placement. It renders on the page's body, or into `container`: an element
 * in the top layer (the player in cinema or fullscreen), over which the body can't show.
 */
export function ContextMenu({
  at,
  align = "start",
  keyboard,
  onClose,
  returnFocus,
  items: all,
  label,
  parent,
  container,
}: MenuPlacement & { items: MenuEntry[]; label: string; parent?: ParentMenu; container?: HTMLElement | null }) {
  const ref = useRef<HTMLDivElement>(null);
  // The in-place step shown, by its row's label, with whether the keyboard chose it.
  const [step, setStep] = useState<{ label: string; keyboard: boolean } | null>(null);
  const stepEntry = step ? all.find((e) => e.type === "submenu" && e.inPlace && e.label === step.label) : undefined;
  const items = stepEntry?.type === "submenu" ? stepEntry.items : all;
  const [pos, setPos] = useState({ left: at.x, top: at.y });
  const [sub, setSub] = useState<{ index: number; row: RowRect; focus: boolean } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const returnFocusRef = useRef(returnFocus);
  returnFocusRef.current = returnFocus;
  const typed = useRef({ text: "", at: 0 });
  const openedAt = useRef(performance.now());
  const pendingClose = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelClose = () => {
    if (pendingClose.current !== null) clearTimeout(pendingClose.current);
    pendingClose.current = null;
  };
  useEffect(() => cancelClose, []);

  useLayoutEffect(() => {
    const el = ref.current!;
    const win = { width: window.innerWidth, height: window.innerHeight };
    const point = align === "end" ? { x: at.x - el.offsetWidth, y: at.y } : at;
    setPos(parent ? placeSubmenu(parent.row, el.offsetWidth, el.offsetHeight, win) : placeAtPoint(point, el.offsetWidth, el.offsetHeight, win));
    const rows = rowsOf(el);
    // A submenu the pointer opened leaves focus on its row; the keyboard's goes to its first row.
    if ((step ? step.keyboard : keyboard) && rows[0]) rows[0].focus({ preventScroll: true });
    else if (!parent) el.focus({ preventScroll: true });
  }, [at.x, at.y, align, keyboard, parent?.row.left, parent?.row.right, parent?.row.top, step]); // eslint-disable-line react-hooks/exhaustive-deps

  /** Closes the open submenu from the keyboard: its row takes focus again. */
  const closeSubmenu = () => {
    cancelClose();
    const index = sub?.index;
    setSub(null);
    if (index !== undefined) ref.current?.querySelector<HTMLElement>(`[data-index="${index}"]`)?.focus({ preventScroll: true });
  };

  useLayoutEffect(() => {
    const el = ref.current!;
    const outside = (e: Event) => {
      if (!(e.target as Element).closest?.("[data-context-menu]")) closeRef.current();
    };
    // A scroll inside any level of the menu (a long submenu) keeps it open.
    const onScroll = (e: Event) => {
      if (performance.now() - openedAt.current > 150 && !(e.target as Element).closest?.("[data-context-menu]")) closeRef.current();
    };
    const close = () => closeRef.current();
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
      const reduced = prefersReducedMotion();
      playExit(el, (ghost) =>
        ghost.animate(reduced ? [{ opacity: 1 }, { opacity: 0 }] : [{ opacity: 1, transform: "scale(1)" }, { opacity: 0, transform: "scale(0.98)" }], exitOptions(el, "--menu-out", 90)),
      );
      const now = document.activeElement;
      const returnFocus = returnFocusRef.current;
      if (returnFocus?.isConnected && (!now || now === document.body || now.closest("[data-context-menu]"))) returnFocus.focus({ preventScroll: true });
    };
  }, []);

  const activate = (index: number, fromKeyboard: boolean, row: HTMLElement) => {
    const entry = items[index];
    if (!entry || entry.type === "separator" || entry.type === "notice" || entry.disabled) return;
    if (entry.type === "submenu" && entry.inPlace) {
      cancelClose();
      setSub(null);
      setStep({ label: entry.label, keyboard: fromKeyboard });
      return;
    }
    if (entry.type === "submenu") {
      cancelClose();
      const r = row.getBoundingClientRect();
      setSub({ index, row: { left: r.left, right: r.right, top: r.top }, focus: fromKeyboard });
      return;
    }
    if (!entry.stay) closeRef.current();
    entry.run();
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    e.stopPropagation();
    // Each of these closes this level: the whole menu, or a submenu alone.
    if (e.key === "Tab" || e.key === "Escape" || isMenuKey(e) || (parent && e.key === "ArrowLeft" && !e.ctrlKey && !e.metaKey && !e.altKey)) {
      e.preventDefault();
      if (parent) parent.closeLevel();
      else closeRef.current();
      return;
    }
    e.preventDefault();
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const rows = rowsOf(ref.current!);
    const current = rows.indexOf(document.activeElement as HTMLElement);
    const running = typed.current.text !== "" && e.timeStamp - typed.current.at < TYPE_AHEAD_MS;
    if (e.key === "ArrowDown") rows[current < 0 || current === rows.length - 1 ? 0 : current + 1]?.focus();
    else if (e.key === "ArrowUp") rows[current <= 0 ? rows.length - 1 : current - 1]?.focus();
    else if (e.key === "Home") rows[0]?.focus();
    else if (e.key === "End") rows[rows.length - 1]?.focus();
    else if (e.key === "Enter" || (e.key === " " && !running) || e.key === "ArrowRight") {
      const row = rows[current];
      if (!row) return;
      if (row.dataset.noticeAction !== undefined) {
        if (e.key !== "ArrowRight") row.click();
        return;
      }
      const index = Number(row.dataset.index);
      if (e.key === "ArrowRight" && items[index]?.type !== "submenu") return;
      activate(index, true, row);
    } else if (e.key.length === 1) {
      typed.current = { text: running ? typed.current.text + e.key : e.key, at: e.timeStamp };
      const at = typeAhead(rows.map((r) => r.dataset.label ?? ""), current, typed.current.text);
      if (at >= 0) rows[at]!.focus();
    }
  };

  const stop = (e: ReactMouseEvent) => e.stopPropagation();
  const open = sub ? items[sub.index] : undefined;

  return createPortal(
    <>
      <div
        ref={ref}
        className="context-menu"
        role="menu"
        aria-label={label}
        tabIndex={-1}
        data-context-menu=""
        data-floating=""
        style={pos}
        onKeyDown={onKeyDown}
        onPointerEnter={parent?.hold}
        onClick={stop}
        onDoubleClick={stop}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
        }}
      >
        {items.map((entry, index) =>
          entry.type === "separator" ? (
            <div key={`sep-${index}`} role="separator" />
          ) : entry.type === "notice" ? (
            <div key={entry.label} role="group" aria-label={entry.label} className="menu-notice">
              <div className="menu-notice-head">
                <span>{entry.label}</span>
                {entry.hint ? <kbd className="kbd kbd-hint">{entry.hint}</kbd> : null}
              </div>
              <p>{entry.text}</p>
              <div className="menu-notice-actions">
                {entry.actions.map((a) => (
                  <button
                    key={a.label}
                    type="button"
                    role="menuitem"
                    tabIndex={-1}
                    data-notice-action=""
                    data-label={a.label.toLowerCase()}
                    className={`btn btn-sm ${a.primary ? "btn-primary" : "btn-secondary"}`}
                    onClick={() => {
                      closeRef.current();
                      a.run();
                    }}
                  >
                    {a.label}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <div
              key={entry.label}
              role={entry.type === "action" && entry.checked !== undefined ? "menuitemcheckbox" : "menuitem"}
              aria-checked={entry.type === "action" && entry.checked !== undefined ? entry.checked : undefined}
              aria-disabled={entry.disabled ? true : undefined}
              aria-haspopup={entry.type === "submenu" && !entry.inPlace ? "menu" : undefined}
              aria-expanded={entry.type === "submenu" && !entry.inPlace ? sub?.index === index : undefined}
              data-danger={entry.type === "action" && entry.danger ? "" : undefined}
              data-open={sub?.index === index ? "" : undefined}
              data-index={index}
              data-label={entry.label.toLowerCase()}
              title={typeof entry.disabled === "string" ? entry.disabled : undefined}
              tabIndex={-1}
              className="menu-row"
              onPointerMove={(e) => {
                if (!entry.disabled && document.activeElement !== e.currentTarget) e.currentTarget.focus({ preventScroll: true });
                if (entry.type === "submenu" && !entry.inPlace && !entry.disabled) {
                  cancelClose();
                  if (sub?.index !== index) activate(index, false, e.currentTarget);
                } else if (sub && sub.index !== index && pendingClose.current === null) {
                  pendingClose.current = setTimeout(() => {
                    pendingClose.current = null;
                    setSub(null);
                  }, SUBMENU_CLOSE_MS);
                }
              }}
              onClick={(e) => activate(index, false, e.currentTarget)}
            >
              {entry.type === "action" && entry.checked !== undefined ? (
                <span className="check">{entry.checked ? <Icon name="check" size={12} /> : null}</span>
              ) : null}
              {entry.type === "action" && entry.icon ? (
                <span className="menu-icon" aria-hidden="true">
                  {entry.icon}
                </span>
              ) : null}
              <span>{entry.label}</span>
              {entry.type === "action" && entry.detail ? (
                <span className="detail" title={entry.disabled ? undefined : entry.detail}>
                  {entry.detail}
                </span>
              ) : null}
              {entry.type === "action" && entry.hint ? <kbd className="kbd kbd-hint">{entry.hint}</kbd> : null}
              {entry.type === "submenu" ? <Icon name="chevronRight" size={10} style={{ marginLeft: "auto" }} /> : null}
            </div>
          ),
        )}
      </div>
      {open && open.type === "submenu" && sub ? (
        <ContextMenu
          at={{ x: sub.row.right, y: sub.row.top - 7 }}
          keyboard={sub.focus}
          onClose={() => closeRef.current()}
          returnFocus={null}
          items={open.items}
          label={open.label}
          parent={{ row: sub.row, closeLevel: closeSubmenu, hold: cancelClose }}
          container={container ?? null}
        />
      ) : null}
    </>,
    container ?? document.body,
  );
}

function rowsOf(menu: HTMLElement): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')).filter((r) => r.getAttribute("aria-disabled") !== "true");
}

/** Right-click and menu-key handlers for an item, and the open menu's state. */
export function useContextMenu<T>() {
  const [open, setOpen] = useState<{ target: T; placement: MenuPlacement } | null>(null);
  // When the menu key last opened it: the contextmenu event the browser sends after that key is
  // ignored. Never, at first, so a right-click just after the page loads still opens the menu.
  const keyboardAt = useRef(Number.NEGATIVE_INFINITY);
  const close = () => setOpen(null);
  const show = (target: T, at: Point, keyboard: boolean, returnFocus: HTMLElement | null, align: "start" | "end" = "start") =>
    setOpen({ target, placement: { at, align, keyboard, onClose: close, returnFocus } });
  /**
   * Opens the menu of a button under it, at its start or its end: where a click lands, and also
   * from the keyboard, whose click has no pointer position; a keyboard click focuses the first row.
   */
  const showUnder = (target: T, e: ReactMouseEvent<HTMLElement>, align: "start" | "end" = "start") => {
    const button = e.currentTarget;
    const r = button.getBoundingClientRect();
    show(target, { x: align === "end" ? r.right : r.left, y: r.bottom + MENU_GAP }, e.detail === 0, button, align);
  };
  const trigger = (target: T | ((point: Point | null, item: HTMLElement) => T), options: { onOpen?: (v: T) => void; onKeyDown?: (e: ReactKeyboardEvent) => void } = {}) => {
    const resolve = (point: Point | null, item: HTMLElement) => (typeof target === "function" ? (target as (p: Point | null, i: HTMLElement) => T)(point, item) : target);
    return {
      onContextMenu: (e: ReactMouseEvent<HTMLElement>) => {
        if (isEditable(e.target)) return;
        e.preventDefault();
        e.stopPropagation();
        if (performance.now() - keyboardAt.current < 600) return;
        const value = resolve({ x: e.clientX, y: e.clientY }, e.currentTarget);
        options.onOpen?.(value);
        show(value, { x: e.clientX, y: e.clientY }, false, e.currentTarget);
      },
      onKeyDown: (e: ReactKeyboardEvent<HTMLElement>) => {
        if (!isMenuKey(e) || isEditable(e.target)) {
          options.onKeyDown?.(e);
          return;
        }
        e.preventDefault();
        e.stopPropagation();
        keyboardAt.current = performance.now();
        const item = e.currentTarget;
        const value = resolve(null, item);
        options.onOpen?.(value);
        const r = item.getBoundingClientRect();
        show(value, { x: r.left + Math.min(16, r.width / 2), y: r.top + Math.min(r.height, 24) }, true, item);
      },
    };
  };
  return { open, trigger, close, show, showUnder };
}
