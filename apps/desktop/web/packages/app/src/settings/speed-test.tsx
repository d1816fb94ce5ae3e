import { useCallback, useEffect, useRef, useState } from "react";
import type { SpeedTest, SpeedTestProgress, SpeedTestResult } from "@halvane/protocol";
import { useApp, useAppContext, useStore } from "../page/context";
import { currentReturnTo } from "../page/account";
import { dialFraction, formatMbps, offeredLimit, speedTestFailure, verdict } from "../lib/account/speed";
import { Button } from "../ui/controls";
import { Dialog } from "../ui/dialog";
import { useShortcuts } from "../ui/shortcuts";
import { CLOUD_UNAVAILABLE } from "./sign-in-prompt";

// The connection test to Halvane Cloud: the dial, the three readings, the verdict on streaming
// sessions and the upload limit it suggests.

export type SpeedTestRun =
  | { type: "idle" }
  | { type: "running"; progress: SpeedTestProgress | null }
  | { type: "done"; result: SpeedTestResult }
  | { type: "failed"; message: string };

const ARC = Math.PI * 100;

/** The run's state and its start; a new start or closing the component aborts the running test. */
export function useSpeedTestRun(test: SpeedTest | null, initial: SpeedTestResult | null, onResult: (result: SpeedTestResult) => void) {
  const [run, setRun] = useState<SpeedTestRun>(initial ? { type: "done", result: initial } : { type: "idle" });
  const running = useRef<AbortController | null>(null);
  const report = useRef(onResult);
  report.current = onResult;

  useEffect(() => () => running.current?.abort(), []);

  const start = useCallback(() => {
    running.current?.abort();
    if (!test) {
      setRun({ type: "failed", message: CLOUD_UNAVAILABLE });
      return;
    }
    const abort = new AbortController();
    running.current = abort;
    setRun({ type: "running", progress: null });
    test
      .run((progress) => {
        if (!abort.signal.aborted) setRun({ type: "running", progress });
      }, abort.signal)
      .then(
        (result) => {
          if (abort.signal.aborted) return;
          setRun({ type: "done", result });
          report.current(result);
        },
        (error: unknown) => {
          if (!abort.signal.aborted) setRun({ type: "failed", message: speedTestFailure(error, test.target) });
        },
      );
  }, [test]);

  return { run, start };
}

function tick(i: number): { x1: number; y1: number; x2: number; y2: number } {
  const angle = Math.PI - (i * Math.PI) / 10;
  const at = (r: number) => ({ x: Math.round((120 + r * Math.cos(angle)) * 10) / 10, y: Math.round((120 - r * Math.sin(angle)) * 10) / 10 });
  const a = at(112);
  const b = at(117);
  return { x1: a.x, y1: a.y, x2: b.x, y2: b.y };
}

export function SpeedDial({ run }: { run: SpeedTestRun }) {
  const progress = run.type === "running" ? run.progress : null;
  const latency = progress?.type === "latency";
  const rate = run.type === "done" ? run.result.uploadKbps : progress && progress.type !== "latency" ? progress.kbps : 0;
  const value =
    progress?.type === "latency"
      ? String(Math.round(progress.latencyMs))
      : run.type === "idle" || run.type === "failed" || (run.type === "running" && !progress)
        ? "–"
        : formatMbps(rate);
  const label = latency ? "ms latency" : progress?.type === "download" ? "Mbps download" : run.type === "failed" ? "Didn't finish" : "Mbps upload";
  const fraction = latency ? 0 : dialFraction(rate);
  return (
    <div className="speed-dial">
      <svg width={240} height={136} viewBox="0 0 240 136" aria-hidden="true">
        {Array.from({ length: 11 }, (_, i) => (
          <line key={i} {...tick(i)} stroke="currentColor" strokeOpacity={0.3} strokeWidth={1.5} />
        ))}
        <path d="M20 120 A100 100 0 0 1 220 120" fill="none" stroke="#ffffff1f" strokeWidth={10} strokeLinecap="round" />
        <path
          d="M20 120 A100 100 0 0 1 220 120"
          fill="none"
          stroke="var(--accent)"
          strokeWidth={10}
          strokeLinecap="round"
          strokeDasharray={ARC}
          strokeDashoffset={ARC * (1 - fraction)}
          data-fraction={fraction}
        />
      </svg>
      <div className="speed-value" role="status" aria-live="polite">
        <b className="tabular">{value}</b>
        <span>{label}</span>
      </div>
    </div>
  );
}

