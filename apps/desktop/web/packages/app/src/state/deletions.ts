import type { Clip, Session } from "@halvane/protocol";
import { plural } from "../lib/format";
import { accountOnlyClip } from "./clips";
import type { CloudApi } from "./cloud";
import type { StoreCore } from "./core";
import type { HeldDeletions, PendingCloudDeletion } from "./held-deletions";
import { without, type ToastInput } from "./state";

// Deleting clips and sessions, and the Undo of the last deletion.

/**
 * A clip deletion: the recorder's clips with the account's copies of them, and the account-only
 * clips held back (`remote`, as they were deleted; `pending` while their deletion waits).
 */
interface ClipDeletion {
  type: "clips";
  clips: Clip[];
  copies: Clip[];
  remote: Clip[];
  pending: PendingCloudDeletion | null;
}
type LastDeletion = ClipDeletion | { type: "sessions"; sessions: Session[]; accountCopies: Session[] } | null;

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

  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly held: Pick<HeldDeletions, "holdCloudDeletion" | "takeBack" | "takeBackWaiting" | "holdCopies" | "releaseCopies" | "isHeldForDeletion">,
  ) {}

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
    const gone = new Set([...localIds, ...remote.map((c) => c.id)]);
    // The account's copies of the recorder's clips go too, or the merged library would show them again.
    const copies = (state.account?.clips ?? []).filter((c) => gone.has(c.id) && !remote.includes(c));
    core.change((s) => ({
      clips: without(s.clips, localIds),
      account: s.account ? { ...s.account, clips: s.account.clips.filter((c) => !gone.has(c.id)) } : s.account,
    }));
    this.held.holdCopies(copies);
    const pending = remote.length ? this.held.holdCloudDeletion(remote) : null;
    let deleted = local;
    if (local.length) {
      const reply = await core.run({ type: "deleteClips", clipIds: localIds }, "Couldn't delete");
      if (!reply) {
        core.change((s) => {
          const next = { ...s.clips };
          for (const c of local) next[c.id] = c;
          return { clips: next };
        });
        this.held.releaseCopies(copies.map((c) => c.id));
        deleted = [];
      }
    }
    const all = [...remote, ...deleted];
    if (all.length === 0) return;
    const deletion: ClipDeletion = { type: "clips", clips: deleted, copies: deleted.length ? copies : [], remote, pending };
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
    this.held.releaseCopies(deletion.copies.map((c) => c.id).filter((id) => back.has(id)));
  }

  undoLastDelete(): void {
    const last = this.lastDeletion;
    if (!last) return;
    if (last.type === "clips") void this.restoreClips(last);
    else void this.restoreSessions(last.sessions, last.accountCopies);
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
    const idSet = new Set(ids);
    const before = state.account;
    const accountCopies = (before?.sessions ?? []).filter((s) => idSet.has(s.id));
    core.change((s) => {
      let account = s.account;
      if (account) {
        const sessions = account.sessions
          .map((a) => {
            if (!idSet.has(a.id)) return a;
            const placements = a.placements.filter((p) => !(p.location.type === "device" && p.location.deviceId === a.deviceId));
            return { ...a, placements };
          })
          .filter((a) => !idSet.has(a.id) || a.placements.length > 0);
        account = { ...account, sessions };
      }
      return { sessions: without(s.sessions, ids), account };
    });
    const reply = await core.run({ type: "deleteSessions", sessionIds: ids }, "Couldn't delete");
    if (!reply) {
      this.putSessionsBack(removed, accountCopies);
      return;
    }
    const detail = [clipsLine(removed.length, this.clipsOfSessions(ids).length), this.cloudLine(ids)].filter(Boolean).join(" · ");
    this.lastDeletion = { type: "sessions", sessions: removed, accountCopies };
    core.toast({
      title: removed.length === 1 ? "Recording deleted" : `${removed.length} recordings deleted`,
      ...(detail ? { detail } : {}),
      action: { label: "Undo", hint: "Ctrl Z", run: () => void this.restoreSessions(removed, accountCopies) },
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

  private putSessionsBack(sessions: Session[], accountCopies: Session[]): void {
    const keptIds = new Set(accountCopies.map((s) => s.id));
    this.core.change((s) => {
      const next = { ...s.sessions };
      for (const session of sessions) next[session.id] = session;
      const account = s.account
        ? { ...s.account, sessions: [...s.account.sessions.filter((a) => !keptIds.has(a.id)), ...accountCopies] }
        : s.account;
      return { sessions: next, account };
    });
  }

  private async restoreSessions(sessions: Session[], accountCopies: Session[]): Promise<void> {
    this.lastDeletion = null;
    this.core.dismissToasts((t) => t.action?.label === "Undo");
    const reply = await this.core.run({ type: "restoreSessions", sessionIds: sessions.map((s) => s.id) }, "Couldn't restore");
    if (!reply) return;
    const back = reply.sessions;
    const backIds = new Set(back.map((s) => s.id));
    this.putSessionsBack(back, accountCopies.filter((s) => backIds.has(s.id)));
  }
}
