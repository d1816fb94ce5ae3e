import { useEffect, useMemo, useRef, useState } from "react";
import type { Clip, GameEvent, MediaRange, Session, TrackInfo } from "@halvane/protocol";
import { useApp, useNavigation, useStore } from "../../App/context";
import type { Page } from "../../App/routes";
import { originLabel } from "../../components/shell/BackLink";
import { useLibrary } from "../../lib/account/use";
import { clipDuration, isLive, matchesOf, openingKey, recapSummary, sessionCrumb, sessionDuration } from "../../lib/clips";
import { formatBytes, formatClock, formatDuration, formatHotkey, plural } from "../../lib/format";
import { keepSessionsDays, keptNote, liveExtent, recapCut, sealedCut } from "../../lib/sessions";
import { MuteSpans, useMuteDisplay, useMuteEditing, useSelectedSpanKeys } from "../../player/audio/mute-spans";
import { Player, type PresetButton } from "../../player/Player";
import { useSessionPieces } from "../../player/pieces";
import { roundAt } from "../../player/rounds";
import type { SavedRange } from "../../player/Track";
import { trackAspect } from "../../player/timeline";
import { Button, CrumbSeparator } from "../../ui/controls";
import { returnFocusTo, useHeadingFocus } from "../../ui/focus";
import { Icon } from "../../ui/icons";
import { useShortcuts } from "../../ui/shortcuts";
import { ShareButton } from "../../share/ShareButton";
import { selectionShareSource } from "../../share/items";
import { MatchTable } from "./MatchTable";
import { ExpiryBanner, SaveToPcMenu, useSessionCloud } from "../../components/session-cloud";
import { expiryNotice } from "../../lib/account/expiry";
import "../library.css";
import "./sessions.css";

const NO_EVENTS: readonly GameEvent[] = [];
const SEC = 1_000_000;
const RECAP_PRESETS: PresetButton[] = [
  { label: "30 s", preset: { type: "seconds", seconds: 30 }, hint: "The 30 seconds before the playhead" },
  { label: "2 min", preset: { type: "seconds", seconds: 120 }, hint: "The 2 minutes before the playhead" },
  { label: "Round", preset: { type: "round" }, hint: "The round at the playhead" },
  { label: "Match", preset: { type: "match" }, hint: "The match at the playhead" },
];

export interface SessionPageProps {
  sessionId: string;
  select?: MediaRange | undefined;
  frame?: MediaRange | undefined;
  from?: Page | undefined;
}

/** One session: the live view while the connected recorder records it, else its Recap. */
export function SessionPage(props: SessionPageProps) {
  const store = useStore();
  const local = useApp((s) => s.sessions[props.sessionId]);
  const loaded = useApp((s) => s.loaded);
  const library = useLibrary();
  const session = local ?? library.sessions[props.sessionId] ?? null;
  useEffect(() => store.ensureEvents(props.sessionId), [store, props.sessionId]);
  if (!session) return <p className="empty-text">{loaded ? "This session no longer exists." : "Loading…"}</p>;
  const key = `${session.id}|${openingKey(props)}`;
  if (local && isLive(local)) return <LiveView key={key} session={local} {...props} />;
  return <Recap key={key} session={session} canCut={Boolean(local)} {...props} />;
}

function useSessionClips(sessionId: string): Clip[] {
  const library = useLibrary();
  return useMemo(() => library.clips.filter((e) => e.clip.sessionId === sessionId && !e.clip.deletedAt).map((e) => e.clip).sort((a, b) => b.createdAt - a.createdAt), [library, sessionId]);
}

function savedRanges(clips: readonly Clip[], open: (c: Clip) => void): SavedRange[] {
  return clips.map((c) => ({ id: c.id, label: `${c.title.split(" · ")[0]} · ${formatDuration(clipDuration(c))}`, range: c.range, open: () => open(c) }));
}

