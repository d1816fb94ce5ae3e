import type { Clip, GameRef, Session } from "@halvane/protocol";
import { daysBetween } from "./format";
import { clipDuration, sessionDuration, sessionTitle, matchesOf } from "./clips";
import { matchesPlaced, matchesRecordedOn, placementsMatch, type PlacedFilter, type RecordedOnFilter, type LibraryClip } from "./account/library";
import type { PcView } from "./account/pcs";

// The library pages' filters, sort and the clip order left for the clip view.

export type GameChoice = { type: "game"; id: string } | { type: "desktop" };
export const DESKTOP: GameChoice = { type: "desktop" };
export interface GameOption {
  choice: GameChoice;
  name: string;
}

export const gameChoiceKey = (c: GameChoice): string => (c.type === "desktop" ? "desktop" : `game:${c.id}`);
export const sameGameChoice = (a: GameChoice, b: GameChoice): boolean => gameChoiceKey(a) === gameChoiceKey(b);
export const gameChoiceOf = (game: GameRef | null | undefined): GameChoice => (game ? { type: "game", id: game.id } : DESKTOP);

export function matchesGames(game: GameRef | null | undefined, choices: readonly GameChoice[]): boolean {
  if (choices.length === 0) return true;
  const own = gameChoiceOf(game);
  return choices.some((c) => sameGameChoice(c, own));
}

export function toggleGameChoice(choices: readonly GameChoice[], choice: GameChoice): GameChoice[] {
  return choices.some((c) => sameGameChoice(c, choice)) ? choices.filter((c) => !sameGameChoice(c, choice)) : [...choices, choice];
}

export function gameOptions(games: readonly (GameRef | null | undefined)[]): GameOption[] {
  const names = new Map<string, string>();
  let desktop = false;
  for (const g of games) {
    if (!g) desktop = true;
    else names.set(g.id, g.name);
  }
  const out: GameOption[] = [...names].map(([id, name]) => ({ choice: { type: "game", id }, name }));
  if (desktop) out.push({ choice: DESKTOP, name: "Desktop" });
  return out;
}

export function gameChoiceName(choice: GameChoice, options: readonly GameOption[]): string {
  if (choice.type === "desktop") return "Desktop";
  return options.find((o) => sameGameChoice(o.choice, choice))?.name ?? choice.id;
}

export function gameChoicesLabel(choices: readonly GameChoice[], options: readonly GameOption[]): string {
  if (choices.length === 0) return "Any game";
  const names = choices.map((c) => gameChoiceName(c, options));
  if (names.length <= 2) return names.join(", ");
  return `${names.slice(0, 2).join(", ")} +${names.length - 2}`;
}

export type DateFilter = "today" | "week" | "month";
export const DATE_FILTERS: readonly { value: DateFilter; label: string; daysBack: number }[] = [
  { value: "today", label: "Today", daysBack: 0 },
  { value: "week", label: "Last 7 days", daysBack: 6 },
  { value: "month", label: "Last 30 days", daysBack: 29 },
];

export function withinDate(at: number, filter: DateFilter | null, now: number): boolean {
  if (!filter) return true;
  return daysBetween(at, now) <= DATE_FILTERS.find((d) => d.value === filter)!.daysBack;
}

export type ClipKindFilter = "hotkey" | "auto" | "bookmark" | "quickCut" | "cut";
export const CLIP_KINDS: readonly { value: ClipKindFilter; label: string }[] = [
  { value: "hotkey", label: "Hotkey" },
  { value: "auto", label: "Auto-clip" },
  { value: "bookmark", label: "Bookmark" },
  { value: "quickCut", label: "Quick cut" },
  { value: "cut", label: "Cut from a session" },
];

export function clipKindOf(clip: Pick<Clip, "origin">): ClipKindFilter {
  const origin = clip.origin;
  if (origin.type === "auto") return origin.event.type === "bookmark" ? "bookmark" : "auto";
  if (origin.type === "quickCut") return "quickCut";
  if (origin.type === "timelineCut") return "cut";
  return "hotkey";
}

interface Band<T> {
  value: T;
  label: string;
  from: number;
  below: number | null;
}

export type ClipDurationFilter = "short" | "medium" | "long";
export const CLIP_DURATIONS: readonly Band<ClipDurationFilter>[] = [
  { value: "short", label: "Under 30 s", from: 0, below: 30_000_000 },
  { value: "medium", label: "30 s to 2 min", from: 30_000_000, below: 120_000_000 },
  { value: "long", label: "Over 2 min", from: 120_000_000, below: null },
];

export type DurationFilter = "short" | "medium" | "long";
export const SESSION_DURATIONS: readonly Band<DurationFilter>[] = [
  { value: "short", label: "Under 15 min", from: 0, below: 900_000_000 },
  { value: "medium", label: "15 min to 1 h", from: 900_000_000, below: 3_600_000_000 },
  { value: "long", label: "Over 1 h", from: 3_600_000_000, below: null },
];

export function inBand<T>(bands: readonly Band<T>[], value: T | null, us: number): boolean {
  if (value === null) return true;
  const band = bands.find((b) => b.value === value)!;
  return us >= band.from && (band.below === null || us < band.below);
}

export type ClipSort = "newest" | "oldest";

export interface ClipFilters {
  recordedOn: RecordedOnFilter;
  stored: PlacedFilter;
  games: readonly GameChoice[];
  kind: ClipKindFilter | null;
  date: DateFilter | null;
  duration: ClipDurationFilter | null;
  starred: boolean;
  unreviewed: boolean;
  query: string;
}

