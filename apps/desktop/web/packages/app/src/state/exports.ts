import type { AudioTrackMix, Clip, ExportPiece, ExportPreset, Job, JobSpec, MediaRange, Session } from "@halvane/protocol";
import type { SessionSaveMethod } from "../lib/account/expiry";
import { exportRanges } from "../lib/exports";
import { formatBytes } from "../lib/format";
import type { CloudApi, StoreCloud } from "./cloud";
import type { StoreCore } from "./core";

// Exports and their delivery (copied for sharing, or saved to the exports folder), here or on the
// cloud's workers, the save of a session streamed to the cloud, and the recorder's jobs.

type Delivery = { delivery: "clipboard" | "file"; clipId: string; label: string };

export class StoreExports {
  private readonly deliveries = new Map<string, Delivery>();

  constructor(
    private readonly core: StoreCore,
    private readonly api: CloudApi | null,
    private readonly cloud: Pick<StoreCloud, "createCloudJob">,
    /** Marks clips reviewed, as a copy for sharing may. */
    private readonly markReviewed: (clipIds: string[]) => Promise<void>,
  ) {}

  async exportClip(clip: Clip, preset: ExportPreset, ranges: MediaRange[], audio?: AudioTrackMix[]): Promise<Job | null> {
    const spec: JobSpec = { type: "export", clipId: clip.id, preset, ranges: exportRanges(clip, ranges), ...(audio ? { audio } : {}) };
    const reply = await this.core.run({ type: "createJob", spec, placement: { type: "local" } }, "Couldn't start the export");
    return reply ? reply.job : null;
  }

  async shareClip(clip: Clip, preset: ExportPreset, ranges: MediaRange[], delivery: "clipboard" | "file", label: string, audio?: AudioTrackMix[]): Promise<void> {
    const job = await this.exportClip(clip, preset, ranges, audio);
    if (!job) return;
    this.deliveries.set(job.id, { delivery, clipId: clip.id, label });
    this.deliver(this.core.getState().jobs[job.id] ?? job);
    if (delivery === "clipboard" && this.core.getState().prefs.share.afterCopy === "markReviewed" && !clip.reviewed)
      void this.markReviewed([clip.id]);
  }

  /** An edit read from the session itself, one piece per range, written to a file. */
  async exportSessionPieces(clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string, audio?: AudioTrackMix[]): Promise<void> {
    const pieces = ranges.map((range): ExportPiece => ({ type: "session", sessionId: clip.sessionId, range, ...(audio ? { audio } : {}) }));
    const reply = await this.core.run({ type: "createJob", spec: { type: "exportSequence", pieces, preset }, placement: { type: "local" } }, "Couldn't start the export");
    if (!reply) return;
    const job = reply.job;
    this.deliveries.set(job.id, { delivery: "file", clipId: clip.id, label });
    this.deliver(this.core.getState().jobs[job.id] ?? job);
  }

  /** Where `exportWherePreferred` runs an export now: in the cloud when the preferences ask for it and the user is signed in; else here. */
  preferredExportPlace(): "cloud" | "here" {
    const state = this.core.getState();
    return state.prefs.cloud.processExportsOn === "cloud" && this.api && state.cloud.type === "signedIn" ? "cloud" : "here";
  }

  /** In the cloud when the preferences ask for it and the user is signed in; else a file here. */
  exportWherePreferred(clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string): Promise<void> {
    if (this.preferredExportPlace() === "cloud") return this.exportInCloud(clip, preset, ranges, label);
    return this.shareClip(clip, preset, ranges, "file", label);
  }

  /** The same export, run by the cloud's workers and tracked as a cloud job. */
  async exportInCloud(clip: Clip, preset: ExportPreset, ranges: MediaRange[], label: string, audio?: AudioTrackMix[]): Promise<void> {
    if (!this.api) return;
    const spec: JobSpec = { type: "export", clipId: clip.id, preset, ranges: exportRanges(clip, ranges), ...(audio ? { audio } : {}) };
    if (await this.cloud.createCloudJob(spec, "Couldn't start the cloud export")) this.core.toast({ title: `Exporting ${label} in the cloud`, detail: "In Exports" });
  }