function Crumbs({ from, tail, link = false, back }: { from: Page | undefined; tail: string; link?: boolean; back: () => void }) {
  const nav = useNavigation();
  const heading = useRef<HTMLHeadingElement>(null);
  useHeadingFocus(heading);
  return (
    <>
      {from ? (
        <Button variant="quiet" size="sm" onClick={back}>
          {`← ${originLabel(from)}`}
        </Button>
      ) : null}
      <nav className="crumbs" aria-label="Breadcrumb">
        {link ? (
          <button type="button" className="link-btn" onClick={() => nav.go({ name: "sessions" })}>
            Sessions
          </button>
        ) : (
          <span>Sessions</span>
        )}
        <CrumbSeparator />
        <h1 ref={heading} className="crumb-title" tabIndex={-1}>
          {tail}
        </h1>
      </nav>
    </>
  );
}

/** Escape in the player: the opening's selection, untouched, goes back with it; one of the user's own clears. */
function openingEscape(from: Page | undefined, select: MediaRange | undefined, selection: MediaRange | null, back: () => void): { onEscape?: () => void } {
  return from && select && selection && select.start === selection.start && select.end === selection.end ? { onEscape: back } : {};
}

/** Back to the page the session was opened from, with focus for its item there; Esc too while nothing is selected. */
function useEscapeBack(sessionId: string, from: Page | undefined, selection: MediaRange | null): () => void {
  const nav = useNavigation();
  const back = () => {
    if (!from) return;
    returnFocusTo(sessionId);
    nav.go(from);
  };
  useShortcuts({ Escape: back }, Boolean(from) && !selection);
  return back;
}

