import type { PlanLimit, UploadPause, UploadStatus } from "@halvane/protocol";
import { formatBytes } from "../format";

// The account's plan, its limits and the cloud's refusals, worded the same on every page.

export type PlanId = "free" | "clips" | "plus" | "pro";

export interface AccountPlan {
  plan: PlanId;
  limits: { storage: number; streamingPcs: number; shareLinks: number | null; sessionRetentionDays: number | null };
  usage: { storage: number; streamingPcs: number; shareLinks: number };
  storageAddOn: number;
  granted: { endsAt: number | null } | null;
}

export type { PlanLimit, UploadPause, UploadStatus };

export const PLAN_NAMES: Record<PlanId, string> = { free: "Free", clips: "Clips", plus: "Plus", pro: "Pro" };

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "Free", or the id itself for a plan this build does not know. */
export const planShortName = (plan: AccountPlan): string => PLAN_NAMES[plan.plan] ?? String(plan.plan);

export const planName = (plan: AccountPlan): string => `Halvane Cloud ${planShortName(plan)}`;

/** "Plus · from Halvane until 7 Jan 2027"; none for a paid plan. */
export function grantedLine(plan: AccountPlan): string | null {
  if (!plan.granted) return null;
  const base = `${planShortName(plan)} · from Halvane`;
  if (plan.granted.endsAt === null || plan.granted.endsAt === undefined) return base;
  const d = new Date(plan.granted.endsAt);
  return `${base} until ${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

export function planLimitMessage(limit: PlanLimit): string {
  switch (limit.type) {
    case "storageFull":
      return "Cloud storage full";
    case "streamingNotIncluded":
      return "Streaming sessions needs Halvane Cloud Plus";
    case "streamingPcs":
      return limit.limit === 1 ? "1 PC is already streaming" : `${limit.limit} PCs are already streaming`;
    case "shareLinks":
      return `Free keeps your newest ${limit.limit} share links`;
  }
}

/** The plan limit the recorder's upload queue waits on, else none. */
export function uploadRefusal(uploads: UploadStatus | null | undefined): PlanLimit | null {
  const state = uploads?.state;
  if (state?.type !== "paused" || state.reason?.type !== "planLimit") return null;
  return state.reason.limit;
}

export function refusalLine(limit: PlanLimit): string {
  const what = limit.type === "storageFull" ? "Uploads paused" : "Streaming paused";
  return `${what} · ${planLimitMessage(limit)}. Recording continues on this PC.`;
}

export const storageFull = (plan: AccountPlan): boolean => plan.usage.storage >= plan.limits.storage;

export function storageLine(plan: AccountPlan): string {
  const base = `${formatBytes(plan.usage.storage)} of ${formatBytes(plan.limits.storage)} stored`;
  return plan.storageAddOn > 0 ? `${base} (${formatBytes(plan.storageAddOn)} add-on)` : base;
}

export function streamingLine(plan: AccountPlan): string {
  const limit = plan.limits.streamingPcs;
  if (limit === 0) return `No streaming on ${planShortName(plan)}`;
  return `${Math.min(plan.usage.streamingPcs, limit)} of ${limit} ${limit === 1 ? "PC" : "PCs"} streaming`;
}

export function retentionLine(plan: AccountPlan): string {
  const days = plan.limits.sessionRetentionDays;
  if (days === null || days === undefined) return "Clips until you delete them";
  return `Sessions kept ${days} ${days === 1 ? "day" : "days"}, clips until you delete them`;
}

export function shareLinksLine(plan: AccountPlan): string {
  const used = plan.usage.shareLinks;
  const limit = plan.limits.shareLinks;
  if (limit === null || limit === undefined) return `${used} ${used === 1 ? "share link" : "share links"}`;
  return `${Math.min(used, limit)} of ${limit} share links`;
}

/** The storage used as a share of the limit, at most 1; a limit of 0 is full. */
export function storageUsed(plan: AccountPlan): number {
  if (plan.limits.storage <= 0) return 1;
  return Math.min(1, plan.usage.storage / plan.limits.storage);
}

/** The plan of an account as the cloud sent it, when it has the plan's shape. */
export function accountPlan(account: unknown): AccountPlan | null {
  const plan = (account as { plan?: unknown } | null | undefined)?.plan as Partial<AccountPlan> | undefined;
  if (!plan || typeof plan.plan !== "string" || !plan.limits || !plan.usage) return null;
  return { storageAddOn: 0, granted: null, ...plan } as AccountPlan;
}
