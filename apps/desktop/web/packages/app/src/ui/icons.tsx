import type { SVGProps } from "react";

// Line icons on a 24-unit grid in the current text colour.

const STROKE = {
  search: "M10.5 4a6.5 6.5 0 1 1 0 13 6.5 6.5 0 0 1 0-13ZM15.5 15.5 20 20",
  inbox: "M4 13h4l1.5 3h5L16 13h4M4 13l2.5-7h11L20 13v5H4z",
  clips: "M5 5h14a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1ZM10 9v6l5-3z",
  sessions: "M5 7h14M5 12h14M5 17h9",
  exports: "M12 15V4M8 8l4-4 4 4M5 14v5h14v-5",
  settings: "M4 8h10M18 8h2M4 16h2M10 16h10M16 6v4M8 14v4",
  ring: "M12 5a7 7 0 1 1 0 14 7 7 0 0 1 0-14Z",
  pause: "M9 6v12M15 6v12",
  bookmark: "M7 4h10v16l-5-4-5 4z",
  close: "M6 6l12 12M18 6 6 18",
  check: "M5 12.5 10 17l9-10",
  warning: "M12 4 21 19H3zM12 10v4M12 16.5v.5",
  mouse: "M12 3a5 5 0 0 1 5 5v8a5 5 0 0 1-10 0V8a5 5 0 0 1 5-5ZM12 7v3",
  gamepad: "M7 8h10a4 4 0 0 1 4 4l-1 4a2 2 0 0 1-3.5 1L15 15H9l-1.5 2A2 2 0 0 1 4 16l-1-4a4 4 0 0 1 4-4ZM8 11v3M6.5 12.5h3M15 12h.5M17 13.5h.5",
  micOff: "M9 9V7a3 3 0 0 1 6 0v5M6 11a6 6 0 0 0 9.5 4.9M12 18v3M4 4l16 16",
  chevronDown: "M6 9l6 6 6-6",
  chevronRight: "M9 6l6 6-6 6",
  phone: "M8 3h8a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H8a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1ZM11 18h2",
  users: "M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6ZM3 19c0-3 3-5 6-5s6 2 6 5M16 5a3 3 0 0 1 0 6M18 14c2 .5 3 2.5 3 5",
  log: "M6 3h9l4 4v14H6zM9 11h7M9 15h7M9 7h3",
  minus: "M5 12h14",
  plus: "M12 5v14M5 12h14",
  arrowLeft: "M19 12H5M11 6l-6 6 6 6",
  drive: "M4 14l2-8h12l2 8v4H4zM4 14h16M16 16.5h.5",
  minimize: "M6 12h12",
  maximize: "M6 6h12v12H6z",
  trash: "M4 7h16M10 4h4M6 7l1 13h10l1-13M10 11v5M14 11v5",
  copyFile: "M6 3h6l3 3v9H6zM9 8h3M9 11h3M4 6v12h9",
  link: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1",
  vertical: "M8 3h8v18H8z",
  gif: "M3 7h18v10H3zM7 12h3",
  options: "M5 9h14M5 15h14",
  download: "M12 4v11M8 11l4 4 4-4M5 20h14",
  cloud: "M7 18a4 4 0 0 1-.5-8A6 6 0 0 1 18 9a4.5 4.5 0 0 1-.5 9z",
  monitor: "M4 5h16v11H4zM9 20h6M12 16v4",
  server: "M4 4h16v7H4zM4 13h16v7H4zM7 7.5h.5M7 16.5h.5",
  globe: "M12 3a9 9 0 1 1 0 18 9 9 0 0 1 0-18ZM3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18",
  laptop: "M5 6h14v9H5zM3 18h18",
  upload: "M7 18a4 4 0 0 1-.5-8A6 6 0 0 1 18 9a4.5 4.5 0 0 1-.5 9M12 20v-8M9 15l3-3 3 3",
  mic: "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3ZM6 11a6 6 0 0 0 12 0M12 17v4",
  speaker: "M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 0 1 0 6M18.5 6.5a7.5 7.5 0 0 1 0 11",
  folder: "M3 6h6l2 2h10v11H3z",
  sparkle: "M12 3c1 5 4 8 9 9-5 1-8 4-9 9-1-5-4-8-9-9 5-1 8-4 9-9Z",
  app: "M4 5h16v14H4zM4 9h16",
} satisfies Record<string, string>;

