import type { Clip, GameEvent, RecorderStatus, Session } from "@halvane/protocol";
import { matchesOf, roundScore } from "./clips";

// The phone remote's models: the live session, its match line and the last ten minutes.

/** The stretch of the session the remote's bar shows. */
export const REMOTE_WINDOW_US = 600_000_000;

/** The session the recorder keeps now, while it buffers or records. */
export function liveSessionId(status: RecorderStatus | null): string | null {
  const state = status?.state;
  return state?.type === "buffering" || state?.type === "recording" ? state.sessionId : null;
}

/** "Valorant · Match 4 · Ascent 11–9": the game, and the match in progress with its map and score. */
export function remoteMatchLine(session: Session, events: readonly GameEvent[]): string {
  const matches = matchesOf(session);
  const last = matches[matches.length - 1];
  const playing = last && !last.result ? last : null;
  const parts: string[] = [session.game?.name ?? "Desktop"];
  if (playing) {
    parts.push(`Match ${matches.length}`);
    if (playing.map) {
      const score = roundScore(events, playing.range.start);
      parts.push(score ? `${playing.map} ${score}` : playing.map);
    }
  }
  return parts.join(" · ");
}

export interface RemoteBar {
  start: number;
  end: number;
  /** The last round started, when the session has one. */
  round: number | null;
  ticks: { at: number; kind: "kill" | "bookmark" }[];
  clips: { id: string; from: number; to: number }[];
}

/** The last ten minutes of a live session: kills and bookmarks as ticks, clips as spans, in percent. */
export function remoteBar(session: Session, clips: readonly Clip[], events: readonly GameEvent[]): RemoteBar {
  const live = session.state.type === "live" ? session.state.liveEdge : 0;
  const edge = Math.max(live, ...clips.map((c) => c.range.end));
  const start = Math.max(0, edge - REMOTE_WINDOW_US);
  const end = Math.max(edge, 1);
  const pct = (t: number) => ((t - start) / (end - start)) * 100;
  let round: number | null = null;
  const ticks: RemoteBar["ticks"] = [];
  for (const e of events) {
    const kind = e.kind;
    if (kind.type === "roundStart") round = kind.round;
    if ((kind.type === "kill" || kind.type === "bookmark") && e.at >= start && e.at <= end) ticks.push({ at: pct(e.at), kind: kind.type });
  }
  const spans = clips
    .filter((c) => c.range.end > start)
    .map((c) => ({ id: c.id, from: pct(Math.max(c.range.start, start)), to: pct(Math.min(c.range.end, end)) }));
  return { start, end, round, ticks, clips: spans };
}
