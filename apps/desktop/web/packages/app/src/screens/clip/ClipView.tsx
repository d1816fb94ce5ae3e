import { useMemo, useRef, useState } from "react";
import type { Clip, Session } from "@halvane/protocol";
import { useApp, useNavigation, useRoute, useStore } from "../../page/context";
import type { Page } from "../../page/routes";
import { BackLink, ClipGone, useBack } from "../../components/shell/BackLink";
import { awayReason, editBlocked } from "../../components/clips/clip-actions";
import { useLibrary } from "../../page/account";
import { aroundClip, clipContext, clipOrder, clipReach, clipTimeLabel, clipWindow, frameAround, reachLine, shortTitle, type OrderOrigin } from "../../lib/clip-view";
import { clipDuration, clipFacts, clipHeading, matchAt, matchesOf, sessionDuration, sessionSpan, isLive } from "../../lib/clips";
import { recallClipOrder } from "../../lib/filters";
import { useSessionEvents } from "../../page/session-data";
import { formatDuration, formatSpan } from "../../lib/format";
import { groupByMatch, inboxClips, neighbourOf } from "../../lib/inbox";
import { useClipMuteDisplay } from "../../player/audio/mute-spans";
import { Player } from "../../player/Player";
import { useClipPieces, useRemoteClip, useSessionPieces } from "../../player/pieces";
import { clipNotice, streams } from "../../lib/account/placements";
import { ClipCouldntSave, clipTrimPlayer, useClipSaving, useClipTrim } from "../../player/trim";
import { ContextMenu, type Point } from "../../ui/context-menu";
import { Button, IconButton, CrumbSeparator } from "../../ui/controls";
import { useHeadingFocus } from "../../ui/focus";
import { Icon } from "../../ui/icons";
import { useShortcuts } from "../../ui/shortcuts";
import { clipShareSource } from "../../share/items";
import { ShareButton } from "../../share/ShareButton";
import "../library.css";
import "./clip.css";

/** The full-window page of one clip. */
export function ClipView({ clipId }: { clipId: string }) {
  const local = useApp((s) => s.clips[clipId]);
  const library = useLibrary();
  const clip = local ?? library.byId.get(clipId)?.clip ?? null;
  const back = useBack(clipId, { name: "inbox", clipId });
  if (!clip)
    return <ClipGone back={back} label="Clip" />;
  return <ClipStage key={clip.id} clip={clip} back={back} />;
}

function originOf(from: Page | undefined): OrderOrigin {
  if (from?.name === "session") return { type: "session", sessionId: from.sessionId };
  if (!from || from.name === "inbox") return { type: "inbox" };
  return { type: "other" };
}

