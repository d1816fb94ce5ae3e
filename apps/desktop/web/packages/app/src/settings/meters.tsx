import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { useStore } from "../page/context";
import {
  DRAG_COMMIT_MS,
  SILENT_METER,
  STALE_MS,
  formatGain,
  formatGainDb,
  formatVolume,
  gainToSlider,
  isClipping,
  meterAria,
  meterFraction,
  normalizeGain,
  sliderToGain,
  stepGain,
  stepVolume,
  stepMeter,
  type MeterInput,
  type StepKey,
} from "../lib/meter";

// Live level meters and the gain and volume sliders. Meters draw straight into their own
// elements on animation frames: a levels report never re-renders the page.

export interface MeterRefs {
  root: RefObject<HTMLDivElement | null>;
  peak: RefObject<HTMLDivElement | null>;
  rms: RefObject<HTMLDivElement | null>;
  hold: RefObject<HTMLDivElement | null>;
  clip: RefObject<HTMLDivElement | null>;
}

const frame = (run: (now: number) => void): (() => void) => {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(run);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(() => run(performance.now()), 16);
  return () => clearTimeout(id);
};

/** Drives one track's meter elements from the store's levels channel while mounted. */
export function useLevelMeter(trackId: string | null): MeterRefs {
  const store = useStore();
  const refs: MeterRefs = { root: useRef(null), peak: useRef(null), rms: useRef(null), hold: useRef(null), clip: useRef(null) };
  useEffect(() => {
    if (trackId === null) return;
    let latest: { input: MeterInput; at: number } | null = null;
    const stopLevels = store.audio.onLevels((levels) => {
      const mine = levels.find((l) => l.trackId === trackId);
      if (mine) latest = { input: mine, at: performance.now() };
    });
    let state = SILENT_METER;
    let previous = performance.now();
    let cancel = () => {};
    const draw = (now: number) => {
      const input = latest && now - latest.at <= STALE_MS ? latest.input : null;
      state = stepMeter(state, input, now - previous, now);
      previous = now;
      const { root, peak, rms, hold, clip } = refs;
      if (peak.current) peak.current.style.transform = `scaleX(${meterFraction(state.peak)})`;
      if (rms.current) rms.current.style.transform = `scaleX(${meterFraction(state.rms)})`;
      if (hold.current) {
        hold.current.style.left = `${meterFraction(state.hold) * 100}%`;
        hold.current.style.visibility = state.hold > -59.5 ? "visible" : "hidden";
      }
      const clipping = isClipping(state, now);
      if (clip.current) clip.current.style.visibility = clipping ? "visible" : "hidden";
      if (root.current) {
        root.current.toggleAttribute("data-clipping", clipping);
        if (root.current.getAttribute("role") === "meter") root.current.setAttribute("aria-valuenow", String(Math.round(state.peak)));
      }
      cancel = frame(draw);
    };
    cancel = frame(draw);
    return () => {
      cancel();
      stopLevels();
    };
    // The refs are stable objects of this component.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, trackId]);
  return refs;
}

function MeterLayers({ refs, hold = true }: { refs: MeterRefs; hold?: boolean }) {
  return (
    <>
      <div ref={refs.peak} className="meter-peak" />
      <div ref={refs.rms} className="meter-rms" />
      <div ref={refs.clip} className="meter-clip" style={{ visibility: "hidden" }} />
      {hold ? <div ref={refs.hold} className="meter-hold" style={{ visibility: "hidden" }} /> : null}
    </>
  );
}

export function AudioMeter({ trackId, label, compact = false }: { trackId: string; label: string; compact?: boolean }) {
  const refs = useLevelMeter(trackId);
  return (
    <div ref={refs.root} className="audio-meter" data-compact={compact ? "" : undefined} {...meterAria(label)}>
      <MeterLayers refs={refs} />
    </div>
  );
}

const STEP_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"]);

/**
 * Pointer dragging shared by both sliders: the press sends at once, moves at most every 100 ms,
 * the release the final value; a value equal to the stored one is never sent.
 */
function useSliderDrag(stored: number, fromPosition: (position: number) => number, onChange: (value: number) => void) {
  const [dragging, setDragging] = useState<number | null>(null);
  const lastSent = useRef({ value: stored, at: 0 });
  const send = (value: number, force: boolean) => {
    const now = performance.now();
    if (value === stored || value === lastSent.current.value) return;
    if (!force && now - lastSent.current.at < DRAG_COMMIT_MS) return;
    lastSent.current = { value, at: now };
    onChange(value);
  };
  const valueAt = (e: ReactPointerEvent<HTMLElement>, current: number) => {
    const track = e.currentTarget.getBoundingClientRect();
    if (track.width === 0) return current;
    return fromPosition((e.clientX - track.left) / track.width);
  };
  const handlers = {
    onPointerDown: (e: ReactPointerEvent<HTMLElement>) => {
      if (e.button !== 0) return;
      e.currentTarget.setPointerCapture?.(e.pointerId);
      lastSent.current = { value: stored, at: 0 };
      const value = valueAt(e, stored);
      setDragging(value);
      send(value, true);
    },
    onPointerMove: (e: ReactPointerEvent<HTMLElement>) => {
      if (dragging === null) return;
      const value = valueAt(e, dragging);
      setDragging(value);
      send(value, false);
    },
    onPointerUp: () => {
      if (dragging === null) return;
      send(dragging, true);
      setDragging(null);
    },
    onPointerCancel: () => {
      if (dragging === null) return;
      send(dragging, true);
      setDragging(null);
    },
  };
  return { shown: dragging ?? stored, handlers };
}

export function GainSlider({
  gain,
  onChange,
  label,
  meter,
  showValue = true,
}: {
  gain: number | null | undefined;
  onChange: (gain: number) => void;
  label: string;
  meter?: string | null;
  showValue?: boolean;
}) {
  const stored = normalizeGain(gain);
  const { shown, handlers } = useSliderDrag(stored, sliderToGain, onChange);
  const refs = useLevelMeter(typeof meter === "string" ? meter : null);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!STEP_KEYS.has(e.key)) return;
    e.preventDefault();
    const next = stepGain(stored, e.key as StepKey, e.shiftKey);
    if (next !== stored) onChange(next);
  };
  const db = formatGainDb(shown);
  return (
    <div className="gain">
      <div
        ref={refs.root}
        role="slider"
        tabIndex={0}
        className="slider"
        data-kind={meter === undefined ? "fill" : meter === null ? "bare" : "level"}
        aria-label={`${label} gain`}
        aria-valuemin={0}
        aria-valuemax={200}
        aria-valuenow={Math.round(shown * 100)}
        aria-valuetext={`${formatGain(shown)}, ${db}`}
        title={`${db} · double-click for 100%`}
        onKeyDown={onKeyDown}
        onDoubleClick={() => {
          if (stored !== 1) onChange(1);
        }}
        {...handlers}
      >
        <div className="slider-track">
          {meter === undefined ? <div className="slider-fill" style={{ width: `${gainToSlider(shown) * 100}%` }} /> : null}
          {typeof meter === "string" ? <MeterLayers refs={refs} hold={false} /> : null}
          <div className="slider-mark" />
        </div>
        <div className="slider-thumb" style={{ left: `${gainToSlider(shown) * 100}%` }} />
      </div>
      {showValue ? <span className="slider-value tabular">{formatGain(shown)}</span> : null}
    </div>
  );
}

