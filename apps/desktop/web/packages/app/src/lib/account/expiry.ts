import type { SessionSaveMethod } from "@halvane/protocol";
import { daysBetween, formatBytes, formatClock, formatMonthDay } from "../format";
import type { SessionExpiry } from "./records";

// When a streamed session's cloud copy goes, and how saving it to a PC is worded.

export interface ExpiryNotice {
  label: string;
  /** The three-day notice has started: keep the session or save it to a PC. */
  close: boolean;
  kept: boolean;
}

export const CLOUD_QUALITIES = [
  { codec: "h264", label: "H.264", detail: "Plays everywhere" },
  { codec: "hevc", label: "HEVC", detail: "Smaller" },
  { codec: "av1", label: "AV1", detail: "Smallest, slowest to make" },
] as const;
export type CloudCodec = (typeof CLOUD_QUALITIES)[number]["codec"];

export type { SessionSaveMethod };

export function expiryNotice(expiry: SessionExpiry | null | undefined, now: number): ExpiryNotice | null {
  if (expiry?.kept) return { label: "Kept", close: false, kept: true };
  if (!expiry || !expiry.onlyInCloud) return null;
  const days = daysBetween(now, expiry.expiresAt);
  const when = expiry.expiresAt <= now ? "soon" : days <= 0 ? "today" : days === 1 ? "tomorrow" : `in ${days} days`;
  return { label: `Expires ${when}`, close: now >= expiry.noticeFrom, kept: false };
}

/** "tomorrow at 22:47", "Dec 9 at 22:47". */
export function expiryMoment(at: number, now: number): string {
  const days = daysBetween(now, at);
  const day = days <= 0 ? "today" : days === 1 ? "tomorrow" : formatMonthDay(at);
  return `${day} at ${formatClock(at)}`;
}

export function downloadDetail(bytes: number): string {
  return ["Original quality", bytes > 0 ? formatBytes(bytes) : null, "no re-encode"].filter(Boolean).join(" · ");
}
