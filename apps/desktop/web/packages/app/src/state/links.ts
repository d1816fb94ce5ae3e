import { OvistError, type Clip } from "@halvane/protocol";
import { bestSource, CLOUD, type Transfer } from "../lib/account/placements";
import type { LibraryClip } from "../lib/account/library";
import type { Share } from "../lib/account/records";
import type { CloudApi, StoreCloud } from "./cloud";
import type { StoreCore } from "./core";
import type { PlacementActions } from "./placement-actions";
import type { StoreTransfers } from "./transfers";

// A clip's public link: made at once for a clip already in the cloud, otherwise after uploading
// it; the clips waiting for their upload are `linking` until the upload's transfer settles.

const NO_UPLOAD_SOURCE = "There's no copy of this clip to upload";

export class StoreLinks {
  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly placements: Pick<PlacementActions, "transferClip">,
    private readonly account: Pick<StoreCloud, "refreshLinks">,
    transfers: Pick<StoreTransfers, "onMerged">,
    /** This PC in the account, as the copies know it. */
    private readonly hereId: () => string | null,
  ) {
    transfers.onMerged((merged) => this.settle(merged));
  }

  private entry(clipId: string): LibraryClip | null {
    const s = this.core.getState();
    const local = s.clips[clipId];
    if (local) return { clip: local, local: true, recordedOn: null, session: null, availability: { type: "here" } };
    const clip = s.account?.clips.find((c) => c.id === clipId);
    return clip ? { clip, local: false, recordedOn: null, session: null, availability: { type: "cloudOnly" } } : null;
  }

  /** Copies the clip's public link, uploading the clip first when the cloud has no copy yet. */
  async copyShareLink(given: Clip): Promise<void> {
    if (!this.api) return;
    const clip = this.entry(given.id)?.clip ?? given;
    const cloudCopy = clip.placements.find((p) => p.location.type === "cloud" && p.state !== "failed" && p.state !== "removing");
    if (cloudCopy?.state === "present") {
      await this.createAndCopy(clip.id);
      return;
    }
    if (this.core.getState().linking.includes(clip.id)) return;
    this.mark(clip.id, true);
    // Its upload is on its way already and settles the link.
    if (cloudCopy?.state === "copying") return;
    let started = false;
    try {
      const source = bestSource(clip.placements, [], this.hereId());
      if (!source) throw new Error(NO_UPLOAD_SOURCE);
      const entry = this.entry(clip.id) ?? { clip, local: false, recordedOn: null, session: null, availability: { type: "cloudOnly" } };
      await this.placements.transferClip(entry, "copy", source.location, CLOUD);
      started = true;
    } catch (error) {
      this.core.toastError("Couldn't upload the clip for a link", error);
    } finally {
      if (!started) this.mark(clip.id, false);
    }
  }

  /** After a merge of transfers: an upload that ended settles its clip's wait for a link. */
  private settle(transfers: readonly Transfer[]): void {
    for (const t of transfers) {
      if (t.to?.type !== "cloud" || !this.core.getState().linking.includes(t.clipId)) continue;
      const state = t.state?.type;
      if (state === "queued" || state === "running") continue;
      this.mark(t.clipId, false);
      if (state === "done" && this.entry(t.clipId)) void this.createAndCopy(t.clipId);
    }
  }

  private mark(clipId: string, on: boolean): void {
    this.core.change((s) => {
      const has = s.linking.includes(clipId);
      if (has === on) return null;
      return { linking: on ? [...s.linking, clipId] : s.linking.filter((id) => id !== clipId) };
    });
  }

  private async createAndCopy(clipId: string): Promise<void> {
    const api = this.api;
    if (!api) return;
    let share: Share;
    try {
      share = (await api.createShare(clipId));
    } catch (error) {
      if (error instanceof OvistError && error.hasCode("conflict"))
        this.core.toast({ title: "This clip isn't in the cloud yet", detail: "Links work once the clip has uploaded" });
      else this.core.toastError("Couldn't create a link", error);
      return;
    }
    const copied = await this.core.host.copyText(share.url).catch(() => false);
    this.core.toast({ title: copied ? "Link copied" : "Link ready", detail: share.url });
    await this.account.refreshLinks();
  }
}
