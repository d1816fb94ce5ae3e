import { OvistError, type Clip } from "@halvane/protocol";
import type { CloudApi } from "./cloud";
import { putAccountClipsBack } from "./clips";
import { ACTION_TOAST_MS, type StoreCore } from "./core";

// Account clips deleted in the interface whose deletion in the cloud waits while the toast's Undo
// can bring them back (the cloud keeps no trash of its own). The record of them is kept in the
// page's storage too: a window that closes or quits inside the wait, or whose page goes before
// the cloud has answered, leaves it there, and the next start sends what it holds.

export const HELD_DELETIONS_KEY = "ovist.heldDeletions.v1";

/** One account clip held back, and when its Undo runs out (wall-clock milliseconds). */
export interface HeldDeletion {
  clipId: string;
  due: number;
}

export interface HeldDeletionStorage {
  load(): HeldDeletion[];
  save(held: readonly HeldDeletion[]): void;
}

const isHeld = (v: unknown): v is HeldDeletion =>
  v !== null && typeof v === "object" && typeof (v as HeldDeletion).clipId === "string" && Number.isFinite((v as HeldDeletion).due);

/** The stored record read leniently: anything that isn't a list of entries counts as none. */
export function parseHeldDeletions(text: string | null): HeldDeletion[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter(isHeld) : [];
  } catch {
    return [];
  }
}

// What the page's storage refused to keep (unavailable, or full): the record then lasts as long
// as this page, and is read from here until the storage takes it again.
let unstoredHeld: HeldDeletion[] | null = null;

export const localHeldDeletionStorage: HeldDeletionStorage = {
  load() {
    if (unstoredHeld !== null) return [...unstoredHeld];
    try {
      return parseHeldDeletions(globalThis.localStorage.getItem(HELD_DELETIONS_KEY));
    } catch {
      return [];
    }
  },
  save(held) {
    try {
      if (held.length === 0) globalThis.localStorage.removeItem(HELD_DELETIONS_KEY);
      else globalThis.localStorage.setItem(HELD_DELETIONS_KEY, JSON.stringify(held));
      unstoredHeld = null;
    } catch {
      unstoredHeld = [...held];
    }
  },
};

export function memoryHeldDeletionStorage(initial: readonly HeldDeletion[] = []): HeldDeletionStorage & { current: () => HeldDeletion[] } {
  let held = [...initial];
  return {
    current: () => held,
    load: () => [...held],
    save(next) {
      held = [...next];
    },
  };
}

/** The record with these clips added, each due at `due`; an entry already there takes the new time. */
export function withHeld(held: readonly HeldDeletion[], clipIds: readonly string[], due: number): HeldDeletion[] {
  const adding = new Set(clipIds);
  return [...held.filter((h) => !adding.has(h.clipId)), ...clipIds.map((clipId) => ({ clipId, due }))];
}

/** The record without these clips. */
export function withoutHeld(held: readonly HeldDeletion[], clipIds: readonly string[]): HeldDeletion[] {
  const dropping = new Set(clipIds);
  return held.filter((h) => !dropping.has(h.clipId));
}

/** Account clips whose cloud deletion waits until Undo can no longer bring them back. */
export interface PendingCloudDeletion {
  clips: Clip[];
  timer: ReturnType<typeof setTimeout> | null;
  sent: boolean;
  /** Settles once every clip's deletion has been answered; until then the entry stays held. */
  done: Promise<void> | null;
}

const isNotFound = (error: unknown) => error instanceof OvistError && (error.hasCode("notFound") || (error.kind.type === "http" && error.kind.status === 404));

