import { useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { isEditable, typeAhead, TYPE_AHEAD_MS } from "./focus";
import { Icon, type IconName } from "./icons";
import { exitOptions, playExit, prefersReducedMotion } from "./motion";

export const MENU_GAP = 4;
export const EDGE = 8;

export interface Rect {
  top: number;
  left: number;
  right: number;
  bottom: number;
}

export const rectOf = (el: Element): Rect => {
  const r = el.getBoundingClientRect();
  return { top: r.top, left: r.left, right: r.right, bottom: r.bottom };
};

const ROWS = '[role="option"], [role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"]';

function enabledRows(menu: HTMLElement): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>(ROWS)).filter(
    (r) => r.getAttribute("aria-disabled") !== "true" && !(r as HTMLButtonElement).disabled,
  );
}

/** Places a menu of a size beside its anchor, 8 px inside the window. */
export function placeMenu(anchor: Rect, width: number, height: number, align: "start" | "end", win: { width: number; height: number }) {
  const left = align === "end" ? anchor.right - width : anchor.left;
  const below = anchor.bottom + MENU_GAP + height < win.height - EDGE;
  return {
    left: Math.min(Math.max(left, EDGE), win.width - width - EDGE),
    top: below ? anchor.bottom + MENU_GAP : Math.max(EDGE, anchor.top - height - MENU_GAP),
    origin: `${align === "end" ? "right" : "left"} ${below ? "top" : "bottom"}`,
  };
}

export function Menu({
  anchor,
  onClose,
  align = "start",
  label,
  role = "listbox",
  id,
  children,
}: {
  anchor: Rect;
  onClose: () => void;
  align?: "start" | "end";
  label: string;
  role?: "listbox" | "dialog";
  id?: string;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const { top, left, right, bottom } = anchor;
  const [pos, setPos] = useState<{ top: number; left: number; origin?: string }>({ top: anchor.bottom + MENU_GAP, left: anchor.left });
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    // Layout sizes: the entrance animation's scale must not shrink the measurement.
    const el = ref.current!;
    setPos(placeMenu({ top, left, right, bottom }, el.offsetWidth, el.offsetHeight, align, { width: window.innerWidth, height: window.innerHeight }));
  }, [top, left, right, bottom, align]);

  useLayoutEffect(() => {
    const el = ref.current!;
    const active = document.activeElement;
    const trigger = active && active !== document.body ? (active as HTMLElement) : null;
    const rows = enabledRows(el);
    const first = rows.find((r) => r.getAttribute("aria-selected") === "true" || r.getAttribute("aria-checked") === "true") ?? rows[0] ?? el;
    first.focus({ preventScroll: true });

    let typed = "";
    let typedAt = 0;
    const move = (row: HTMLElement) => {
      el.dataset.input = "keyboard";
      row.focus({ preventScroll: true });
      row.scrollIntoView({ block: "nearest" });
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        closeRef.current();
        return;
      }
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const focus = document.activeElement;
      if (isEditable(focus)) return;
      if (focus && focus !== document.body && !el.contains(focus)) return;
      const rows = enabledRows(el);
      if (rows.length === 0) return;
      const current = rows.indexOf(focus as HTMLElement);
      const running = typed !== "" && e.timeStamp - typedAt < TYPE_AHEAD_MS;
      let target: HTMLElement | undefined;
      if (e.key === "ArrowDown") target = rows[current < 0 || current === rows.length - 1 ? 0 : current + 1];
      else if (e.key === "ArrowUp") target = rows[current <= 0 ? rows.length - 1 : current - 1];
      else if (e.key === "Home") target = rows[0];
      else if (e.key === "End") target = rows[rows.length - 1];
      else if (e.key === "Enter" || (e.key === " " && !running)) {
        e.preventDefault();
        e.stopPropagation();
        if (current >= 0) rows[current]!.click();
        return;
      } else if (e.key.length === 1) {
        e.preventDefault();
        e.stopPropagation();
        typed = running ? typed + e.key : e.key;
        typedAt = e.timeStamp;
        const at = typeAhead(rows.map((r) => r.textContent ?? ""), current, typed);
        if (at >= 0) move(rows[at]!);
        return;
      } else return;
      e.preventDefault();
      e.stopPropagation();
      if (target) move(target);
    };
    const onPointer = (e: PointerEvent) => {
      if (!el.contains(e.target as Node)) closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onPointer, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onPointer, true);
      const reduced = prefersReducedMotion();
      playExit(el, (ghost) =>
        ghost.animate(
          reduced ? [{ opacity: 1 }, { opacity: 0 }] : [{ opacity: 1, transform: "scale(1)" }, { opacity: 0, transform: "scale(0.98)" }],
          exitOptions(el, "--menu-out", 90),
        ),
      );
      const now = document.activeElement;
      if (trigger && trigger.isConnected && (!now || now === document.body || el.contains(now))) trigger.focus({ preventScroll: true });
    };
  }, []);

  const onPointerMove = (e: React.PointerEvent) => {
    const row = (e.target as Element).closest<HTMLElement>(ROWS);
    if (!row || row.getAttribute("aria-disabled") === "true") return;
    delete ref.current!.dataset.input;
    if (document.activeElement !== row) row.focus({ preventScroll: true });
  };

  return createPortal(
    <div
      ref={ref}
      className="menu"
      role={role}
      id={id}
      aria-label={label}
      tabIndex={-1}
      data-floating=""
      style={{ top: pos.top, left: pos.left, transformOrigin: pos.origin }}
      onPointerMove={onPointerMove}
    >
      {children}
    </div>,
    document.body,
  );
}