function ClipStage({ clip, back }: { clip: Clip; back: ReturnType<typeof useBack> }) {
  const store = useStore();
  const nav = useNavigation();
  const route = useRoute();
  const library = useLibrary();
  const localClips = useApp((s) => s.clips);
  const localSessions = useApp((s) => s.sessions);
  const state = useApp((s) => s);
  const session: Session | null = localSessions[clip.sessionId] ?? library.sessions[clip.sessionId] ?? null;
  const context = clipContext(session);
  const reach = clipReach(clip, context);
  const trim = useClipTrim(clip, reach);
  const allEvents = useSessionEvents(clip.sessionId);
  const from = route.page.name === "clip" ? route.page.from : undefined;
  const title = useRef<HTMLHeadingElement>(null);
  useHeadingFocus(title);

  // ---- the list walked with the arrows ----
  const clips = useMemo(() => {
    const map = new Map<string, Clip>();
    for (const e of library.clips) map.set(e.clip.id, e.clip);
    for (const c of Object.values(localClips)) map.set(c.id, c);
    return map;
  }, [library, localClips]);
  const inbox = useMemo(() => groupByMatch(inboxClips(localClips), localSessions).flatMap((g) => g.clips), [localClips, localSessions]);
  const order = useMemo(() => clipOrder(clip, originOf(from), clips, inbox, recallClipOrder()), [clip, from, clips, inbox]);
  const index = order.findIndex((c) => c.id === clip.id);
  const go = (c: Clip | undefined) => c && nav.set({ ...route, page: { name: "clip", clipId: c.id, ...(from ? { from } : {}) } }, true);
  const previous = index > 0 ? order[index - 1] : undefined;
  const next = index >= 0 ? order[index + 1] : undefined;

  // ---- what the clip shows ----
  const match = matchAt(session, clip.range);
  const heading = clipHeading(clip, session);
  const ready = clip.state.type === "ready";
  const canSave = trim.trimmed && ready;
  const blocked = ready ? editBlocked(clip, state) : "Wait until the clip is saved";
  const length = session ? sessionDuration(session) : clip.range.end;
  const extent = context ? clipWindow(clip.range, trim.trim, length) : clip.range;
  const filePieces = useClipPieces(clip);
  const entry = library.byId.get(clip.id) ?? null;
  // Another online PC that serves playback sends the clip while the page is open.
  const remote = useRemoteClip(clip, filePieces.length === 0 && entry !== null && streams(entry.availability));
  const ownPieces = filePieces.length ? filePieces : remote.pieces;
  const sessionPieces = useSessionPieces(context);
  const pieces = useMemo(() => (context ? aroundClip(sessionPieces, ownPieces, clip.range) : ownPieces), [context, sessionPieces, ownPieces, clip.range]);
  const notice = entry && filePieces.length === 0 ? clipNotice(entry.availability, state.now, remote.view) : null;
  const saving = useClipSaving(clip);
  const owner = useMemo(
    () => (context || clip.state.type === "pending" ? { type: "session" as const, sessionId: clip.sessionId } : { type: "clip" as const, clipId: clip.id }),
    [context, clip.state.type, clip.sessionId, clip.id],
  );
  const mutes = useClipMuteDisplay(clip, session).mutes;
  const events = useMemo(() => (context ? allEvents : allEvents.filter((e) => e.at >= clip.range.start && e.at <= clip.range.end)), [context, allEvents, clip.range.start, clip.range.end]);
  const saved = context
    ? [...clips.values()]
        .filter((c) => c.id !== clip.id && c.sessionId === clip.sessionId && !c.deletedAt && c.range.start < extent.end && c.range.end > extent.start)
        .sort((a, b) => a.range.start - b.range.start)
        .map((c) => ({ id: c.id, label: `${shortTitle(c.title)} · ${formatDuration(clipDuration(c))}`, range: c.range, open: () => go(c) }))
    : [];
  const note = !ready || !session ? null : context ? reachLine(trim.trim, reach) : "The session's footage around this clip is cleaned up, so the trim can only shrink";
  const clipTime = (t: number) => clipTimeLabel(clip, t);
  const shareSource = ready ? clipShareSource(clip, session, trim.trim, trim.apply, awayReason(entry)) : null;

  const saveAsNew = () => {
    if (!canSave) return;
    void store.cutClip(clip.id, trim.trim, (c) => nav.go({ name: "clip", clipId: c.id })).then((c) => c && trim.reset());
  };
  const saveTrim = () => {
    if (canSave) void trim.apply();
  };
  const openSession = () => {
    if (!session) return;
    nav.go({ name: "session", sessionId: session.id, select: trim.trim, frame: frameAround(trim.trim, length), from: route.page });
  };
  const openMatch = () => {
    if (!session) return;
    nav.go({ name: "session", sessionId: session.id, ...(match ? { frame: match.match.range } : {}), from: route.page });
  };
  const remove = () => {
    const after = neighbourOf(order, clip.id);
    if (after) go(clips.get(after));
    else nav.go({ name: "inbox", clipId: null }, true);
    void store.deleteClips([clip.id]);
  };
  const editor = () => blocked === null && nav.go({ name: "editor", clipId: clip.id });

  useShortcuts({
    ArrowDown: () => go(next),
    ArrowUp: () => go(previous),
    s: () => void store.toggleStar(clip.id),
    e: editor,
    Delete: remove,
    g: openSession,
    "Shift+Enter": saveAsNew,
  });

  const facts = clipFacts(clip, session, match);
  const player = clipTrimPlayer(clip, session, trim, {
    extent,
    pieces,
    owner,
    events,
    mutes,
    saving,
    notice,
    entry,
    saveAsNew: canSave ? saveAsNew : undefined,
    onSave: saveTrim,
    onEnded: () => !clip.reviewed && void store.markReviewed([clip.id]),
  });
  return (
    <section className="clip-page" aria-label="Clip">
      <header className="clip-head">
        <BackLink back={back} />
        <nav className="crumbs" aria-label="Breadcrumb">
          {session ? (
            <>
              <button type="button" className="link-btn" onClick={openMatch}>
                {`${session.game?.name ?? "Session"} · ${sessionSpan(session, state.now, isLive(session))}`}
              </button>
              <CrumbSeparator />
            </>
          ) : null}
          {match ? (
            <>
              <button type="button" className="link-btn" disabled={!session} onClick={openMatch}>
                {[`Match ${match.index + 1}`, match.match.map].filter(Boolean).join(" · ")}
              </button>
              <CrumbSeparator />
            </>
          ) : null}
          <h1 ref={title} className="crumb-title" tabIndex={-1}>
            {clip.title}
          </h1>
        </nav>
        {index >= 0 && order.length > 1 ? (
          <div role="group" aria-label="Clips" className="clip-nav">
            <IconButton icon="chevronDown" className="flip" label="Previous clip" title="Previous clip (↑)" disabled={!previous} onClick={() => go(previous)} />
            <span className="tabular">{`${index + 1} of ${order.length}`}</span>
            <IconButton icon="chevronDown" label="Next clip" title="Next clip (↓)" disabled={!next} onClick={() => go(next)} />
          </div>
        ) : null}
        {session ? (
          <Button size="sm" hint="G" onClick={openSession}>
            Open in session
          </Button>
        ) : null}
      </header>
      {clip.state.type === "failed" ? (
        <ClipCouldntSave clip={clip} />
      ) : (
        <Player
          source={{ ...player.source, matches: context ? matchesOf(context) : [], saved, startedAt: context?.startedAt ?? null }}
          selection={{ ...player.selection, reach: context ? reach : null }}
          overlays={{ ...player.overlays, trackNote: note }}
          controls={{ zoomBar: false }}
          callbacks={{ ...player.callbacks, ...(remote.pieces.length && !filePieces.length ? { onPosition: remote.playhead } : {}) }}
        />
      )}
      <div className="clip-row">
        <div className="clip-row-text">
          <strong>{heading.title}</strong>
          <span className="muted">
            {facts}
            {trim.trimmed ? "" : ` · Trim ${clipTime(trim.trim.start)} → ${clipTime(trim.trim.end)}${clip.state.type === "pending" ? " · trim once it's saved" : ""}`}
          </span>
        </div>
        {trim.trimmed ? (
          <div className="actions">
            <span className="tabular">{`Trim ${clipTime(trim.trim.start)} → ${clipTime(trim.trim.end)} · ${formatSpan(trim.trim.end - trim.trim.start)}`}</span>
            <Button size="sm" variant="quiet" onClick={trim.reset}>
              Reset
            </Button>
            <ShareButton source={shareSource} hint="Ctrl C" />
            <SaveTrimButton disabled={!canSave} onSave={saveTrim} onSaveAsNew={saveAsNew} />
          </div>
        ) : (
          <div className="actions">
            <Button size="sm" hint="E" disabled={blocked !== null} title={blocked ?? undefined} onClick={editor}>
              Open editor
            </Button>
            <Button size="sm" hint="Del" onClick={remove}>
              Delete
            </Button>
            <Button size="sm" hint="S" aria-pressed={clip.starred} onClick={() => void store.toggleStar(clip.id)}>
              {clip.starred ? "Starred" : "Star"}
            </Button>
            <ShareButton source={shareSource} primary />
          </div>
        )}
      </div>
    </section>
  );
}

