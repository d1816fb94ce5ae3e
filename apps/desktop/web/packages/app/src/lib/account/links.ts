import { formatMonthDay, formatRelativeDay } from "../format";
import { formatSeen } from "./pcs";
import type { AccountPlan } from "./plan";
import type { Share, ShareExpiry } from "./records";

// Public share links: when they stop working, how their views read, the free plan's link limit,
// and the age of a public share.

const HOUR = 3_600_000;
const DAY = 86_400_000;

export const EXPIRY_KEYS = ["never", "7", "30", "90"] as const;
export type ExpiryKey = (typeof EXPIRY_KEYS)[number];

export const expiryOfKey = (key: string): ShareExpiry => (key === "never" ? { type: "never" } : { type: "days", days: Number(key) });
export const keyOfDays = (days: number | null | undefined): string => (days === null || days === undefined ? "never" : String(days));

/** The account default's choices: "Never", "7 days", …. */
export const DEFAULT_EXPIRY_CHOICES = EXPIRY_KEYS.map((key) => ({ value: key, label: key === "never" ? "Never" : `${key} days` }));
/** One link's choices, counted from now: "Never", "In 7 days", …. */
export const LINK_EXPIRY_CHOICES = EXPIRY_KEYS.map((key) => ({ value: key, label: key === "never" ? "Never" : `In ${key} days` }));

/** When a link stops working: "Never", "Expired", "In 2 hours", "In 5 days", "Mar 4". */
export function expiresLabel(expiresAt: number | null | undefined, now: number): string {
  if (expiresAt === null || expiresAt === undefined) return "Never";
  const remaining = expiresAt - now;
  if (remaining <= 0) return "Expired";
  if (remaining < DAY) {
    const hours = Math.ceil(remaining / HOUR);
    return hours === 1 ? "In 1 hour" : `In ${hours} hours`;
  }
  const days = Math.ceil(remaining / DAY);
  if (days > 30) return formatMonthDay(expiresAt);
  return days === 1 ? "In 1 day" : `In ${days} days`;
}

/** Views as the table writes them: "214", "1k", "1.3k". */
export function formatViews(views: number): string {
  if (views < 1000) return String(views);
  const tenths = Math.round(views / 100) / 10;
  return `${String(tenths).replace(/\.0$/, "")}k`;
}

/** "shared 5 min ago", "shared 3 h ago", "shared yesterday", "shared Mar 4". */
export function sharedAgo(createdAt: number, now: number): string {
  const since = now - createdAt;
  if (since < DAY) return `shared ${formatSeen(createdAt, now)}`;
  if (since < 2 * DAY) return "shared yesterday";
  return `shared ${formatMonthDay(createdAt)}`;
}

/** A link's address without its scheme: "share.halvane.gg/c/abc". */
export const withoutScheme = (url: string): string => {
  const at = url.indexOf("://");
  return at < 0 ? url : url.slice(at + 3);
};

/** A link still works: it never expires or expires after now. */
export const linkLive = (share: Share, now: number): boolean => share.expiresAt === null || share.expiresAt === undefined || share.expiresAt > now;

export interface LinkLimit {
  limit: number;
  /** The live link made first: the one a new link replaces. */
  oldest: Share | null;
}

/** The plan's link limit when it has been reached; none while links are unlimited or some are left. */
export function linkLimitReached(plan: AccountPlan | null, shares: readonly Share[] | null, now: number): LinkLimit | null {
  const limit = plan?.limits.shareLinks;
  if (!plan || limit === null || limit === undefined || plan.usage.shareLinks < limit) return null;
  let oldest: Share | null = null;
  for (const s of shares ?? []) if (linkLive(s, now) && (oldest === null || s.createdAt < oldest.createdAt)) oldest = s;
  return { limit, oldest };
}

/** The link row's notice at the limit. */
export function linkLimitNotice({ limit, oldest }: LinkLimit): string {
  const head = `Free keeps your newest ${limit} links working.`;
  if (!oldest) return `${head} This one replaces your oldest link.`;
  return `${head} This one replaces the link to “${oldest.title ?? "Clip"}” from ${formatMonthDay(oldest.createdAt)}.`;
}

/** A public share's age: "today", "40 min ago", "yesterday", "3 days ago". */
export function shareAge(at: number, now: number): string {
  const days = Math.floor((now - at) / DAY);
  if (days >= 2) return `${days} days ago`;
  if (days === 1) return "yesterday";
  const seen = formatSeen(at, now);
  return seen === "just now" ? formatRelativeDay(at, now) : seen;
}
