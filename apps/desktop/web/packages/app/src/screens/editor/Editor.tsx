import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import type { Clip, DerivativeOwner, ExportPreset, MediaRange, Session, TrackInfo } from "@halvane/protocol";
import { useApp, useMedia, useNavigation, useRemote, useStore } from "../../page/context";
import { BackLink, ClipGone, useBack } from "../../components/shell/BackLink";
import { clipGame, clipTracks, matchAt, sessionDuration } from "../../lib/clips";
import { addedRange, axisMarks, commit, editTotal, editWindow, needsSessionPieces, previewStart, previewStep, rangeName, resize, split, undo, type Edit } from "../../lib/edit";
import { formatDuration, formatRelativeDay } from "../../lib/format";
import { audioTrackId } from "../../lib/mutes";
import { useSessionEvents } from "../../page/session-data";
import { PeakLane } from "../../player/audio/Lanes";
import { MuteSpans, useMuteEditing } from "../../player/audio/mute-spans";
import { TrackIcon } from "../../player/audio/TrackIcon";
import { FilmstripBand, useFilmstrip } from "../../player/filmstrip";
import { ContextMenu, isMenuKey, SEPARATOR, tidyMenu, type MenuEntry } from "../../ui/context-menu";
import { Button, CrumbSeparator } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { floatingLayerOpen, isEditable, useHeadingFocus } from "../../ui/focus";
import { comboOf, useShortcuts } from "../../ui/shortcuts";
import "../library.css";
import "./editor.css";

const TENTH = 100_000;
const CLICK_PX = 3;
const FRAME_PLACEHOLDERS = 22;
/** How far an arrow key moves a range's end; ten times that with Shift. */
export const EDGE_STEP = 1_000_000;
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** The editor: an edit of several ranges of a clip's session, exported as one file. */
export function Editor({ clipId }: { clipId: string }) {
  const clip = useApp((s) => s.clips[clipId]);
  const session = useApp((s) => (clip ? s.sessions[clip.sessionId] : undefined));
  const back = useBack(clipId, clip ? { name: "session", sessionId: clip.sessionId } : { name: "inbox", clipId: null });
  if (!clip || !session)
    return <ClipGone back={back} label="Editor" />;
  return <EditorStage key={clip.id} clip={clip} session={session} back={back} />;
}

type Drag = { type: "create"; from: number; to: number; x: number } | { type: "resize"; index: number; edge: "start" | "end" } | { type: "seek" } | null;

