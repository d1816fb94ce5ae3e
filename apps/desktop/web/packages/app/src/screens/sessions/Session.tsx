import { useMemo, useRef, useState } from "react";
import type { Clip, GameEvent, MediaRange, Session } from "@halvane/protocol";
import { useApp, useAppContext, useHost, useMedia, useNavigation, useStore } from "../../page/context";
import { liveConnection, liveConnectionText } from "../../page/live";
import type { Page } from "../../page/routes";
import { originLabel } from "../../components/shell/BackLink";
import { useGameNames } from "../../page/games";
import { ClipThumbnail } from "../../components/clips/ClipThumbnail";
import { ClipContextMenu, ClipMarks, ClipStatusLine } from "../../components/clips/clip-actions";
import { useClipStatusInputs, useDrives, useLibrary, useViewer } from "../../page/account";
import { clipMarks, clipStateView, clipStatus, pcLocation, type Availability } from "../../lib/account/placements";
import type { LibraryClip } from "../../lib/account/library";
import {
  clipDuration,
  cutProgress,
  gameLabel,
  isLive,
  openingKey,
  recapSummary,
  remoteMedia,
  remoteNotice,
  remoteClipCounts,
  remoteSummary,
  sessionCrumb,
} from "../../lib/clips";
import { formatBytes, formatClock, formatDuration, formatHotkey, plural } from "../../lib/format";
import { useSessionData, useSessionOpening, type SessionData } from "../../page/session-data";
import { keepSessionsDays, keptNote, liveExtent, recapCut, sealedCut } from "../../lib/sessions";
import { MuteSpans, useMuteDisplay, useMuteEditing, useSelectedSpanKeys } from "../../player/audio/mute-spans";
import { audioTrackId } from "../../lib/mutes";
import { ClipScrub } from "../../player/filmstrip";
import { Player } from "../../player/Player";
import type { PresetButton } from "../../player/props";
import { clipUrl, heldHere, useCloudMedia, useRemoteSessionPieces, useSessionPieces, type HeldClip } from "../../player/pieces";
import { roundAt } from "../../player/rounds";
import { SpeedTestDialog } from "../../settings/speed-test";
import { Button, CrumbSeparator, ProblemIcon } from "../../ui/controls";
import { useContextMenu } from "../../ui/context-menu";
import { EmptyState } from "../../ui/empty-state";
import { returnFocusTo, useHeadingFocus } from "../../ui/focus";
import { Icon } from "../../ui/icons";
import { useShortcuts } from "../../ui/shortcuts";
import { selectionShareSource } from "../../share/items";
import { MatchTable } from "./MatchTable";
import { livePlayer, recapPlayer, SelectionActions } from "./session-player";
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

export interface Opening {
  select?: MediaRange | undefined;
  frame?: MediaRange | undefined;
  from?: Page | undefined;
}

/**
 * One session: the live view while the connected recorder records it, its Recap once it ended,
 * and the remote Recap of a session another PC of the account recorded.
 */
export function SessionPage({ sessionId }: { sessionId: string }) {
  const opening = useSessionOpening() as Opening;
  const data = useSessionData(sessionId);
  const loaded = useApp((s) => s.loaded);
  const libraryPending = useApp((s) => s.cloud.type === "loading" || (s.cloud.type === "signedIn" && s.account === null));
  const library = useLibrary();
  const key = `${sessionId}|${openingKey(opening)}`;
  const local = data.session;
  if (local && isLive(local)) return <LiveView key={key} session={local} data={data} {...opening} />;
  if (local) return <Recap key={key} session={local} data={data} {...opening} />;
  const remote = library.sessions[sessionId];
  if (remote) return <RemoteRecap key={key} session={remote} {...opening} />;
  return <p className="empty-text">{loaded && !libraryPending ? "This session no longer exists." : "Loading…"}</p>;
}

