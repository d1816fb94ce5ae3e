import { useEffect, useMemo } from "react";
import type { Clip, GameEvent, Session } from "@halvane/protocol";
import { useApp, useRoute, useStore } from "../App/context";
import type { SessionOpening } from "./clips";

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
 * The connected recorder's session, its events and its clips. The first use for a session asks
 * the store to load its events once; a live session's grow by pushed `gameEvent` events.
 */
export function useSessionData(sessionId: string): SessionData {
  const store = useStore();
  const session = useApp((s) => s.sessions[sessionId]) ?? null;
  const events = useApp((s) => s.events[sessionId]) ?? NO_EVENTS;
  const all = useApp((s) => s.clips);
  useEffect(() => store.ensureEvents(sessionId), [store, sessionId, session !== null]);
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
