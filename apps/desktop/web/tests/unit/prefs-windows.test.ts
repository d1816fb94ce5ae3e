import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { webHost } from "@halvane/app/host/host";
import { CloudAccountAdapter } from "@halvane/app/lib/account/adapter";
import { DEFAULT_PREFERENCES, parsePreferences, type Preferences, type PreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { ACCOUNT, FakeCloud, fakeEvents } from "../support/fake-cloud";
import { libraryClient, type ScriptedClient } from "../support/scripted-client";

// The windows of one install (the main window, the overlay, a second main window after a reload)
// share one local storage: what one saves reaches the others as a storage event. Each order a
// person meets ends with every open window showing what was saved last, and no window writing
// back what it read before.

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/**
 * The storage the windows share. A save goes to the other windows' listeners only when the test
 * delivers it, and only to the listeners there are then: a window that listens later has missed it,
 * as with a browser's storage events.
 */
function sharedStorage() {
  let text: string | null = null;
  const listeners = new Set<{ window: string; changed: (p: Preferences) => void }>();
  const queued: { from: string; text: string | null }[] = [];
  const saves: string[] = [];
  return {
    saves,
    stored: () => parsePreferences(text),
    window(name: string): PreferenceStorage {
      return {
        load: () => parsePreferences(text),
        save(preferences) {
          text = JSON.stringify(preferences);
          saves.push(name);
          queued.push({ from: name, text });
        },
        watch(changed) {
          const listener = { window: name, changed };
          listeners.add(listener);
          return () => listeners.delete(listener);
        },
      };
    },
    deliver() {
      for (const { from, text: sent } of queued.splice(0))
        for (const l of [...listeners]) if (l.window !== from) l.changed(parsePreferences(sent));
    },
  };
}

type Shared = ReturnType<typeof sharedStorage>;

/** One window's store over the shared storage, with its own recorder client and, when given, a cloud. */
function windowOf(shared: Shared, name: string, cloud: FakeCloud | null = null) {
  const client = libraryClient();
  client.on("getDiagnostics", { type: "diagnostics", report: { deviceId: "here" } });
  const store = new AppStore({
    client,
    preferences: shared.window(name),
    host: webHost,
    random: () => 0.5,
    cloud,
    cloudEvents: cloud ? fakeEvents().source : null,
    account: cloud ? new CloudAccountAdapter() : null,
  });
  return { name, client, store };
}

async function opened(w: { client: ScriptedClient; store: AppStore }) {
  w.store.start();
  w.client.setConnection({ type: "open" });
  await vi.advanceTimersByTimeAsync(0);
}

const quietClipSaved = (p: Preferences): Preferences => ({ ...p, overlay: { ...p.overlay, clipSaved: false } });
const loudBufferPaused = (p: Preferences): Preferences => ({ ...p, overlay: { ...p.overlay, bufferPaused: true } });
const volume40 = (p: Preferences): Preferences => ({ ...p, player: { ...p.player, volume: 40 } });
const ALL_THREE = volume40(loudBufferPaused(quietClipSaved(DEFAULT_PREFERENCES)));
const saveAllThree = (w: { store: AppStore }) => [quietClipSaved, loudBufferPaused, volume40].forEach((change) => w.store.updatePrefs(change));

/** A held answer to one command: the test lets it go. */
function held(client: ScriptedClient, type: "listClips") {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  client.on(type, () => gate.then(() => ({ type: "clips", clips: [], nextCursor: null })));
  return release;
}

describe("preferences across the windows of one install", () => {
  it.each<[string, (shared: Shared) => Promise<ReturnType<typeof windowOf>[]>]>([
    [
      "saves while the other window's store is made but not yet started",
      async (shared) => {
        const settings = windowOf(shared, "settings");
        await opened(settings);
        // The overlay read the storage when its store was made; it listens once started.
        const overlay = windowOf(shared, "overlay");
        saveAllThree(settings);
        shared.deliver();
        await opened(overlay);
        return [settings, overlay];
      },
    ],
    [
      "saves while the other window's first load from the recorder is on its way",
      async (shared) => {
        const settings = windowOf(shared, "settings");
        const overlay = windowOf(shared, "overlay");
        await opened(settings);
        const release = held(overlay.client, "listClips");
        await opened(overlay);
        settings.store.updatePrefs(quietClipSaved);
        shared.deliver();
        settings.store.updatePrefs(loudBufferPaused);
        settings.store.updatePrefs(volume40);
        // The load answers before the later saves' events arrive.
        release();
        await vi.advanceTimersByTimeAsync(0);
        expect(overlay.store.getState().loaded).toBe(true);
        shared.deliver();
        return [settings, overlay];
      },
    ],
    [
      "saves while the other window has lost the recorder, then it reconnects",
      async (shared) => {
        const settings = windowOf(shared, "settings");
        const overlay = windowOf(shared, "overlay");
        await opened(settings);
        await opened(overlay);
        overlay.client.setConnection({ type: "connecting", attempt: 1 });
        settings.store.updatePrefs(quietClipSaved);
        shared.deliver();
        settings.store.updatePrefs(loudBufferPaused);
        settings.store.updatePrefs(volume40);
        shared.deliver();
        overlay.client.setConnection({ type: "open" });
        await vi.advanceTimersByTimeAsync(0);
        expect(overlay.store.getState().loaded).toBe(true);
        return [settings, overlay];
      },
    ],
    [
      "the saving window reloaded between two saves",
      async (shared) => {
        const first = windowOf(shared, "settings");
        const overlay = windowOf(shared, "overlay");
        await opened(first);
        await opened(overlay);
        first.store.updatePrefs(quietClipSaved);
        first.store.dispose();
        const settings = windowOf(shared, "settings");
        await opened(settings);
        shared.deliver();
        settings.store.updatePrefs(loudBufferPaused);
        settings.store.updatePrefs(volume40);
        shared.deliver();
        // The window before the reload hears nothing more.
        expect(first.store.getState().prefs).toEqual(quietClipSaved(DEFAULT_PREFERENCES));
        return [settings, overlay];
      },
    ],
    [
      "the following window reloaded while saves are on their way to it",
      async (shared) => {
        const settings = windowOf(shared, "settings");
        const gone = windowOf(shared, "overlay");
        await opened(settings);
        await opened(gone);
        saveAllThree(settings);
        gone.store.dispose();
        const overlay = windowOf(shared, "overlay");
        await opened(overlay);
        shared.deliver();
        expect(gone.store.getState().prefs).toEqual(DEFAULT_PREFERENCES);
        return [settings, overlay];
      },
    ],
    [
      "changes made in both main windows, one after the other",
      async (shared) => {
        const one = windowOf(shared, "one");
        const two = windowOf(shared, "two");
        await opened(one);
        await opened(two);
        one.store.updatePrefs(quietClipSaved);
        shared.deliver();
        two.store.updatePrefs(loudBufferPaused);
        shared.deliver();
        one.store.updatePrefs(volume40);
        shared.deliver();
        return [one, two];
      },
    ],
    [
      "a sign-out from another PC that the window learns late",
      async (shared) => {
        const cloud = new FakeCloud();
        const settings = windowOf(shared, "settings", cloud);
        const overlay = windowOf(shared, "overlay");
        await opened(settings);
        await opened(overlay);
        expect(settings.store.getState().cloud.type).toBe("signedIn");
        settings.store.updatePrefs(quietClipSaved);
        settings.store.updatePrefs(loudBufferPaused);
        // The account was signed out elsewhere; this window finds out at its next read of the account.
        cloud.on("account", null);
        await settings.store.cloud.refreshCloud();
        expect(settings.store.getState().cloud.type).toBe("signedOut");
        shared.deliver();
        settings.store.updatePrefs(volume40);
        shared.deliver();
        // The preferences are this install's, not the account's: signing in again finds them as they were.
        cloud.on("account", ACCOUNT);
        await settings.store.cloud.refreshCloud();
        expect(settings.store.getState().cloud.type).toBe("signedIn");
        return [settings, overlay];
      },
    ],
  ])("%s", async (_name, walk) => {
    const shared = sharedStorage();
    const windows = await walk(shared);
    expect(shared.stored()).toEqual(ALL_THREE);
    for (const w of windows) expect(w.store.getState().prefs, w.name).toEqual(ALL_THREE);
    // Only the windows a person changed something in wrote: none wrote back what it read.
    expect(shared.saves).toHaveLength(3);
    for (const w of windows) w.store.dispose();
  });
});
