import { useEffect, useMemo } from "react";
import type { Clip, GameEvent, Session } from "@halvane/protocol";
import { useApp, useRoute, useStore } from "./context";
import type { SessionOpening } from "../lib/clips";

// A session page's data from the store, and the way the page was opened.

const NO_EVENTS: readonly GameEvent[] = [];

export interface SessionData {
  session: Session | null;
  /** Its game events; empty until they are loaded. */
  events: readonly GameEvent[];
  /** Its clips that are not deleted, newest first. */
  clips: Clip[];
}

/** Newest first by creation; deleted clips left out. */
export function sessionClips(clips: Iterable<Clip>, sessionId: string): Clip[] {
  return [...clips].filter((c) => c.sessionId === sessionId && !c.deletedAt).sort((a, b) => b.createdAt - a.createdAt);
}

/**
 * A session's game events from the store, asked for whenever the recorder lists the session and
 * the store holds none of them: at first, once the session is listed, and after a full load (a
 * reconnect) dropped them.
 */
export function useSessionEvents(sessionId: string | null): readonly GameEvent[] {
  const store = useStore();
  const events = useApp((s) => (sessionId ? s.events[sessionId] : undefined));
  const listed = useApp((s) => (sessionId ? Boolean(s.sessions[sessionId]) : false));
  const missing = events === undefined;
  useEffect(() => {
    if (sessionId && listed && missing) store.ensureEvents(sessionId);
  }, [store, sessionId, listed, missing]);
  return events ?? NO_EVENTS;
}

/**
 * The connected recorder's session, its events and its clips. Its events are asked for as
 * `useSessionEvents` does; a live session's grow by pushed `gameEvent` events.
 */
export function useSessionData(sessionId: string): SessionData {
  const session = useApp((s) => s.sessions[sessionId]) ?? null;
  const events = useSessionEvents(sessionId);
  const all = useApp((s) => s.clips);
  const clips = useMemo(() => sessionClips(Object.values(all), sessionId), [all, sessionId]);
  return { session, events, clips };
}

/** The current route's selection, frame and origin when it is a session page; else none of them. */
export function useSessionOpening(): SessionOpening {
  const page = useRoute().page;
  return useMemo(
    () => (page.name === "session" ? { select: page.select, frame: page.frame, from: page.from } : {}),
    // The page object is parsed afresh on every read of the route; its parts name it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [page.name === "session" ? JSON.stringify([page.select, page.frame, page.from]) : ""],
  );
}
