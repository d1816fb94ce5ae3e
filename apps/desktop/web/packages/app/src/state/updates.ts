import type { UpdateState } from "../host/host";
import { captureBusy } from "../lib/updates";
import { errorText, type StoreCore } from "./core";

// The application's updates through the host: checked at the start, announced once a version,
// and never installed while a game is being recorded.

export class StoreUpdates {
  private announcedUpdate: string | null = null;

  constructor(private readonly core: StoreCore) {}

  /** Follows the host's updates and checks once when idle; answers what stops following, none without updates. */
  start(): (() => void) | null {
    const updates = this.core.host.updates;
    if (!updates) return null;
    const stop = updates.onChange((state) => this.applyUpdate(state));
    updates.state().then(
      (state) => {
        this.applyUpdate(state);
        if (state.type === "idle") void this.checkForUpdates();
      },
      () => {},
    );
    return stop;
  }

  private applyUpdate(state: UpdateState): void {
    this.core.change({ update: state });
    this.announceUpdate();
  }

  async checkForUpdates(): Promise<void> {
    const updates = this.core.host.updates;
    if (!updates) return;
    const prefs = this.core.getState().prefs;
    try {
      this.applyUpdate(await updates.check(prefs.updates === "automatic", prefs.channel));
    } catch (error) {
      this.applyUpdate({ type: "failed", error: errorText(error) });
    }
  }

  async downloadUpdate(): Promise<void> {
    const updates = this.core.host.updates;
    if (!updates) return;
    try {
      this.applyUpdate(await updates.download());
    } catch (error) {
      this.applyUpdate({ type: "failed", error: errorText(error) });
    }
  }

  async restartToUpdate(): Promise<void> {
    const updates = this.core.host.updates;
    const state = this.core.getState();
    if (!updates || state.update?.type !== "ready") return;
    if (captureBusy(state.status)) {
      this.core.toast({ title: "Update installs when you quit", detail: "Not while a game is being recorded" });
      return;
    }
    try {
      await updates.restart();
    } catch (error) {
      this.core.toastError("Couldn't install the update", new Error(errorText(error)));
    }
  }

  /** Offers an available or ready update once a version, unless a game is being recorded. */
  announceUpdate(): void {
    const state = this.core.getState();
    const update = state.update;
    if (!update || (update.type !== "available" && update.type !== "ready")) return;
    const key = `${update.type}:${update.version}`;
    if (this.announcedUpdate === key || captureBusy(state.status)) return;
    this.announcedUpdate = key;
    if (update.type === "ready")
      this.core.toast({ title: "Update ready", detail: `Halvane ${update.version}`, action: { label: "Restart", run: () => void this.restartToUpdate() } });
    else
      this.core.toast({ title: "Update available", detail: `Halvane ${update.version}`, action: { label: "Download", run: () => void this.downloadUpdate() } });
  }
}
