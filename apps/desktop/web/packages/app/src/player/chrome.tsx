import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ButtonHTMLAttributes, type ReactNode, type Ref, type RefObject } from "react";
import { createPortal } from "react-dom";
import type { WindowFullscreen } from "../host/host";
import { Kbd } from "../ui/controls";

// The player's chrome: its 16-unit icons, the bar's controls with tooltips, the popovers over the
// bar (the mixer and the speed list), and the display modes: inline, cinema and fullscreen, with
// the chrome fading after 2 s of stillness outside inline.

export type PlayerView = "inline" | "cinema" | "fullscreen";

/** What Escape does in the player: close its popover, return inline, leave the selection, or nothing. */
export type PlayerEscape = "popover" | "inline" | "selection" | null;

/**
 * Escape is the player's only while it has something to close or leave; with nothing (a trim
 * player inline, a session without a selection) the key is left to the page, whose back it is.
 */
export function playerEscape(view: PlayerView, popoverOpen: boolean, selecting: boolean): PlayerEscape {
  if (view !== "inline") return popoverOpen ? "popover" : "inline";
  return selecting ? "selection" : null;
}
export const IDLE_MS = 2_000;
export const SPEEDS = [0.25, 0.5, 1, 1.5, 2] as const;
export const POPOVER_GAP = 8;

const PATHS = {
  play: { fill: "M4 2.5v11l9-5.5z" },
  pause: { fill: "M4 2.5h3v11H4zM9 2.5h3v11H9z" },
  volume: { fill: "M2 6h3l4-3.5v11L5 10H2z", stroke: "M11 5.5a3.5 3.5 0 0 1 0 5M12.5 3.5a6.5 6.5 0 0 1 0 9" },
  volumeLow: { fill: "M2 6h3l4-3.5v11L5 10H2z", stroke: "M11 5.5a3.5 3.5 0 0 1 0 5" },
  volumeOff: { fill: "M2 6h3l4-3.5v11L5 10H2z" },
  muted: { fill: "M2 6h3l4-3.5v11L5 10H2z", stroke: "M11 6l4 4M15 6l-4 4" },
  cinema: { stroke: "M1.5 4h13v8h-13z" },
  cinemaExit: { stroke: "M3.5 5.5h9v5h-9z" },
  skipBack: { fill: "M3 3h2v10H3zM13 3v10L6 8z" },
  skipForward: { fill: "M11 3h2v10h-2zM3 3v10l7-5z" },
  loop: { stroke: "M3 7V5.5h9.5L10.5 3.5M13 9v1.5H3.5l2 2" },
  fullscreen: { stroke: "M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4" },
  fullscreenExit: { stroke: "M6 2v4H2M14 6h-4V2M10 14v-4h4M2 10h4v4" },
} as const;

export type PlayerIconName = keyof typeof PATHS;

export function PlayerIcon({ name }: { name: PlayerIconName }) {
  const p = PATHS[name] as { fill?: string; stroke?: string };
  return (
    <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      {p.fill ? <path d={p.fill} fill="currentColor" /> : null}
      {p.stroke ? <path d={p.stroke} fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" /> : null}
    </svg>
  );
}

export function volumeIcon(volume: number, muted: boolean): PlayerIconName {
  if (muted) return "muted";
  if (volume === 0) return "volumeOff";
  return volume < 40 ? "volumeLow" : "volume";
}

/** One control on the bar: its label, a tooltip with its keys as key caps. */
export function ControlButton({
  label,
  tooltip = label,
  keys = [],
  align = "center",
  on = false,
  children,
  className,
  ...rest
}: { label: string; tooltip?: string; keys?: string[]; align?: "center" | "start" | "end"; on?: boolean; children: ReactNode; ref?: Ref<HTMLButtonElement> } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "aria-label">) {
  return (
    <button type="button" aria-label={label} className={["player-control", className].filter(Boolean).join(" ")} data-on={on || undefined} {...rest}>
      {children}
      <span className="player-tooltip" data-align={align} role="presentation" aria-hidden="true">
        {tooltip}
        {keys.map((k) => (
          <Kbd key={k}>{k}</Kbd>
        ))}
      </span>
    </button>
  );
}

/** Above the trigger when there is room, else below; 8 px inside the viewport. */
export function placePopover(trigger: { top: number; bottom: number; right: number }, size: { width: number; height: number }, viewport: { width: number; height: number }) {
  const left = Math.max(8, Math.min(trigger.right - size.width, viewport.width - size.width - 8));
  const above = trigger.top - POPOVER_GAP - size.height >= 8;
  const top = above ? trigger.top - POPOVER_GAP - size.height : Math.min(trigger.bottom + POPOVER_GAP, viewport.height - size.height - 8);
  return { left, top };
}

export function PlayerPopover({
  trigger,
  container,
  label,
  role,
  onClose,
  children,
}: {
  trigger: HTMLElement;
  container: HTMLElement;
  label: string;
  role: "dialog" | "menu";
  onClose: () => void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    const el = ref.current!;
    const place = () => {
      const t = trigger.getBoundingClientRect();
      const c = container === document.body ? { left: 0, top: 0 } : container.getBoundingClientRect();
      const p = placePopover(t, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
      setPos({ left: p.left - c.left, top: p.top - c.top });
    };
    place();
    window.addEventListener("resize", place);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    observer?.observe(el);
    return () => {
      window.removeEventListener("resize", place);
      observer?.disconnect();
    };
  }, [trigger, container]);

  // Focus moves in once the popover is placed: until then it is hidden, and a hidden element
  // takes no focus.
  const placed = pos !== null;
  useLayoutEffect(() => {
    if (!placed) return;
    const el = ref.current!;
    (el.querySelector<HTMLElement>("[data-autofocus]") ?? el).focus({ preventScroll: true });
  }, [placed]);

  useLayoutEffect(() => {
    const el = ref.current!;
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!el.contains(target) && !trigger.contains(target)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close.current();
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
      const now = document.activeElement;
      if (trigger.isConnected && (!now || now === document.body || el.contains(now))) trigger.focus({ preventScroll: true });
    };
  }, [trigger]);

  return createPortal(
    <div
      ref={ref}
      className="player-popover"
      role={role}
      aria-label={label}
      tabIndex={-1}
      data-player-popover=""
      style={{ position: container === document.body ? "fixed" : "absolute", left: pos?.left ?? 0, top: pos?.top ?? 0, visibility: pos ? "visible" : "hidden" }}
    >
      {children}
    </div>,
    container,
  );
}

