import type { MatchResult } from "@halvane/protocol";
import { hotkeyLabelParts } from "./hotkeys";

// The one set of text formatters every screen uses.

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const pad2 = (n: number) => String(n).padStart(2, "0");

/** Clock form of a media time: "0:30", "1:42:10". */
export function formatDuration(us: number): string {
  const total = Math.max(0, Math.floor(us / 1_000_000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

/** Rough span: "30 s", "46 min", "2h 43m". */
export function formatSpan(us: number): string {
  const seconds = us / 1_000_000;
  if (seconds < 60) return `${Math.round(seconds)} s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export function formatHours(us: number): string {
  return `${Math.round(us / 3_600_000_000)} h`;
}

export function formatClock(at: number): string {
  const d = new Date(at);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function formatMonthDay(at: number): string {
  const d = new Date(at);
  return `${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

export function formatIsoDate(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

const midnight = (at: number) => {
  const d = new Date(at);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

/** Calendar days from a to b, in local time. */
export function daysBetween(a: number, b: number): number {
  return Math.round((midnight(b) - midnight(a)) / 86_400_000);
}

export type DayBucket = "today" | "yesterday" | "earlier";

export function dayBucket(at: number, now: number): DayBucket {
  const days = daysBetween(at, now);
  return days <= 0 ? "today" : days === 1 ? "yesterday" : "earlier";
}

export function formatRelativeDay(at: number, now: number): string {
  const days = daysBetween(at, now);
  if (days <= 0) return new Date(at).getHours() >= 17 ? "tonight" : "today";
  if (days === 1) return "yesterday";
  return formatMonthDay(at);
}

export function formatSince(at: number, now: number): string {
  const seconds = Math.max(0, Math.round((now - at) / 1000));
  if (seconds < 60) return `${seconds} s ago`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min ago`;
  const days = daysBetween(at, now);
  if (days <= 0) return `${Math.round(seconds / 3600)} h ago`;
  if (days === 1) return "yesterday";
  return `${days} days ago`;
}

/**
 * How long ago something was last seen: "just now" under a minute, "{m} min ago" under an hour,
 * then whole hours rounded, "{h} h ago" under 48, else the rounded hours in days, "{d} days ago".
 */
export function formatSeen(at: number, now: number): string {
  const minutes = Math.max(0, Math.floor((now - at) / 60_000));
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `${hours} h ago`;
  return `${Math.round(hours / 24)} days ago`;
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

/** Byte size in decimal units: "9.4 MB", "118 MB", "1 TB". */
export function formatBytes(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const decimals = value < 10 && unit >= 2 ? 1 : 0;
  const text = value.toFixed(decimals).replace(/\.0$/, "");
  return `${text} ${UNITS[unit]}`;
}

export function formatPerMinute(kbps: number): string {
  return `${formatBytes((kbps * 1000 * 60) / 8)} per minute`;
}

/** Display parts of an accelerator text such as "Alt+Shift+E". */
export function hotkeyParts(hotkey: string): string[] {
  return hotkeyLabelParts(hotkey);
}

export function formatHotkey(hotkey: string): string {
  return hotkeyParts(hotkey).join(" ");
}

export type { MatchResult };

export function ordinal(n: number): string {
  const two = Math.abs(n) % 100;
  if (two >= 11 && two <= 13) return `${n}th`;
  const one = Math.abs(n) % 10;
  return `${n}${one === 1 ? "st" : one === 2 ? "nd" : one === 3 ? "rd" : "th"}`;
}

export function formatResult(result: MatchResult): string {
  if (result.type === "placed") return result.of > 1 ? `${ordinal(result.place)} of ${result.of}` : "Completed";
  const word = result.type === "won" ? "Won" : result.type === "lost" ? "Lost" : "Draw";
  return result.score ? `${word} ${result.score}` : word;
}

export function formatCount(n: number): string {
  const sign = n < 0 ? "-" : "";
  const [whole, fraction] = String(Math.abs(n)).split(".");
  const grouped = whole!.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return fraction ? `${sign}${grouped}.${fraction}` : `${sign}${grouped}`;
}

export function formatRank(rank: { league?: string | null; rank: number }): string {
  return [rank.league || null, `#${formatCount(rank.rank)}`].filter(Boolean).join(" · ");
}

export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}
