import type { Clip, GameEvent, MediaRange, PcSettings, Session } from "@halvane/protocol";
import type { SessionExpiry as CloudSessionExpiry } from "./account/records";
import { hasGameData, hasKillData, isLive, matchAt, matchesOf, recordingCleanedUp, sessionDuration, sessionSpan, sessionTotals, type MatchSummary } from "./clips";
import { SESSION_KINDS, sessionKindOf, type SessionSort } from "./filters";
import { formatResult, plural } from "./format";
import { groupByDay } from "./library-page";

// How the Sessions page, the Recap and the live view talk about sessions: groups, what a
// selection can do together, the card's game facts, the row's strip of moments and the live line.

export const DEFAULT_KEEP_DAYS = 7;
/** While the PC settings load, the kept note assumes this many days. */
export const LOADING_KEEP_DAYS = 14;
export const TICK_GAP = 0.015;
const SEC = 1_000_000;

export interface SessionGroup {
  key: string;
  label: string | null;
  sessions: Session[];
}

/** Newest first groups by the calendar day of the start; any other sort is one unlabelled group. */
export function sessionGroups(sessions: readonly Session[], sort: SessionSort, now: number): SessionGroup[] {
  if (sort !== "newest") return sessions.length ? [{ key: "all", label: null, sessions: [...sessions] }] : [];
  return groupByDay(sessions, (s) => s.startedAt, now, "Today").map((g) => ({ key: g.key, label: g.label, sessions: g.items }));
}

export const keepSessionsDays = (settings: PcSettings | null): number =>
  settings ? (typeof settings.disk.keepSessionsDays === "number" ? settings.disk.keepSessionsDays : DEFAULT_KEEP_DAYS) : LOADING_KEEP_DAYS;

/** The Recap's kept note. */
export function keptNote(session: Session, days: number): string {
  return recordingCleanedUp(session) ? "full recording cleaned up" : `kept ${days} days`;
}

/** The card title: the game, else the kind's label, else "Session", then the span. */
export function cardTitle(session: Session, now: number): string {
  const kind = sessionKindOf(session);
  const name = session.game?.name ?? (kind === "screen" ? SESSION_KINDS.find((k) => k.value === kind)!.label : "Session");
  return `${name} · ${sessionSpan(session, now, isLive(session))}`;
}

// ---- what a selection can do together ----

/** What the bulk actions read of a session's cloud expiry. */
export type SessionExpiry = Pick<CloudSessionExpiry, "kept" | "onlyInCloud"> & { bytes?: number };

export interface BulkInput {
  expiries: Readonly<Record<string, SessionExpiry>>;
  clips: readonly Pick<Clip, "sessionId" | "state">[];
  signedIn: boolean;
  /** The connected recorder's own sessions. */
  local: Readonly<Record<string, unknown>>;
  /** The account's sessions, by id. */
  account: ReadonlySet<string>;
  /** This PC's name when this is a desktop app connected to its recorder. */
  pcName: string | null;
}

export interface BulkAction {
  label: string;
  disabled: string | null;
}

export interface SessionBulk {
  inCloud: boolean;
  onlyInCloud: boolean;
  allKept: boolean;
  blocked: string | null;
  clips: number;
  keep: BulkAction;
  save: BulkAction;
  remove: BulkAction;
  everywhere: BulkAction | null;
}

export function sessionBulk(sessions: readonly Session[], input: BulkInput): SessionBulk {
  const n = sessions.length;
  const ids = new Set(sessions.map((s) => s.id));
  const expiries = sessions.map((s) => input.expiries[s.id]);
  const inCloud = n > 0 && sessions.every((s) => !isLive(s)) && expiries.every((e) => e !== undefined);
  const onlyInCloud = inCloud && expiries.every((e) => e.onlyInCloud);
  const allKept = inCloud && expiries.every((e) => e.kept);
  const theirs = input.clips.filter((c) => ids.has(c.sessionId));
  const pending = theirs.filter((c) => c.state.type === "pending").length;
  const blocked = sessions.some(isLive) ? "Stop recording first" : pending > 0 ? `Finishing ${plural(pending, "clip")}…` : null;
  const keep = { label: allKept ? `Stop keeping ${n}` : `Keep ${n}`, disabled: inCloud ? null : "Keep is for recordings in Halvane Cloud" };
  const save = { label: input.pcName ? `Download ${n} to ${input.pcName}` : `Download ${n}`, disabled: onlyInCloud ? null : "Download is for recordings only in Halvane Cloud" };
  const notHere = sessions.some((s) => input.local[s.id] === undefined);
  const remove = {
    label: input.signedIn ? "Delete from this PC" : n === 1 ? "Delete recording" : `Delete ${n} recordings`,
    disabled: blocked ?? (notHere ? "Delete these on the PC that recorded them, or everywhere" : null),
  };
  const everywhere = input.signedIn
    ? { label: "Delete everywhere…", disabled: blocked ?? (sessions.some((s) => !input.account.has(s.id)) ? "Not in your account yet" : null) }
    : null;
  return { inCloud, onlyInCloud, allKept, blocked, clips: theirs.length, keep, save, remove, everywhere };
}

// ---- card and row lines ----