export function SpeedMenu({ rate, onPick }: { rate: number; onPick: (rate: number) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  return (
    <div
      ref={ref}
      className="speed-menu"
      onKeyDown={(e) => {
        if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
        e.preventDefault();
        e.stopPropagation();
        const rows = Array.from(ref.current!.querySelectorAll<HTMLElement>('[role="menuitemradio"]'));
        const at = rows.indexOf(document.activeElement as HTMLElement);
        const next = e.key === "ArrowDown" ? (at + 1) % rows.length : (at - 1 + rows.length) % rows.length;
        rows[next]?.focus();
      }}
    >
      {SPEEDS.map((s) => (
        <button key={s} type="button" role="menuitemradio" aria-checked={s === rate} data-autofocus={s === rate || undefined} className="speed-row" onClick={() => onPick(s)}>
          {`${s}×`}
        </button>
      ))}
    </div>
  );
}

/** The title bar's bottom: the page's header marked as the window frame. */
function frameBottom(): number {
  const frame = document.querySelector("header[data-frame]");
  return frame ? Math.max(0, Math.round(frame.getBoundingClientRect().bottom)) : 0;
}

/** The display mode of a player root, entering and leaving the top layer and fullscreen. */
export function usePlayerView(root: RefObject<HTMLElement | null>, host: WindowFullscreen | null | undefined) {
  const [view, setView] = useState<PlayerView>("inline");
  const viewRef = useRef(view);
  viewRef.current = view;
  const reported = useRef(false);

  const leave = useCallback(
    (from: PlayerView) => {
      const el = root.current;
      if (el) {
        if (el.matches?.(":popover-open")) el.hidePopover?.();
        el.removeAttribute("popover");
        el.style.removeProperty("--player-top");
      }
      if (from === "fullscreen") {
        if (host) void host.set(false).catch(() => {});
        else if (document.fullscreenElement && document.fullscreenElement === el) void document.exitFullscreen().catch(() => {});
      }
    },
    [root, host],
  );

  const enter = useCallback(
    (mode: Exclude<PlayerView, "inline">) => {
      const el = root.current;
      if (!el) return;
      el.style.setProperty("--player-top", `${mode === "cinema" ? frameBottom() : 0}px`);
      const platform = mode === "fullscreen" && !host;
      if (!platform && typeof el.showPopover === "function") {
        el.setAttribute("popover", "manual");
        try {
          el.showPopover();
        } catch {
          // Already shown.
        }
      }
      if (mode === "fullscreen") {
        reported.current = false;
        const done = host ? host.set(true) : (el.requestFullscreen?.() ?? Promise.reject(new Error("no fullscreen")));
        done.catch(() => {
          leave("fullscreen");
          setView("inline");
        });
      }
    },
    [root, host, leave],
  );

  const set = useCallback(
    (next: PlayerView) => {
      const from = viewRef.current;
      if (from === next) return;
      if (from !== "inline") leave(from);
      if (next !== "inline") enter(next);
      setView(next);
    },
    [enter, leave],
  );

  const toggle = useCallback((mode: Exclude<PlayerView, "inline">) => set(viewRef.current === mode ? "inline" : mode), [set]);

  useEffect(() => {
    if (host) {
      return host.watch((on) => {
        if (viewRef.current !== "fullscreen") return;
        if (on) reported.current = true;
        else if (reported.current) {
          leave("fullscreen");
          setView("inline");
        }
      });
    }
    const onChange = () => {
      if (viewRef.current === "fullscreen" && document.fullscreenElement !== root.current) {
        leave("fullscreen");
        setView("inline");
      }
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, [host, root, leave]);

  useEffect(() => () => leave(viewRef.current), [leave]);

  return { view, set, toggle };
}

/** Whether the chrome shows outside inline: 2 s after the last movement, unless held. */
export function useIdle(active: boolean, hold: boolean): { shown: boolean; poke: () => void } {
  const [shown, setShown] = useState(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const poke = useCallback(() => {
    setShown(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (active && !hold) timer.current = setTimeout(() => setShown(false), IDLE_MS);
  }, [active, hold]);
  useEffect(() => {
    poke();
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [poke]);
  return { shown: !active || hold || shown, poke };
}