/** The held account deletions of this page, and the record of them in the page's storage. */
export class HeldDeletions {
  private readonly pendingCloudDeletions = new Set<PendingCloudDeletion>();
  private heldResumed = false;
  private readonly heldTimers = new Set<ReturnType<typeof setTimeout>>();
  /** Account clips whose deletion the cloud answered: a late copy of one must not show again. */
  private readonly deletedHere = new Set<string>();
  /** The page is going: deletions that fail now are left to the next start. */
  private closing = false;

  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly heldDeletions: HeldDeletionStorage,
    /** Puts the cloud's copy of an account clip in the account library. */
    private readonly replaceAccountClip: (clip: Clip) => void,
  ) {}

  /**
   * Closing the window ends the undo window of account clips deleted just before: the shell's
   * quit waits for their deletion; a page that goes without it sends what it can, and the record
   * of what is left is sent at the next start. Answers what stops watching.
   */
  watchClosing(): (() => void)[] {
    const stops: (() => void)[] = [];
    if (typeof window !== "undefined") {
      const flush = () => void this.flushCloudDeletions(true);
      // A page kept for the history's back comes back with its store.
      const back = () => void (this.closing = false);
      window.addEventListener("pagehide", flush);
      window.addEventListener("pageshow", back);
      stops.push(() => {
        window.removeEventListener("pagehide", flush);
        window.removeEventListener("pageshow", back);
      });
    }
    const closing = this.core.host.onClosing?.(() => this.flushCloudDeletions(true));
    if (closing) stops.push(closing);
    return stops;
  }

  /** The store ends: what is held is sent, and the deletions another page left wait no more. */
  dispose(): void {
    void this.flushCloudDeletions(true);
    for (const timer of this.heldTimers) clearTimeout(timer);
    this.heldTimers.clear();
  }

  /** Account clips whose cloud deletion waits for the undo window; sent when it closes. */
  holdCloudDeletion(clips: Clip[]): PendingCloudDeletion {
    const pending: PendingCloudDeletion = { clips, timer: null, sent: false, done: null };
    pending.timer = setTimeout(() => void this.sendCloudDeletion(pending), ACTION_TOAST_MS);
    this.pendingCloudDeletions.add(pending);
    this.noteHeld((held) => withHeld(held, clips.map((c) => c.id), Date.now() + ACTION_TOAST_MS));
    return pending;
  }

  /** Undo: the held clips are never sent and come back to the account library. */
  takeBack(pending: PendingCloudDeletion): void {
    if (pending.sent) return;
    pending.sent = true;
    if (pending.timer !== null) clearTimeout(pending.timer);
    this.pendingCloudDeletions.delete(pending);
    this.noteHeld((held) => withoutHeld(held, pending.clips.map((c) => c.id)));
    putAccountClipsBack(this.core, pending.clips);
  }

  private noteHeld(change: (held: HeldDeletion[]) => HeldDeletion[]): void {
    this.heldDeletions.save(change(this.heldDeletions.load()));
  }

  /** Sends the held clips one after another; each stays held until the cloud has answered it. */
  private sendCloudDeletion(pending: PendingCloudDeletion): Promise<void> {
    if (pending.sent) return pending.done ?? Promise.resolve();
    pending.sent = true;
    if (pending.timer !== null) clearTimeout(pending.timer);
    pending.done = (async () => {
      try {
        for (const { id } of [...pending.clips]) {
          if (pending.clips.some((c) => c.id === id)) await this.deleteHeld(id, pending);
        }
      } finally {
        this.pendingCloudDeletions.delete(pending);
      }
    })();
    return pending.done;
  }

  /**
   * Deletes one held account clip in the cloud. One the cloud no longer has counts as deleted; a
   * refusal shows and brings the clip back (this page's newest copy of it, else the cloud's).
   * While the page is going, a failure leaves the clip in the record for the next start.
   */
  private async deleteHeld(clipId: string, pending: PendingCloudDeletion | null): Promise<void> {
    const api = this.api;
    if (!api) return;
    let refusal: unknown = null;
    try {
      await api.deleteClip(clipId);
    } catch (error) {
      if (!isNotFound(error)) refusal = error;
    }
    // An update or a purge may have come while the request was out.
    const clip = pending?.clips.find((c) => c.id === clipId) ?? null;
    if (pending) pending.clips = pending.clips.filter((c) => c.id !== clipId);
    if (refusal === null) {
      this.deletedHere.add(clipId);
    } else {
      if (this.closing) return;
      this.core.toastError("Couldn't delete", refusal);
      if (clip) putAccountClipsBack(this.core, [clip]);
      else if (!pending) void api.getClip(clipId).then((c) => this.replaceAccountClip(c), () => {});
    }
    this.noteHeld((held) => withoutHeld(held, [clipId]));
  }

  /**
   * Sends every account deletion still held for undo: when the window closes or the store ends.
   * With `closing`, the page is going and whatever fails is left to the next start.
   */
  async flushCloudDeletions(closing = false): Promise<void> {
    if (closing) this.closing = true;
    await Promise.all([...this.pendingCloudDeletions].map((pending) => this.sendCloudDeletion(pending)));
  }

  /**
   * Once signed in, after a start: the deletions an earlier page left in the record. Those whose
   * Undo has run out are sent now, and the answer settles once the cloud has answered them (the
   * account library is listed after); those still inside it (another window's) are sent when it
   * runs out, unless that window's Undo took them back meanwhile.
   */
  async resumeHeldDeletions(): Promise<void> {
    if (this.heldResumed || !this.api) return;
    this.heldResumed = true;
    const mine = new Set([...this.pendingCloudDeletions].flatMap((p) => p.clips.map((c) => c.id)));
    const now = Date.now();
    // Sent only while the record still holds the entry as it was read: the window that noted it may
    // have taken it back, or deleted the clip again, with a later Undo, meanwhile.
    const send = async (entries: HeldDeletion[]) => {
      for (const h of entries) {
        if (this.heldDeletions.load().some((x) => x.clipId === h.clipId && x.due <= h.due)) await this.deleteHeld(h.clipId, null);
      }
    };
    const overdue: HeldDeletion[] = [];
    for (const h of this.heldDeletions.load()) {
      if (mine.has(h.clipId)) continue;
      if (h.due <= now) {
        overdue.push(h);
        continue;
      }
      const timer = setTimeout(() => {
        this.heldTimers.delete(timer);
        void send([h]);
      }, h.due - now);
      this.heldTimers.add(timer);
    }
    await send(overdue);
  }

  /**
   * Whether an account clip waits for its deletion, here or in the record another page left, or
   * has been deleted from here.
   */
  isHeldForDeletion(clipId: string): boolean {
    if (this.deletedHere.has(clipId)) return true;
    for (const pending of this.pendingCloudDeletions) if (pending.clips.some((c) => c.id === clipId)) return true;
    return this.heldDeletions.load().some((h) => h.clipId === clipId);
  }

  /**
   * A newer copy of an account clip held for deletion: Undo brings back this one. Answers whether
   * the clip is held or already deleted, in which case it must not show again.
   */
  heldClipUpdated(clip: Clip): boolean {
    if (this.deletedHere.has(clip.id)) return true;
    for (const pending of this.pendingCloudDeletions) {
      const at = pending.clips.findIndex((c) => c.id === clip.id);
      if (at >= 0) {
        pending.clips = pending.clips.map((c, i) => (i === at ? clip : c));
        return true;
      }
    }
    return this.heldDeletions.load().some((h) => h.clipId === clip.id);
  }

  /** An account clip the cloud has purged: nothing to send, nothing for Undo to bring back. */
  heldClipPurged(clipId: string): void {
    for (const pending of this.pendingCloudDeletions) pending.clips = pending.clips.filter((c) => c.id !== clipId);
    this.noteHeld((held) => withoutHeld(held, [clipId]));
  }
}
