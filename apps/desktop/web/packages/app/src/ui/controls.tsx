import type { ButtonHTMLAttributes, KeyboardEvent, ReactNode, Ref } from "react";
import { Icon, type IconName } from "./icons";

export type ButtonVariant = "secondary" | "primary" | "outline" | "tonal" | "quiet" | "danger";
export type ButtonSize = "md" | "sm" | "xs";

const cx = (...names: (string | false | null | undefined)[]) => names.filter(Boolean).join(" ");

/**
 * Text drawn for the eye only, inside a control that carries its own name: a key cap or a
 * readout beside the name, which the name leaves out (the stylesheet draws `data-text`).
 */
export function Shown({ text, className }: { text: string; className?: string }) {
  return <span className={className} data-text={text} aria-hidden="true" />;
}

export function Button({
  variant = "secondary",
  size = "md",
  hint,
  className,
  children,
  ...rest
}: { variant?: ButtonVariant; size?: ButtonSize; hint?: ReactNode; ref?: Ref<HTMLButtonElement> } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" {...rest} className={cx("btn", `btn-${variant}`, size !== "md" && `btn-${size}`, className)}>
      {children}
      {hint ? typeof hint === "string" && rest["aria-label"] ? <Shown className="hint" text={hint} /> : <span className="hint">{hint}</span> : null}
    </button>
  );
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}

export function KeyHint({ keys, label }: { keys: string; label: string }) {
  return (
    <span className="key-hint">
      <Kbd>{keys}</Kbd>
      {label}
    </span>
  );
}

export function Toggle({ checked, onChange, label, disabled = false }: { checked: boolean; onChange: (v: boolean) => void; label: string; disabled?: boolean }) {
  return <button type="button" role="switch" className="switch" aria-checked={checked} aria-label={label} disabled={disabled} onClick={() => onChange(!checked)} />;
}

export function Checkbox({ checked, onChange, label }: { checked: boolean; onChange: (v: boolean) => void; label: string }) {
  return (
    <button type="button" role="checkbox" className="checkbox" aria-checked={checked} aria-label={label} onClick={() => onChange(!checked)}>
      {checked ? <Icon name="check" size={11} strokeWidth={3} /> : null}
    </button>
  );
}

export function CheckMark({ checked }: { checked: boolean }) {
  return (
    <span className="checkbox" aria-hidden="true" data-checked={checked ? "" : undefined}>
      {checked ? <Icon name="check" size={11} strokeWidth={3} /> : null}
    </span>
  );
}

export function SwitchMark({ checked }: { checked: boolean }) {
  return <span className="switch" aria-hidden="true" data-checked={checked ? "" : undefined} />;
}

export function ToggleRow({ role, checked, onChange, label, children }: { role: "checkbox" | "switch"; checked: boolean; onChange: (v: boolean) => void; label: string; children?: ReactNode }) {
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === " " || e.key === "Enter") {
      e.preventDefault();
      onChange(!checked);
    }
  };
  return (
    <div role={role} aria-checked={checked} aria-label={label} tabIndex={0} className="toggle-row" onClick={() => onChange(!checked)} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}

export function RadioDot({ on }: { on: boolean }) {
  return <span className="radio-dot" aria-hidden="true" data-on={on ? "" : undefined} />;
}

export function Tag({ children }: { children: ReactNode }) {
  return <span className="tag">{children}</span>;
}

export function ProblemIcon({ size = 14 }: { size?: number }) {
  return <Icon name="warning" size={size} className="problem-icon" />;
}

export function SegmentGroup({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div role="group" aria-label={label} className="segmented">
      {children}
    </div>
  );
}

export function Segment({ pressed, children, ...rest }: { pressed: boolean } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" className="segment" aria-pressed={pressed} {...rest}>
      {children}
    </button>
  );
}

export function Segmented<T>({ value, options, onChange, label }: { value: T | null; options: { value: T; label: string }[]; onChange: (v: T) => void; label: string }) {
  return (
    <SegmentGroup label={label}>
      {options.map((o) => (
        <Segment key={o.label} pressed={Object.is(o.value, value)} onClick={() => onChange(o.value)}>
          {o.label}
        </Segment>
      ))}
    </SegmentGroup>
  );
}

export function IconButton({ icon, label, size = 12, className, ...rest }: { icon: IconName; label: string; size?: number } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" aria-label={label} title={label} className={cx("icon-btn", className)} {...rest}>
      <Icon name={icon} size={size} />
    </button>
  );
}

/** The "›" between the parts of a breadcrumb. */
export function CrumbSeparator() {
  return (
    <span className="crumb-sep" aria-hidden="true">
      ›
    </span>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <div className="empty">{children}</div>;
}

/** A library page's search field with its magnifier; Escape clears it before anything else sees the key. */
export function SearchField({ label, value, onChange }: { label: string; value: string; onChange: (value: string) => void }) {
  return (
    <span className="field search-field">
      <Icon name="search" size={12} />
      <input
        type="search"
        placeholder={label}
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && value) {
            e.preventDefault();
            e.stopPropagation();
            onChange("");
          }
        }}
      />
    </span>
  );
}
