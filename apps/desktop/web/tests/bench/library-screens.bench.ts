import { bench, describe } from "vitest";
import type { Clip, GameEvent, Session } from "@halvane/protocol";
import type { LibraryClip } from "@halvane/app/lib/account/library";
import { NO_CLIP_FILTERS, matchesClipFilters, sortClips } from "@halvane/app/lib/filters";
import { dayGroups } from "@halvane/app/lib/library-page";
import { moments, sessionGroups } from "@halvane/app/lib/sessions";
import { paletteEntries, paletteRows, type PaletteRun } from "@halvane/app/palette/entries";
import { S, clip, session } from "../support/scripted-client";

// 10,000 clips over 1,000 sessions; one frame is 16 ms. Each pair runs side by side with the
// Clips page's work over the same library.
const now = Date.UTC(2026, 2, 10, 12);
const sessions: Session[] = [];
const entries: LibraryClip[] = [];
const events: Record<string, GameEvent[]> = {};
for (let s = 0; s < 1000; s += 1) {
  const startedAt = now - s * 3_600_000;
  const one = session(`s${s}`, { startedAt, state: { type: "ended", endedAt: startedAt + 3_600_000, duration: 3600 * S }, game: { id: "cs2", name: "Counter-Strike 2" } }) as unknown as Session;
  sessions.push(one);
  events[one.id] = Array.from({ length: 40 }, (_, i): GameEvent => ({
    sessionId: one.id,
    at: i * 90 * S,
    game: "cs2",
    kind: i % 4 ? { type: "kill", streak: i % 3, headshot: false, weapon: null } : { type: "bookmark" },
    source: "officialApi",
    confidence: 1,
  }));
  for (let c = 0; c < 10; c += 1) {
    const end = (c * 300 + 60) * S;
    const entry = clip(`c${s}-${c}`, { sessionId: one.id, createdAt: startedAt + c * 60_000, range: { start: end - 30 * S, end }, title: `Clip ${s} ${c}`, tags: ["2 kills"] }) as unknown as Clip;
    entries.push({ clip: entry, recordedOn: null, local: true, session: one, availability: { type: "here" } as never });
  }
}
const bySession = new Map<string, Clip[]>();
for (const e of entries) bySession.set(e.clip.sessionId, [...(bySession.get(e.clip.sessionId) ?? []), e.clip]);
const noop = new Proxy({} as PaletteRun, { get: () => () => {} });
const palette = paletteEntries({ clips: entries.map((e) => ({ clip: e.clip, local: true, session: e.session })), status: null, seconds: 30, hotkeys: null, games: [], now }, noop);

describe("a keystroke over 10,000 clips", () => {
  bench("the palette's rows", () => {
    paletteRows(palette, "clip 12 kills", null);
  });
  bench("the Clips page's matchesClipFilters and sort", () => {
    sortClips(entries.filter((e) => matchesClipFilters(e, { ...NO_CLIP_FILTERS, query: "clip" }, null, now)), "newest");
  });
});

describe("1,000 sessions and their 10,000 clips", () => {
  bench("the Sessions page's groups and moments", () => {
    sessionGroups(sessions, "newest", now);
    for (const s of sessions) moments(s, bySession.get(s.id) ?? [], events[s.id] ?? []);
  });
  bench("the Clips page's day groups of their clips", () => {
    dayGroups(entries, now);
  });
});