export const NO_CLIP_FILTERS: ClipFilters = {
  recordedOn: { type: "any" },
  stored: { type: "anywhere" },
  games: [],
  kind: null,
  date: null,
  duration: null,
  starred: false,
  unreviewed: false,
  query: "",
};

export function clipsNarrowed(f: ClipFilters): boolean {
  return f.recordedOn.type !== "any" || f.stored.type !== "anywhere" || f.games.length > 0 || f.kind !== null || f.date !== null || f.duration !== null || f.starred || f.unreviewed;
}

export function matchesClipFilters(entry: LibraryClip, f: ClipFilters, here: PcView | null, now: number): boolean {
  const clip = entry.clip;
  return (
    matchesGames(clip.game, f.games) &&
    (f.kind === null || clipKindOf(clip) === f.kind) &&
    withinDate(clip.createdAt, f.date, now) &&
    inBand(CLIP_DURATIONS, f.duration, clipDuration(clip)) &&
    (!f.starred || clip.starred) &&
    (!f.unreviewed || !clip.reviewed) &&
    matchesPlaced(entry, f.stored, here) &&
    matchesRecordedOn(entry, f.recordedOn)
  );
}

export function sortClips<T extends { clip: Clip }>(entries: readonly T[], sort: ClipSort): T[] {
  const sign = sort === "newest" ? -1 : 1;
  return [...entries].sort((a, b) => sign * (a.clip.createdAt - b.clip.createdAt));
}

// Sessions

export type SessionKindFilter = "full" | "screen" | "buffer";
export const SESSION_KINDS: readonly { value: SessionKindFilter; label: string }[] = [
  { value: "full", label: "Full session" },
  { value: "screen", label: "Screen recording" },
  { value: "buffer", label: "Replay buffer" },
];

export function sessionKindOf(session: Session): SessionKindFilter {
  if (session.kind === "buffer") return "buffer";
  return session.game ? "full" : "screen";
}

export type SessionSort = "newest" | "longest" | "mostClips";
export const SESSION_SORTS: readonly { value: SessionSort; label: string }[] = [
  { value: "newest", label: "Newest first" },
  { value: "longest", label: "Longest first" },
  { value: "mostClips", label: "Most clips" },
];

export interface SessionFilters {
  recordedOn: RecordedOnFilter;
  stored: PlacedFilter;
  games: readonly GameChoice[];
  kind: SessionKindFilter | null;
  hasClips: boolean;
  date: DateFilter | null;
  duration: DurationFilter | null;
  query: string;
}

export const NO_SESSION_FILTERS: SessionFilters = {
  recordedOn: { type: "any" },
  stored: { type: "anywhere" },
  games: [],
  kind: null,
  hasClips: false,
  date: null,
  duration: null,
  query: "",
};

export interface SessionFacts {
  clips: number;
  text: string;
}

export function sessionsFiltered(f: SessionFilters): boolean {
  return f.recordedOn.type !== "any" || f.stored.type !== "anywhere" || f.games.length > 0 || f.kind !== null || f.hasClips || f.date !== null || f.duration !== null || f.query.trim() !== "";
}

export function sessionSearchText(session: Session, title: string): string {
  const parts = [title, session.game?.name ?? "", SESSION_KINDS.find((k) => k.value === sessionKindOf(session))!.label];
  for (const m of matchesOf(session)) {
    if (m.map) parts.push(m.map);
    if (m.mode) parts.push(m.mode);
  }
  return parts.filter(Boolean).join(" ").toLowerCase();
}

export function sessionTitleText(session: Session, now: number): string {
  return sessionTitle(session, now, session.state.type === "live");
}

export function matchesSessionQuery(text: string, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return words.every((w) => text.includes(w));
}

export function matchesSessionFilters(session: Session, f: SessionFilters, facts: SessionFacts, here: PcView | null, now: number): boolean {
  const kind = sessionKindOf(session);
  if (f.kind === null ? kind === "buffer" : kind !== f.kind) return false;
  return (
    matchesGames(session.game, f.games) &&
    (!f.hasClips || facts.clips > 0) &&
    (f.recordedOn.type === "any" || session.deviceId === f.recordedOn.pcId) &&
    placementsMatch(session.placements, f.stored, here) &&
    withinDate(session.startedAt, f.date, now) &&
    inBand(SESSION_DURATIONS, f.duration, sessionDuration(session)) &&
    matchesSessionQuery(facts.text, f.query)
  );
}

export function sortSessions(sessions: readonly Session[], sort: SessionSort, clips: Readonly<Record<string, number>>): Session[] {
  const newest = (a: Session, b: Session) => b.startedAt - a.startedAt;
  const rule =
    sort === "newest"
      ? newest
      : sort === "longest"
        ? (a: Session, b: Session) => sessionDuration(b) - sessionDuration(a) || newest(a, b)
        : (a: Session, b: Session) => (clips[b.id] ?? 0) - (clips[a.id] ?? 0) || newest(a, b);
  return [...sessions].sort(rule);
}

// The clip order the clip view walks

const CLIP_ORDER_KEY = "ovist.clipOrder";

function tabStorage(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

export function rememberClipOrder(ids: readonly string[]): void {
  try {
    tabStorage()?.setItem(CLIP_ORDER_KEY, JSON.stringify(ids));
  } catch {
    // private mode or a full quota: the order simply isn't kept
  }
}

export function recallClipOrder(): string[] {
  try {
    const raw = tabStorage()?.getItem(CLIP_ORDER_KEY);
    if (raw === null || raw === undefined) return [];
    const value: unknown = JSON.parse(raw);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}
