import { formatBytes, formatClock, formatRelativeDay, plural } from "../format";
import type { Transfer } from "./placements";
import { planLimitMessage, type AccountPlan, type UploadStatus } from "./plan";

// Everything moving between this PC, other PCs and Halvane Cloud, as one state for the top
// bar's sync icon, its tooltip and the queue its popover lists.

/** A failed transfer stays in the queue this long after its last update. */
export const FAILED_TRANSFER_MS = 60 * 60_000;

export interface SyncItem {
  id: string;
  name: string;
  destination: string;
  progress: number | null;
  waiting: string | null;
  problem: boolean;
}

export type SyncState = "hidden" | "idle" | "active" | "problem";

export interface SyncView {
  state: SyncState;
  progress: number | null;
  items: SyncItem[];
  paused: boolean;
  pausable: boolean;
  usage: string | null;
  summary: string;
}

export interface SyncInputs {
  transfers: readonly Transfer[];
  uploads: UploadStatus | null;
  clips: Readonly<Record<string, { title: string }>>;
  sessions: Readonly<Record<string, { startedAt: number }>>;
  devices: readonly { id: string; name: string; online?: boolean }[];
  signedIn: boolean;
  plan: AccountPlan | null;
  now: number;
}

const CLOUD_DESTINATION = "To Halvane Cloud";

function uploadWait(uploads: UploadStatus | null): string | null {
  const state = uploads?.state;
  if (state?.type !== "paused" || !state.reason) return null;
  const reason = state.reason;
  switch (reason.type) {
    case "signedOut":
      return "Sign in to upload";
    case "offline":
      return `Offline · retrying at ${formatClock(reason.retryAt)}`;
    case "user":
      return "Paused";
    case "planLimit":
      return planLimitMessage(reason.limit);
    default:
      return null;
  }
}

const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function syncView({ transfers, uploads, clips, sessions, devices, signedIn, plan, now }: SyncInputs): SyncView {
  const items: SyncItem[] = [];
  let total = 0;
  let done = 0;

  for (const t of transfers) {
    const name = clips[t.clipId]?.title ?? "Clip";
    const to = t.to;
    const device = to.type === "device" ? devices.find((d) => d.id === to.deviceId) : undefined;
    const destination = to.type === "cloud" ? CLOUD_DESTINATION : `To ${device?.name ?? "another PC"}`;
    const bytes = t.bytes ?? 0;
    const id = `t:${t.id}`;
    switch (t.state.type) {
      case "running":
        items.push({ id, name, destination, progress: Math.min(1, Math.max(0, t.state.progress)), waiting: null, problem: false });
        total += bytes;
        done += t.state.bytesDone ?? bytes * Math.min(1, Math.max(0, t.state.progress));
        break;
      case "queued": {
        const waiting = device && device.online === false ? `Waiting for ${device.name}` : "Queued";
        items.push({ id, name, destination, progress: null, waiting, problem: false });
        total += bytes;
        break;
      }
      case "failed":
        if (now - (t.updatedAt ?? t.createdAt) < FAILED_TRANSFER_MS)
          items.push({ id, name, destination, progress: null, waiting: `Failed · ${t.state.error}`, problem: true });
        break;
      default:
        break;
    }
  }

  const wait = uploadWait(uploads);
  for (const c of uploads?.clips ?? []) {
    const progress = wait !== null ? null : c.bytes > 0 ? Math.min(1, c.uploadedBytes / c.bytes) : 0;
    items.push({ id: `c:${c.clipId}`, name: clips[c.clipId]?.title ?? "Clip", destination: CLOUD_DESTINATION, progress, waiting: wait, problem: false });
    total += c.bytes;
    done += c.uploadedBytes;
  }

  for (const s of uploads?.sessions ?? []) {
    const left = s.segments - s.uploadedSegments - s.failedSegments;
    const failed = s.failedSegments > 0;
    if (left <= 0 && !failed && !s.live) continue;
    const known = sessions[s.sessionId];
    const name = known ? `Session · ${capital(formatRelativeDay(known.startedAt, now))} ${formatClock(known.startedAt)}` : "Session";
    const liveText = s.live ? (left > 0 ? `${formatBytes(Math.max(0, s.bytes - s.uploadedBytes))} behind` : "Streams while it records") : null;
    const waiting = wait ?? (failed ? `${plural(s.failedSegments, "part")} didn't upload` : liveText);
    const progress = wait !== null || s.live || left <= 0 ? null : s.bytes > 0 ? Math.min(1, s.uploadedBytes / s.bytes) : 0;
    items.push({ id: `s:${s.sessionId}`, name, destination: CLOUD_DESTINATION, progress, waiting, problem: failed });
    if (!s.live) {
      total += s.bytes;
      done += s.uploadedBytes;
    }
  }

  const pausedState = uploads?.state.type === "paused" ? uploads.state.reason : undefined;
  const paused = pausedState?.type === "user";
  const blocked = pausedState !== undefined && pausedState.type !== "user" && items.length > 0;
  const firstProblem = items.find((i) => i.problem);
  let state: SyncState;
  if (blocked || firstProblem) state = "problem";
  else if (items.some((i) => !i.problem)) state = "active";
  else if (signedIn || uploads !== null) state = "idle";
  else state = "hidden";

  const moving = items.some((i) => !i.problem);
  const progress = moving && total > 0 ? Math.min(1, done / total) : null;
  let summary: string;
  if (state === "problem") summary = firstProblem?.waiting ?? wait ?? "Sync problem";
  else if (state === "active") {
    const n = items.length;
    const head = `Syncing ${n} ${n === 1 ? "item" : "items"}`;
    summary = paused ? `${head} · paused` : progress !== null ? `${head} · ${Math.round(progress * 100)}%` : head;
  } else summary = "Everything is synced";

  return {
    state,
    progress,
    items,
    paused,
    pausable: uploads !== null,
    usage: plan ? `Cloud: ${formatBytes(plan.usage.storage)} of ${formatBytes(plan.limits.storage)} used` : null,
    summary,
  };
}
