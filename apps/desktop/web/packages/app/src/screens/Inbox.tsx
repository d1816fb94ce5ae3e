import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import type { Clip, RecorderStatus, Session } from "@halvane/protocol";
import { useApp, useHost, useNavigation, useStore } from "../page/context";
import { clipMarks, clipStateView, clipStatus, storedLine, storedSummary } from "../lib/account/placements";
import { useClipStatusInputs, useLibrary, useViewer, useDrives } from "../page/account";
import { clipDuration, clipSubtitle, cutProgress, matchAt, originShort } from "../lib/clips";
import { CPU_ENCODING_COST, CPU_ENCODING_LABEL, cpuCodecLabel, driverPage, gpuLine } from "../lib/encoder";
import { formatBytes, formatClock, formatDuration, formatHotkey, formatRelativeDay, plural } from "../lib/format";
import { audioSummary, groupByMatch, inboxClips, neighbourOf, nextAfterRemoval } from "../lib/inbox";
import { activeProblem, hotkeyKeeps, keepsText, saveKeysText } from "../lib/recorder";
import { driveOf } from "../lib/folders";
import { storedLabel } from "../lib/storage";
import { ClipThumbnail } from "../components/clips/ClipThumbnail";
import { NO_ENCODER_CAUSE, NO_ENCODER_TITLE, UseCpuForNow } from "../components/no-encoder";
import { clipShareSource } from "../share/items";
import { ShareButton } from "../share/ShareButton";
import { ClipContextMenu, ClipMarks, ClipStatusLine, StoredOnPopover, awayReason, editBlocked, useClipActions } from "../components/clips/clip-actions";
import { ContextMenu, SEPARATOR, tidyMenu, useContextMenu } from "../ui/context-menu";
import { Button, KeyHint, ProblemIcon, CrumbSeparator } from "../ui/controls";
import { EmptyState } from "../ui/empty-state";
import { listItem, useReturnFocus } from "../ui/focus";
import { Icon } from "../ui/icons";
import { SelectionBar, useSelection } from "../ui/selection";
import { useShortcuts } from "../ui/shortcuts";
import { ClipScrub } from "../player/filmstrip";
import { useOwnMutes } from "../player/audio/mute-spans";
import { ClipCouldntSave, ClipTrimPlayer, TrimRow, useClipTrim } from "../player/trim";
import "./library.css";

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function EmptyInbox({ status, hotkey, keeps }: { status: RecorderStatus | null; hotkey: string; keeps: string }) {
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  const encoder = status?.encoder;
  const waiting = status?.state.type === "waitingForGame";
  let encoderDetail = "Recording would use the CPU";
  if (encoder?.vendor === "software") encoderDetail = `${encoder.name} · ${cpuCodecLabel(encoder)} up to ${CPU_ENCODING_LABEL}`;
  else if (encoder) {
    const quality = settings?.capture.quality ?? "";
    encoderDetail = `${encoder.name.split("·").pop()!.trim()} ${(settings?.capture.codec ?? "").toUpperCase()} · ${capital(quality)} quality`;
  }
  // A storage box doesn't record: its clips come from the gaming PCs, and nothing here is to get ready.
  if (status?.state.type === "storageBox") return <EmptyState icon="inbox" layout="welcome" title="Your clips will land here" line="This storage box keeps what your gaming PCs send." />;
  return (
    <EmptyState icon="inbox" layout="welcome" title="Your clips will land here" line={`Start a game and press ${hotkey} when something good happens.`}>
      <div className="ready-card">
        <div className="ready-row">
          <Icon name={waiting ? "more" : "check"} size={14} />
          <span>{waiting ? "Waiting for a game" : "Game detected"}</span>
        </div>
        <div className="ready-row">
          <Icon name="check" size={14} />
          <span>Hotkey ready</span>
          <span className="ready-detail">{`${hotkey} saves ${keeps}`}</span>
        </div>
        <div className="ready-row">
          {encoder ? <Icon name="check" size={14} /> : <ProblemIcon size={14} />}
          <span>{encoder ? "Encoder ready" : "No hardware encoder"}</span>
          <span className="ready-detail">{encoderDetail}</span>
        </div>
      </div>
      <Button variant="quiet" onClick={() => nav.go({ name: "welcome", step: "games" })}>
        Add a game that isn't detected
      </Button>
    </EmptyState>
  );
}

