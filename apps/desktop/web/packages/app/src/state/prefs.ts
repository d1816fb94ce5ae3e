import type { AutostartState } from "../host/host";
import { platformTexts } from "../lib/platform-texts";
import type { StoreCore } from "./core";
import type { Preferences, PreferenceStorage } from "../lib/preferences";

// The interface's preferences as the store changes them, the first run's end, the start at login
// that one of them mirrors, and the command palette.

export class StorePrefs {
  constructor(
    private readonly core: StoreCore,
    private readonly preferences: PreferenceStorage,
  ) {}

  /**
   * Follows the preferences another window saves, so a change in Settings reaches the overlay.
   * The store read them when it was made; what another window saved before this window listened
   * is read once more, so a save made meanwhile is neither missed nor written back over later.
   */
  follow(): (() => void) | null {
    const stop = this.preferences.watch?.((prefs) => this.core.change({ prefs }));
    if (!stop) return null;
    const stored = this.preferences.load();
    if (JSON.stringify(stored) !== JSON.stringify(this.core.getState().prefs)) this.core.change({ prefs: stored });
    return stop;
  }

  updatePrefs(change: (prefs: Preferences) => Preferences): void {
    const prefs = change(this.core.getState().prefs);
    this.preferences.save(prefs);
    this.core.change({ prefs });
  }

  finishFirstRun(): void {
    this.updatePrefs((p) => ({ ...p, firstRunDone: true }));
    if (this.core.getState().prefs.startWithWindows) void this.setAutostart(true);
  }

  setPalette(open: boolean): void {
    if (this.core.getState().paletteOpen !== open) this.core.change({ paletteOpen: open });
  }

  private applyAutostart(state: AutostartState): void {
    this.core.change({ autostart: state });
    if (state.type === "unavailable") return;
    const on = state.type === "on";
    if (this.core.getState().prefs.startWithWindows !== on) this.updatePrefs((p) => ({ ...p, startWithWindows: on }));
  }

  async refreshAutostart(): Promise<void> {
    const autostart = this.core.host.autostart;
    if (!autostart) return;
    try {
      this.applyAutostart(await autostart.state());
    } catch (error) {
      this.core.toastError(platformTexts(this.core.host.platform).readStartAtLoginFailed, error);
    }
  }

  async setAutostart(enabled: boolean): Promise<void> {
    const autostart = this.core.host.autostart;
    if (!autostart) {
      this.updatePrefs((p) => ({ ...p, startWithWindows: enabled }));
      return;
    }
    try {
      this.applyAutostart(await autostart.set(enabled));
    } catch (error) {
      const texts = platformTexts(this.core.host.platform);
      this.core.toastError(enabled ? texts.startAtLoginFailed : texts.stopStartAtLoginFailed, error);
      await this.refreshAutostart();
    }
  }
}