function EditorStage({ clip, session, back }: { clip: Clip; session: Session; back: ReturnType<typeof useBack> }) {
  const store = useStore();
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  // Where the export runs: the connected recorder's PC and its graphics card.
  const gpu = useApp((s) => s.status?.gpus?.[0]?.name ?? null);
  const remote = useRemote();
  const events = useSessionEvents(clip.sessionId);
  const [edit, setEdit] = useState<Edit>({ ranges: [clip.range], history: [] });
  const [selected, setSelected] = useState(0);
  const [zoomMinutes, setZoom] = useState(15);
  const [playhead, setPlayhead] = useState(clip.range.start);
  const [drag, setDrag] = useState<Drag>(null);
  const [menu, setMenu] = useState<{ index: number; x: number; y: number; keyboard?: boolean } | null>(null);
  const overlay = useRef<HTMLDivElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  useHeadingFocus(heading);
  const muting = useMuteEditing(session);
  const owner = useMemo<DerivativeOwner>(() => ({ type: "session", sessionId: session.id }), [session.id]);
  const strip = useFilmstrip(owner, "strip");
  const { ranges } = edit;
  const duration = sessionDuration(session);
  const view = editWindow(duration, zoomMinutes, clip.range);
  const span = Math.max(1, view.end - view.start);
  const total = editTotal(ranges);
  const durationMinutes = Math.ceil(duration / 60_000_000);
  const match = matchAt(session, clip.range);
  const single = ranges.length === 1 && (ranges[0]!.start !== clip.range.start || ranges[0]!.end !== clip.range.end);
  const tracks = clipTracks(clip, session);
  const video = tracks.find((t) => t.kind.type === "video")?.kind;
  const output = [formatDuration(total), video?.type === "video" && video.height ? `${video.height}p${video.fps ?? ""}` : null].filter(Boolean).join(" · ");

  const change = (next: MediaRange[], select?: (sorted: MediaRange[]) => number) => {
    const done = commit(edit, next);
    setEdit(done);
    if (select) setSelected(select(done.ranges));
  };
  const doSplit = () => {
    const next = split(ranges, playhead);
    if (next) change(next);
  };
  const addRange = () => {
    const r = addedRange(view, playhead, duration);
    change([...ranges, r], (sorted) => sorted.indexOf(sorted.find((x) => x.start === r.start && x.end === r.end)!));
  };
  const removeAt = (i: number) => {
    if (ranges.length <= 1) return;
    change(
      ranges.filter((_, j) => j !== i),
      () => Math.max(0, i - 1),
    );
  };
  const doUndo = () => {
    const back = undo(edit);
    if (!back) return;
    setEdit(back);
    setSelected((s) => Math.min(s, back.ranges.length - 1));
  };
  const exportEdit = () => {
    const codec = typeof settings?.capture.codec === "string" ? settings.capture.codec : "av1";
    const preset: ExportPreset = { type: "fullQuality", codec };
    if (needsSessionPieces(clip, ranges)) void store.exportSessionPieces(clip, preset, ranges, "edit");
    else void store.shareClip(clip, preset, ranges, "file", "edit");
    nav.go({ name: "exports" });
  };
  const applyTrim = () => {
    if (!single) return;
    void store.patchClip(clip.id, { range: ranges[0]! });
    nav.go({ name: "inbox", clipId: clip.id });
  };
  const muteSpan = () => muting.create(playhead);
  const remove = () => {
    if (!muting.removeSelected()) removeAt(selected);
  };
  const media = useMedia();
  const file = clip.state.type === "ready" ? media.clipFile(clip.id) : null;
  const preview = usePreview(file, clip.range, ranges, playhead, setPlayhead);

  useShortcuts({
    s: doSplit,
    r: addRange,
    Delete: remove,
    " ": preview.toggle,
    m: muteSpan,
    "Ctrl+e": exportEdit,
  });
  // Ctrl+Z is the edit's Undo here: taken before the window-wide binding sees it.
  const latestUndo = useRef(doUndo);
  latestUndo.current = doUndo;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (comboOf(e) !== "Ctrl+z" || isEditable(e.target) || document.querySelector('[role="dialog"]') || floatingLayerOpen()) return;
      e.preventDefault();
      latestUndo.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // ---- the timeline's pointer ----
  const timeAt = (clientX: number) => {
    const box = overlay.current!.getBoundingClientRect();
    const f = Math.min(1, Math.max(0, (clientX - box.left) / Math.max(1, box.width)));
    return Math.round((view.start + f * span) / TENTH) * TENTH;
  };
  const pct = (t: number) => `${(((Math.min(view.end, Math.max(view.start, t)) - view.start) / span) * 100).toFixed(3)}%`;
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    muting.select(null);
    const target = e.target as HTMLElement;
    const index = Number(target.closest<HTMLElement>("[data-range]")?.dataset.range ?? -1);
    const edge = target.dataset.edge as "start" | "end" | undefined;
    const t = timeAt(e.clientX);
    if (index >= 0 && edge) {
      setSelected(index);
      setEdit({ ranges, history: [...edit.history, ranges].slice(-50) });
      setDrag({ type: "resize", index, edge });
    } else if (index >= 0) {
      setSelected(index);
      setPlayhead(t);
      setDrag({ type: "seek" });
    } else setDrag({ type: "create", from: t, to: t, x: e.clientX });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag) return;
    const t = timeAt(e.clientX);
    if (drag.type === "create") setDrag({ ...drag, to: t });
    else if (drag.type === "seek") setPlayhead(t);
    else setEdit((ed) => ({ ...ed, ranges: ed.ranges.map((r, i) => (i === drag.index ? resize(r, drag.edge, t) : r)) }));
  };
  const up = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag?.type === "create") {
      if (Math.abs(e.clientX - drag.x) < CLICK_PX) setPlayhead(drag.from);
      else {
        const r = { start: Math.min(drag.from, drag.to), end: Math.max(drag.from, drag.to) };
        if (r.end - r.start >= 1_000_000) change([...ranges, r], (sorted) => sorted.indexOf(sorted.find((x) => x.start === r.start && x.end === r.end)!));
      }
    } else if (drag?.type === "resize") settleResize();
    setDrag(null);
  };
  // A resize is already one Undo step; ended by a release or a cancelled pointer, the list is sorted again.
  const settleResize = () => setEdit((ed) => ({ ...ed, ranges: [...ed.ranges].sort((a, b) => a.start - b.start) }));
  const cancel = () => {
    if (drag?.type === "resize") settleResize();
    setDrag(null);
  };

  const rangeMenu = (i: number): MenuEntry[] => {
    const r = ranges[i]!;
    const inside = playhead > r.start + 1_000_000 && playhead < r.end - 1_000_000;
    return tidyMenu([
      { type: "action", label: "Jump to start", run: () => (setSelected(i), setPlayhead(r.start)) },
      { type: "action", label: "Split at playhead", hint: "S", disabled: inside ? false : "Move the playhead into this range to split it", run: () => {
          const at = split([r], playhead);
          if (at) change([...ranges.slice(0, i), ...at, ...ranges.slice(i + 1)]);
        } },
      single ? { type: "action", label: "Apply as trim", run: applyTrim } : null,
      SEPARATOR,
      { type: "action", label: "Remove range", hint: "Del", danger: true, disabled: ranges.length > 1 ? false : "An edit keeps at least one range", run: () => removeAt(i) },
    ]);
  };
  const openMenu = (i: number, x: number, y: number, keyboard = false) => {
    setSelected(i);
    setMenu({ index: i, x, y, keyboard });
  };

  // ---- the ranges by keyboard ----
  const ids = useId();
  const list = useRef<HTMLOListElement>(null);
  const rowId = (i: number) => `${ids}-range-${i}`;
  const pick = (i: number) => {
    setSelected(i);
    setPlayhead(ranges[i]!.start);
  };
  const onListKey = (e: ReactKeyboardEvent<HTMLOListElement>) => {
    const n = ranges.length;
    const at = Math.min(selected, n - 1);
    if (isMenuKey(e)) {
      e.preventDefault();
      e.stopPropagation();
      const r = document.getElementById(rowId(at))?.getBoundingClientRect();
      if (r) openMenu(at, r.left + Math.min(16, r.width / 2), r.top + Math.min(r.height, 24), true);
      return;
    }
    const to = e.key === "ArrowDown" ? Math.min(n - 1, at + 1) : e.key === "ArrowUp" ? Math.max(0, at - 1) : e.key === "Home" ? 0 : e.key === "End" ? n - 1 : null;
    if (to === null || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    e.stopPropagation();
    pick(to);
    document.getElementById(rowId(to))?.scrollIntoView?.({ block: "nearest" });
  };
  // An end moved by keys is one Undo step from the first key until focus leaves it, as a drag is.
  const keyResize = useRef<{ index: number; edge: "start" | "end" } | null>(null);
  const onEdgeKey = (e: ReactKeyboardEvent<HTMLElement>, index: number, edge: "start" | "end") => {
    const step = (e.shiftKey ? 10 : 1) * EDGE_STEP;
    const delta = e.key === "ArrowLeft" || e.key === "ArrowDown" ? -step : e.key === "ArrowRight" || e.key === "ArrowUp" ? step : null;
    if (delta === null || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    e.stopPropagation();
    const r = ranges[index]!;
    const t = Math.min(duration, Math.max(0, (edge === "start" ? r.start : r.end) + delta));
    const next = ranges.map((x, i) => (i === index ? resize(x, edge, t) : x));
    const same = keyResize.current?.index === index && keyResize.current.edge === edge;
    keyResize.current = { index, edge };
    setSelected(index);
    setEdit((ed) => ({ ranges: next, history: same ? ed.history : [...ed.history, ed.ranges].slice(-50) }));
  };
  const endKeyResize = () => {
    if (!keyResize.current) return;
    keyResize.current = null;
    setEdit((ed) => ({ ...ed, ranges: [...ed.ranges].sort((a, b) => a.start - b.start) }));
  };
  const inRange = ranges.findIndex((r) => r.start <= playhead && playhead < r.end);
  const withinClip = playhead >= clip.range.start && playhead <= clip.range.end;
  const spansOf = (track: TrackInfo) => muting.mutes.filter((m) => m.trackId === audioTrackId(track)).map((m) => m.range);

  return (
    <section className="clip-page editor" aria-label="Editor">
      <header className="clip-head">
        <BackLink back={back} />
        <nav className="crumbs" aria-label="Breadcrumb">
          <span>{capital(formatRelativeDay(session.startedAt, Date.now()))}</span>
          <CrumbSeparator />
          {match ? (
            <>
              <span>{[`Match ${match.index + 1}`, match.match.map].filter(Boolean).join(" · ")}</span>
              <CrumbSeparator />
            </>
          ) : null}
          <h1 ref={heading} className="crumb-title" tabIndex={-1}>
            Edit
          </h1>
        </nav>
        <span className="session-head-end">
          <Button size="sm" hint="Ctrl Z" disabled={edit.history.length === 0} onClick={doUndo}>
            Undo
          </Button>
          {single ? (
            <Button size="sm" title="Change the clip to this range" onClick={applyTrim}>
              Apply trim
            </Button>
          ) : null}
          <Button size="sm" variant="primary" hint="Ctrl E" onClick={exportEdit}>
            {`Export ${formatDuration(total)}`}
          </Button>
        </span>
      </header>
      <div className="editor-top">
        <div className="editor-preview">
          {file ? <video ref={preview.video} src={file} preload="metadata" style={{ opacity: withinClip ? 1 : 0 }} onClick={preview.toggle} /> : null}
          {preview.playing ? null : (
            <button type="button" className="editor-play" aria-label="Play edit" disabled={!file} onClick={preview.toggle}>
              <Icon name="play" size={28} />
            </button>
          )}
          {withinClip ? null : <p className="muted">Preview shows the saved clip · the export uses the whole session</p>}
          <span className="chip">{inRange >= 0 ? `Range ${inRange + 1} of ${ranges.length} · ${formatDuration(playhead - ranges[inRange]!.start)} / ${formatDuration(ranges[inRange]!.end - ranges[inRange]!.start)}` : `${ranges.length} ${ranges.length === 1 ? "range" : "ranges"}`}</span>
        </div>
        <aside className="editor-ranges" aria-label="Ranges">
          <h3>
            Ranges <span className="muted">Plays back to back</span>
          </h3>
          <ol ref={list} role="listbox" aria-label="Ranges" tabIndex={0} aria-activedescendant={rowId(Math.min(selected, ranges.length - 1))} onKeyDown={onListKey}>
            {ranges.map((r, i) => (
              <li key={`${r.start}-${r.end}-${i}`} id={rowId(i)} role="option" aria-selected={i === selected} onClick={() => pick(i)} onContextMenu={(e) => (e.preventDefault(), openMenu(i, e.clientX, e.clientY))}>
                <span className="tabular">{i + 1}</span>
                <span>{rangeName(r, clip, events)}</span>
                <span className="tabular">{`${formatDuration(r.start)} → ${formatDuration(r.end)}`}</span>
                <span className="tabular">{formatDuration(r.end - r.start)}</span>
              </li>
            ))}
          </ol>
          <button type="button" className="link-btn" onClick={addRange}>
            + Add range
          </button>
          <span className="muted"> Drag on the timeline or press R</span>
          <dl className="facts">
            <div className="fact">
              <dt>Transitions</dt>
              <dd>Hard cut</dd>
            </div>
            <div className="fact">
              <dt>Output</dt>
              <dd>{output}</dd>
            </div>
            <div className="fact">
              <dt>Process on</dt>
              <dd>{[remote ? remote.current.name : "This PC", gpu].filter(Boolean).join(" · ")}</dd>
            </div>
          </dl>
        </aside>
      </div>
      <section className="editor-timeline" aria-label="Timeline">
        <div className="editor-toolbar">
          <Button size="sm" hint="S" onClick={doSplit}>
            Split
          </Button>
          <Button size="sm" hint="R" onClick={addRange}>
            Range
          </Button>
          <Button size="sm" hint="Del" disabled={ranges.length <= 1} onClick={remove}>
            Remove
          </Button>
          <Button size="sm" hint="M" title="Mute the mic from the playhead; the recording keeps it" onClick={muteSpan}>
            Mute span
          </Button>
          <label className="editor-zoom">
            Zoom
            <input type="range" aria-label="Zoom" min={2} max={Math.max(3, durationMinutes)} value={Math.min(zoomMinutes, durationMinutes)} onChange={(e) => setZoom(Number(e.target.value))} />
            <span className="tabular">{`${formatDuration(view.start)} – ${formatDuration(view.end)}`}</span>
          </label>
        </div>
        <div className="editor-axis">
          {axisMarks(view, zoomMinutes).map((t) => (
            <span key={t} style={{ left: pct(t) }}>
              {formatDuration(t)}
            </span>
          ))}
        </div>
        <div className="editor-lanes">
          <div className="editor-lane-label">Events</div>
          <div className="editor-lane">
            {events
              .filter((e) => ["kill", "death", "bookmark"].includes(e.kind.type) && e.at >= view.start && e.at <= view.end)
              .map((e, i) => (
                <i key={i} className={`event-dot ${e.kind.type}`} style={{ left: pct(e.at) }} />
              ))}
          </div>
          <div className="editor-lane-label">Video</div>
          <div className="editor-lane video" data-frames={strip ? undefined : "empty"}>
            {strip ? <FilmstripBand filmstrip={strip} window={view} /> : Array.from({ length: FRAME_PLACEHOLDERS }, (_, i) => <span key={i} className="editor-frame" />)}
          </div>
          {tracks
            .filter((t) => t.kind.type === "audio")
            .sort((a, b) => a.index - b.index)
            .map((t) => (
              <div key={t.index} className="editor-lane-row">
                <div className="editor-lane-label">
                  {t.kind.type === "audio" ? <TrackIcon source={t.kind.source} game={clipGame(clip, session)} size={12} /> : null}
                  <span>{t.label}</span>
                </div>
                <div className="editor-lane audio" data-mute-lane="">
                  <PeakLane owner={owner} track={t.index} window={view} muted={spansOf(t)} />
                  <MuteSpans editing={muting} track={t} window={view} />
                </div>
              </div>
            ))}
          <div ref={overlay} className="editor-overlay" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={cancel}>
            {ranges.map((r, i) =>
              r.end > view.start && r.start < view.end ? (
                <div
                  key={i}
                  data-range={i}
                  className="editor-range"
                  data-selected={i === selected || undefined}
                  style={{ left: pct(r.start), width: `calc(${pct(r.end)} - ${pct(r.start)})` }}
                  onContextMenu={(e) => (e.preventDefault(), openMenu(i, e.clientX, e.clientY))}
                >
                  {(["start", "end"] as const).map((edge) => (
                    <span
                      key={edge}
                      data-edge={edge}
                      className={edge === "end" ? "edge end" : "edge"}
                      role="slider"
                      tabIndex={0}
                      aria-label={`Range ${i + 1} ${edge}`}
                      aria-valuemin={0}
                      aria-valuemax={Math.round(duration / 1_000_000)}
                      aria-valuenow={Math.round((edge === "start" ? r.start : r.end) / 1_000_000)}
                      aria-valuetext={formatDuration(edge === "start" ? r.start : r.end)}
                      // A press drags the end without moving focus.
                      onMouseDown={(e) => e.preventDefault()}
                      onFocus={() => setSelected(i)}
                      onKeyDown={(e) => onEdgeKey(e, i, edge)}
                      onBlur={endKeyResize}
                    />
                  ))}
                  {i + 1}
                </div>
              ) : null,
            )}
            {drag?.type === "create" && drag.from !== drag.to ? <div className="editor-range draft" style={{ left: pct(Math.min(drag.from, drag.to)), width: `calc(${pct(Math.max(drag.from, drag.to))} - ${pct(Math.min(drag.from, drag.to))})` }} /> : null}
            {playhead >= view.start && playhead <= view.end ? <div className="editor-playhead" style={{ left: pct(playhead) }} /> : null}
          </div>
        </div>
      </section>
      {menu ? <ContextMenu at={{ x: menu.x, y: menu.y }} keyboard={menu.keyboard ?? false} onClose={() => setMenu(null)} returnFocus={list.current} label={`Range ${menu.index + 1}`} items={rangeMenu(menu.index)} /> : null}
    </section>
  );
}

/**
 * The edit played back to back from the clip's own file: the picture follows the playhead while
 * paused, and while playing the playhead follows the picture, jumping over what is not in a range.
 */
export function usePreview(file: string | null, clip: MediaRange, ranges: readonly MediaRange[], playhead: number, setPlayhead: (t: number) => void) {
  const video = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const frame = useRef(0);
  const latest = useRef({ ranges, clip, setPlayhead });
  latest.current = { ranges, clip, setPlayhead };
  const seconds = (t: number) => (t - clip.start) / 1_000_000;

  const stop = () => {
    cancelAnimationFrame(frame.current);
    video.current?.pause();
    setPlaying(false);
  };
  useEffect(() => {
    const v = video.current;
    if (!playing && v && playhead >= clip.start && playhead <= clip.end && Math.abs(v.currentTime - seconds(playhead)) > 0.001) v.currentTime = seconds(playhead);
  });
  useEffect(
    () => () => {
      cancelAnimationFrame(frame.current);
      video.current?.pause();
    },
    [],
  );
  const tick = () => {
    const v = video.current;
    if (!v) return;
    const { ranges, clip, setPlayhead } = latest.current;
    const t = clip.start + Math.round(v.currentTime * 1_000_000);
    const step = previewStep(ranges, clip, t);
    if (step.type === "stop") return stop();
    if (step.type === "jump") {
      v.currentTime = (step.to - clip.start) / 1_000_000;
      setPlayhead(step.to);
    } else setPlayhead(t);
    frame.current = requestAnimationFrame(tick);
  };
  const toggle = () => {
    if (playing) return stop();
    const v = video.current;
    if (!file || !v) return;
    const from = previewStart(ranges, clip, playhead);
    if (from === null) return;
    setPlayhead(from);
    v.currentTime = seconds(from);
    setPlaying(true);
    Promise.resolve(v.play()).then(
      () => {
        frame.current = requestAnimationFrame(tick);
      },
      () => setPlaying(false),
    );
  };
  return { video, playing, toggle };
}
