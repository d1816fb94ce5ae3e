import type { Clip, GameEvent, GameRef, Job, MatchSummary, MediaRange, MediaPlacement, RoundStats, Session, TrackInfo } from "@halvane/protocol";
import { formatClock, formatCount, formatMonthDay, formatResult, formatHotkey, formatSpan, daysBetween, plural } from "./format";
import { formatSeen, type PcView } from "./account/pcs";

// How the library screens talk about clips, matches and sessions.

export const MATCH_GRACE_US = 30_000_000;
export const DESKTOP_LABEL = "Desktop";
export const DEFAULT_HOTKEYS = { saveReplay: "Alt+F10", bookmark: "Alt+F8", toggleSession: "Alt+F9" } as const;

export type { MatchSummary, RoundStats };

export interface MatchRef {
  match: MatchSummary;
  index: number;
}

export type Hotkeys = { saveReplay?: string | null; bookmark?: string | null } | null | undefined;

export const matchesOf = (session: Session | null | undefined): MatchSummary[] => session?.matches ?? [];

/** The tracks of a clip's file: its own list, else (a clip whose tracks were not noted) its session's. */
export function clipTracks(clip: Pick<Clip, "tracks">, session: Pick<Session, "tracks"> | null | undefined): readonly TrackInfo[] {
  return clip.tracks?.length ? clip.tracks : (session?.tracks ?? []);
}

/** The game of a clip: the one it carries (copied from its session when cut), else its session's. */
export function clipGame(clip: Pick<Clip, "game">, session: Pick<Session, "game"> | null | undefined): GameRef | null {
  return clip.game ?? session?.game ?? null;
}

export function clipDuration(clip: Pick<Clip, "range">): number {
  return clip.range.end - clip.range.start;
}

export function cutProgress(jobs: Readonly<Record<string, Job>>, clipId: string): number | null {
  for (const job of Object.values(jobs))
    if (job.spec.type === "cut" && job.spec.clipId === clipId && job.state.type === "running") return job.state.progress;
  return null;
}

const saveKey = (hotkeys: Hotkeys) => formatHotkey(hotkeys?.saveReplay || DEFAULT_HOTKEYS.saveReplay);
const bookmarkKey = (hotkeys: Hotkeys) => formatHotkey(hotkeys?.bookmark || DEFAULT_HOTKEYS.bookmark);
const isBookmark = (origin: Clip["origin"]) => origin.type === "auto" && origin.event.type === "bookmark";

/** `savedHere`: this window saved the clip with its own Save, which the recorder records as a hotkey save. */
export function originLabel(origin: Clip["origin"], hotkeys: Hotkeys, savedHere = false): string {
  switch (origin.type) {
    case "hotkey":
      return savedHere ? "Saved from Halvane" : `Saved with ${saveKey(hotkeys)}`;
    case "quickCut": {
      const kind = origin.kind;
      if (kind?.type === "thisRound") return "This round";
      if (kind?.type === "thisMatch") return "This match";
      return `Last ${kind?.seconds ?? 0} s`;
    }
    case "timelineCut":
      return "Cut from the timeline";
    case "auto":
      return isBookmark(origin) ? `Saved with ${bookmarkKey(hotkeys)}` : "Saved automatically";
    default:
      return "Saved";
  }
}

export function originShort(origin: Clip["origin"], hotkeys: Hotkeys, savedHere = false): string {
  switch (origin.type) {
    case "hotkey":
      return savedHere ? "saved from Halvane" : saveKey(hotkeys);
    case "auto":
      return isBookmark(origin) ? "bookmark" : "auto";
    case "timelineCut":
      return "cut from the timeline";
    default:
      return "quick cut";
  }
}

export function clipHighlights(clip: Pick<Clip, "title" | "tags">): string[] {
  const title = clip.title.toLowerCase();
  return clip.tags.filter((t) => !title.includes(t.toLowerCase())).slice(0, 2);
}

export function clipSubtitle(clip: Clip, hotkeys: Hotkeys, savedHere = false): string {
  if (clip.state.type === "pending") return "Saving…";
  if (clip.state.type === "failed") return clip.state.reason;
  if (clip.reviewed) return "Reviewed";
  const highlights = clipHighlights(clip);
  return highlights.length ? highlights.join(" · ") : originLabel(clip.origin, hotkeys, savedHere);
}

export function gameLabel(game: GameRef | null | undefined): string {
  return game?.name ?? DESKTOP_LABEL;
}

export function matchAt(session: Session | null | undefined, range: MediaRange): MatchRef | null {
  if (!session) return null;
  const matches = matchesOf(session);
  for (let index = matches.length - 1; index >= 0; index -= 1) {
    const match = matches[index]!;
    if (match.range.start <= range.end && match.range.end >= range.end - MATCH_GRACE_US) return { match, index };
  }
  return null;
}

export function matchLabel(ref: MatchRef, live: boolean): string {
  const parts = [`Match ${ref.index + 1}`];
  if (ref.match.map) parts.push(ref.match.map);
  if (ref.match.result) parts.push(formatResult(ref.match.result));
  else if (live) parts.push("in progress");
  return parts.join(" · ");
}

