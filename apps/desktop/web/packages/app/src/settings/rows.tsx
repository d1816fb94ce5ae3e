import type { MouseEvent, ReactNode } from "react";
import { useApp } from "../page/context";
import { remotePcNote, useOptionalPcScope } from "./scope";
import { RadioDot } from "../ui/controls";
import { Icon } from "../ui/icons";

// The frame of every settings page and the rows its sections are made of.

/** A page's note is its PC scope's remote note unless given; null leaves it out. */
export function SettingsPage({ title, sub, aside, note, children }: { title: string; sub?: ReactNode; aside?: ReactNode; note?: ReactNode | null; children?: ReactNode }) {
  const scope = useOptionalPcScope();
  const now = useApp((s) => s.now);
  const shown = note === undefined ? (scope ? remotePcNote(scope, now) : null) : note;
  return (
    <section className="settings-page" aria-label={title}>
      <header className="settings-page-head">
        <div className="settings-page-title">
          <h2>{title}</h2>
          {sub ? <p className="settings-sub">{sub}</p> : null}
          {shown ? <p className="settings-note">{shown}</p> : null}
        </div>
        {aside ? <div className="settings-aside">{aside}</div> : null}
      </header>
      <div className="settings-body">{children}</div>
    </section>
  );
}

export function SectionTitle({ children }: { children: ReactNode }) {
  return <h3 className="settings-section-title">{children}</h3>;
}

export function SettingGroup({ title, aside, children, dim }: { title: string; aside?: ReactNode; children?: ReactNode; dim?: boolean }) {
  return (
    <div className="setting-group" role="group" aria-label={title}>
      <div className="setting-group-head">
        <SectionTitle>{title}</SectionTitle>
        {aside ? <div className="setting-group-aside">{aside}</div> : null}
      </div>
      <div className="setting-group-rows" data-dim={dim ? "" : undefined}>
        {children}
      </div>
    </div>
  );
}

export function SettingRow({ label, detail, children }: { label: ReactNode; detail?: ReactNode; children?: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        {detail ? <div className="setting-detail">{detail}</div> : null}
      </div>
      {children ? <div className="setting-control">{children}</div> : null}
    </div>
  );
}

/** A whole row that is one button, with a plus before its label: "Add a program", "Add a game…". */
export function RowButton({ label, detail, onClick, disabled, title }: { label: string; detail?: string; onClick: (e: MouseEvent<HTMLButtonElement>) => void; disabled?: boolean; title?: string }) {
  return (
    <button type="button" className="setting-row row-button" disabled={disabled} title={title} onClick={onClick}>
      <span className="setting-text">
        <span className="setting-label">
          <Icon name="plus" size={12} /> {label}
        </span>
        {detail ? <span className="setting-detail">{detail}</span> : null}
      </span>
    </button>
  );
}

export function SettingValue({ children }: { children: ReactNode }) {
  return <span className="setting-value">{children}</span>;
}

/** One quiet line in place of a page's content. */
export function SettingsWaiting({ children }: { children: ReactNode }) {
  return (
    <p className="settings-waiting" role="status">
      {children}
    </p>
  );
}

/** A card of choices with radio semantics: clicked, or Space or Enter on the card itself. */
export function RadioCard({
  checked,
  title,
  detail,
  meta,
  onChoose,
  ownKeysOnly = false,
  className,
}: {
  checked: boolean;
  title: ReactNode;
  detail?: ReactNode;
  meta?: ReactNode;
  onChoose: () => void;
  ownKeysOnly?: boolean;
  className?: string;
}) {
  return (
    <div
      role="radio"
      aria-checked={checked}
      tabIndex={0}
      className={`radio-card${className ? ` ${className}` : ""}`}
      onClick={onChoose}
      onKeyDown={(e) => {
        if ((e.key === " " || e.key === "Enter") && (!ownKeysOnly || e.target === e.currentTarget)) {
          e.preventDefault();
          onChoose();
        }
      }}
    >
      <RadioDot on={checked} />
      <span className="radio-card-text">
        <span className="radio-card-title">{title}</span>
        {detail ? <span className="radio-card-detail">{detail}</span> : null}
      </span>
      {meta ? <span className="radio-card-meta">{meta}</span> : null}
    </div>
  );
}
