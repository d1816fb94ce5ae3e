import type { Transfer } from "@halvane/protocol";
import type { StoreCore } from "./core";

// The copies and moves of clips the recorder and the cloud report, put by id; links waiting for
// an upload follow each merge.

export class StoreTransfers {
  private readonly listeners = new Set<(transfers: readonly Transfer[]) => void>();

  constructor(private readonly core: StoreCore) {}

  /** Puts each transfer by id in one change, then tells the listeners. */
  merge(list: readonly Transfer[]): void {
    if (list.length === 0) return;
    this.core.change((s) => {
      const transfers = { ...s.transfers };
      for (const t of list) transfers[t.id] = t;
      return { transfers };
    });
    for (const listener of [...this.listeners]) listener(list);
  }

  /** Called after every merge with the merged transfers. */
  onMerged(listener: (transfers: readonly Transfer[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
