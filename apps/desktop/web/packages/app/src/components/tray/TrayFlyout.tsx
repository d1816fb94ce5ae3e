import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Logo } from "../../ui/icons";
import { ProblemIcon } from "../../ui/controls";
import type { TrayFlyoutAction } from "../../host/tray-actions";
import type { RecorderTray, StorageBoxTray, TrayLine, TrayModel } from "../../lib/tray";
import "./tray.css";

// The flyout's panel: the tray model's rows as a keyboard-driven menu.

export const QUIT = { label: "Quit Halvane", detail: null, enabled: true, action: "quit" as const };
export const SETTINGS = { label: "Settings", detail: null, enabled: true, action: "settings" as const };
export const PAIR = { label: "Pair a device", detail: null, enabled: true, action: "pair" as const };

const path = (d: string) => (
  <svg viewBox="0 0 16 16" width={14} height={14} aria-hidden="true">
    <path d={d} />
  </svg>
);
const ICONS: Record<string, ReactNode> = {
  save: path("M8 3V10M5 7.5L8 10.5L11 7.5M3.5 12.5H12.5"),
  bookmark: path("M5 2.5H11V13.5L8 11L5 13.5Z"),
  inbox: path("M2.5 9.5L4.5 3.5H11.5L13.5 9.5V12.5H2.5ZM2.5 9.5H6L6.8 11H9.2L10 9.5H13.5"),
  settings: path("M3 5H13M3 11H13"),
  resume: path("M5.5 3.5L12 8L5.5 12.5Z"),
  pause: path("M6 4V12M10 4V12"),
};

function Monitor({ size }: { size: number }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
      <path d="M4 5h16v11H4zM9 20h6M12 16v4" />
    </svg>
  );
}

function sessionIcon(on: boolean, screen: boolean): ReactNode {
  if (on)
    return (
      <svg viewBox="0 0 14 14" width={14} height={14} aria-hidden="true">
        <rect x={3.25} y={3.25} width={7.5} height={7.5} rx={1.5} />
      </svg>
    );
  if (screen) return <Monitor size={14} />;
  return (
    <svg viewBox="0 0 14 14" width={14} height={14} aria-hidden="true">
      <circle cx={7} cy={7} r={3.75} />
    </svg>
  );
}

function Ring({ progress }: { progress: number }) {
  const c = 2 * Math.PI * 6;
  const share = Math.max(0.04, Math.min(1, progress));
  return (
    <svg viewBox="0 0 14 14" width={14} height={14} aria-hidden="true" className="tray-ring">
      <circle cx={7} cy={7} r={6} className="tray-ring-track" />
      <circle cx={7} cy={7} r={6} strokeDasharray={`${share * c} ${c}`} transform="rotate(-90 7 7)" />
    </svg>
  );
}

interface RowProps {
  line: TrayLine;
  action: TrayFlyoutAction;
  icon?: ReactNode;
  strong?: boolean;
  quiet?: boolean;
  armed: boolean;
  onAction: (a: TrayFlyoutAction) => void;
}

function Row({ line, action, icon, strong, quiet, armed, onAction }: RowProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`tray-row${strong ? " tray-row-strong" : ""}${quiet ? " tray-row-quiet" : ""}`}
      disabled={!line.enabled}
      data-armed={armed ? "" : undefined}
      onClick={(e) => {
        // Keys always choose; the pointer only once it has moved over the panel.
        if (armed || e.detail === 0) onAction(action);
      }}
    >
      {icon ? <span className="tray-row-icon">{icon}</span> : null}
      <span className="tray-row-label">{line.label}</span>
      {line.detail ? (
        <span className="tray-row-detail" title={line.detail}>
          {line.detail}
        </span>
      ) : null}
    </button>
  );
}

function Info({ line }: { line: TrayLine }) {
  return (
    <div className="tray-info">
      <span className="tray-row-label">{line.label}</span>
      {line.detail ? <span className="tray-row-detail">{line.detail}</span> : null}
    </div>
  );
}

const Separator = () => <div className="tray-separator" role="separator" />;

function RecorderHeader({ model, armed, onAction }: { model: RecorderTray; armed: boolean; onAction: (a: TrayFlyoutAction) => void }) {
  const h = model.header;
  const [failed, setFailed] = useState<string | null>(null);
  let tile: ReactNode;
  let plain = false;
  if (h.tone === "problem") tile = <ProblemIcon size={16} />;
  else if (h.game) {
    plain = true;
    tile =
      h.game.icon && failed !== h.game.icon ? (
        <img src={h.game.icon} width={32} height={32} alt="" onError={() => setFailed(h.game?.icon ?? null)} />
      ) : (
        <span className="tray-game-blank" />
      );
  } else if (h.screen) tile = <Monitor size={18} />;
  else tile = <Logo size={18} />;
  return (
    <div className="tray-header">
      <span className={`tray-tile${plain ? " tray-tile-plain" : ""}`}>{tile}</span>
      <span className="tray-header-text">
        <span className="tray-title">{h.title}</span>
        <span className={`tray-status tray-tone-${h.tone}`} title={h.problem ?? undefined}>
          {h.status}
          {h.fix ? (
            <>
              {" · "}
              {/* A row of the menu too, which the arrows and Tab reach like the others. */}
              <button type="button" role="menuitem" className="tray-fix" onClick={(e) => (armed || e.detail === 0) && onAction("fix")}>
                {h.fix}
              </button>
            </>
          ) : null}
        </span>
      </span>
    </div>
  );
}

