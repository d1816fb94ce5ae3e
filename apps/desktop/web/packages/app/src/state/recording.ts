import type { Clip, CommandOf, CutPrecision, MediaRange } from "@halvane/protocol";
import { formatDuration } from "../lib/format";
import type { StoreCore } from "./core";
import { put, type ToastInput } from "./state";

// Recording: sessions and the replay buffer started and stopped, and the clips saved and cut from
// them, which are ready once the recorder has written them.

// The recorder answers a start once its capture runs, and the screen cast portal may first ask
// the user which screen to share (a minute in each of its two asking steps); the recorder gives a
// start 150 s, so the page waits a little longer than that.
const START_TIMEOUT_MS = 160_000;

export class StoreRecording {
  /**
   * Saves told saved once the recorder lists their clip ready (its file and record on disk), in
   * words made from the ready clip: its range is then what was really cut.
   */
  private readonly saving = new Map<string, (ready: Clip) => ToastInput>();
  private unwatch: (() => void) | null = null;

  constructor(private readonly core: StoreCore) {}

  /**
   * Tells a save saved when its clip is ready, or that it failed, however the clip's record
   * arrives: an event, a full load after a reconnect, another window's edit. A clip deleted
   * before it was ready is told nothing.
   */
  private tellWhenReady(clipId: string, saved: (ready: Clip) => ToastInput): void {
    this.saving.set(clipId, saved);
    if (!this.unwatch) this.unwatch = this.core.subscribe(() => this.settleSaves());
    this.settleSaves();
  }

  private settleSaves(): void {
    const clips = this.core.getState().clips;
    for (const [id, saved] of [...this.saving]) {
      const clip = clips[id];
      if (clip?.state.type === "pending" && clip.deletedAt === null) continue;
      this.saving.delete(id);
      if (!clip || clip.deletedAt !== null) continue;
      const state = clip.state;
      if (state.type === "ready") this.core.toast(saved(clip));
      else if (state.type === "failed") this.core.toast({ title: "Couldn't save the replay", detail: state.reason, tone: "problem" });
    }
    if (this.saving.size === 0 && this.unwatch) {
      this.unwatch();
      this.unwatch = null;
    }
  }

  /** Puts a cut's clip into the library unless an event already brought it. */
  private keepCutClip(clip: Clip): void {
    this.core.change((s) => (s.clips[clip.id] ? null : { clips: put(s.clips, clip.id, clip) }));
  }

  async saveReplay(seconds: number): Promise<Clip | null> {
    const reply = await this.core.run({ type: "saveReplay", seconds }, "Couldn't save the replay");
    if (!reply) return null;
    const clip = reply.clip;
    this.keepCutClip(clip);
    this.core.change((s) => ({ savedHere: { ...s.savedHere, [clip.id]: true } }));
    // With the capture lost, the recorder saved what it had recorded until it stopped.
    const stopped = this.core.getState().status?.state.type === "blocked";
    const detail = stopped ? "Recording had stopped: saved up to where it stopped · In your Inbox" : "In your Inbox";
    this.tellWhenReady(clip.id, (ready) => ({ title: `Clip saved · ${formatDuration(ready.range.end - ready.range.start)}`, detail }));
    return clip;
  }

  async quickCut(kind: CommandOf<"quickCut">["kind"]): Promise<Clip | null> {
    const reply = await this.core.run({ type: "quickCut", kind }, "Couldn't cut that");
    if (!reply) return null;
    const clip = reply.clip;
    this.keepCutClip(clip);
    this.core.toast({ title: `Saved ${clip.title}`, detail: "In your Inbox" });
    return clip;
  }

  async cutRange(sessionId: string, range: MediaRange, title: string | null = null, precision: CutPrecision = "keyframe"): Promise<Clip | null> {
    const reply = await this.core.run({ type: "cutRange", sessionId, range, precision, title }, "Couldn't save the clip");
    if (!reply) return null;
    const clip = reply.clip;
    this.keepCutClip(clip);
    this.core.toast({ title: `Saved ${clip.title}`, detail: "In your Inbox" });
    return clip;
  }

  async cutClip(clipId: string, range: MediaRange, open?: (clip: Clip) => void): Promise<Clip | null> {
    const reply = await this.core.run({ type: "cutClip", clipId, range, title: null }, "Couldn't save the new clip");
    if (!reply) return null;
    const clip = reply.clip;
    this.keepCutClip(clip);
    this.core.toast({
      title: "Saved as a new clip",
      detail: `${clip.title} · ${formatDuration(range.end - range.start)}`,
      ...(open ? { action: { label: "Open", run: () => open(clip) } } : {}),
    });
    return clip;
  }

  async startSession(): Promise<void> {
    await this.core.run({ type: "startSession" }, "Couldn't start recording", { timeoutMs: START_TIMEOUT_MS });
  }
  async stopSession(): Promise<void> {
    await this.core.run({ type: "stopSession" }, "Couldn't stop recording");
  }
  async pauseBuffer(): Promise<void> {
    await this.core.run({ type: "pauseBuffer" }, "Couldn't pause the buffer");
  }
  async resumeBuffer(): Promise<void> {
    await this.core.run({ type: "resumeBuffer" }, "Couldn't resume the buffer", { timeoutMs: START_TIMEOUT_MS });
  }
  async bookmark(): Promise<void> {
    if (await this.core.run({ type: "bookmark" }, "Couldn't bookmark")) this.core.toast({ title: "Bookmarked" });
  }

  /** The clip once the recorder has it ready; none when it fails, goes, or the wait runs out. */
  whenReady(clipId: string, timeoutMs = 120_000): Promise<Clip | null> {
    return new Promise((resolve) => {
      let done = false;
      let stop = () => {};
      // eslint-disable-next-line prefer-const -- set after the first look, which may settle at once and reads it
      let timer: ReturnType<typeof setTimeout> | undefined;
      const settle = (clip: Clip | null) => {
        if (done) return;
        done = true;
        stop();
        if (timer !== undefined) clearTimeout(timer);
        resolve(clip);
      };
      const look = () => {
        const clip = this.core.getState().clips[clipId];
        if (!clip || clip.deletedAt) return settle(null);
        if (clip.state.type === "ready") return settle(clip);
        if (clip.state.type === "failed") return settle(null);
      };
      look();
      if (done) return;
      stop = this.core.subscribe(look);
      timer = setTimeout(() => settle(null), timeoutMs);
    });
  }
}
