import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { RecorderState } from "@halvane/protocol";
import { useApp, useHost, useStore } from "../page/context";
import { FALLBACK_OPEN_LAST_CLIP, FALLBACK_TOGGLE_SESSION, hotkeysHeard, LEAVE_MS, noticeFor, type OverlayNotice } from "../lib/overlay";
import { ClipThumbnail } from "../components/clips/ClipThumbnail";
import { ProblemIcon } from "../ui/controls";
import { Icon } from "../ui/icons";
import { Thumbnail } from "../ui/pictures";
import { NO_THUMBNAIL } from "../lib/thumbnails";
import "./overlay.css";

// The in-game overlay window: the latest recorder notice in the settings' corner for a few
// seconds, and the buffer mark where it is wanted. The shell shows the window only while there
// is something to draw.

function NoticeIcon({ notice }: { notice: OverlayNotice }) {
  const icon = notice.icon;
  const clipId = typeof icon === "object" ? icon.clipId : null;
  const clip = useApp((s) => (clipId ? (s.clips[clipId]) : undefined));
  if (typeof icon === "object")
    return clip ? <ClipThumbnail clip={clip} width={56} height={32} /> : <Thumbnail source={NO_THUMBNAIL} width={56} height={32} />;
  if (icon === "problem") return <ProblemIcon />;
  return <Icon name={icon} size={14} className={notice.tone === "record" ? "overlay-record" : undefined} />;
}

export function OverlayView() {
  const store = useStore();
  const host = useHost();
  const overlay = useApp((s) => s.pcSettings?.overlay ?? null);
  const buffering = useApp((s) => s.status?.state.type === "buffering");
  const indicator = useApp((s) => s.prefs.overlay.bufferIndicator);
  const [notice, setNotice] = useState<OverlayNotice | null>(null);
  const [leaving, setLeaving] = useState(false);
  // The state the next status is compared with. Until the page knows one (an overlay opened
  // before the store's first load), the first status it learns is where it starts, not a change:
  // an overlay opened while a session records doesn't announce it.
  const previous = useRef<RecorderState | undefined>(store.getState().status?.state);
  // The clips seen created whose cut has not yet ended.
  const saving = useRef(new Set<string>());
  useEffect(
    () =>
      store.subscribe(() => {
        if (previous.current === undefined) previous.current = store.getState().status?.state;
      }),
    [store],
  );

  useLayoutEffect(() => {
    const root = document.documentElement;
    const before = root.dataset.surface;
    root.dataset.surface = "overlay";
    return () => {
      if (before === undefined) delete root.dataset.surface;
      else root.dataset.surface = before;
    };
  }, []);

  useEffect(
    () =>
      store.client.subscribe((event) => {
        if (event.type === "status" && previous.current === undefined) {
          previous.current = event.status.state;
          return;
        }
        const state = store.getState();
        const hotkeys = state.pcSettings?.hotkeys;
        // A status event says it for itself: the store may not have taken it yet.
        const heard = hotkeysHeard(event.type === "status" ? (event.status) : state.status);
        const next = noticeFor(
          event,
          previous.current ?? null,
          state.prefs.overlay,
          heard ? (hotkeys?.openLastClip ?? FALLBACK_OPEN_LAST_CLIP) : null,
          heard ? (hotkeys?.toggleSession ?? FALLBACK_TOGGLE_SESSION) : null,
          Date.now(),
          saving.current,
        );
        if (event.type === "status") previous.current = event.status.state;
        if (next) {
          setNotice(next);
          setLeaving(false);
        }
      }),
    [store],
  );

  // Whether the window shows what the page draws: a notice's time counts from then (the shell
  // answers a showing once its window has painted the page).
  const [showing, setShowing] = useState(false);
  const seconds = useApp((s) => s.prefs.overlay.displaySeconds);
  useEffect(() => {
    if (!notice || !showing) return;
    const shown = seconds * 1000;
    const leave = setTimeout(() => setLeaving(true), shown);
    const gone = setTimeout(() => setNotice(null), shown + LEAVE_MS);
    return () => {
      clearTimeout(leave);
      clearTimeout(gone);
    };
  }, [notice, seconds, showing]);

  const enabled = overlay?.enabled ?? false;
  const showIndicator = indicator && buffering;
  const visible = enabled && (notice !== null || showIndicator);
  const corner = overlay?.corner ?? "topRight";
  // The window starts hidden: the shell is asked only when what it should show changes.
  const asked = useRef<string | null>(null);
  const asks = useRef(0);
  useEffect(() => {
    const want = visible ? corner : null;
    if (want === asked.current) return;
    const wasHidden = asked.current === null;
    asked.current = want;
    const answer = host.showOverlay?.(want);
    // Moved to another corner: it shows already, or will when the first answer comes.
    if (want !== null && !wasHidden) return;
    const ask = ++asks.current;
    if (want === null) {
      setShowing(false);
      return;
    }
    if (!(answer instanceof Promise)) {
      setShowing(true);
      return;
    }
    setShowing(false);
    void answer.then(() => {
      if (ask === asks.current) setShowing(true);
    });
  }, [host, visible, corner]);

  if (!enabled) return null;
  return (
    <div className="overlay-layer" aria-live="polite">
      <div className="overlay-slot" data-corner={corner}>
        {notice ? (
          <div key={notice.key} className="overlay-card" data-leaving={leaving ? "" : undefined}>
            <span className="overlay-icon">
              <NoticeIcon notice={notice} />
            </span>
            <span className="overlay-text">
              <span className="overlay-title">{notice.title}</span>
              {notice.detail ? <span className="overlay-detail">{notice.detail}</span> : null}
            </span>
          </div>
        ) : showIndicator ? (
          <span className="overlay-indicator" role="img" aria-label="Buffer running">
            <Icon name="buffer" size={10} />
          </span>
        ) : null}
      </div>
    </div>
  );
}