/** A card's game facts: one match's result, or the match and win counts; then K/D. */
export function gameFacts(session: Session, events: readonly GameEvent[]): string | null {
  if (!hasGameData(session, events)) return null;
  const matches = matchesOf(session);
  const parts: string[] = [];
  if (matches.length === 1) {
    const result = matches[0]!.result;
    if (result) parts.push(result.type === "placed" ? `#${result.place} of ${result.of}` : formatResult(result));
  } else if (matches.length > 1) {
    parts.push(`${plural(matches.length, "match", "matches")} · ${plural(sessionTotals(matches).wins, "win")}`);
  }
  if (hasKillData(matches, events)) {
    const { kills, deaths } = killTotals(matches, events);
    parts.push(`K/D ${(kills / Math.max(1, deaths)).toFixed(2)}`);
  }
  return parts.length ? parts.join(" · ") : null;
}

function killTotals(matches: readonly MatchSummary[], events: readonly GameEvent[]): { kills: number; deaths: number } {
  if (matches.some((m) => (m.kills ?? 0) + (m.deaths ?? 0) > 0)) return sessionTotals(matches);
  return { kills: events.filter((e) => e.kind.type === "kill").length, deaths: events.filter((e) => e.kind.type === "death").length };
}

/** A row's strip of moments, as fractions of the session, thinned to one per TICK_GAP. */
export function moments(session: Session, clips: readonly Pick<Clip, "range">[], events: readonly GameEvent[]): number[] {
  const length = sessionDuration(session);
  if (length <= 0) return [];
  const at: number[] = clips.map((c) => (c.range.start + c.range.end) / 2);
  for (const e of events) {
    if ((e.kind.type === "kill" && e.kind.streak >= 2) || e.kind.type === "bookmark") at.push(e.at);
  }
  const fractions = at.map((t) => Math.min(1, Math.max(0, t / length))).sort((a, b) => a - b);
  const drawn: number[] = [];
  // A hair under the gap so moments that are a gap apart on paper stay apart after rounding.
  for (const f of fractions) if (drawn.length === 0 || f - drawn[drawn.length - 1]! >= TICK_GAP - 1e-9) drawn.push(f);
  return drawn;
}

export const tickPosition = (fraction: number): string => `${(fraction * 100).toFixed(2)}%`;

/** A list row's second line for a session that has ended. */
export function rowLine(session: Session, events: readonly GameEvent[], fromPc: string | null): string {
  const matches = matchesOf(session);
  if (matches.length) {
    const { kills, wins } = sessionTotals(matches);
    return [`${plural(matches.length, "match", "matches")} · ${plural(wins, "win")} · ${plural(kills, "kill")}`, fromPc].filter(Boolean).join(" · ");
  }
  void events;
  return [fromPc, session.game ? "No matches detected" : "Screen recording"].filter(Boolean).join(" · ");
}

/** The live row's line: where it records, the match in progress, the clips so far. */
export function liveSub(session: Session, clips: number, fromPc: string | null): string {
  const matches = matchesOf(session);
  const last = matches[matches.length - 1];
  const match = last && !last.result ? `Match ${matches.length} in progress` : matches.length ? plural(matches.length, "match", "matches") : null;
  return [fromPc, match, `${plural(clips, "clip")} so far`].filter(Boolean).join(" · ");
}

// ---- the live view ----

/** The live view's cut: the selection up to the sealed footage, or nothing when none of it is sealed. */
export function sealedCut(selection: MediaRange, sealed: number): MediaRange | null {
  const end = Math.min(selection.end, sealed);
  return end > selection.start ? { start: selection.start, end } : null;
}

/** The live track's extent: a replay buffer shows only what the buffer holds. */
export function liveExtent(session: Session, edge: number, bufferUs: number): MediaRange {
  const end = Math.max(1, edge);
  return session.kind === "buffer" ? { start: Math.max(0, edge - bufferUs), end } : { start: 0, end };
}

/** The Recap's cut of a selection: at least one second long. */
export const recapCut = (selection: MediaRange): MediaRange => ({ start: selection.start, end: Math.max(selection.end, selection.start + SEC) });

// ---- whole matches ----

/** The match's own clip: one ending at the match's end that starts at or before its start, after the previous match. */
export function fullMatchClip<C extends Pick<Clip, "range">>(clips: readonly C[], matches: readonly MatchSummary[], index: number): C | null {
  const match = matches[index];
  if (!match) return null;
  const previousEnd = index > 0 ? matches[index - 1]!.range.end : -1;
  return clips.find((c) => c.range.end === match.range.end && c.range.start <= match.range.start && c.range.start >= previousEnd) ?? null;
}

export const fullMatchTitle = (match: MatchSummary, index: number): string => `Full match · ${match.map || `Match ${index + 1}`}`;

/** The match table's clips of a match: those the match holds that are shorter than the match itself. */
export function matchClips<C extends Pick<Clip, "range">>(session: Session, clips: readonly C[], index: number): C[] {
  const match = matchesOf(session)[index];
  if (!match) return [];
  const length = match.range.end - match.range.start;
  return clips.filter((c) => matchAt(session, c.range)?.index === index && c.range.end - c.range.start < length);
}