export function roundAt(session: Session | null | undefined, range: MediaRange): RoundStats | null {
  let best: RoundStats | null = null;
  let bestOverlap = 0;
  for (const match of matchesOf(session))
    for (const round of match.server?.rounds ?? []) {
      if (!round.range) continue;
      const overlap = Math.min(round.range.end, range.end) - Math.max(round.range.start, range.start);
      if (overlap > bestOverlap) {
        best = round;
        bestOverlap = overlap;
      }
    }
  return best;
}

export function roundTitle(clip: Pick<Clip, "title">, round: RoundStats): string {
  const first = clip.title.split(" · ")[0]!;
  return [first, `Round ${round.round}`, round.map || null].filter(Boolean).join(" · ");
}

export function roundFacts(round: RoundStats): string {
  const kills = round.kills ?? 0;
  const deaths = round.deaths ?? 0;
  return [
    round.mode || null,
    round.won === true ? "Won" : round.won === false ? "Lost" : null,
    plural(kills, "kill"),
    plural(deaths, "death"),
    `${formatCount(round.damage ?? 0)} damage`,
  ]
    .filter(Boolean)
    .join(" · ");
}

export function clipHeading(clip: Clip, session: Session | null | undefined): { title: string; subtitle: string | null } {
  const round = roundAt(session, clip.range);
  if (round) return { title: roundTitle(clip, round), subtitle: roundFacts(round) };
  return { title: clip.title, subtitle: clipGame(clip, session)?.name ?? null };
}

/**
 * The clip view's line of facts: a server round's facts; else the game, the match's map, when the
 * clip was made and its kills tag, then the match's label for a match without a map.
 */
export function clipFacts(clip: Clip, session: Session | null | undefined, match: MatchRef | null): string {
  const round = roundAt(session, clip.range);
  if (round) return roundFacts(round);
  const facts = [clipGame(clip, session)?.name ?? null, match?.match.map ?? null, formatClock(clip.createdAt), clip.tags.find((t) => /kills?$/.test(t)) ?? null].filter(Boolean).join(" · ");
  return match && !match.match.map ? `${facts} · ${matchLabel(match, session ? isLive(session) : false)}` : facts;
}

export const isLive = (session: Session): boolean => session.state.type === "live";

export function sessionDuration(session: Session): number {
  return session.state.type === "live" ? session.state.liveEdge : session.state.duration;
}

export function sessionEnd(session: Session): number {
  return session.startedAt + sessionDuration(session) / 1000;
}

export function sessionSpan(session: Session, now: number, live: boolean): string {
  const span = `${formatClock(session.startedAt)} to ${live ? "now" : formatClock(sessionEnd(session))}`;
  return daysBetween(session.startedAt, now) > 1 ? `${formatMonthDay(session.startedAt)}, ${span}` : span;
}

export function sessionTitle(session: Session, now: number, live: boolean): string {
  return `${session.game?.name ?? "Session"}, ${sessionSpan(session, now, live)}`;
}

export function sessionCrumb(session: Session, now: number): string {
  return `${session.game?.name ?? "Session"} · ${sessionSpan(session, now, false)}`;
}

export function roundScore(events: readonly GameEvent[], since: number): string | null {
  let won = 0;
  let lost = 0;
  for (const e of events) {
    if (e.kind.type !== "roundEnd" || e.at < since) continue;
    if (e.kind.won === true) won += 1;
    else if (e.kind.won === false) lost += 1;
  }
  return won + lost === 0 ? null : `${won}–${lost}`;
}

export function sessionTotals(matches: readonly MatchSummary[]): { kills: number; deaths: number; wins: number } {
  let kills = 0;
  let deaths = 0;
  let wins = 0;
  for (const m of matches) {
    kills += m.kills ?? 0;
    deaths += m.deaths ?? 0;
    if (m.result?.type === "won" || (m.result?.type === "placed" && m.result.place === 1)) wins += 1;
  }
  return { kills, deaths, wins };
}

const GAME_KINDS = new Set(["matchStart", "matchEnd", "roundStart", "roundEnd", "kill", "death", "assist"]);
const KILL_KINDS = new Set(["kill", "death", "assist"]);

export function hasGameData(session: Session, events: readonly GameEvent[]): boolean {
  return session.matches.length > 0 || events.some((e) => GAME_KINDS.has(e.kind.type));
}

export function hasKillData(matches: readonly MatchSummary[], events: readonly GameEvent[]): boolean {
  return matches.some((m) => (m.kills ?? 0) + (m.deaths ?? 0) + (m.assists ?? 0) > 0) || events.some((e) => KILL_KINDS.has(e.kind.type));
}

const presentAt = (placements: readonly MediaPlacement[], cloud: boolean, states: string[]) =>
  placements.some((p) => (p.location.type === "cloud") === cloud && states.includes(p.state));

export function recordingCleanedUp(session: Session): boolean {
  return !presentAt(session.placements, false, ["present"]) && !presentAt(session.placements, true, ["present", "copying"]);
}

