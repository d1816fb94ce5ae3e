import type { Clip } from "@halvane/protocol";
import { formatBytes, plural } from "../lib/format";
import { assertNotLastCopy, bestSource, hasCopyAt, LastCopyError, onDevice, sameLocation, type PlacementLocation, type Transfer } from "../lib/account/placements";
import type { PcView } from "../lib/account/pcs";
import type { LibraryClip } from "../lib/account/library";
import type { CloudApi, StoreCloud } from "./cloud";
import { errorText, type StoreCore } from "./core";
import { put } from "./state";
import type { StoreTransfers } from "./transfers";

// Copying, moving and removing a clip's copies.

export const NEEDS_CLOUD_MOVE = "Moving clips between PCs needs Halvane Cloud";
export const NEEDS_CLOUD_REMOVE = "Removing copies on other PCs needs Halvane Cloud";
const NO_SOURCE = "There's no copy of this clip to copy from";
const NO_DOWNLOAD = "There's no copy of this clip to download";
/** How long a move may take before its other copies are left alone. */
export const MOVE_DEADLINE_MS = 6 * 3_600_000;

class PlacementError extends Error {}

type Location = PlacementLocation;
const present = (clip: Clip) => clip.placements.filter((p) => p.state === "present");
const locOf = (p: Clip["placements"][number]) => p.location;

