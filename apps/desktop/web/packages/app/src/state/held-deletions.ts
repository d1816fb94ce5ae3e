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

export const localHeldDeletionStorage: HeldDeletionStorage = {
  load() {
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
    } catch {
      // Storage unavailable: the record lasts as long as this page.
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