const volumeAt = (position: number) => Math.round(Math.min(1, Math.max(0, Number.isFinite(position) ? position : 0)) * 100) / 100;

export function VolumeSlider({ volume, onChange, label, disabled = false }: { volume: number; onChange: (volume: number) => void; label: string; disabled?: boolean }) {
  const { shown, handlers } = useSliderDrag(volume, volumeAt, onChange);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!STEP_KEYS.has(e.key)) return;
    e.preventDefault();
    const next = stepVolume(volume, e.key as StepKey, e.shiftKey);
    if (next !== volume) onChange(next);
  };
  return (
    <div className="gain" data-disabled={disabled ? "" : undefined}>
      <div
        role="slider"
        tabIndex={disabled ? -1 : 0}
        className="slider"
        data-kind="fill"
        aria-label={label}
        aria-disabled={disabled || undefined}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(shown * 100)}
        aria-valuetext={formatVolume(shown)}
        onKeyDown={disabled ? undefined : onKeyDown}
        {...(disabled ? {} : handlers)}
      >
        <div className="slider-track">
          <div className="slider-fill" style={{ width: `${shown * 100}%` }} />
        </div>
        <div className="slider-thumb" style={{ left: `${shown * 100}%` }} />
      </div>
      <span className="slider-value tabular">{formatVolume(shown)}</span>
    </div>
  );
}