// Another PC's sessions: where the full recording lies and what the player says about it.

export type RemoteMedia =
  | { type: "streams" }
  | { type: "onPc"; pc: PcView }
  | { type: "pcOffline"; pc: PcView | null }
  | { type: "cleanedUp" };

export interface RemoteClipCounts {
  here: number;
  fromCloud: boolean;
  downloadable: number;
}

export function remoteMedia(session: Session, pcs: readonly PcView[]): RemoteMedia {
  if (presentAt(session.placements, true, ["present", "copying"])) return { type: "streams" };
  if (recordingCleanedUp(session)) return { type: "cleanedUp" };
  const holders = session.placements.flatMap((p) => (p.location.type === "device" && p.state === "present" ? [p.location.deviceId] : []));
  const online = pcs.find((pc) => holders.includes(pc.id) && pc.presence.type === "online");
  if (online) return { type: "onPc", pc: online };
  return { type: "pcOffline", pc: pcs.find((pc) => pc.id === holders[0]) ?? null };
}

/**
 * What of another PC's session plays from here: `here` its clips with a playable source (the
 * recorder's own file or a cloud copy), `fromCloud` when none of those is the recorder's own file,
 * and `downloadable` its clips only on another online PC, when this is a desktop app driving its
 * own recorder (else none).
 */
export function remoteClipCounts(clips: readonly { availability: { type: string }; plays: boolean; own: boolean }[], ownRecorder: boolean): RemoteClipCounts {
  const playing = clips.filter((c) => c.plays);
  return {
    here: playing.length,
    fromCloud: !playing.some((c) => c.own),
    downloadable: ownRecorder ? clips.filter((c) => c.availability.type === "elsewhere").length : 0,
  };
}

function clipLine(counts: RemoteClipCounts): string | null {
  const cloud = counts.fromCloud ? " in Halvane Cloud" : "";
  if (counts.here === 1) return `Its clip${cloud} still plays from here.`;
  if (counts.here > 1) return `Its ${counts.here} clips${cloud} still play from here.`;
  if (counts.downloadable === 1) return "Download its clip to watch it here.";
  if (counts.downloadable > 1) return "Download its clips to watch them here.";
  return null;
}

export function remoteNotice(media: RemoteMedia, counts: RemoteClipCounts, now: number): { icon: "monitor" | "offline" | "clips"; title: string; line: string } | null {
  const clips = clipLine(counts);
  const join = (...parts: (string | null)[]) => parts.filter(Boolean).join(" ");
  switch (media.type) {
    case "streams":
      return null;
    case "onPc":
      return { icon: "monitor", title: `The full recording is on ${media.pc.name}`, line: join("It plays on that PC.", clips) };
    case "pcOffline": {
      if (!media.pc) return { icon: "offline", title: "The PC with this recording is offline", line: clips ?? "Its recording stays on that PC." };
      const presence = media.pc.presence;
      const seen = presence.type === "offline" && presence.lastSeen !== null ? `, last seen ${formatSeen(presence.lastSeen, now)}` : "";
      return { icon: "offline", title: `${media.pc.name} is offline`, line: join(`The full recording is on ${media.pc.name}${seen}.`, clips) };
    }
    case "cleanedUp":
      return { icon: "clips", title: "The full recording was cleaned up", line: clips ?? "Only its clips were kept." };
  }
}

export function recapSummary(session: Session, events: readonly GameEvent[], clips: number, kept: string | null): { saved: string; facts: string } {
  const saved = `${plural(clips, "clip")} saved`;
  const matches = matchesOf(session);
  const facts = hasGameData(session, events)
    ? [plural(matches.length, "match", "matches"), plural(sessionTotals(matches).wins, "win"), hasKillData(matches, events) ? plural(sessionTotals(matches).kills, "kill") : null, kept]
    : [formatSpan(sessionDuration(session)), plural(events.filter((e) => e.kind.type === "bookmark").length, "bookmark"), kept];
  return { saved, facts: facts.filter(Boolean).join(" · ") };
}

/** The recap notes of another PC's session, from what the account library knows of it. */
export function remoteSummary(session: Session, clips: readonly Clip[], pcName: string | null): { saved: string; facts: string } {
  const saved = `${plural(clips.length, "clip")} saved`;
  const matches = matchesOf(session);
  const on = pcName ? `on ${pcName}` : null;
  const totals = sessionTotals(matches);
  const facts = matches.length
    ? [plural(matches.length, "match", "matches"), plural(totals.wins, "win"), hasKillData(matches, []) ? plural(totals.kills, "kill") : null, on]
    : [formatSpan(sessionDuration(session)), on];
  return { saved, facts: facts.filter(Boolean).join(" · ") };
}

export interface SessionOpening {
  select?: MediaRange | undefined;
  frame?: MediaRange | undefined;
  from?: unknown;
}

export function openingKey(opening: SessionOpening): string {
  const n = (v: number | undefined) => (v === undefined ? "" : String(v));
  return [n(opening.select?.start), n(opening.select?.end), n(opening.frame?.start), n(opening.frame?.end)].join(":");
}
