import type { Clip, Session } from "@halvane/protocol";
import { dayBucket, formatMonthDay, formatRelativeDay, plural } from "./format";
import { matchAt, originShort, type Hotkeys } from "./clips";
import type { ClipFilters, GameOption } from "./filters";
import { gameChoiceName } from "./filters";
import type { PcView } from "./account/pcs";
import type { LibraryClip } from "./account/library";

// The Clips page's day groups, tile lines, empty states and filter summary.

export interface DayGroup {
  key: string;
  label: string;
  clips: LibraryClip[];
}

export function dayGroups(entries: readonly LibraryClip[], now: number): DayGroup[] {
  return groupByDay(entries, (e) => e.clip.createdAt, now).map((g) => ({ key: g.key, label: g.label, clips: g.items }));
}

/** Items grouped by their calendar day, in the order given: "today", "yesterday", then month and day. */
export function groupByDay<T>(items: readonly T[], atOf: (item: T) => number, now: number, today?: string): { key: string; label: string; items: T[] }[] {
  const groups: { key: string; label: string; items: T[] }[] = [];
  const byKey = new Map<string, { key: string; label: string; items: T[] }>();
  for (const item of items) {
    const at = atOf(item);
    const bucket = dayBucket(at, now);
    const key = bucket === "earlier" ? formatMonthDay(at) : bucket;
    let group = byKey.get(key);
    if (!group) {
      const label = key === "today" ? (today ?? capital(formatRelativeDay(at, now))) : key === "yesterday" ? "Yesterday" : key;
      group = { key, label, items: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.items.push(item);
  }
  return groups;
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function dayNote(entries: readonly LibraryClip[], sessions: Readonly<Record<string, Session>>): string {
  const matches = new Set<string>();
  for (const e of entries) {
    const session = e.session ?? sessions[e.clip.sessionId];
    const m = matchAt(session, e.clip.range);
    matches.add(m ? `${e.clip.sessionId}:${m.index}` : e.clip.sessionId);
  }
  return `${plural(entries.length, "clip")} · ${plural(matches.size, "match", "matches")}`;
}

export function metaLine(entry: LibraryClip, hotkeys: Hotkeys, multiPc: boolean, hereId: string | null, savedHere = false): { desktop: boolean; text: string } {
  const clip = entry.clip;
  const parts: string[] = [];
  if (clip.game) {
    const map = matchAt(entry.session, clip.range)?.match.map;
    if (map) parts.push(map);
  } else parts.push("Desktop");
  parts.push(clip.tags.find((t) => /kills?$/i.test(t)) ?? originShort(clip.origin, hotkeys, savedHere));
  if (multiPc && entry.recordedOn && entry.recordedOn.id !== hereId) parts.push(entry.recordedOn.name);
  return { desktop: !clip.game, text: parts.join(" · ") };
}

export type LibraryEmptyReason =
  | { type: "pcOffline"; name: string }
  | { type: "cloudSignedOut" }
  | { type: "noClips" }
  | { type: "searching" }
  | { type: "noSearchResults"; query: string }
  | { type: "noMatches"; summary: string };

export function filterSummary(f: ClipFilters, options: readonly GameOption[], pcs: readonly PcView[]): string {
  const subject = ["Nothing", [f.starred ? "starred" : null, f.unreviewed ? "unreviewed" : null].filter(Boolean).join(" ") || null, f.games.length ? `from ${f.games.map((g) => gameChoiceName(g, options)).join(" or ")}` : null]
    .filter(Boolean)
    .join(" ");
  const placeOf = (id: string) => {
    const pc = pcs.find((p) => p.id === id);
    return pc ? (pc.isThisPc ? "this PC" : `the ${pc.name}`) : "that PC";
  };
  const clauses: string[] = [];
  if (f.recordedOn.type === "pc") clauses.push(`was recorded on ${placeOf(f.recordedOn.pcId)}`);
  if (f.stored.type === "notHere") clauses.push("is stored off this PC");
  else if (f.stored.type === "on") clauses.push(f.stored.location.type === "cloud" ? "is stored in Halvane Cloud" : `is stored on ${placeOf(f.stored.location.deviceId)}`);
  return `${subject} ${clauses.length ? clauses.join(" and ") : "matches"}. Clear a filter to see more.`;
}

export function emptyReason(input: {
  remoteOffline: string | null;
  narrowed: boolean;
  storedCloud: boolean;
  signedIn: boolean;
  libraryEmpty: boolean;
  query: string;
  searched: boolean;
  summary: string;
}): LibraryEmptyReason {
  if (input.remoteOffline && !input.narrowed) return { type: "pcOffline", name: input.remoteOffline };
  if (input.storedCloud && !input.signedIn) return { type: "cloudSignedOut" };
  if (input.libraryEmpty) return { type: "noClips" };
  if (input.query) return input.searched ? { type: "noSearchResults", query: input.query } : { type: "searching" };
  return { type: "noMatches", summary: input.summary };
}

export const clipIdsOf = (entries: readonly { clip: Clip }[]) => entries.map((e) => e.clip.id);
