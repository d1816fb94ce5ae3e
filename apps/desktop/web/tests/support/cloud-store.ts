import { vi } from "vitest";
import { webHost, type Host } from "@halvane/app/host/host";
import { CloudAccountAdapter } from "@halvane/app/lib/account/adapter";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import type { HeldDeletionStorage } from "@halvane/app/state/held-deletions";
import { AppStore } from "@halvane/app/state/store";
import { FakeCloud, fakeEvents } from "./fake-cloud";
import { libraryClient, type ScriptedClient } from "./scripted-client";

// A store started over a fake cloud, a scripted recorder and a host the test controls (fake timers).

/** Each toast as "title | detail". */
export const toastLines = (store: AppStore) => store.getState().toasts.map((t) => [t.title, t.detail].filter(Boolean).join(" | "));

/** A desktop host whose sign-ins wait until the test settles them; opened and copied texts are kept. */
export function signInHost() {
  const waits: { url: string; resolve: (v: "signedIn") => void; reject: (e: Error) => void }[] = [];
  const opened: string[] = [];
  const copied: string[] = [];
  const host: Host = {
    ...webHost,
    kind: "desktop",
    peers: null,
    openSignIn: (url) => new Promise((resolve, reject) => waits.push({ url, resolve, reject })),
    cancelSignIn: async () => {
      waits.at(-1)?.reject(new Error("the sign-in was cancelled"));
    },
    openUrl: async (url) => {
      opened.push(url);
    },
    copyText: async (text) => {
      copied.push(text);
      return true;
    },
  };
  return { host, waits, opened, copied };
}

export interface CloudSetup {
  cloud?: FakeCloud | null;
  client?: ScriptedClient;
  host?: Host;
  prefs?: Record<string, unknown>;
  heldDeletions?: HeldDeletionStorage;
}

export async function startedWithCloud({ cloud = new FakeCloud(), client = libraryClient(), host = signInHost().host, prefs, heldDeletions }: CloudSetup = {}) {
  const events = fakeEvents();
  client.on("getDiagnostics", { type: "diagnostics", report: { deviceId: "here" } });
  const store = new AppStore({
    client,
    preferences: memoryPreferenceStorage(prefs),
    host,
    random: () => 0.5,
    cloud,
    cloudEvents: events.source,
    account: new CloudAccountAdapter(),
    ...(heldDeletions ? { heldDeletions } : {}),
  });
  store.start();
  client.setConnection({ type: "open" });
  await vi.advanceTimersByTimeAsync(0);
  return { store, events, cloud: cloud!, client };
}