export function SpeedResults({ result }: { result: SpeedTestResult }) {
  return (
    <div className="speed-results">
      {[
        [`${formatMbps(result.downloadKbps)} Mbps`, "download"],
        [`${Math.round(result.latencyMs)} ms`, "latency"],
        [`${Math.round(result.jitterMs)} ms`, "jitter"],
      ].map(([value, label]) => (
        <div key={label} className="stat-cell">
          <b className="tabular">{value}</b>
          <span className="setting-detail">{label}</span>
        </div>
      ))}
    </div>
  );
}

export function SpeedTestDialog({ onClose, onUseLimit }: { onClose: () => void; onUseLimit?: (kbps: number) => void }) {
  const store = useStore();
  const { speedTest } = useAppContext();
  const cloud = useApp((s) => s.cloud.type);
  const last = useApp((s) => s.prefs.cloud.lastSpeedTest);
  const target = speedTest?.target || store.cloudApi?.host || null;
  const blocked = !speedTest || cloud === "unavailable" ? "noCloud" : cloud === "signedOut" ? "signedOut" : null;
  const save = useCallback((result: SpeedTestResult) => store.updatePrefs((p) => ({ ...p, cloud: { ...p.cloud, lastSpeedTest: { ...result } } })), [store]);
  const [initial] = useState(last);
  const { run, start } = useSpeedTestRun(speedTest ?? null, initial, save);
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (!initial && !blocked) start();
  }, [initial, blocked, start]);

  const limit = run.type === "done" ? offeredLimit(run.result) : null;
  const useLimit = limit !== null && onUseLimit && !blocked ? () => {
    onUseLimit(limit);
    onClose();
  } : null;
  useShortcuts({ Enter: () => useLimit?.() }, useLimit !== null);
  // Enter is the limit's: the dialog opens on its button, and a run that ends with one hands
  // focus to it from the run button, which the run had disabled (and so left focus nowhere).
  const runButton = useRef<HTMLButtonElement>(null);
  const limitButton = useRef<HTMLButtonElement>(null);
  const offered = useLimit !== null;
  useEffect(() => {
    const now = document.activeElement;
    if (offered && (!now || now === document.body || now === runButton.current)) limitButton.current?.focus({ preventScroll: true });
  }, [offered]);

  return (
    <Dialog
      title="Speed test"
      label="Speed test"
      subject={target ? `to Halvane Cloud · ${target}` : "to Halvane Cloud"}
      size="md"
      onClose={onClose}
      footer={
        <>
          {blocked === "signedOut" ? (
            <Button variant="primary" onClick={() => void store.cloud.signIn("discord", currentReturnTo())}>
              Continue with Discord
            </Button>
          ) : null}
          {!blocked ? (
            <Button ref={runButton} disabled={run.type === "running"} onClick={start}>
              {run.type === "running" ? "Testing…" : run.type === "idle" ? "Run speed test" : "Run again"}
            </Button>
          ) : null}
          {useLimit && limit !== null ? (
            <Button ref={limitButton} variant="primary" hint="Enter" data-autofocus="" onClick={useLimit}>
              {`Use ${formatMbps(limit)} Mbps limit`}
            </Button>
          ) : null}
        </>
      }
    >
      {blocked ? (
        <p>{blocked === "noCloud" ? CLOUD_UNAVAILABLE : "Sign in to test your connection to Halvane Cloud."}</p>
      ) : (
        <>
          <SpeedDial run={run} />
          {run.type === "done" ? (
            <>
              <SpeedResults result={run.result} />
              <p className="speed-verdict">{verdict(run.result)}</p>
            </>
          ) : (
            <p className="speed-note">{run.type === "failed" ? run.message : "Testing your connection to Halvane Cloud · about 10 s"}</p>
          )}
        </>
      )}
    </Dialog>
  );
}
