import { useEffect, useReducer, useRef, useState } from "react";
import type { AudioTrackSettings } from "@halvane/protocol";
import { useStore } from "../page/context";
import {
  IDLE,
  NOT_PLAYABLE,
  NOT_STARTED,
  balanceHint,
  balanceSample,
  isTestOf,
  reduceTest,
  secondsLeft,
  testProgress,
  type BalanceHint,
  type BalanceSample,
  type TestTarget,
  type TestView,
} from "../lib/audio-test";
import { Button, ProblemIcon } from "../ui/controls";

// Runs one audio test at a time against the recorder, plays its result, and shows it.

export function useAudioTest(tracks: readonly AudioTrackSettings[]) {
  const store = useStore();
  const [view, dispatch] = useReducer(reduceTest, IDLE);
  const [played, setPlayed] = useState(0);
  const [hint, setHint] = useState<BalanceHint | null>(null);
  const latest = useRef({ view, tracks });
  latest.current = { view, tracks };
  const samples = useRef<BalanceSample[]>([]);

  useEffect(
    () =>
      store.audio.onTest((test) =>
        dispatch({ type: "updated", test, url: test.state.type === "ready" ? store.audio.fileUrl(test) : null, now: Date.now() }),
      ),
    [store],
  );

  const recordingId = view.type === "recording" ? view.test.id : null;
  useEffect(() => {
    if (recordingId === null) return;
    samples.current = [];
    return store.audio.onLevels((levels) => {
      const sample = balanceSample(levels, latest.current.tracks);
      if (sample) samples.current.push(sample);
    });
  }, [store, recordingId]);

  const playingUrl = view.type === "playing" ? view.url : null;
  useEffect(() => {
    if (playingUrl === null) return;
    const mic = latest.current.tracks.find((t) => t.enabled && t.source.type === "microphone");
    setHint(mic ? balanceHint(samples.current, mic.gain) : null);
    setPlayed(0);
    const audio = new Audio();
    audio.preload = "auto";
    audio.ontimeupdate = () => setPlayed(audio.currentTime);
    audio.onended = () => dispatch({ type: "playbackEnded" });
    audio.onerror = () => dispatch({ type: "playbackFailed", message: NOT_PLAYABLE });
    audio.src = playingUrl;
    audio.play().catch((error: unknown) => {
      if (!(error instanceof DOMException && error.name === "AbortError")) dispatch({ type: "playbackFailed", message: NOT_PLAYABLE });
    });
    return () => {
      audio.onerror = null;
      audio.pause();
      audio.removeAttribute("src");
      audio.load();
    };
  }, [playingUrl]);

  useEffect(
    () => () => {
      const current = latest.current.view;
      if (current.type === "recording") void store.audio.stopTest(current.test);
    },
    [store],
  );

  const start = (target: TestTarget) => {
    const current = latest.current.view;
    // Until the recorder answers the start it has sent, the page has no test id to stop: a
    // second start would leave whichever test the recorder runs last unseen here.
    if (current.type === "starting") return;
    if (current.type === "recording") void store.audio.stopTest(current.test);
    setHint(null);
    dispatch({ type: "start", target });
    store.audio.startTest(target).then(
      (test) => dispatch({ type: "started", test, now: Date.now() }),
      (error: unknown) => dispatch({ type: "refused", target, message: (error instanceof Error && error.message) || NOT_STARTED }),
    );
  };

  const stop = () => {
    const current = latest.current.view;
    if (current.type === "recording") void store.audio.stopTest(current.test);
    dispatch({ type: "stop" });
  };

  return { view, played, hint, start, stop, dismissHint: () => setHint(null) };
}

export const testRunning = (view: TestView, target: TestTarget): boolean => view.type !== "idle" && isTestOf(view, target);

export function ProgressRing({ progress, size = 14 }: { progress: number; size?: number }) {
  const r = (size - 2) / 2;
  const circumference = 2 * Math.PI * r;
  return (
    <svg className="progress-ring" width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--track)" strokeWidth={2} />
      <circle
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeDasharray={circumference}
        strokeDashoffset={circumference * (1 - progress)}
        transform={`rotate(-90 ${size / 2} ${size / 2})`}
      />
    </svg>
  );
}

function useTicking(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const id = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(id);
  }, [active]);
  return active ? Math.max(now, Date.now()) : now;
}

export function TestControl({
  target,
  view,
  played,
  label,
  onStart,
  onStop,
  disabled = false,
  compact = false,
}: {
  target: TestTarget;
  view: TestView;
  played: number;
  label: string;
  onStart: () => void;
  onStop: () => void;
  disabled?: boolean;
  compact?: boolean;
}) {
  const mine = testRunning(view, target);
  const now = useTicking(mine && view.type !== "failed");
  if (!mine) {
    if (compact) return null;
    return (
      <Button size="sm" aria-label={label} disabled={disabled} onClick={onStart}>
        {label === "Test the mix" ? "Test the mix" : "Test"}
      </Button>
    );
  }
  if (view.type === "failed")
    return (
      <span className="test-status" role="status" aria-label={compact ? `${label}: Test failed. ${view.message}` : `${label}: Test failed`}>
        <span title={view.message}>
          <ProblemIcon />
        </span>
        {compact ? null : <span>Test failed</span>}
        <Button size="xs" variant={compact ? "secondary" : "quiet"} onClick={onStart}>
          Retry
        </Button>
      </span>
    );
  const text = view.type === "starting" ? "Starting" : view.type === "recording" ? `Recording · ${secondsLeft(view, now)} s` : "Playing";
  return (
    <span className="test-status" role="status" aria-label={`${label}: ${text}`}>
      <ProgressRing progress={testProgress(view, now, played)} />
      {compact ? null : <span className="tabular">{text}</span>}
      <Button size="xs" onClick={onStop}>
        Stop
      </Button>
    </span>
  );
}
