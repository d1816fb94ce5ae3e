import type { ReactNode } from "react";
import { Button, Kbd } from "./controls";
import { Icon, type IconName } from "./icons";

export type EmptyGlyph = "check" | "clips" | "search" | "cloud" | "sessions" | "download" | "game" | "offline" | "drive" | "monitor" | "link" | "inbox";

const GLYPH_ICONS: Record<EmptyGlyph, IconName> = {
  check: "check",
  clips: "clips",
  search: "search",
  cloud: "cloud",
  sessions: "sessions",
  download: "download",
  game: "gamepad",
  offline: "cloud",
  drive: "drive",
  monitor: "monitor",
  link: "link",
  inbox: "inbox",
};

export function EmptyState({
  icon,
  title,
  line,
  keys,
  primary,
  secondary,
  layout = "page",
  children,
}: {
  icon: EmptyGlyph;
  title: string;
  line?: string;
  keys?: { keys: string[]; label: string };
  primary?: { label: string; onClick: () => void; hint?: string; accent?: boolean };
  secondary?: { label: string; onClick: () => void; hint?: string };
  layout?: "page" | "inset" | "welcome";
  children?: ReactNode;
}) {
  return (
    <div className="empty-state" role="status" data-layout={layout}>
      <Icon name={GLYPH_ICONS[icon]} size={layout === "welcome" ? 24 : 18} />
      <h3>{title}</h3>
      {line ? <p>{line}</p> : null}
      {keys ? (
        <span className="key-hint">
          {keys.keys.map((k) => (
            <Kbd key={k}>{k}</Kbd>
          ))}
          {keys.label}
        </span>
      ) : null}
      {children}
      {primary || secondary ? (
        <div className="actions">
          {primary ? (
            <Button variant={primary.accent ? "primary" : "secondary"} hint={primary.hint} onClick={primary.onClick}>
              {primary.label}
            </Button>
          ) : null}
          {secondary ? (
            <Button variant="quiet" hint={secondary.hint} onClick={secondary.onClick}>
              {secondary.label}
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
