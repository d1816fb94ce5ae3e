import { OvistError, type Clip, type CommandOf, type Session } from "@halvane/protocol";
import { plural } from "../lib/format";
import { accountOnlyClip } from "./clips";
import type { CloudApi } from "./cloud";
import type { StoreCore } from "./core";
import type { HeldDeletions, PendingCloudDeletion } from "./held-deletions";
import { without, type AppState, type ToastInput } from "./state";

// Deleting clips and sessions, and the Undo of the last deletion.

/**
 * A clip deletion: the recorder's clips, and the account-only clips held back (`remote`, as they
 * were deleted; `pending` while their deletion waits).
 */
interface ClipDeletion {
  type: "clips";
  clips: Clip[];
  remote: Clip[];
  pending: PendingCloudDeletion | null;
}
type LastDeletion = ClipDeletion | { type: "sessions"; sessions: Session[] } | null;

/** "Its clip stays", "Their 1 clip stays", "Its 2 clips stay"; null without clips. */
export function clipsLine(sessions: number, clips: number): string | null {
  if (clips === 0) return null;
  if (sessions === 1 && clips === 1) return "Its clip stays";
  return `${sessions === 1 ? "Its" : "Their"} ${plural(clips, "clip")} ${clips === 1 ? "stays" : "stay"}`;
}

/** The problem toast of an Undo that came after the cloud was told: which account clips stay deleted. */
export function lostClipsToast(lost: readonly Clip[]): ToastInput {
  if (lost.length === 1) return { title: `Couldn't bring back ${lost[0]!.title}`, detail: "Already deleted from Halvane Cloud", tone: "problem" };
  return { title: `Couldn't bring back ${lost.length} clips`, detail: `${lost.map((c) => c.title).join(", ")} · already deleted from Halvane Cloud`, tone: "problem" };
}