function NoEncoder({ status }: { status: RecorderStatus | null }) {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const gpu = status?.gpus?.[0] ?? null;
  const cpu = status?.cpuEncoder;
  const driver = driverPage(gpu, host.platform);
  return (
    <div className="no-encoder">
      <div className="no-encoder-box">
        <h2>
          <ProblemIcon size={16} /> {NO_ENCODER_TITLE}
        </h2>
        <p>{NO_ENCODER_CAUSE}</p>
        <div className="ready-card">
          <div className="ready-row">
            <span>Graphics driver</span>
            <span className="ready-detail">{gpu ? gpuLine(gpu) : "Install the latest driver from your GPU vendor, then run the checks again"}</span>
            {driver ? (
              <Button variant="primary" size="sm" onClick={() => void host.openUrl(driver).catch((error: unknown) => store.toastError("Couldn't open the link", error))}>
                Update
              </Button>
            ) : null}
          </div>
          <div className="ready-row">
            <span>Fallback</span>
            <span className="ready-detail" title={cpu ? `${cpu.name} · ${CPU_ENCODING_COST}` : undefined}>
              {cpu ? `CPU encoding at ${CPU_ENCODING_LABEL} · ${CPU_ENCODING_COST}` : "No CPU encoder in this install · reinstall Halvane"}
            </span>
            <UseCpuForNow status={status} />
          </div>
        </div>
        <div className="actions">
          <Button variant="quiet" onClick={() => void store.refresh()}>
            Run checks again
          </Button>
          <Button variant="quiet" onClick={() => nav.layer({ settings: "diagnostics", pc: null })}>
            Copy diagnostics report
          </Button>
        </div>
      </div>
    </div>
  );
}

function RecordingRow({ status, clips, sessions }: { status: RecorderStatus; clips: Readonly<Record<string, Clip>>; sessions: Readonly<Record<string, Session>> }) {
  const store = useStore();
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  const menu = useContextMenu<null>();
  if (status.state.type !== "recording") return null;
  const { sessionId, game, elapsed } = status.state;
  const session = sessions[sessionId];
  const count = Object.values(clips).filter((c) => c.sessionId === sessionId && !c.deletedAt).length;
  const matches = session?.matches.length ?? 0;
  const line = [game?.name ?? "Desktop", matches ? `Match ${matches}` : null, count === 0 ? "no clips yet" : count === 1 ? "1 clip so far" : `${count} clips so far`].filter(Boolean).join(" · ");
  const open = () => nav.go({ name: "session", sessionId });
  const hotkey = settings?.hotkeys.toggleSession;
  return (
    <div className="inbox-live" {...menu.trigger(null)}>
      <Icon name="record" size={14} />
      <div className="inbox-row-text">
        <span className="inbox-row-title">{`Recording now · ${formatDuration(elapsed)}`}</span>
        <span className="inbox-row-line">{line}</span>
      </div>
      <Button size="sm" onClick={open}>
        Open live
      </Button>
      {menu.open ? (
        <ContextMenu
          {...menu.open.placement}
          label="Recording now"
          items={tidyMenu([
            { type: "action", label: "Open live", run: open },
            SEPARATOR,
            { type: "action", label: "Stop recording", ...(hotkey ? { hint: formatHotkey(hotkey) } : {}), run: () => void store.stopSession() },
          ])}
        />
      ) : null}
    </div>
  );
}

function DiskFull({ needed, clips, dir, drivePath }: { needed: number; clips: Readonly<Record<string, Clip>>; dir: string | null; drivePath: string | null }) {
  const nav = useNavigation();
  const freeable = Object.values(clips).filter((c) => c.reviewed && !c.starred && !c.deletedAt);
  const size = formatBytes(freeable.reduce((sum, c) => sum + (c.size ?? 0), 0));
  return (
    <div className="disk-full" role="alert">
      <strong>{`Drive ${driveOf(dir, drivePath)} is full, so new clips aren't being saved`}</strong>
      <p>{`${plural(freeable.length, "clip")} you reviewed and didn't star take up ${size}. Free ${formatBytes(needed)} to start saving again.`}</p>
      <div className="actions">
        <Button size="sm" onClick={() => nav.go({ name: "clips" })}>{`Review and free ${size}`}</Button>
        <Button variant="quiet" size="sm" onClick={() => nav.layer({ settings: "storage", pc: null })}>
          Change folder
        </Button>
      </div>
    </div>
  );
}