export function MenuItem({
  children,
  onClick,
  icon,
  selected,
  detail,
  disabled,
}: {
  children: ReactNode;
  onClick?: () => void;
  icon?: IconName;
  selected?: boolean;
  detail?: ReactNode;
  disabled?: boolean | string;
}) {
  const off = Boolean(disabled);
  return (
    <div
      role="option"
      tabIndex={-1}
      className="menu-row"
      aria-selected={selected ?? false}
      aria-disabled={off || undefined}
      title={typeof disabled === "string" ? disabled : undefined}
      onClick={off ? undefined : onClick}
    >
      {icon ? <Icon name={icon} size={14} /> : null}
      <span>{children}</span>
      {detail ? <span className="detail">{detail}</span> : null}
      {selected !== undefined ? <span className="check">{selected ? <Icon name="check" size={12} aria-label="Selected" /> : null}</span> : null}
    </div>
  );
}

export interface SelectOption<T> {
  value: T;
  label: string;
  detail?: string;
  disabled?: boolean | string;
}

export function Select<T>({ value, options, onChange, label, display }: { value: T; options: SelectOption<T>[]; onChange: (v: T) => void; label: string; display?: string }) {
  const [anchor, setAnchor] = useState<Rect | null>(null);
  const listId = useId();
  const shown = display ?? options.find((o) => Object.is(o.value, value))?.label ?? "Choose";
  return (
    <>
      <button
        type="button"
        className="select"
        role="combobox"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={anchor !== null}
        aria-controls={anchor ? listId : undefined}
        onClick={(e) => setAnchor(anchor ? null : rectOf(e.currentTarget))}
      >
        {shown}
        <Icon name="chevronDown" size={10} />
      </button>
      {anchor ? (
        <Menu anchor={anchor} align="end" label={label} id={listId} onClose={() => setAnchor(null)}>
          {options.map((o) => (
            <MenuItem
              key={o.label}
              selected={Object.is(o.value, value)}
              detail={o.detail}
              disabled={o.disabled}
              onClick={() => {
                setAnchor(null);
                onChange(o.value);
              }}
            >
              {o.label}
            </MenuItem>
          ))}
        </Menu>
      ) : null}
    </>
  );
}
