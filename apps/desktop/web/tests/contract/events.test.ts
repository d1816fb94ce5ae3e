// The recorder's events pushed into the web's store over a scripted client with a loaded
// library: every event applies without throwing, and for the kinds the store keeps, the state
// afterwards holds what the event says (the clip created, the sessions deleted, the status...).

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { DaemonEvent } from "@halvane/protocol";
import { webHost } from "@halvane/app/host/host";
import { muteOwner } from "@halvane/app/state/state";
import { AppStore } from "@halvane/app/state/store";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { clip, libraryClient, session, type ScriptedClient } from "../support/scripted-client";
import { byKind, fixtures, reportFaults } from "./fixtures";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Event = DaemonEvent & Record<string, any>;

const stores: AppStore[] = [];
afterEach(() => {
  for (const s of stores.splice(0)) s.dispose();
});

async function loadedStore(client: ScriptedClient): Promise<AppStore> {
  const store = new AppStore({ client, preferences: memoryPreferenceStorage(), host: webHost, random: () => 0.5 });
  stores.push(store);
  store.start();
  client.setConnection({ type: "open" });
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

interface Check {
  /** The library the store loads before the event: what the event changes must be there. */
  library?: (e: Event) => { sessions?: unknown[]; clips?: unknown[] };
  /** Runs before the event, on the loaded store; returns what the check reads afterwards. */
  before?: (store: AppStore, e: Event) => unknown;
  after: (store: AppStore, e: Event, seen: unknown) => void;
}

const heard = <T,>(subscribe: (listener: (value: T) => void) => unknown) => {
  const values: T[] = [];
  subscribe((v) => values.push(v));
  return values;
};

/** The text id of an event's record: the member the store files it under. */
function idOf(record: { id?: unknown } | undefined, what: string): string {
  if (typeof record?.id !== "string") throw new Error(`the event's ${what} carries no text id (${JSON.stringify(record?.id)})`);
  return record.id;
}

// What the store keeps of each kind it applies; a kind not here only has to apply.
const CHECKS: Record<string, Check> = {
  status: { after: (s, e) => expect(s.getState().status).toEqual(e.status) },
  sessionUpdated: { after: (s, e) => expect(s.getState().sessions[idOf(e.session, "session")]).toEqual(e.session) },
  segmentSealed: {
    library: (e) => ({ sessions: [session(e.segment.sessionId, { state: { type: "live", liveEdge: 0, sealedUntil: 0 } })] }),
    after: (s, e) => {
      const end = e.segment.start + e.segment.duration;
      expect(s.getState().sessions[e.segment.sessionId]!.state).toEqual({ type: "live", liveEdge: end, sealedUntil: end });
    },
  },
  gameEvent: {
    library: (e) => ({ sessions: [session(e.event.sessionId)] }),
    before: async (s, e) => {
      (s.client as ScriptedClient).on("listEvents", { type: "events", events: [] });
      s.ensureEvents(e.event.sessionId);
      await vi.advanceTimersByTimeAsync(0);
    },
    after: (s, e) => expect(s.getState().events[e.event.sessionId]).toEqual([e.event]),
  },
  clipCreated: { after: (s, e) => expect(s.getState().clips[idOf(e.clip, "clip")]).toEqual(e.clip) },
  clipUpdated: {
    library: (e) => ({ clips: [clip(String(e.clip?.id))] }),
    after: (s, e) => expect(s.getState().clips[idOf(e.clip, "clip")]).toEqual(e.clip),
  },
  clipsDeleted: {
    library: (e) => ({ clips: [...(e.clipIds ?? []).map((id: string) => clip(id)), clip("kept")] }),
    after: (s) => expect(Object.keys(s.getState().clips)).toEqual(["kept"]),
  },
  sessionsDeleted: {
    library: (e) => ({ sessions: [...(e.sessionIds ?? []).map((id: string) => session(id)), session("kept")] }),
    after: (s) => expect(Object.keys(s.getState().sessions)).toEqual(["kept"]),
  },
  jobUpdated: { after: (s, e) => expect(s.getState().jobs[idOf(e.job, "job")]).toEqual(e.job) },
  openClip: { before: (s) => heard<string>((l) => s.onOpenClip(l)), after: (_, e, seen) => expect(seen).toEqual([e.clipId]) },
  hotkeyAction: { before: (s) => heard<string>((l) => s.onHotkeyAction(l)), after: (_, e, seen) => expect(seen).toEqual([e.action]) },
  transferUpdated: { after: (s, e) => expect(s.getState().transfers[idOf(e.transfer, "transfer")]).toEqual(e.transfer) },
  pcSettingsChanged: { after: (s, e) => expect(s.getState().pcSettings).toEqual(e.settings) },
  accountSettingsChanged: { after: (s, e) => expect(s.getState().accountSettings).toEqual(e.settings) },
  corvaneLinkChanged: { after: (s, e) => expect(s.getState().corvaneLink).toEqual(e.link) },
  muteRangesChanged: {
    after: (s, e) => expect(s.getState().mutes[muteOwner(e.target)]).toEqual(e.ranges),
  },
  volumesChanged: { after: (s, e) => expect(s.getState().volumes).toEqual(e.volumes) },
  installedGamesChanged: {
    after: (s, e) => {
      expect(s.getState().installedGames).toEqual(e.games);
      expect(s.getState().installedScan).toBe(e.scanning ? "scanning" : "done");
    },
  },
  uploadsChanged: { after: (s, e) => expect(s.getState().uploads).toEqual(e.uploads) },
  audioLevels: { before: (s) => heard<unknown>((l) => s.audio.onLevels(l)), after: (_, e, seen) => expect(seen).toEqual([e.tracks]) },
  audioTestUpdated: { after: (s, e) => expect(s.audio.getTest()).toEqual(e.test) },
};

// The kinds the store does not keep, and who reads them instead. A new kind of event fails the
// test below until it is kept (with a check above) or named here.
const NOT_KEPT: Record<string, string> = {
  settingsChanged: "the store keeps the PC and account scopes from their own events",
  cloudLinkChanged: "the store keeps no cloud link of the recorder's",
  derivativesUpdated: "the thumbnails, audio lanes and filmstrips subscribe to it themselves",
};

const events = fixtures.events.map((f) => f.event as Event);

test("every kind the recorder pushes is kept by the store, or named as not kept", () => {
  const kinds = [...new Set(events.map((e) => e.type))];
  expect(kinds.filter((k) => !CHECKS[k] && !NOT_KEPT[k])).toEqual([]);
});

test("the store applies every event of events.json in order", async () => {
  const client = libraryClient();
  await loadedStore(client);
  const faults: string[] = [];
  events.forEach((event, index) => {
    try {
      client.emit(event);
    } catch (error) {
      faults.push(`events.json[${index}] ${event.type}: ${error instanceof Error ? error.message : String(error)}`);
    }
  });
  await vi.advanceTimersByTimeAsync(0);
  reportFaults(faults);
});

describe("each kind as the store keeps it", () => {
  // Each event meets a freshly loaded store, so that what it changes is seen from a known start.
  test.each(byKind(events, (e) => e.type))("%s", async (kind, list) => {
    const check = CHECKS[kind];
    const faults: string[] = [];
    for (const { index, value } of list) {
      try {
        const library = check?.library?.(value) ?? {};
        const client = libraryClient(library.sessions ?? [], library.clips ?? []);
        const store = await loadedStore(client);
        const seen = await check?.before?.(store, value);
        client.emit(value);
        check?.after(store, value, seen);
      } catch (error) {
        faults.push(`events.json[${index}] ${kind}: ${error instanceof Error ? error.message : String(error)}`);
      }
    }
    reportFaults(faults);
  });
});