export function Inbox({ clipId }: { clipId: string | null }) {
  const store = useStore();
  const nav = useNavigation();
  const clips = useApp((s) => s.clips);
  const sessions = useApp((s) => s.sessions);
  const status = useApp((s) => s.status);
  const settings = useApp((s) => s.pcSettings);
  const savedHere = useApp((s) => s.savedHere);
  const loaded = useApp((s) => s.loaded);
  const now = useApp((s) => s.now);
  const jobs = useApp((s) => s.jobs);
  const deviceId = useApp((s) => s.deviceId);
  const library = useLibrary();
  const viewer = useViewer();
  const statusInputs = useClipStatusInputs(library.pcs);
  const drives = useDrives();

  const inbox = useMemo(() => inboxClips(clips), [clips]);
  const groups = useMemo(() => groupByMatch(inbox, sessions), [inbox, sessions]);
  const ordered = useMemo(() => groups.flatMap((g) => g.clips), [groups]);
  const order = useMemo(() => ordered.map((c) => c.id), [ordered]);
  const selected = ordered.find((c) => c.id === clipId) ?? ordered[0] ?? null;
  const unreviewed = inbox.filter((c) => !c.reviewed).length;
  const [view, setView] = useState<"caughtUp" | "list">("caughtUp");
  if (unreviewed > 0 && view !== "list") setView("list");
  const problem = activeProblem(status);
  const recording = status?.state.type === "recording";

  const select = (id: string | null) => nav.go({ name: "inbox", clipId: id }, true);
  const removePicked = () => {
    const ids = picked.inOrder();
    const next = nextAfterRemoval(ordered, selected?.id ?? null, new Set(ids));
    picked.clear();
    select(next);
    void store.deleteClips(ids);
  };
  const actions = useClipActions(selected, () => selected && select(neighbourOf(ordered, selected.id)));
  const removeOne = (clip: Clip) => {
    select(neighbourOf(ordered, clip.id));
    void store.deleteClips([clip.id]);
  };
  const picked = useSelection(order, { plainClickToggles: false, arrows: false, onDelete: () => (picked.count > 1 ? removePicked() : selected && removeOne(selected)) });

  const pick = (id: string, e: ReactMouseEvent) => {
    const ctrl = e.ctrlKey || e.metaKey;
    if (!ctrl && !e.shiftKey) {
      picked.clear();
      select(id);
      return;
    }
    const start = picked.count === 0 && selected ? selected.id : null;
    if (e.shiftKey) {
      window.getSelection()?.removeAllRanges();
      picked.change({ type: "range", to: id, additive: ctrl, ...(start ? { from: start } : {}) });
    } else if (start && start !== id) picked.change({ type: "set", ids: [start, id] });
    else picked.toggle(id);
    select(id);
  };

  const step = (delta: number, extend: boolean) => {
    if (!selected) return;
    const at = order.indexOf(selected.id) + delta;
    const id = order[at];
    if (!id) return;
    if (extend) picked.change({ type: "range", to: id, additive: false, from: selected.id });
    else picked.clear();
    select(id);
  };

  // The pane answers Enter first: a changed trim of a ready clip is applied rather than opened.
  const applyTrim = useRef<(() => boolean) | null>(null);
  const active = loaded && !(problem?.type === "noHardwareEncoder");
  useShortcuts(
    {
      ArrowDown: () => step(1, false),
      ArrowUp: () => step(-1, false),
      "Shift+ArrowDown": () => step(1, true),
      "Shift+ArrowUp": () => step(-1, true),
      s: () => actions?.star(),
      e: () => selected?.state.type === "ready" && actions?.edit(),
      Enter: () => selected && !applyTrim.current?.() && nav.go({ name: "clip", clipId: selected.id }),
      ...(picked.count === 0 && actions ? { Delete: actions.remove, Backspace: actions.remove } : {}),
    },
    active,
  );

  // Focus goes with the selection: after ↓ or ↑, a removal, or a row that went away with it.
  const heading = useRef<HTMLHeadingElement>(null);
  useReturnFocus(heading);
  const list = picked.area.ref;
  const shownId = selected?.id ?? null;
  const focusedId = useRef(shownId);
  useLayoutEffect(() => {
    if (focusedId.current === shownId) return;
    focusedId.current = shownId;
    const now = document.activeElement;
    if (shownId === null || (now && now !== document.body && !list.current?.contains(now))) return;
    const row = list.current ? listItem(shownId, list.current) : null;
    row?.focus({ preventScroll: true });
  }, [shownId, list]);

  // The clip on the right scrolls into view when it becomes the one shown (or its row is drawn
  // anew), not at every redraw: the clock redraws the page each second while the user scrolls.
  const bringIntoView = useCallback((el: HTMLElement | null) => el?.scrollIntoView?.({ block: "nearest" }), [shownId]); // eslint-disable-line react-hooks/exhaustive-deps

  const menu = useContextMenu<Clip>();
  const newest = inbox[0];
  const day = newest ? formatRelativeDay(newest.createdAt, now) : "";

  if (problem?.type === "noHardwareEncoder") return <NoEncoder status={status} />;
  const hotkey = saveKeysText(settings);
  if (loaded && inbox.length === 0 && !recording) return <EmptyInbox status={status} hotkey={hotkey} keeps={keepsText(hotkeyKeeps(settings), "seconds")} />;
  if (loaded && view === "caughtUp" && unreviewed === 0 && !clipId && !problem && !recording && inbox.length > 0)
    return (
      <section className="inbox" aria-label="Inbox">
        <header className="page-head">
          <h1 ref={heading} tabIndex={-1}>
            Inbox
          </h1>
          <span className="page-note">0 new</span>
        </header>
        <EmptyState icon="check" title="All caught up" line={`You've reviewed every clip from ${day}.`} primary={{ label: "Show reviewed", accent: true, onClick: () => setView("list") }} />
      </section>
    );

  const menuClips = menu.open ? (picked.has(menu.open.target.id) && picked.count > 1 ? ordered.filter((c) => picked.has(c.id)) : [menu.open.target]) : [];
  const hereId = deviceId;

  return (
    <div className="inbox split">
      <section className="inbox-list" aria-label="Inbox">
        <header className="page-head">
          <h1 ref={heading} tabIndex={-1}>
            Inbox
          </h1>
          {unreviewed > 0 ? (
            <>
              <span className="page-note">{`${unreviewed} new from ${day}`}</span>
              <button
                type="button"
                className="link-btn"
                onClick={() => {
                  void store.markReviewed(inbox.filter((c) => !c.reviewed).map((c) => c.id)).then(() => setView("caughtUp"));
                }}
              >
                Mark all reviewed
              </button>
            </>
          ) : null}
        </header>
        <div role="listbox" aria-label="Clips" aria-multiselectable="true" tabIndex={-1} className={`inbox-scroll ${picked.areaClassName}`} {...picked.area}>
          {problem?.type === "diskFull" ? <DiskFull needed={problem.needed} clips={clips} dir={settings?.disk.libraryDir ?? null} drivePath={status?.disk?.path ?? null} /> : null}
          {status && recording ? <RecordingRow status={status} clips={clips} sessions={sessions} /> : null}
          {groups.map((g) => (
            <div key={g.key} className="inbox-group" role="group" aria-label={g.label}>
              <div className="inbox-group-head">
                {g.desktop ? <Icon name="monitor" size={12} /> : null}
                <span>{g.label}</span>
                <span className="tabular">{formatClock(g.at)}</span>
              </div>
              {g.clips.map((c) => {
                const entry = library.byId.get(c.id);
                const view = entry
                  ? clipStateView(clipStatus(c, entry.availability, { ...statusInputs, cutProgress: cutProgress(jobs, c.id) }), clipMarks(c, library.pcs, drives), { pcs: library.pcs, viewer })
                  : null;
                const current = c.id === selected?.id;
                return (
                  <button
                    key={c.id}
                    type="button"
                    role="option"
                    data-select-id={c.id}
                    aria-selected={current || picked.has(c.id)}
                    data-reviewed={c.reviewed || undefined}
                    className="inbox-row"
                    ref={current ? bringIntoView : undefined}
                    onClick={(e) => pick(c.id, e)}
                    onDoubleClick={() => nav.go({ name: "clip", clipId: c.id })}
                    {...menu.trigger(c, {
                      onOpen: (target) => {
                        if (!picked.has(target.id)) {
                          picked.clear();
                          select(target.id);
                        }
                      },
                    })}
                  >
                    <ClipThumbnail clip={c} width={72} height={40} badge={formatDuration(clipDuration(c))}>
                      <ClipScrub clipId={c.id} length={clipDuration(c)} />
                      {view ? <ClipMarks marks={view.marks} /> : null}
                    </ClipThumbnail>
                    <span className="inbox-row-text">
                      <span className="inbox-row-title">
                        {c.title}
                        {c.starred ? <Icon name="star" size={11} aria-label="Starred" /> : null}
                      </span>
                      <span className="inbox-row-line">{entry && view ? <ClipStatusLine entry={entry} view={view} withAction={false} fallback={clipSubtitle(c, settings?.hotkeys, savedHere[c.id] === true)} /> : clipSubtitle(c, settings?.hotkeys, savedHere[c.id] === true)}</span>
                    </span>
                    <span className="inbox-row-time tabular">{formatClock(c.createdAt)}</span>
                  </button>
                );
              })}
            </div>
          ))}
          {picked.marquee}
        </div>
        <SelectionBar count={picked.count} onClear={picked.clear}>
          {ordered.some((c) => picked.has(c.id) && !c.reviewed) ? (
            <Button size="sm" onClick={() => void store.markReviewed(ordered.filter((c) => picked.has(c.id) && !c.reviewed).map((c) => c.id))}>
              Mark reviewed
            </Button>
          ) : null}
          <Button size="sm" variant="danger" onClick={removePicked}>
            Delete
          </Button>
        </SelectionBar>
      </section>
      {selected ? <Detail key={selected.id} clip={selected} onDelete={() => removeOne(selected)} hereId={hereId} applyTrim={applyTrim} /> : <section className="inbox-detail" aria-label="Clip" />}
      {menu.open ? (
        <ClipContextMenu
          clips={menuClips}
          placement={menu.open.placement}
          library={library}
          viewer={viewer}
          afterRemove={() => {
            if (menuClips.length > 1) picked.clear();
            else select(neighbourOf(ordered, menuClips[0]!.id));
          }}
          onClearSelection={menuClips.length > 1 ? picked.clear : undefined}
        />
      ) : null}
    </div>
  );
}