const FILLED = {
  play: "M8 5v14l11-7z",
  pauseFilled: "M7 5h4v14H7zM13 5h4v14h-4z",
  star: "M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z",
  discord: "M19.3 5.5A16.5 16.5 0 0 0 15.2 4l-.5 1a15 15 0 0 0-5.4 0l-.5-1a16.5 16.5 0 0 0-4.1 1.5C2.1 9.4 1.4 13.2 1.8 17a16.6 16.6 0 0 0 5 2.5l1.1-1.7a10.7 10.7 0 0 1-1.7-.8l.4-.3a11.8 11.8 0 0 0 10.8 0l.4.3-1.7.8 1.1 1.7a16.5 16.5 0 0 0 5-2.5c.5-4.4-.8-8.2-2.9-11.5ZM8.7 14.7c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2Zm6.6 0c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2Z",
  steam: "M12 2.5a9.5 9.5 0 0 0-9.4 8.2l5 2.1a2.7 2.7 0 0 1 1.6-.5l2.3-3.3a3.7 3.7 0 1 1 3.7 3.7l-3.3 2.4a2.7 2.7 0 0 1-5.3.6L3 14.3A9.5 9.5 0 1 0 12 2.5Zm2.2 4.4a2.4 2.4 0 1 0 0 4.9 2.4 2.4 0 0 0 0-4.9Z",
} satisfies Record<string, string>;

const DOTTED = {
  buffer: { ring: true, r: 2.5 },
  record: { ring: true, r: 4 },
} satisfies Record<string, { ring?: boolean; r: number }>;

export type IconName = keyof typeof STROKE | keyof typeof FILLED | keyof typeof DOTTED | "more";
// The tables read by any name: a name of another table is in none of them.
const byName: { stroke: Partial<Record<string, string>>; filled: Partial<Record<string, string>>; dotted: Partial<Record<string, { ring?: boolean; r: number }>> } = { stroke: STROKE, filled: FILLED, dotted: DOTTED };

/** An icon, hidden from screen readers unless it is given a name (`aria-label`), which it is then read by. */
export function Icon({ name, size = 16, ...rest }: { name: IconName; size?: number } & Omit<SVGProps<SVGSVGElement>, "name">) {
  const named = rest["aria-label"] !== undefined;
  const common = { width: size, height: size, viewBox: "0 0 24 24", ...(named ? { role: "img" } : { "aria-hidden": true as const }), focusable: "false" as const, ...rest };
  const filled = byName.filled[name];
  if (filled)
    return (
      <svg {...common} fill="currentColor">
        <path d={filled} />
      </svg>
    );
  if (name === "more")
    return (
      <svg {...common} fill="currentColor">
        <circle cx="6" cy="12" r="1.6" />
        <circle cx="12" cy="12" r="1.6" />
        <circle cx="18" cy="12" r="1.6" />
      </svg>
    );
  const dotted = byName.dotted[name];
  if (dotted)
    return (
      <svg {...common} fill="none" stroke="currentColor" strokeWidth={1.8}>
        <circle cx="12" cy="12" r="7.5" />
        <circle cx="12" cy="12" r={dotted.r} fill="currentColor" stroke="none" />
      </svg>
    );
  return (
    <svg {...common} fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round">
      <path d={byName.stroke[name] ?? ""} />
    </svg>
  );
}

/** The product's mark: a cassette. */
export function Logo({ size = 20, className, color = "var(--accent)" }: { size?: number; className?: string; color?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 48 48" aria-hidden="true" focusable="false" className={className} style={{ flexShrink: 0, color }}>
      <g fill="none" stroke="currentColor" strokeWidth={4} strokeLinejoin="round" strokeLinecap="round">
        <path d="M8 8h32a4 4 0 0 1 4 4v24a4 4 0 0 1-4 4H34l-3-6H17l-3 6H8a4 4 0 0 1-4-4V12a4 4 0 0 1 4-4Z" />
        <circle cx="16" cy="21" r="4" />
        <circle cx="32" cy="21" r="4" />
      </g>
    </svg>
  );
}

export const WEB_DOMAIN = "app";

export function Wordmark({ className, domain = false }: { className?: string; domain?: boolean }) {
  return (
    <span className={className} style={{ fontWeight: 700, letterSpacing: "-.02em" }}>
      halvane<span style={{ color: "var(--accent)" }}>.</span>
      {domain ? WEB_DOMAIN : null}
    </span>
  );
}
