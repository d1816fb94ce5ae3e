import { useCallback, useRef, useState } from "react";
import type { SyncView } from "../../lib/account/sync";
import { Button, ProblemIcon } from "../../ui/controls";
import { useDismiss } from "../../ui/dismiss";
import "./sync.css";

// The top bar's sync icon: a ring while something moves, a quiet cloud when everything is
// synced, and the popover with the queue.

const RADIUS = 8;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const MIN_ARC = 0.04;

export function SyncGlyph({ view }: { view: SyncView }) {
  if (view.state === "active") {
    const arc = view.progress === null ? null : Math.max(MIN_ARC, view.progress) * CIRCUMFERENCE;
    return (
      <svg width={20} height={20} viewBox="0 0 20 20" fill="none" aria-hidden="true">
        <circle cx={10} cy={10} r={RADIUS} stroke="#ffffff29" strokeWidth={2} />
        {arc !== null ? (
          <circle
            cx={10}
            cy={10}
            r={RADIUS}
            stroke="currentColor"
            strokeWidth={2}
            strokeLinecap="round"
            strokeDasharray={`${arc} ${CIRCUMFERENCE}`}
            transform="rotate(-90 10 10)"
          />
        ) : null}
        {view.paused ? (
          <path d="M8.5 7.5v5M11.5 7.5v5" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" />
        ) : (
          <path d="M10 13.5v-7M7.3 9 10 6.3 12.7 9" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" />
        )}
      </svg>
    );
  }
  return (
    <svg width={20} height={20} viewBox="0 0 20 20" fill="none" aria-hidden="true">
      <path d="M6.5 15h7.25a3.25 3.25 0 0 0 .4-6.48A4.5 4.5 0 0 0 5.5 9.6 2.75 2.75 0 0 0 6.5 15Z" stroke="currentColor" strokeWidth={1.5} strokeLinejoin="round" />
      {view.state === "problem" ? <path d="M10 8.5v2.6M10 12.9v.1" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" /> : null}
    </svg>
  );
}

export function syncHead(view: SyncView): string {
  if (view.state === "problem") return "Sync problem";
  if (view.items.length > 0) return view.paused ? "Paused" : "Syncing";
  return "Everything is synced";
}

export interface SyncButtonProps {
  view: SyncView;
  onPause: (paused: boolean) => void;
  onStorage: () => void;
}

export function SyncButton({ view, onPause, onStorage }: SyncButtonProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close, button);

  if (view.state === "hidden") return null;
  return (
    <div className="sync" ref={root}>
      <button
        ref={button}
        type="button"
        className="sync-button"
        data-state={view.state}
        aria-label={`Sync: ${view.summary}`}
        title={view.summary}
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={() => setOpen((o) => !o)}
      >
        <SyncGlyph view={view} />
      </button>
      {open ? (
        <div className="sync-popover" role="dialog" aria-label="Sync">
          <div className="sync-head">
            <h3>{syncHead(view)}</h3>
            {view.pausable && view.items.length > 0 ? (
              <Button variant="quiet" size="xs" onClick={() => onPause(!view.paused)}>
                {view.paused ? "Resume" : "Pause"}
              </Button>
            ) : null}
          </div>
          {view.items.length > 0 ? (
            <ul className="sync-queue" aria-label="Sync queue">
              {view.items.map((item) => (
                <li key={item.id} className="sync-item" data-problem={item.problem || undefined}>
                  <div className="sync-item-line">
                    <span className="sync-name">{item.name}</span>
                    <span className="sync-state tabular">
                      {item.problem ? <ProblemIcon size={12} /> : null}
                      {item.waiting ?? (item.progress !== null ? `${Math.round(item.progress * 100)}%` : "")}
                    </span>
                  </div>
                  <div className="sync-destination">{item.destination}</div>
                  {item.progress !== null ? (
                    <div className="sync-bar" aria-hidden="true">
                      <span style={{ width: `${(item.progress * 100).toFixed(2)}%` }} />
                    </div>
                  ) : null}
                </li>
              ))}
            </ul>
          ) : null}
          <div className="sync-foot">
            <span>{view.usage ?? "Clips remain on this PC"}</span>
            <Button
              variant="quiet"
              size="xs"
              onClick={() => {
                setOpen(false);
                onStorage();
              }}
            >
              Storage
            </Button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