function Detail({ clip, onDelete, hereId, applyTrim }: { clip: Clip; onDelete: () => void; hereId: string | null; applyTrim: RefObject<(() => boolean) | null> }) {
  const store = useStore();
  const nav = useNavigation();
  const trim = useClipTrim(clip);
  const ready = clip.state.type === "ready";
  useEffect(() => {
    applyTrim.current = () => {
      if (!trim.trimmed || !ready) return false;
      void trim.apply();
      return true;
    };
    return () => {
      applyTrim.current = null;
    };
  }, [applyTrim, trim, ready]);
  const ended = () => {
    if (store.getState().clips[clip.id]?.reviewed === false) void store.patchClip(clip.id, { reviewed: true });
  };
  const session = useApp((s) => s.sessions[clip.sessionId]);
  const settings = useApp((s) => s.pcSettings);
  const savedHere = useApp((s) => s.savedHere[clip.id] === true);
  const library = useLibrary();
  const viewer = useViewer();
  const statusInputs = useClipStatusInputs(library.pcs);
  const entry = library.byId.get(clip.id);
  const mutes = useOwnMutes(clip);
  const [stored, setStored] = useState<HTMLElement | null>(null);
  const storedRef = useRef<HTMLButtonElement>(null);

  const match = matchAt(session, clip.range);
  const pcName = (id: string) => library.pcs.find((p) => p.id === id)?.name ?? null;
  const recordedElsewhere = hereId !== null && clip.recordedOn !== hereId ? pcName(clip.recordedOn) : null;
  const how = originShort(clip.origin, settings?.hotkeys, savedHere);
  let storedText: string | null;
  if (clip.state.type === "pending") storedText = `Saving to ${recordedElsewhere ?? "This PC"}…`;
  else {
    const places = session ? storedLabel(session, hereId, pcName) : null;
    if (entry) {
      const status = clipStatus(clip, entry.availability, statusInputs);
      storedText = storedLine(storedSummary(clip.placements, library.pcs) ?? places, status, { pcs: library.pcs, viewer });
    } else storedText = places;
  }
  // Blank while the clip's mute list is on its way; "—" where its tracks or its mutes are unknown.
  const audio = mutes === undefined ? "" : (audioSummary(clip, session, mutes) ?? "—");
  const facts: [string, React.ReactNode][] = [
    ["Game", [clip.game?.name ?? "Desktop", match?.match.mode].filter(Boolean).join(" · ")],
    ["Detected", clip.tags.length ? clip.tags.join(" · ") : <span className="muted">Nothing detected</span>],
    ["Map", match?.match.map || "—"],
    [
      "Stored",
      storedText && entry && clip.state.type !== "pending" ? (
        <button ref={storedRef} type="button" className="link-btn" aria-haspopup="dialog" onClick={() => setStored(stored ? null : storedRef.current)}>
          {storedText}
        </button>
      ) : (
        (storedText ?? "—")
      ),
    ],
    // "with" names the key that saved it; a save from this window's own button reads "· saved from Halvane".
    ["Saved", recordedElsewhere ? `${formatClock(clip.createdAt)} on ${recordedElsewhere} · ${how}` : clip.origin.type === "hotkey" && !savedHere ? `${formatClock(clip.createdAt)} with ${how}` : `${formatClock(clip.createdAt)} · ${how}`],
    ["Audio", audio],
  ];
  return (
    <section className="inbox-detail" aria-label="Clip">
      <header className="detail-head">
        <nav className="crumbs" aria-label="Clip">
          {match ? (
            <>
              <span>{`Match ${match.index + 1}`}</span>
              <CrumbSeparator />
            </>
          ) : null}
          <span className="crumb-title">{clip.title}</span>
        </nav>
        <Button size="sm" hint="Del" aria-label="Delete" onClick={onDelete}>
          Delete
        </Button>
        <Button size="sm" hint="S" aria-label={clip.starred ? "Starred" : "Star"} aria-pressed={clip.starred} onClick={() => void store.toggleStar(clip.id)}>
          <Icon name="star" size={12} />
          {clip.starred ? "Starred" : "Star"}
        </Button>
        <ShareButton source={clip.state.type === "ready" ? clipShareSource(clip, session ?? null, trim.trim, trim.apply, awayReason(entry ?? null)) : null} primary />
      </header>
      <div className="detail-body">
        {clip.state.type === "failed" ? (
          <ClipCouldntSave clip={clip} />
        ) : (
          <>
            <ClipTrimPlayer clip={clip} session={session ?? null} trim={trim} ended={ended} />
            <TrimRow clip={clip} trim={trim} blocked={editBlocked(clip, store.getState())} edit={() => nav.go({ name: "editor", clipId: clip.id })} />
          </>
        )}
      </div>
      <dl className="facts">
        {facts.map(([label, value]) => (
          <div key={label} className="fact">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <footer className="key-hints">
        <KeyHint keys="↑ ↓" label="next / previous" />
        <KeyHint keys="K" label="play" />
        <KeyHint keys="I O" label="trim" />
        <KeyHint keys="S" label="star" />
        <KeyHint keys="E" label="editor" />
        <KeyHint keys="Del" label="delete" />
        <KeyHint keys="Ctrl C" label="copy for Discord" />
      </footer>
      {stored && entry ? <StoredOnPopover entry={entry} anchor={stored} pcs={library.pcs} onClose={() => setStored(null)} /> : null}
    </section>
  );
}