export class StoreDeletions {
  private lastDeletion: LastDeletion = null;
  /**
   * The deletions asked of the recorder and not answered yet, the newest last. Ctrl+Z pressed
   * meanwhile is for the newest (never an earlier one) and is carried out once it is answered.
   */
  private readonly underWay: { undo: boolean }[] = [];

  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly held: Pick<
      HeldDeletions,
      "holdCloudDeletion" | "takeBack" | "takeBackWaiting" | "holdRecorderDeletion" | "releaseRecorderDeletion" | "isHeldForDeletion"
    >,
    /** Settles once the next full load of the recorder has stored its lists. */
    private readonly reloaded: () => Promise<void>,
  ) {}

  /**
   * Asks the recorder to delete; answers which of `items` it deleted. A refusal shows and
   * deletes none; an answer lost with the connection is settled by the lists of the reload that
   * follows: what the recorder no longer lists was deleted.
   */
  private async deleted<T extends { id: string }>(command: CommandOf<"deleteClips" | "deleteSessions">, items: T[], listed: (state: AppState, id: string) => boolean, ask: { undo: boolean }): Promise<T[]> {
    this.underWay.push(ask);
    try {
      return await this.answered(command, items, listed);
    } finally {
      this.underWay.splice(this.underWay.indexOf(ask), 1);
    }
  }

  private async answered<T extends { id: string }>(command: CommandOf<"deleteClips" | "deleteSessions">, items: T[], listed: (state: AppState, id: string) => boolean): Promise<T[]> {
    try {
      await this.core.client.request(command);
      return items;
    } catch (error) {
      if (!(error instanceof OvistError && error.kind.type === "disconnected")) {
        this.core.toastError("Couldn't delete", error);
        return [];
      }
      await this.reloaded();
      const state = this.core.getState();
      const gone = items.filter((item) => !listed(state, item.id));
      if (gone.length === 0) this.core.toastError("Couldn't delete", error);
      return gone;
    }
  }

  // ---- clips ----

  /**
   * Deletes clips at once and offers Undo. The recorder's go to its trash, and the account's
   * copies of them stay out of the account library while the recorder's deletion reaches the
   * cloud; clips only the account holds leave the account library at once, and the cloud is told
   * when the undo window closes (the cloud has no trash to restore them from), one after another.
   * The Undo toast lasts no longer than that window.
   */
  async deleteClips(clipIds: string[]): Promise<void> {
    const core = this.core;
    const state = core.getState();
    const local: Clip[] = [];
    const remote: Clip[] = [];
    for (const id of new Set(clipIds)) {
      const clip = state.clips[id];
      if (clip) local.push(clip);
      else {
        const copy = accountOnlyClip(state, id);
        if (copy) remote.push(copy);
      }
    }
    if (local.length === 0 && remote.length === 0) return;
    const localIds = local.map((c) => c.id);
    const remoteIds = new Set(remote.map((c) => c.id));
    core.change((s) => ({
      clips: without(s.clips, localIds),
      account: s.account ? { ...s.account, clips: s.account.clips.filter((c) => !remoteIds.has(c.id)) } : s.account,
    }));
    // The account's copies of the recorder's clips go too, or the merged library would show them again.
    this.held.holdRecorderDeletion("clip", localIds);
    const pending = remote.length ? this.held.holdCloudDeletion(remote) : null;
    const ask = { undo: false };
    const deleted = local.length ? await this.deleted({ type: "deleteClips", clipIds: localIds }, local, (s, id) => Boolean(s.clips[id]), ask) : [];
    const kept = local.filter((c) => !deleted.includes(c));
    if (kept.length) {
      core.change((s) => {
        const next = { ...s.clips };
        for (const c of kept) next[c.id] = c;
        return { clips: next };
      });
      this.held.releaseRecorderDeletion("clip", kept.map((c) => c.id));
    }
    const all = [...remote, ...deleted];
    if (all.length === 0) return;
    const deletion: ClipDeletion = { type: "clips", clips: deleted, remote, pending };
    if (ask.undo) return this.restoreClips(deletion);
    this.lastDeletion = deletion;
    const title = all.length === 1 ? `${all[0]!.title} deleted` : `${all.length} clips deleted`;
    // Undo can bring the account's clips back only until their deletion is sent.
    const left = pending ? pending.due - Date.now() : null;
    if (left !== null && left <= 0) core.toast({ title });
    else core.toast({ title, action: { label: "Undo", hint: "Ctrl Z", run: () => void this.restoreClips(deletion) }, ...(left !== null ? { lasts: left } : {}) });
  }

  private async restoreClips(deletion: ClipDeletion): Promise<void> {
    if (this.lastDeletion === deletion) this.lastDeletion = null;
    this.core.dismissToasts((t) => t.action?.label === "Undo");
    if (deletion.pending) {
      if (deletion.pending.sent) {
        // Those the cloud refused are back already, and those still waiting for their account
        // come back now; the rest are deleted, or on their way.
        this.held.takeBackWaiting(deletion.remote);
        const lost = deletion.remote.filter((c) => this.held.isHeldForDeletion(c.id));
        if (lost.length) this.core.toast(lostClipsToast(lost));
      } else this.held.takeBack(deletion.pending);
    }
    if (deletion.clips.length === 0) return;
    const reply = await this.core.run({ type: "restoreClips", clipIds: deletion.clips.map((c) => c.id) }, "Couldn't restore");
    if (!reply) return;
    const restored = reply.clips;
    const back = new Set(restored.map((c) => c.id));
    this.core.change((s) => {
      const next = { ...s.clips };
      for (const c of restored) if (!next[c.id]) next[c.id] = { ...c, deletedAt: null };
      return { clips: next };
    });
    this.held.releaseRecorderDeletion("clip", [...back]);
  }

  undoLastDelete(): void {
    const waiting = this.underWay.at(-1);
    if (waiting) {
      waiting.undo = true;
      return;
    }
    const last = this.lastDeletion;
    if (!last) return;
    if (last.type === "clips") void this.restoreClips(last);
    else void this.restoreSessions(last.sessions);
  }

  // ---- sessions ----

  clipsOfSessions(sessionIds: string[]): Clip[] {
    const state = this.core.getState();
    const wanted = new Set(sessionIds);
    const seen = new Map<string, Clip>();
    for (const c of Object.values(state.clips)) if (wanted.has(c.sessionId)) seen.set(c.id, c);
    for (const c of state.account?.clips ?? []) if (wanted.has(c.sessionId) && !seen.has(c.id)) seen.set(c.id, c);
    return [...seen.values()];
  }

  async deleteSessions(sessionIds: string[]): Promise<void> {
    const core = this.core;
    const state = core.getState();
    const removed = sessionIds.map((id) => state.sessions[id]).filter((s): s is Session => Boolean(s));
    if (removed.length === 0) return;
    const ids = removed.map((s) => s.id);
    core.change((s) => ({ sessions: without(s.sessions, ids) }));
    // Their account copies lose this PC's placement; the cloud copies stay.
    this.held.holdRecorderDeletion("session", ids);
    const ask = { undo: false };
    const deleted = await this.deleted({ type: "deleteSessions", sessionIds: ids }, removed, (s, id) => Boolean(s.sessions[id]), ask);
    const kept = removed.filter((s) => !deleted.includes(s));
    if (kept.length) this.putSessionsBack(kept);
    if (deleted.length === 0) return;
    if (ask.undo) return this.restoreSessions(deleted);
    const deletedIds = deleted.map((s) => s.id);
    const detail = [clipsLine(deleted.length, this.clipsOfSessions(deletedIds).length), this.cloudLine(deletedIds)].filter(Boolean).join(" · ");
    this.lastDeletion = { type: "sessions", sessions: deleted };
    core.toast({
      title: deleted.length === 1 ? "Recording deleted" : `${deleted.length} recordings deleted`,
      ...(detail ? { detail } : {}),
      action: { label: "Undo", hint: "Ctrl Z", run: () => void this.restoreSessions(deleted) },
    });
  }

  /** Deletes every copy of the sessions through the cloud, one after another; final, so screens confirm first. */
  async deleteSessionsEverywhere(sessionIds: string[]): Promise<void> {
    const api = this.api;
    if (!api || sessionIds.length === 0) return;
    const clips = this.clipsOfSessions(sessionIds).length;
    const done: string[] = [];
    let failed = false;
    for (const id of sessionIds) {
      try {
        await api.deleteSession(id, "all");
        done.push(id);
      } catch (error) {
        this.core.toastError("Couldn't delete", error);
        failed = true;
        break;
      }
    }
    const gone = new Set(done);
    this.core.change((s) => ({
      sessions: without(s.sessions, done),
      account: s.account ? { ...s.account, sessions: s.account.sessions.filter((x) => !gone.has(x.id)) } : s.account,
      expiries: without(s.expiries, done),
    }));
    if (failed) return;
    const line = clipsLine(done.length, clips);
    this.core.toast({ title: done.length === 1 ? "Recording deleted everywhere" : `${done.length} recordings deleted everywhere`, ...(line ? { detail: line } : {}) });
  }

  private cloudLine(sessionIds: string[]): string | null {
    const expiries = this.core.getState().expiries;
    const withCopy = sessionIds.filter((id) => expiries[id] !== undefined).length;
    if (withCopy === 0) return null;
    return withCopy === 1 && sessionIds.length === 1 ? "The cloud copy stays" : "Cloud copies stay";
  }

  /** The recorder has these sessions (again): listed, and their account copies as they were. */
  private putSessionsBack(sessions: Session[]): void {
    this.core.change((s) => {
      const next = { ...s.sessions };
      for (const session of sessions) next[session.id] = session;
      return { sessions: next };
    });
    this.held.releaseRecorderDeletion("session", sessions.map((s) => s.id));
  }

  private async restoreSessions(sessions: Session[]): Promise<void> {
    this.lastDeletion = null;
    this.core.dismissToasts((t) => t.action?.label === "Undo");
    const reply = await this.core.run({ type: "restoreSessions", sessionIds: sessions.map((s) => s.id) }, "Couldn't restore");
    if (reply) this.putSessionsBack(reply.sessions);
  }
}