function LiveView({ session, select, frame, from }: SessionPageProps & { session: Session }) {
  const store = useStore();
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  const events = useApp((s) => s.events[session.id]) ?? NO_EVENTS;
  const clips = useSessionClips(session.id);
  const pieces = useSessionPieces(session);
  const mutes = useMuteDisplay(session).mutes;
  const [selection, setSelection] = useState<MediaRange | null>(select ?? null);
  const back = useEscapeBack(session.id, from, selection);
  const state = session.state.type === "live" ? session.state : { liveEdge: 0, sealedUntil: 0 };
  const edge = Math.max(state.liveEdge, ...clips.map((c) => c.range.end));
  const sealed = state.sealedUntil ?? 0;
  const bufferUs = typeof settings?.capture.buffer === "number" ? settings.capture.buffer : 120 * SEC;
  const extent = liveExtent(session, edge, bufferUs);
  const round = roundAt(events, edge, edge);
  const presets: PresetButton[] = [
    { label: "30 s", preset: { type: "seconds", seconds: 30 }, hint: "The last 30 seconds" },
    { label: "2 min", preset: { type: "seconds", seconds: 120 }, hint: "The last 2 minutes" },
    { label: round ? `Round ${round.round}` : "This round", preset: { type: "round" }, hint: "This round" },
    { label: "Match", preset: { type: "match" }, hint: "This match so far" },
  ];
  const hotkey = settings?.hotkeys.toggleSession || "Alt+F9";
  const tracks = session.tracks as TrackInfo[];
  const video = tracks.find((t) => t.kind.type === "video")?.kind ?? null;
  const disabled = new Set(((settings?.audio.tracks ?? []) as { id?: string; enabled?: boolean }[]).filter((t) => t.enabled === false).map((t) => t.id ?? ""));
  const audio = tracks.filter((t) => t.kind.type === "audio");

  const save = async (): Promise<Clip | null> => {
    const cut = selection ? sealedCut(selection, sealed) : null;
    if (!cut) return null;
    const clip = await store.cutRange(session.id, cut);
    if (clip) setSelection(null);
    return clip;
  };
  useShortcuts({ e: () => void save().then((c) => c && nav.go({ name: "editor", clipId: c.id })) }, selection !== null);
  const latestSave = useRef(save);
  latestSave.current = save;
  const share = useMemo(
    () => (selection ? selectionShareSource(session, Math.min(selection.end, sealed) - selection.start, () => latestSave.current(), (id) => store.whenReady(id)) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [selection, session.id, store],
  );

  const kind = session.kind === "full";
  return (
    <section className="session-page" aria-label="Live session">
      <header className="session-head">
        <Crumbs from={from} tail={`${session.game?.name ?? "Session"} · ${formatClock(session.startedAt)} to now`} back={back} />
        {clips.length ? (
          <Button size="sm" variant="quiet" onClick={() => nav.go({ name: "inbox", clipId: clips[0]!.id })}>
            {`${plural(clips.length, "clip")} saved`}
          </Button>
        ) : (
          <span className="page-note">No clips yet</span>
        )}
        <span className="session-head-end">
          <span className="tabular">{formatBytes(session.size)}</span>
          <Button size="sm" hint={formatHotkey(hotkey)} onClick={() => void (kind ? store.stopSession() : store.startSession())}>
            {kind ? "Stop session" : "Keep full session"}
          </Button>
        </span>
      </header>
      <Player
        extent={extent}
        pieces={pieces}
        owner={{ type: "session", sessionId: session.id }}
        mode="select"
        live={{ edge, sealed }}
        zoom="tenMinutes"
        frame={frame ?? null}
        events={events}
        matches={matchesOf(session)}
        saved={savedRanges(clips, (c) => nav.go({ name: "inbox", clipId: c.id }))}
        selection={selection}
        onSelect={setSelection}
        {...openingEscape(from, select, selection, back)}
        presets={presets}
        lanes={audio.length ? { tracks: audio, mutes, off: audio.filter((t) => t.kind.type === "audio" && disabled.has(t.kind.trackId)).map((t) => (t.kind as { trackId: string }).trackId) } : null}
        audioTracks={tracks}
        game={session.game}
        mutes={mutes}
        aspect={trackAspect(video)}
        title={session.game?.name ?? "Session"}
        subtitle="Live"
        onSave={() => void save()}
        trackMenu={(sel) => (sel ? [{ type: "action", label: "Save clip", hint: "Enter", run: () => void save() }] : [])}
        actions={
          <>
            <ShareButton source={share} />
            <Button variant="primary" hint="Enter" disabled={selection === null} onClick={() => void save()}>
              Save clip
            </Button>
          </>
        }
      />
    </section>
  );
}

function Recap({ session, canCut, select, frame, from }: SessionPageProps & { session: Session; canCut: boolean }) {
  const store = useStore();
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  const now = useApp((s) => s.now);
  const events = useApp((s) => s.events[session.id]) ?? NO_EVENTS;
  const clips = useSessionClips(session.id);
  const pieces = useSessionPieces(session);
  const editing = useMuteEditing(session);
  const display = useMuteDisplay(session);
  const muting = canCut ? editing : display;
  useSelectedSpanKeys(muting);
  const [selection, setSelection] = useState<MediaRange | null>(select ?? null);
  const back = useEscapeBack(session.id, from, selection);
  const length = Math.max(1, sessionDuration(session));
  const tracks = session.tracks as TrackInfo[];
  const audio = tracks.filter((t) => t.kind.type === "audio");
  const canMute = canCut && audio.length > 0;
  const video = tracks.find((t) => t.kind.type === "video")?.kind ?? null;
  const summary = recapSummary(session, events, clips.length, keptNote(session, keepSessionsDays(settings)));
  const sessionCloud = useSessionCloud();
  const expiry = useApp((s) => s.expiries[session.id]);
  const notice = expiryNotice(expiry, now);

  const save = async () => {
    if (!selection || !canCut) return;
    const clip = await store.cutRange(session.id, recapCut(selection));
    if (!clip) return;
    setSelection(null);
    nav.go({ name: "inbox", clipId: clip.id });
  };
  const share = useMemo(() => {
    if (!selection || !canCut) return null;
    const keep = () => store.cutRange(session.id, recapCut(selection)).then((clip) => (clip && setSelection(null), clip));
    return selectionShareSource(session, selection.end - selection.start, keep, (id) => store.whenReady(id));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selection, canCut, session.id, store]);
  const muteSelection = () => {
    if (!selection || !canMute) return;
    muting.create(selection.start, selection.end);
    setSelection(null);
  };
  useShortcuts({ m: muteSelection }, canMute && selection !== null);

  return (
    <section className="session-page" aria-label="Recap">
      <header className="session-head">
        <Crumbs from={from} tail={sessionCrumb(session, now)} link back={back} />
        <span className="page-note">{summary.saved}</span>
        <span className="session-head-end">
          {summary.facts}
          {notice ? (
            <>
              <span title={notice.kept ? "Kept in Halvane Cloud until you stop keeping it" : "Only Halvane Cloud has the whole recording: keep it or save it to a PC"}>
                <b>{notice.label}</b>
                {notice.kept ? (expiry?.bytes ? ` · ${formatBytes(expiry.bytes)} of your storage` : "") : " · cloud only"}
              </span>
              <Button
                size="xs"
                aria-pressed={notice.kept}
                title={notice.kept ? "Stop keeping: it expires after a fresh 3-day notice" : "Keep it in Halvane Cloud; it counts toward your storage"}
                onClick={() => sessionCloud.keep(session, !notice.kept)}
              >
                {notice.kept ? (
                  <>
                    <Icon name="check" size={12} /> Kept
                  </>
                ) : (
                  "Keep"
                )}
              </Button>
              <SaveToPcMenu session={session} cloud={sessionCloud} size="xs" />
            </>
          ) : null}
        </span>
      </header>
      {notice && notice.close && !notice.kept ? <ExpiryBanner session={session} cloud={sessionCloud} /> : null}
      {sessionCloud.dialogs}
      <Player
        extent={{ start: 0, end: length }}
        pieces={pieces}
        owner={canCut ? { type: "session", sessionId: session.id } : null}
        mode="select"
        zoom="session"
        frame={frame ?? null}
        events={events}
        matches={matchesOf(session)}
        saved={savedRanges(clips, (c) => nav.go({ name: "clip", clipId: c.id }))}
        selection={selection}
        onSelect={setSelection}
        {...openingEscape(from, select, selection, back)}
        audioTracks={tracks}
        lanes={
          audio.length
            ? {
                tracks: audio,
                mutes: muting.mutes,
                decorate: (track, window) => <MuteSpans editing={muting} track={track} window={window} />,
                onPointerDown: () => muting.select(null),
                holdOpen: muting.selected !== null,
              }
            : null
        }
        game={session.game}
        mutes={muting.mutes}
        muteKey={!(canMute && selection !== null)}
        aspect={trackAspect(video)}
        startedAt={session.startedAt}
        fps={video?.type === "video" ? (video.fps ?? null) : null}
        at={select?.start ?? null}
        title={session.game?.name ?? "Session"}
        {...(canCut
          ? {
              presets: RECAP_PRESETS,
              onSave: () => void save(),
              trackMenu: (sel: MediaRange | null) =>
                sel
                  ? [
                      { type: "action" as const, label: "Save clip", hint: "Enter", run: () => void save() },
                      canMute ? { type: "action" as const, label: "Mute span", hint: "M", run: muteSelection } : null,
                    ]
                  : [],
              actions: (
                <>
                  {canMute ? (
                    <Button hint="M" disabled={selection === null} onClick={muteSelection}>
                      <Icon name="micOff" size={14} />
                      Mute span
                    </Button>
                  ) : null}
                  <ShareButton source={share} />
                  <Button variant="primary" hint="Enter" disabled={selection === null} onClick={() => void save()}>
                    Save clip
                  </Button>
                </>
              ),
            }
          : {})}
      />
      <MatchTable session={session} clips={clips} events={events} canCut={canCut} />
    </section>
  );
}