function RecorderRows({ model, armed, onAction }: { model: RecorderTray; armed: boolean; onAction: (a: TrayFlyoutAction) => void }) {
  const row = { armed, onAction };
  return (
    <>
      <RecorderHeader model={model} armed={armed} onAction={onAction} />
      <Separator />
      <Row line={model.save} action="save" icon={ICONS.save} strong {...row} />
      <Row line={model.bookmark} action="bookmark" icon={ICONS.bookmark} {...row} />
      <Row line={model.session} action="session" icon={sessionIcon(model.session.on, model.session.screen)} {...row} />
      <Row line={model.pause} action="pause" icon={model.pause.on ? ICONS.resume : ICONS.pause} {...row} />
      <Separator />
      <Row line={model.inbox} action="inbox" icon={ICONS.inbox} {...row} />
      {model.sync ? <Row line={model.sync} action="sync" icon={<Ring progress={model.sync.progress} />} {...row} /> : null}
      <Row line={SETTINGS} action="settings" icon={ICONS.settings} {...row} />
      <Separator />
      <Row line={QUIT} action="quit" quiet {...row} />
    </>
  );
}

function StorageBoxRows({ model, armed, onAction }: { model: StorageBoxTray; armed: boolean; onAction: (a: TrayFlyoutAction) => void }) {
  const row = { armed, onAction };
  return (
    <>
      <div className="tray-header tray-header-box">
        <Info line={model.header} />
      </div>
      <Separator />
      <Info line={model.receiving} />
      {model.pcs.map((pc, i) => (
        <Info key={i} line={pc} />
      ))}
      <Row line={model.pause} action="pauseReceiving" {...row} />
      <Separator />
      <Row line={model.folder} action="openFolder" {...row} />
      <Row line={PAIR} action="pair" {...row} />
      <Row line={SETTINGS} action="settings" {...row} />
      <Separator />
      <Row line={QUIT} action="quit" quiet {...row} />
    </>
  );
}

export interface TrayFlyoutProps {
  model: TrayModel;
  onAction: (action: TrayFlyoutAction) => void;
  onHide: () => void;
  onSize: (width: number, height: number) => void;
}

/** Created afresh at every opening: no row focused, the pointer ignored until it moves. */
export function TrayFlyout({ model, onAction, onHide, onSize }: TrayFlyoutProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [armed, setArmed] = useState(false);

  useEffect(() => {
    panel.current?.focus();
  }, []);

  useEffect(() => {
    const el = panel.current;
    if (!el) return undefined;
    // The layout size, unscaled by the opening motion and rounded up, so the window never cuts
    // off the panel's last fraction of a pixel.
    const report = () => {
      const style = getComputedStyle(el);
      const width = parseFloat(style.width);
      const height = parseFloat(style.height);
      onSize(Math.ceil(Number.isFinite(width) ? width : el.offsetWidth), Math.ceil(Number.isFinite(height) ? height : el.offsetHeight));
    };
    report();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(report);
    observer.observe(el);
    return () => observer.disconnect();
  }, [onSize]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      onHide();
      return;
    }
    const rows = [...(panel.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
    if (rows.length === 0) return;
    const at = rows.indexOf(document.activeElement as HTMLButtonElement);
    // Tab goes round the rows like the arrows: the flyout is a window of its own, and focus that
    // left its last row would be in no window at all.
    const down = e.key === "ArrowDown" || (e.key === "Tab" && !e.shiftKey);
    const up = e.key === "ArrowUp" || (e.key === "Tab" && e.shiftKey);
    let next: number | null = null;
    if (down) next = at < 0 ? 0 : (at + 1) % rows.length;
    else if (up) next = at < 0 ? rows.length - 1 : (at - 1 + rows.length) % rows.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = rows.length - 1;
    if (next === null) return;
    e.preventDefault();
    rows[next]?.focus();
  };

  return (
    <div
      ref={panel}
      className="tray-panel"
      role="menu"
      aria-label="Halvane"
      tabIndex={-1}
      data-armed={armed ? "" : undefined}
      onKeyDown={onKeyDown}
      onPointerMove={() => setArmed(true)}
    >
      {model.role === "recorder" ? (
        <RecorderRows model={model} armed={armed} onAction={onAction} />
      ) : (
        <StorageBoxRows model={model} armed={armed} onAction={onAction} />
      )}
    </div>
  );
}
