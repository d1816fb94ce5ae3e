import { OvistError, type Clip, type Session } from "@halvane/protocol";
import type { CloudApi } from "./cloud";
import { putAccountClipsBack } from "./clips";
import { ACTION_TOAST_MS, type StoreCore } from "./core";

// Account clips deleted in the interface whose deletion in the cloud waits while the toast's Undo
// can bring them back (the cloud keeps no trash of its own). The record of them is kept in the
// page's storage too: a window that closes or quits inside the wait, or whose page goes before
// the cloud has answered, leaves it there, and the next start sends what it holds. Each entry
// names the account it was deleted in, and is sent only while that account is signed in. The
// recorder's own deleted clips and sessions are held in the same record, from whichever window or
// page deleted them, until the recorder's purge reaches the cloud: their clips' account copies
// stay out of the account library, and their sessions' copies lose this PC's placement (the cloud
// copy stays).

export const HELD_DELETIONS_KEY = "ovist.heldDeletions.v1";

/** One account clip held back, when its Undo runs out (wall-clock milliseconds), and the account's user. */
export interface HeldDeletion {
  clipId: string;
  due: number;
  /** The user id of the account it was deleted in; an entry without one goes to whichever is signed in. */
  account?: string;
}

/** A clip or session the recorder deleted, whose account copy the cloud still lists as before. */
export interface HeldRecorderDeletion {
  held: "clip" | "session";
  id: string;
}

export type HeldEntry = HeldDeletion | HeldRecorderDeletion;

export interface HeldDeletionStorage {
  load(): HeldEntry[];
  save(held: readonly HeldEntry[]): void;
}

const isDeletion = (h: HeldEntry): h is HeldDeletion => "clipId" in h;
/** The entries the cloud is to be told of. */
export const deletionsOf = (held: readonly HeldEntry[]): HeldDeletion[] => held.filter(isDeletion);

const isHeldRecorderDeletion = (v: unknown): v is HeldRecorderDeletion =>
  v !== null &&
  typeof v === "object" &&
  ((v as HeldRecorderDeletion).held === "clip" || (v as HeldRecorderDeletion).held === "session") &&
  typeof (v as HeldRecorderDeletion).id === "string";

const isHeld = (v: unknown): v is HeldDeletion =>
  v !== null &&
  typeof v === "object" &&
  typeof (v as HeldDeletion).clipId === "string" &&
  Number.isFinite((v as HeldDeletion).due) &&
  ((v as HeldDeletion).account === undefined || typeof (v as HeldDeletion).account === "string");

/** The stored record read leniently: anything that isn't a list of entries counts as none. */
export function parseHeldDeletions(text: string | null): HeldEntry[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v): v is HeldEntry => isHeld(v) || isHeldRecorderDeletion(v)) : [];
  } catch {
    return [];
  }
}

// What the page's storage refused to keep (unavailable, or full): the record then lasts as long
// as this page, and is read from here until the storage takes it again.
let unstoredHeld: HeldEntry[] | null = null;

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