export class PlacementActions {
  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly transfers: Pick<StoreTransfers, "merge">,
    private readonly account: Pick<StoreCloud, "updateAccountClip">,
    private readonly hereId: () => string | null,
  ) {}

  /** Copies or moves one clip; resolves with the transfer the recorder or the cloud started. */
  transferClip(entry: LibraryClip, kind: "copy" | "move", from: Location, to: Location): Promise<Transfer | null> {
    return this.transfer(entry, kind, from, to);
  }

  private async transfer(entry: LibraryClip, kind: "copy" | "move", from: Location, to: Location): Promise<Transfer | null> {
    const samePc = from.type === "device" && to.type === "device" && from.deviceId === to.deviceId;
    const type = kind === "move" || samePc ? "movePlacement" : "copyPlacement";
    if (!entry.local) return this.cloudTransfer(entry, type === "movePlacement" ? "move" : "copy", from, to);
    const reply = await this.core.client.request({ type, clipId: entry.clip.id, from, to });
    const transfer = reply.transfer ?? null;
    if (transfer) this.core.change((s) => ({ transfers: { ...s.transfers, [transfer.id]: s.transfers[transfer.id] ?? transfer } }));
    return transfer;
  }

  /**
   * A clip outside the connected recorder moves through the cloud, which waits for offline PCs.
   * The person asked for it: it goes ahead of the background copies.
   */
  private async cloudTransfer(entry: LibraryClip, kind: "copy" | "move", from: Location, to: Location): Promise<Transfer | null> {
    const api = this.api;
    if (!api) throw new PlacementError(NEEDS_CLOUD_MOVE);
    const transfer = await api.createTransfer(entry.clip.id, { kind, from, to, priority: "user" });
    this.transfers.merge([transfer]);
    // A clip deleted while the answer was on the way stays deleted.
    this.account.updateAccountClip(await api.getClip(entry.clip.id));
    return transfer;
  }

  private async remove(entry: LibraryClip, location: Location): Promise<void> {
    assertNotLastCopy(entry.clip.placements, location);
    if (!entry.local) {
      const api = this.api;
      if (!api) throw new PlacementError(NEEDS_CLOUD_REMOVE);
      this.account.updateAccountClip(await api.removePlacement(entry.clip.id, location));
      return;
    }
    const reply = await this.core.client.request({ type: "removePlacement", clipId: entry.clip.id, location });
    const clip = reply.clip;
    // A clip deleted while the answer was on the way stays deleted.
    this.core.change((s) => (s.clips[clip.id] ? { clips: put(s.clips, clip.id, clip) } : null));
  }

  private async call(failure: string, steps: () => Promise<void>): Promise<boolean> {
    try {
      await steps();
      return true;
    } catch (error) {
      if (error instanceof LastCopyError) this.core.toast({ title: "That's the last copy", detail: "Move it somewhere else instead of removing it" });
      else this.core.toast({ title: failure, detail: errorText(error), tone: "problem" });
      return false;
    }
  }

  retryTransfer(entry: LibraryClip, transfer: Transfer): Promise<boolean> {
    return this.call("Couldn't try again", async () => {
      await this.transfer(entry, transfer.kind, transfer.from ?? CLOUD_FALLBACK, transfer.to);
    });
  }

  setStoredOn(entry: LibraryClip, location: Location, keep: boolean, pcs: readonly PcView[]): Promise<boolean> {
    return this.call("Couldn't change where the clip is stored", async () => {
      if (!keep) return this.remove(entry, location);
      if (hasCopyAt(entry.clip.placements, location)) return;
      const source = bestSource(entry.clip.placements, pcs, this.hereId());
      if (!source) throw new PlacementError(NO_SOURCE);
      await this.transfer(entry, "copy", locOf(source), location);
    });
  }

  copyClipsTo(entries: readonly LibraryClip[], to: Location, name: string, pcs: readonly PcView[]): Promise<boolean> {
    const missing = entries.filter((e) => !hasCopyAt(e.clip.placements, to));
    if (missing.length === 0) return Promise.resolve(true);
    return this.call(to.type === "cloud" ? "Couldn't upload" : "Couldn't copy", async () => {
      for (const entry of missing) {
        const source = bestSource(entry.clip.placements, pcs, this.hereId());
        if (!source) throw new PlacementError(NO_SOURCE);
        await this.transfer(entry, "copy", locOf(source), to);
      }
      const n = plural(missing.length, "clip");
      this.core.toast({ title: to.type === "cloud" ? `Uploading ${n}` : `Copying ${n} to ${name}` });
    });
  }

  /** Other copies go only once the move's transfer is done, so a failed move never loses a copy. */
  moveClipsTo(entries: readonly LibraryClip[], to: Location, name: string, pcs: readonly PcView[]): Promise<boolean> {
    const moving = entries.filter((e) => present(e.clip).some((p) => !sameLocation(locOf(p), to)));
    if (moving.length === 0) return Promise.resolve(true);
    return this.call(to.type === "cloud" ? "Couldn't move to the cloud" : "Couldn't move", async () => {
      const here = this.hereId();
      for (const entry of moving) {
        const copies = present(entry.clip);
        let source: Location | null = null;
        if (!copies.some((p) => sameLocation(locOf(p), to))) {
          const mine = here ? copies.find((p) => onDevice(locOf(p), here)) : undefined;
          const best = mine ?? bestSource(entry.clip.placements, pcs, here);
          source = best ? locOf(best) : null;
        }
        const started = source ? await this.transfer(entry, "move", source, to) : null;
        const clipId = entry.clip.id;
        const src = source;
        const cleanUp = () => {
          const state = this.core.getState();
          const clip = entry.local ? state.clips[clipId] : state.account?.clips.find((c) => c.id === clipId);
          if (!clip) return;
          const rest = present(clip).filter((p) => !sameLocation(locOf(p), to) && !(src && sameLocation(locOf(p), src)));
          const current = { ...entry, clip };
          return rest.reduce<Promise<void>>((chain, p) => chain.then(() => this.remove(current, locOf(p))), Promise.resolve());
        };
        if (!started) await cleanUp();
        else
          void this.whenDone(started.id).then((done) => {
            if (done) void this.call("Couldn't move", async () => cleanUp());
          });
      }
      const where = to.type === "cloud" ? "the cloud" : name;
      this.core.toast({ title: moving.length === 1 ? `Moving to ${where}` : `Moving ${moving.length} clips to ${where}` });
    });
  }

  freeUpThisPc(entries: readonly LibraryClip[], here: string): Promise<boolean> {
    let bytes = 0;
    return this.call("Couldn't free up space", async () => {
      for (const entry of entries) {
        if (!present(entry.clip).some((p) => onDevice(locOf(p), here))) continue;
        await this.remove(entry, { type: "device", deviceId: here });
        bytes += entry.clip.size ?? 0;
      }
      this.core.toast({ title: `Freeing up ${formatBytes(bytes)} on this PC` });
    });
  }

  downloadClip(entry: LibraryClip, to: Location, pcs: readonly PcView[]): Promise<boolean> {
    return this.call("Couldn't download the clip", async () => {
      const source = bestSource(entry.clip.placements, pcs, null);
      if (!source) throw new PlacementError(NO_DOWNLOAD);
      await this.transfer(entry, "copy", locOf(source), to);
    });
  }

  /** True once the transfer reports done; false when it fails, is cancelled or the deadline passes. */
  whenDone(transferId: string, timeoutMs = MOVE_DEADLINE_MS): Promise<boolean> {
    return new Promise((resolve) => {
      let stop = () => {};
      let settled = false;
      const settle = (ok: boolean) => {
        if (settled) return;
        settled = true;
        stop();
        clearTimeout(timer);
        resolve(ok);
      };
      const timer = setTimeout(() => settle(false), timeoutMs);
      const look = () => {
        const t = this.core.getState().transfers[transferId];
        const state = t?.state.type;
        if (state === "done") settle(true);
        else if (state === "failed" || state === "cancelled") settle(false);
      };
      stop = this.core.subscribe(look);
      look();
    });
  }
}

const CLOUD_FALLBACK: Location = { type: "cloud" };