  /** A job of an export waiting for its delivery moved on: done, it is copied or shown; failed, a toast says so. */
  deliver(job: Job): void {
    const delivery = this.deliveries.get(job.id);
    if (!delivery) return;
    const state = job.state;
    if (state.type === "failed") {
      this.deliveries.delete(job.id);
      this.core.toast({ title: "Export failed", detail: String(state.error ?? ""), tone: "problem" });
      return;
    }
    if (state.type === "cancelled") {
      this.deliveries.delete(job.id);
      return;
    }
    if (state.type !== "done") return;
    this.deliveries.delete(job.id);
    const output = state.output ?? null;
    const size = this.core.getState().clips[delivery.clipId]?.size;
    if (delivery.delivery === "clipboard") {
      const copied = output === null ? Promise.resolve(true) : this.core.host.copyFile(output);
      void copied.then((ok) => {
        if (ok) this.core.toast({ title: `Copied ${delivery.label}`, ...(typeof size === "number" ? { meta: formatBytes(size) } : {}) });
        else this.core.toast({ title: "Saved, but couldn't copy", ...(output ? { detail: output } : {}) });
      });
    } else {
      this.core.toast({
        title: "Saved to your exports folder",
        ...(output ? { detail: output, action: { label: "Show", run: () => void this.core.revealFile(output) } } : {}),
      });
    }
  }

  /** `away`: why this PC can't read a clip's file (held elsewhere); then it says so and exports nothing. */
  async copyLatestForDiscord(away: (clip: Clip) => string | null = () => null): Promise<void> {
    const state = this.core.getState();
    const newest = Object.values(state.clips)
      .filter((c) => !c.deletedAt)
      .sort((a, b) => b.createdAt - a.createdAt)[0];
    if (!newest) {
      this.core.toast({ title: "No clip to copy yet", detail: "Save a replay first" });
      return;
    }
    const reason = away(newest);
    if (reason) {
      this.core.toast({ title: "Can't copy the last clip", detail: reason });
      return;
    }
    await this.shareClip(newest, { type: "discord", maxMegabytes: state.prefs.share.discordLimit }, [newest.range], "clipboard", "for Discord");
  }

  /**
   * Saves an ended session streamed to the cloud: downloaded by the connected recorder as its
   * original segments, or exported by the cloud's workers at a codec. Without a method: a download
   * in the desktop application while the recorder is connected, else a cloud export. A download
   * that can't run here falls back to the cloud export; when neither can run, a toast says so.
   */
  async saveSessionFromCloud(session: Session, method?: SessionSaveMethod): Promise<void> {
    if (session.state.type !== "ended") return;
    const state = this.core.getState();
    const canDownload = this.core.host.kind === "desktop" && state.connection.type === "open";
    const canExport = this.api !== null && state.cloud.type === "signedIn";
    const cloudExport: SessionSaveMethod = { type: "cloudExport", quality: { type: "fullQuality", codec: "h264" } };
    let how: SessionSaveMethod | null = method ?? (canDownload ? { type: "download" } : cloudExport);
    if (how.type === "download" && !canDownload) how = canExport ? cloudExport : null;
    else if (how.type === "cloudExport" && !canExport) how = null;
    if (!how) {
      this.core.toast({ title: "Couldn't save the session", detail: "Connect to the recorder on this PC or sign in to Halvane Cloud", tone: "problem" });
      return;
    }
    const spec: JobSpec = { type: "saveSession", sessionId: session.id, method: how };
    if (how.type === "cloudExport") {
      if (await this.cloud.createCloudJob(spec, "Couldn't start the export")) this.core.toast({ title: "Exporting the whole session in the cloud", detail: "In Exports" });
      return;
    }
    if (await this.core.run({ type: "createJob", spec, placement: { type: "local" } }, "Couldn't start the download"))
      this.core.toast({ title: "Downloading the session", detail: "To your exports folder" });
  }

  // ---- the recorder's jobs ----

  async cancelJob(job: Job): Promise<void> {
    await this.core.run({ type: "cancelJob", jobId: job.id }, "Couldn't cancel");
  }

  async retryJob(job: Job): Promise<void> {
    await this.core.run({ type: "createJob", spec: job.spec, placement: job.placement }, "Couldn't retry");
  }

  async retryClip(clip: Clip): Promise<void> {
    const spec: JobSpec = { type: "cut", sessionId: clip.sessionId, range: clip.range, precision: "keyframe", clipId: clip.id };
    await this.core.run({ type: "createJob", spec, placement: { type: "local" } }, "Couldn't retry the save");
  }
}
