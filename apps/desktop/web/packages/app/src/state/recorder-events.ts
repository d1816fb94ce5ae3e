import type { DaemonEvent, Job, Transfer } from "@halvane/protocol";
import type { StoreCore } from "./core";
import { muteOwner, put, without } from "./state";

// The recorder's events: most change the snapshot, the rest are handed to the part they concern.

/** Where the recorder's events go beyond the snapshot. */
export interface RecorderEventNeeds {
  /** The live audio's events; answers whether it took this one. */
  audio(event: DaemonEvent): boolean;
  /** The recorder's status changed (an update waits for a recording to end). */
  statusChanged(): void;
  /** A full session that was live has ended. */
  fullSessionEnded(sessionId: string): void;
  jobUpdated(job: Job): void;
  mergeTransfers(list: readonly Transfer[]): void;
  /** The recorder sent a session's or a clip's mutes, by the owner's id. */
  mutesArrived(owner: string): void;
  /** The recorder deleted these clips or sessions, asked here or in another window. */
  deleted(kind: "clip" | "session", ids: readonly string[]): void;
  /** The recorder lists this clip or session (again, after an Undo here or in another window). */
  listed(kind: "clip" | "session", id: string): void;
}

export class RecorderEvents {
  private readonly openClipListeners = new Set<(clipId: string) => void>();
  private readonly hotkeyListeners = new Set<(action: string) => void>();

  constructor(
    private readonly core: StoreCore,
    private readonly needs: RecorderEventNeeds,
  ) {}

  onOpenClip(listener: (clipId: string) => void): () => void {
    this.openClipListeners.add(listener);
    return () => this.openClipListeners.delete(listener);
  }

  onHotkeyAction(listener: (action: string) => void): () => void {
    this.hotkeyListeners.add(listener);
    return () => this.hotkeyListeners.delete(listener);
  }

  private advanceLive(sessionId: string, edge: number, sealed: number | null): void {
    this.core.change((s) => {
      const session = s.sessions[sessionId];
      if (!session || session.state.type !== "live") return null;
      const liveEdge = Math.max(session.state.liveEdge, edge);
      const sealedUntil = Math.max(session.state.sealedUntil, sealed ?? 0);
      if (liveEdge === session.state.liveEdge && sealedUntil === session.state.sealedUntil) return null;
      return { sessions: put(s.sessions, sessionId, { ...session, state: { type: "live", liveEdge, sealedUntil } }) };
    });
  }

  apply(event: DaemonEvent): void {
    if (this.needs.audio(event)) return;
    const core = this.core;
    switch (event.type) {
      case "status": {
        const status = event.status;
        if (status.state.type === "recording") this.advanceLive(status.state.sessionId, status.state.elapsed, null);
        core.change({ status });
        this.needs.statusChanged();
        return;
      }
      case "segmentSealed": {
        const segment = event.segment;
        const end = segment.start + segment.duration;
        this.advanceLive(segment.sessionId, end, end);
        return;
      }
      case "pcSettingsChanged":
        return core.change({ pcSettings: event.settings });
      case "accountSettingsChanged":
        return core.change({ accountSettings: event.settings });
      case "sessionUpdated": {
        const session = event.session;
        const before = core.getState().sessions[session.id];
        core.change((s) => ({ sessions: put(s.sessions, session.id, session) }));
        this.needs.listed("session", session.id);
        if (before?.state.type === "live" && session.state.type === "ended" && session.kind === "full") this.needs.fullSessionEnded(session.id);
        return;
      }
      case "gameEvent": {
        const gameEvent = event.event;
        return core.change((s) => {
          const list = s.events[gameEvent.sessionId];
          if (!list) return null;
          let at = list.length;
          while (at > 0 && list[at - 1]!.at > gameEvent.at) at -= 1;
          return { events: put(s.events, gameEvent.sessionId, [...list.slice(0, at), gameEvent, ...list.slice(at)]) };
        });
      }
      case "clipCreated":
      case "clipUpdated": {
        const clip = event.clip;
        core.change((s) => ({ clips: put(s.clips, clip.id, clip) }));
        if (clip.deletedAt === null) this.needs.listed("clip", clip.id);
        return;
      }
      case "clipsDeleted":
        core.change((s) => ({ clips: without(s.clips, event.clipIds) }));
        return this.needs.deleted("clip", event.clipIds);
      case "sessionsDeleted":
        core.change((s) => ({ sessions: without(s.sessions, event.sessionIds) }));
        return this.needs.deleted("session", event.sessionIds);
      case "jobUpdated": {
        const job = event.job;
        core.change((s) => ({ jobs: put(s.jobs, job.id, job) }));
        this.needs.jobUpdated(job);
        return;
      }
      case "openClip":
        for (const listener of [...this.openClipListeners]) listener(event.clipId);
        return;
      case "hotkeyAction":
        for (const listener of [...this.hotkeyListeners]) listener(event.action);
        return;
      case "transferUpdated":
        return this.needs.mergeTransfers([event.transfer]);
      case "muteRangesChanged": {
        const owner = muteOwner(event.target);
        this.needs.mutesArrived(owner);
        return core.change((s) => ({ mutes: put(s.mutes, owner, event.ranges) }));
      }
      case "volumesChanged":
        return core.change({ volumes: event.volumes });
      case "installedGamesChanged":
        return core.change({ installedGames: event.games, installedScan: event.scanning ? "scanning" : "done" });
      case "uploadsChanged":
        return core.change({ uploads: event.uploads });
      case "corvaneLinkChanged":
        return core.change({ corvaneLink: event.link });
      default:
        return;
    }
  }
}