function Crumbs({ from, tail, link = false, back }: { from: Page | undefined; tail: string; link?: boolean; back: () => void }) {
  const nav = useNavigation();
  const names = useGameNames();
  const heading = useRef<HTMLHeadingElement>(null);
  useHeadingFocus(heading);
  return (
    <>
      {from ? (
        <Button variant="quiet" size="sm" onClick={back}>
          {`← ${originLabel(from, names)}`}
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

function LiveView({ session, data, select, frame, from }: Opening & { session: Session; data: SessionData }) {
  const store = useStore();
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  const { events, clips } = data;
  const pieces = useSessionPieces(session);
  const mutes = useMuteDisplay(session).mutes;
  const [selection, setSelection] = useState<MediaRange | null>(select ?? null);
  const back = useEscapeBack(session.id, from, selection);
  const state = session.state.type === "live" ? session.state : { liveEdge: 0, sealedUntil: 0 };
  const edge = Math.max(state.liveEdge, ...clips.map((c) => c.range.end));
  const sealed = state.sealedUntil ?? 0;
  const bufferUs = settings?.capture.buffer ?? 120 * SEC;
  const extent = liveExtent(session, edge, bufferUs);
  const round = roundAt(events, edge, edge);
  const presets: PresetButton[] = [
    { label: "30 s", preset: { type: "seconds", seconds: 30 }, hint: "The last 30 seconds" },
    { label: "2 min", preset: { type: "seconds", seconds: 120 }, hint: "The last 2 minutes" },
    { label: round ? `Round ${round.round}` : "This round", preset: { type: "round" }, hint: "This round" },
    { label: "Match", preset: { type: "match" }, hint: "This match so far" },
  ];
  const hotkey = settings?.hotkeys.toggleSession || "Alt+F9";
  const disabled = new Set((settings?.audio.tracks ?? []).filter((t) => !t.enabled).map((t) => t.id));
  const audio = session.tracks.filter((t) => t.kind.type === "audio");
  const off = audio.map(audioTrackId).filter((id): id is string => id !== null && disabled.has(id));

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
  // One save a selection, shared by every share of it: the share source below is made again
  // as the seal moves, and two shares in a row still make one clip. A failed save may be tried again.
  const saveSelection = useMemo(() => {
    if (!selection) return null;
    let made: Promise<Clip | null> | null = null;
    return () =>
      (made ??= latestSave.current().then((clip) => {
        if (!clip) made = null;
        return clip;
      }));
  }, [selection]);
  // What a share saves is cut at the seal, so its length and price follow the seal as it moves.
  const shareLength = selection ? Math.min(selection.end, sealed) - selection.start : 0;
  const share = useMemo(
    () => (saveSelection ? selectionShareSource(session, shareLength, saveSelection, (id) => store.whenReady(id)) : null),
    [saveSelection, session, shareLength, store],
  );

  const kind = session.kind === "full";
  const player = livePlayer({ session, pieces, owned: true, events, clips, openClip: (c) => nav.go({ name: "inbox", clipId: c.id }), mutes, selection, onSelect: setSelection, frame }, extent, { edge, sealed });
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
        <LiveConnectionLine
          normal={
            <span className="session-head-end">
              <span className="tabular">{formatBytes(session.size)}</span>
              <Button size="sm" hint={formatHotkey(hotkey)} onClick={() => void (kind ? store.stopSession() : store.startSession())}>
                {kind ? "Stop session" : "Keep full session"}
              </Button>
            </span>
          }
        />
      </header>
      <Player
        {...player}
        selection={{ ...player.selection, presets, trackMenu: (sel) => (sel ? [{ type: "action", label: "Save clip", hint: "Enter", run: () => void save() }] : []) }}
        controls={{ lanes: audio.length ? { tracks: audio, mutes, off } : null }}
        overlays={{ ...player.overlays, actions: <SelectionActions share={share} selected={selection !== null} save={() => void save()} /> }}
        callbacks={{ ...openingEscape(from, select, selection, back), onSave: () => void save() }}
      />
    </section>
  );
}

function Recap({ session, data, select, frame, from }: Opening & { session: Session; data: SessionData }) {
  const store = useStore();
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  const { events, clips } = data;
  const pieces = useSessionPieces(session);
  const muting = useMuteEditing(session);
  useSelectedSpanKeys(muting);
  const [selection, setSelection] = useState<MediaRange | null>(select ?? null);
  const back = useEscapeBack(session.id, from, selection);
  const audio = session.tracks.filter((t) => t.kind.type === "audio");
  const canMute = audio.length > 0;
  const summary = recapSummary(session, events, clips.length, keptNote(session, keepSessionsDays(settings)));

  const save = async () => {
    if (!selection) return;
    const clip = await store.cutRange(session.id, recapCut(selection));
    if (!clip) return;
    setSelection(null);
    nav.go({ name: "inbox", clipId: clip.id });
  };
  const share = useMemo(() => {
    if (!selection) return null;
    const keep = () => store.cutRange(session.id, recapCut(selection)).then((clip) => (clip && setSelection(null), clip));
    return selectionShareSource(session, selection.end - selection.start, keep, (id) => store.whenReady(id));
  }, [selection, session, store]);
  const muteSelection = () => {
    if (!selection || !canMute) return;
    muting.create(selection.start, selection.end);
    setSelection(null);
  };
  useShortcuts({ m: muteSelection }, canMute && selection !== null);
  const player = recapPlayer({ session, pieces, owned: true, events, clips, openClip: (c) => nav.go({ name: "clip", clipId: c.id }), mutes: muting.mutes, selection, onSelect: setSelection, frame }, select);

  return (
    <section className="session-page" aria-label="Recap">
      <RecapHeader session={session} from={from} saved={summary.saved} facts={summary.facts} back={back} />
      <Player
        {...player}
        selection={{
          ...player.selection,
          presets: RECAP_PRESETS,
          trackMenu: (sel: MediaRange | null) =>
            sel
              ? [
                  { type: "action" as const, label: "Save clip", hint: "Enter", run: () => void save() },
                  canMute ? { type: "action" as const, label: "Mute span", hint: "M", run: muteSelection } : null,
                ]
              : [],
        }}
        controls={{
          lanes: audio.length
            ? {
                tracks: audio,
                mutes: muting.mutes,
                decorate: (track, window) => <MuteSpans editing={muting} track={track} window={window} />,
                onPointerDown: () => muting.select(null),
                holdOpen: muting.selected !== null,
              }
            : null,
          muteKey: !(canMute && selection !== null),
        }}
        overlays={{
          ...player.overlays,
          actions: (
            <SelectionActions share={share} selected={selection !== null} save={() => void save()}>
              {canMute ? (
                <Button hint="M" disabled={selection === null} onClick={muteSelection}>
                  <Icon name="micOff" size={14} />
                  Mute span
                </Button>
              ) : null}
            </SelectionActions>
          ),
        }}
        callbacks={{ ...openingEscape(from, select, selection, back), onSave: () => void save() }}
      />
      <MatchTable session={session} clips={clips} events={events} canCut />
    </section>
  );
}

/** The Recap's header, shared with the remote Recap: the way back, the crumbs, the notes and the cloud copy's expiry. */
function RecapHeader({ session, from, saved, facts, back }: { session: Session; from: Page | undefined; saved: string; facts: string; back: () => void }) {
  const now = useApp((s) => s.now);
  const sessionCloud = useSessionCloud();
  const expiry = useApp((s) => s.expiries[session.id]);
  const notice = expiryNotice(expiry, now);
  return (
    <>
      <header className="session-head">
        <Crumbs from={from} tail={sessionCrumb(session, now)} link back={back} />
        <span className="page-note">{saved}</span>
        <span className="session-head-end">
          {facts}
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
    </>
  );
}

/**
 * The live header's right side: why the live picture is behind (the cloud upload, the relay to
 * the PC driven, or that PC being offline) with what can be done about it; else `normal`.
 */
function LiveConnectionLine({ normal }: { normal: React.ReactNode }) {
  const nav = useNavigation();
  const remote = useAppContext().remote;
  const status = useApp((s) => s.status);
  const connection = useApp((s) => s.connection);
  const now = useApp((s) => s.now);
  const [testing, setTesting] = useState(false);
  const state = liveConnection(status, connection, remote ? { name: remote.current.name, lastSeen: remote.current.lastSeen ?? null } : null);
  const text = liveConnectionText(state, now);
  if (!text) return <>{normal}</>;
  return (
    <span className="session-head-end live-connection" role="status" data-state={state.type}>
      {state.type === "uploadBehind" ? <ProblemIcon size={14} /> : null}
      <strong>{text.title}</strong>
      <span>{text.detail}</span>
      {state.type === "uploadBehind" ? (
        <Button size="sm" variant="outline" onClick={() => setTesting(true)}>
          Speed test
        </Button>
      ) : null}
      {state.type === "pcOffline" && remote ? (
        <Button size="sm" variant="outline" onClick={() => nav.go({ name: "clips", recordedOn: remote.current.id })}>
          Open its clips
        </Button>
      ) : null}
      {testing ? <SpeedTestDialog onClose={() => setTesting(false)} /> : null}
    </span>
  );
}

/** Whether this PC can download a clip of another PC's session: the desktop driving its own recorder, for a clip only in the cloud or on another PC. */
const downloadableHere = (availability: Availability, ownRecorder: boolean): boolean =>
  ownRecorder && (availability.type === "cloudOnly" || (availability.type === "elsewhere" && !availability.driven));

/**
 * A session another PC of the account recorded: what the cloud or the connected recorder holds
 * of it plays, and the player says why the rest can't play here. Nothing here cuts or mutes:
 * that runs on the PC holding the recording.
 */
function RemoteRecap({ session, select, frame, from }: Opening & { session: Session }) {
  const nav = useNavigation();
  const host = useHost();
  const remote = useAppContext().remote;
  const library = useLibrary();
  const now = useApp((s) => s.now);
  const deviceId = useApp((s) => s.deviceId);
  const cloud = useCloudMedia();
  const media = useMedia();
  const entries = useMemo(
    () => library.clips.filter((e) => e.clip.sessionId === session.id && !e.clip.deletedAt).sort((a, b) => b.clip.createdAt - a.clip.createdAt),
    [library, session.id],
  );
  const clips = useMemo(() => entries.map((e) => e.clip), [entries]);
  const held = useMemo<HeldClip[]>(() => entries.map((e) => ({ clip: e.clip, held: heldHere(e.clip.placements, e.local, deviceId) })), [entries, deviceId]);
  const pieces = useRemoteSessionPieces(session, held);
  const [selection, setSelection] = useState<MediaRange | null>(select ?? null);
  const back = useEscapeBack(session.id, from, selection);

  const ownRecorder = host.kind === "desktop" && !remote;
  const recordedOn = library.pcs.find((p) => p.id === session.deviceId) ?? null;
  const summary = remoteSummary(session, clips, recordedOn?.name ?? null);
  const where = remoteMedia(session, library.pcs);
  const counts = remoteClipCounts(
    held.map(({ clip, held: h }, i) => {
      const url = clipUrl(clip, h, media, cloud);
      return { availability: entries[i]!.availability, plays: url !== null, own: url !== null && url === media.clipFile(clip.id) };
    }),
    ownRecorder,
  );
  const notice = remoteNotice(where, counts, now);
  const canOpen = where.type === "onPc" && remote !== null && remote.current.id !== where.pc.id && remote.devices.some((d) => d.id === where.pc.id && d.online);
  const player = recapPlayer({ session, pieces, owned: false, events: NO_EVENTS, clips, openClip: (c) => nav.go({ name: "clip", clipId: c.id }), selection, onSelect: setSelection, frame }, select);

  return (
    <section className="session-page" aria-label="Recap">
      <RecapHeader session={session} from={from} saved={summary.saved} facts={summary.facts} back={back} />
      <Player
        {...player}
        overlays={{
          ...player.overlays,
          notice: notice ? (
            <EmptyState
              layout="inset"
              icon={notice.icon}
              title={notice.title}
              line={notice.line}
              {...(canOpen && where.type === "onPc" ? { primary: { label: `Open on ${where.pc.name}`, accent: true, onClick: () => remote.switchTo(where.pc.id) } } : {})}
              {...(where.type === "pcOffline" ? { secondary: { label: "Manage PCs", onClick: () => nav.layer({ settings: "pcs", pc: null }) } } : {})}
            />
          ) : null,
        }}
      />
      {entries.length ? <RemoteClipGrid session={session} entries={entries} ownRecorder={ownRecorder} /> : null}
      <MatchTable session={session} clips={clips} events={NO_EVENTS} canCut={false} />
    </section>
  );
}

/** The remote Recap's clips: tiles that open the clip, with an inline Download where this PC can fetch one. */
function RemoteClipGrid({ session, entries, ownRecorder }: { session: Session; entries: readonly LibraryClip[]; ownRecorder: boolean }) {
  const store = useStore();
  const nav = useNavigation();
  const library = useLibrary();
  const viewer = useViewer();
  const drives = useDrives();
  const jobs = useApp((s) => s.jobs);
  const statusInputs = useClipStatusInputs(library.pcs);
  const menu = useContextMenu<Clip>();
  const connected = library.pcs.find((p) => p.local) ?? null;
  const open = (c: Clip) => nav.go({ name: "clip", clipId: c.id });
  return (
    <section className="remote-clips" aria-label="Clips">
      <div className="tile-grid">
        {entries.map((e) => {
          const c = e.clip;
          const state = clipStateView(clipStatus(c, e.availability, { ...statusInputs, cutProgress: cutProgress(jobs, c.id) }), clipMarks(c, library.pcs, drives), { pcs: library.pcs, viewer });
          const download = connected !== null && downloadableHere(e.availability, ownRecorder);
          const fallback = (
            <span className="tile-meta">
              {gameLabel(c.game ?? session.game)}
              {download ? (
                <>
                  {" · "}
                  <button
                    type="button"
                    className="link-btn"
                    aria-label={`Download ${c.title}`}
                    onClick={(ev) => {
                      ev.stopPropagation();
                      void store.placements.downloadClip(e, pcLocation(connected.id), library.pcs);
                    }}
                  >
                    Download
                  </button>
                </>
              ) : null}
            </span>
          );
          return (
            <div
              key={c.id}
              className="tile"
              tabIndex={0}
              role="button"
              aria-label={c.title}
              data-dim={state.dim || undefined}
              onClick={() => open(c)}
              {...menu.trigger(c, {
                onKeyDown: (ev) => {
                  if (ev.key === "Enter" && ev.target === ev.currentTarget) open(c);
                },
              })}
            >
              <ClipThumbnail clip={c} badge={formatDuration(clipDuration(c))}>
                {e.local ? <ClipScrub clipId={c.id} length={clipDuration(c)} /> : null}
                <span className="tile-top">
                  <ClipMarks marks={state.marks} />
                </span>
                {state.progress !== null ? <span className="tile-progress" style={{ width: `${Math.round(state.progress * 100)}%` }} /> : null}
              </ClipThumbnail>
              <span className="tile-title">{c.title}</span>
              <ClipStatusLine entry={e} view={state} fallback={fallback} />
            </div>
          );
        })}
      </div>
      {menu.open ? <ClipContextMenu clips={[menu.open.target]} placement={menu.open.placement} library={library} viewer={viewer} /> : null}
    </section>
  );
}