export function memoryHeldDeletionStorage(initial: readonly HeldEntry[] = []): HeldDeletionStorage & { current: () => HeldEntry[] } {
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
export function withHeld(held: readonly HeldEntry[], clipIds: readonly string[], due: number, account: string | null = null): HeldEntry[] {
  const adding = new Set(clipIds);
  return [...held.filter((h) => !isDeletion(h) || !adding.has(h.clipId)), ...clipIds.map((clipId) => (account === null ? { clipId, due } : { clipId, due, account }))];
}

/** The record without these clips' deletions. */
export function withoutHeld(held: readonly HeldEntry[], clipIds: readonly string[]): HeldEntry[] {
  const dropping = new Set(clipIds);
  return held.filter((h) => !isDeletion(h) || !dropping.has(h.clipId));
}

/** The record with, or without, these recorder deletions. */
function withRecorderDeletions(held: readonly HeldEntry[], kind: HeldRecorderDeletion["held"], ids: Iterable<string>, on: boolean): HeldEntry[] {
  const changing = new Set(ids);
  const kept = held.filter((h) => isDeletion(h) || h.held !== kind || !changing.has(h.id));
  return on ? [...kept, ...[...changing].map((id) => ({ held: kind, id }))] : kept;
}

/** Account clips whose cloud deletion waits until Undo can no longer bring them back. */
export interface PendingCloudDeletion {
  clips: Clip[];
  timer: ReturnType<typeof setTimeout> | null;
  sent: boolean;
  /** When the Undo runs out and the deletion is sent (wall-clock milliseconds). */
  due: number;
  /** The user id of the account the clips were deleted in. */
  account: string | null;
  /** Settles once every clip's deletion has been answered; until then the entry stays held. */
  done: Promise<void> | null;
}

const isSignedOut = (error: unknown) => error instanceof OvistError && (error.hasCode("unauthorized") || (error.kind.type === "http" && error.kind.status === 401));
const isNotFound = (error: unknown) => error instanceof OvistError && (error.hasCode("notFound") || (error.kind.type === "http" && error.kind.status === 404));

/** The signed-in account's user id, or none while signed out. */
const accountOf = (core: StoreCore): string | null => {
  const cloud = core.getState().cloud;
  return cloud.type === "signedIn" ? cloud.account.user.id : null;
};

/** The held account deletions of this page, and the record of them in the page's storage. */
export class HeldDeletions {
  private readonly pendingCloudDeletions = new Set<PendingCloudDeletion>();
  /** The account whose record entries were last taken up, by `resumeHeldDeletions`. */
  private resumedFor: string | null = null;
  /** Entries of the record still inside another page's Undo, each sent when its timer fires. */
  private readonly rearmed = new Map<ReturnType<typeof setTimeout>, HeldDeletion>();
  /** Account clips whose deletion the cloud answered: a late copy of one must not show again. */
  private readonly deletedHere = new Set<string>();
  /**
   * The account's copies of the recorder's deleted clips and sessions (as listed before their
   * placement here went), newest copy by id, for an Undo to bring back: the recorder's own
   * deletion reaches the cloud through its sync, and until it has, the cloud still lists them.
   */
  private readonly heldCopies = new Map<string, Clip>();
  private readonly heldSessionCopies = new Map<string, Session>();
  /** The page is going: deletions that fail now are left to the next start. */
  private closing = false;
  /** The cloud refused a deletion as signed out, and the account was read again since the last sign-out. */
  private signInChecked = false;

  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly heldDeletions: HeldDeletionStorage,
    /** Puts the cloud's copy of an account clip in the account library. */
    private readonly replaceAccountClip: (clip: Clip) => void,
    /** Reads the account again, after the cloud answered as if it were signed out. */
    private readonly checkSignIn: () => void = () => {},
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
    this.stopRearmed();
  }

  /** Account clips whose cloud deletion waits for the undo window; sent when it closes. */
  holdCloudDeletion(clips: Clip[]): PendingCloudDeletion {
    const due = Date.now() + ACTION_TOAST_MS;
    const account = accountOf(this.core);
    const pending: PendingCloudDeletion = { clips, timer: null, sent: false, due, account, done: null };
    pending.timer = setTimeout(() => void this.sendCloudDeletion(pending), ACTION_TOAST_MS);
    this.pendingCloudDeletions.add(pending);
    this.noteHeld((held) => withHeld(held, clips.map((c) => c.id), due, account));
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

  /**
   * An Undo after the deletion was sent: of these clips, those whose deletion still waits in the
   * record for their account's next sign-in are taken back; those the cloud has, or is being
   * asked to delete, stay deleted.
   */
  takeBackWaiting(clips: readonly Clip[]): void {
    const asking = new Set([...this.pendingCloudDeletions].flatMap((p) => p.clips.map((c) => c.id)));
    const held = deletionsOf(this.heldDeletions.load());
    const waiting = clips.filter((c) => !this.deletedHere.has(c.id) && !asking.has(c.id) && held.some((h) => h.clipId === c.id));
    if (waiting.length === 0) return;
    this.noteHeld((record) => withoutHeld(record, waiting.map((c) => c.id)));
    putAccountClipsBack(this.core, waiting);
  }

  private recorderHeld(kind: HeldRecorderDeletion["held"]): Set<string> {
    return new Set(this.heldDeletions.load().flatMap((h) => (!isDeletion(h) && h.held === kind ? [h.id] : [])));
  }

  /**
   * The recorder deleted these clips or sessions, here or in another window: held in the record
   * until the recorder's purge reaches the cloud, and their account copies go from the library
   * (a session's copy loses only its placement on the PC that recorded it).
   */
  holdRecorderDeletion(kind: HeldRecorderDeletion["held"], ids: readonly string[]): void {
    // Without a cloud there is no account library to keep them out of.
    if (ids.length === 0 || !this.api) return;
    this.noteHeld((held) => withRecorderDeletions(held, kind, ids, true));
    // A function of the library it is applied to: a full load of the account on its way applies it again to its lists.
    this.core.change((s) => (s.account ? { account: { ...s.account, ...this.heldOut(s.account, false) } } : null));
  }

  /**
   * The recorder has these clips or sessions again (an Undo, here or in another window), or
   * never deleted them: their account copies, as last listed, show again.
   */
  releaseRecorderDeletion(kind: HeldRecorderDeletion["held"], ids: readonly string[]): void {
    const held = this.recorderHeld(kind);
    const releasing = ids.filter((id) => held.has(id));
    if (releasing.length === 0) return;
    this.noteHeld((record) => withRecorderDeletions(record, kind, releasing, false));
    if (kind === "clip") {
      const back = releasing.flatMap((id) => this.heldCopies.get(id) ?? []);
      for (const id of releasing) this.heldCopies.delete(id);
      putAccountClipsBack(this.core, back);
      return;
    }
    const back = new Map<string, Session>();
    for (const id of releasing) {
      const copy = this.heldSessionCopies.get(id);
      if (copy) back.set(id, copy);
      this.heldSessionCopies.delete(id);
    }
    if (back.size === 0) return;
    this.core.change((s) =>
      s.account ? { account: { ...s.account, sessions: [...s.account.sessions.filter((a) => !back.has(a.id)), ...back.values()] } } : null,
    );
  }

  /**
   * The account library without what is held here: clips whose deletion waits out its Undo or
   * was answered, the copies of the recorder's deleted clips, and the placements on the PC that
   * recorded them of the recorder's deleted sessions (a copy left without placements goes). The
   * copies it leaves out are kept for an Undo. A whole list (`listed`) also tells which holds the
   * cloud has caught up with: a deleted clip it no longer lists, a session without that placement.
   */
  heldOut(account: { sessions: readonly Session[]; clips: readonly Clip[] }, listed = true): { sessions: Session[]; clips: Clip[] } {
    const clipHolds = this.recorderHeld("clip");
    const sessionHolds = this.recorderHeld("session");
    const heldClips = this.heldClipIds();
    const recorded = (a: Session) => a.placements.some((p) => p.location.type === "device" && p.location.deviceId === a.deviceId);
    const clips = account.clips.filter((c) => {
      if (clipHolds.has(c.id)) this.heldCopies.set(c.id, c);
      return !heldClips.has(c.id);
    });
    const sessions: Session[] = [];
    for (const a of account.sessions) {
      if (!sessionHolds.has(a.id) || !recorded(a)) {
        sessions.push(a);
        continue;
      }
      this.heldSessionCopies.set(a.id, a);
      const placements = a.placements.filter((p) => !(p.location.type === "device" && p.location.deviceId === a.deviceId));
      if (placements.length > 0) sessions.push({ ...a, placements });
    }
    if (listed) {
      const stillListed = new Set(account.clips.map((c) => c.id));
      const caughtUp = [...clipHolds].filter((id) => !stillListed.has(id));
      const stillPlaced = new Set(account.sessions.filter(recorded).map((a) => a.id));
      const placedGone = [...sessionHolds].filter((id) => !stillPlaced.has(id));
      for (const id of caughtUp) this.heldCopies.delete(id);
      for (const id of placedGone) this.heldSessionCopies.delete(id);
      if (caughtUp.length || placedGone.length)
        this.noteHeld((held) => withRecorderDeletions(withRecorderDeletions(held, "clip", caughtUp, false), "session", placedGone, false));
    }
    return { sessions, clips };
  }

  /** The cloud purged a session: nothing of it is held any more. */
  heldSessionPurged(sessionId: string): void {
    this.heldSessionCopies.delete(sessionId);
    this.noteHeld((held) => withRecorderDeletions(held, "session", [sessionId], false));
  }

  private noteHeld(change: (held: HeldEntry[]) => HeldEntry[]): void {
    this.heldDeletions.save(change(this.heldDeletions.load()));
  }

  /** Whether the account a deletion was made in is the one signed in now (an entry without one: any). */
  private signedInAs(account: string | null | undefined): boolean {
    const now = accountOf(this.core);
    return now !== null && (account == null || account === now);
  }

  /** Sends the held clips one after another; each stays held until the cloud has answered it. */
  private sendCloudDeletion(pending: PendingCloudDeletion): Promise<void> {
    if (pending.sent) return pending.done ?? Promise.resolve();
    pending.sent = true;
    if (pending.timer !== null) clearTimeout(pending.timer);
    pending.done = (async () => {
      try {
        for (const { id } of [...pending.clips]) {
          if (pending.clips.some((c) => c.id === id)) await this.deleteHeld(id, pending, pending.account);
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
   * While the page is going, or while the account it was deleted in isn't signed in (before the
   * call, or by its answer), it stays in the record for that account's next start or sign-in.
   */
  private async deleteHeld(clipId: string, pending: PendingCloudDeletion | null, account: string | null | undefined): Promise<void> {
    const api = this.api;
    if (!api) return;
    const leave = () => {
      if (pending) pending.clips = pending.clips.filter((c) => c.id !== clipId);
    };
    if (!this.signedInAs(account)) return leave();
    let refusal: unknown = null;
    try {
      await api.deleteClip(clipId);
    } catch (error) {
      if (!isNotFound(error)) refusal = error;
    }
    // An update or a purge may have come while the request was out.
    const clip = pending?.clips.find((c) => c.id === clipId) ?? null;
    leave();
    if (refusal === null) {
      this.deletedHere.add(clipId);
    } else {
      // Signed out from another device or tab, or its token ran out: the entry waits for the
      // account's next sign-in, and the page learns that it is signed out.
      if (isSignedOut(refusal)) return this.signInLost();
      if (this.closing || !this.signedInAs(account)) return;
      this.core.toastError("Couldn't delete", refusal);
      if (clip) putAccountClipsBack(this.core, [clip]);
      else if (!pending) void api.getClip(clipId).then((c) => this.replaceAccountClip(c), () => {});
    }
    this.noteHeld((held) => withoutHeld(held, [clipId]));
  }

  /**
   * Sends every account deletion still held for undo: when the window closes, the store ends or
   * the account signs out. With `closing`, the page is going and whatever fails is left to the
   * next start; otherwise the entries another page left inside their Undo go too, as this
   * account's session is about to end.
   */
  async flushCloudDeletions(closing = false): Promise<void> {
    if (closing) this.closing = true;
    const sending = [...this.pendingCloudDeletions].map((pending) => this.sendCloudDeletion(pending));
    if (!closing) {
      const entries = [...this.rearmed.values()];
      this.stopRearmed();
      sending.push(this.sendEntries(entries));
    }
    await Promise.all(sending);
  }

  private stopRearmed(): void {
    for (const timer of this.rearmed.keys()) clearTimeout(timer);
    this.rearmed.clear();
  }

  /**
   * Sends record entries one after another, each only while the record still holds it as it was
   * read: the window that noted it may have taken it back, or deleted the clip again with a
   * later Undo, meanwhile.
   */
  private async sendEntries(entries: readonly HeldDeletion[]): Promise<void> {
    for (const h of entries) {
      if (deletionsOf(this.heldDeletions.load()).some((x) => x.clipId === h.clipId && x.due <= h.due)) await this.deleteHeld(h.clipId, null, h.account);
    }
  }

  /**
   * Once signed in, after a start or a sign-in: the deletions an earlier page left in the record
   * for this account. Those whose Undo has run out are sent now, and the answer settles once the
   * cloud has answered them (the account library is listed after); those still inside it
   * (another window's) are sent when it runs out, unless that window's Undo took them back
   * meanwhile. Entries of another account stay in the record for its next sign-in.
   */
  async resumeHeldDeletions(): Promise<void> {
    const account = accountOf(this.core);
    if (!this.api || account === null || this.resumedFor === account) return;
    this.resumedFor = account;
    this.stopRearmed();
    const mine = new Set([...this.pendingCloudDeletions].flatMap((p) => p.clips.map((c) => c.id)));
    const now = Date.now();
    const overdue: HeldDeletion[] = [];
    for (const h of deletionsOf(this.heldDeletions.load())) {
      if (mine.has(h.clipId) || (h.account !== undefined && h.account !== account)) continue;
      if (h.due <= now) {
        overdue.push(h);
        continue;
      }
      const timer = setTimeout(() => {
        this.rearmed.delete(timer);
        void this.sendEntries([h]);
      }, h.due - now);
      this.rearmed.set(timer, h);
    }
    await this.sendEntries(overdue);
  }

  /** The account signed out: the record stays for its next sign-in, and nothing waits to be sent. */
  signedOut(): void {
    this.resumedFor = null;
    this.signInChecked = false;
    this.stopRearmed();
  }

  /** Once per sign-in, so that a cloud that keeps answering so isn't asked in a loop. */
  private signInLost(): void {
    if (this.signInChecked) return;
    this.signInChecked = true;
    this.resumedFor = null;
    this.checkSignIn();
  }

  /**
   * Whether an account clip waits for its deletion, here or in the record another page left, or
   * has been deleted from here, or is the account's copy of a recorder clip deleted here.
   */
  isHeldForDeletion(clipId: string): boolean {
    return this.heldClipIds().has(clipId);
  }

  private heldClipIds(): Set<string> {
    const ids = new Set(this.deletedHere);
    for (const pending of this.pendingCloudDeletions) for (const c of pending.clips) ids.add(c.id);
    for (const h of this.heldDeletions.load()) if (isDeletion(h) || h.held === "clip") ids.add(isDeletion(h) ? h.clipId : h.id);
    return ids;
  }

  /**
   * A newer copy of an account clip held for deletion: Undo brings back this one. Answers whether
   * the clip is held or already deleted, in which case it must not show again.
   */
  heldClipUpdated(clip: Clip): boolean {
    if (this.deletedHere.has(clip.id)) return true;
    if (this.recorderHeld("clip").has(clip.id)) {
      this.heldCopies.set(clip.id, clip);
      return true;
    }
    for (const pending of this.pendingCloudDeletions) {
      const at = pending.clips.findIndex((c) => c.id === clip.id);
      if (at >= 0) {
        pending.clips = pending.clips.map((c, i) => (i === at ? clip : c));
        return true;
      }
    }
    return deletionsOf(this.heldDeletions.load()).some((h) => h.clipId === clip.id);
  }

  /** An account clip the cloud has purged: nothing to send, nothing for Undo to bring back. */
  heldClipPurged(clipId: string): void {
    this.heldCopies.delete(clipId);
    for (const pending of this.pendingCloudDeletions) pending.clips = pending.clips.filter((c) => c.id !== clipId);
    this.noteHeld((held) => withRecorderDeletions(withoutHeld(held, [clipId]), "clip", [clipId], false));
  }
}