/** "Save trim" as a split button: its arrow opens the other ways to save. */
function SaveTrimButton({ disabled, onSave, onSaveAsNew }: { disabled: boolean; onSave: () => void; onSaveAsNew: () => void }) {
  const arrow = useRef<HTMLButtonElement | null>(null);
  const [menu, setMenu] = useState<{ at: Point; keyboard: boolean } | null>(null);
  const open = (keyboard: boolean) => {
    const r = arrow.current?.getBoundingClientRect();
    if (r) setMenu({ at: { x: r.right, y: r.bottom }, keyboard });
  };
  return (
    <span className="split-button" role="group" aria-label="Save trim">
      <Button size="sm" variant="primary" hint="Enter" disabled={disabled} onClick={onSave}>
        Save trim
      </Button>
      <Button
        ref={arrow}
        size="sm"
        variant="primary"
        className="split-button-arrow"
        aria-label="More ways to save"
        title="More ways to save"
        aria-haspopup="menu"
        aria-expanded={menu !== null}
        disabled={disabled}
        onClick={(e) => open(e.detail === 0)}
      >
        <Icon name="chevronDown" size={10} />
      </Button>
      {menu && !disabled ? (
        <ContextMenu
          at={menu.at}
          keyboard={menu.keyboard}
          onClose={() => setMenu(null)}
          returnFocus={arrow.current}
          label="Save trim"
          items={[
            { type: "action", label: "Save trim", hint: "Enter", run: onSave },
            { type: "action", label: "Save as new clip", hint: "Shift Enter", run: onSaveAsNew },
          ]}
        />
      ) : null}
    </span>
  );
}
