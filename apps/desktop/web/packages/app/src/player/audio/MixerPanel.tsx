import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import type { GameRef, MediaRange, TrackInfo } from "@halvane/protocol";
import { Kbd } from "../../ui/controls";
import { PlayerIcon } from "../chrome";
import { clampLevel, LEVEL_MAX, trackDetail } from "./listening";
import type { Level, MixerLevels } from "./mixer";
import { TrackIcon } from "./TrackIcon";

// The mixer panel behind the player's volume control: the master row, a row per recorded audio
// track with its level, mute and solo (Alt-click) and meter, a note where the editor muted a span,
// and Reset. Where the web view can't play tracks one by one it offers only what it can.

export type MixerReach = "levels" | "mute" | "none";

export interface MixerRow {
  id: string;
  track: TrackInfo;
  level: number;
  heard: boolean;
  soloed: boolean;
  spans: readonly MediaRange[];
}

export const METER_FALL = 0.03;

/** Each shown value falls at most 0.03 a frame, so peaks stay readable. */
export const meterFall = (shown: number, next: number): number => Math.max(next, shown - METER_FALL);

/** "Muted 0:01 – 0:02 in this clip", "… and 2 more in this session". */
export function spansNote(spans: readonly MediaRange[], label: (t: number) => string, scope: "clip" | "session"): string | null {
  const first = spans[0];
  if (!first) return null;
  const more = spans.length > 1 ? ` and ${spans.length - 1} more` : "";
  return `Muted ${label(first.start)} – ${label(first.end)}${more} in this ${scope}`;
}

export function LevelSlider({ label, value, disabled = false, dimmed = false, autoFocus = false, onChange }: { label: string; value: number; disabled?: boolean; dimmed?: boolean; autoFocus?: boolean; onChange: (v: number) => void }) {
  const [dragged, setDragged] = useState<number | null>(null);
  const shown = dragged ?? value;
  const pressed = useRef(false);
  const report = (v: number) => {
    if (v !== value) onChange(v);
  };
  // Released or taken away, the slider shows the level as it is again.
  const release = () => {
    pressed.current = false;
    setDragged(null);
  };
  const at = (e: ReactPointerEvent<HTMLElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    return clampLevel(r.width > 0 ? ((e.clientX - r.left) / r.width) * 100 : value);
  };
  return (
    <div
      className="level-slider"
      role="slider"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={LEVEL_MAX}
      aria-valuenow={shown}
      aria-disabled={disabled || undefined}
      tabIndex={disabled ? -1 : 0}
      data-dimmed={dimmed || undefined}
      data-autofocus={autoFocus || undefined}
      onPointerDown={(e) => {
        if (disabled || e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        pressed.current = true;
        const v = at(e);
        setDragged(v);
        report(v);
      }}
      onPointerMove={(e) => {
        if (!pressed.current) return;
        const v = at(e);
        setDragged(v);
        report(v);
      }}
      onPointerUp={release}
      onPointerCancel={release}
      onDoubleClick={() => !disabled && report(LEVEL_MAX)}
      onKeyDown={(e: ReactKeyboardEvent) => {
        if (disabled) return;
        const step = e.shiftKey ? 10 : 1;
        const next =
          e.key === "ArrowRight" || e.key === "ArrowUp" ? value + step : e.key === "ArrowLeft" || e.key === "ArrowDown" ? value - step : e.key === "Home" ? 0 : e.key === "End" ? LEVEL_MAX : null;
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        report(clampLevel(next));
      }}
    >
      <span className="level-slider-fill" style={{ width: `${shown}%` }} />
      <span className="level-slider-thumb" style={{ left: `${shown}%` }} />
    </div>
  );
}

function Meter({ level }: { level: Level }) {
  return (
    <span className="level-meter" aria-hidden="true">
      <span style={{ height: `${Math.round(level[0] * 100)}%` }} />
      <span style={{ height: `${Math.round(level[1] * 100)}%` }} />
    </span>
  );
}

/**
 * Meters read once a frame while a reader is given, falling gently. The loop reads the latest
 * reader: a player draws on every frame it plays and hands a fresh one each time, and a loop
 * started over on each of those renders would cancel its frame before it ever ran.
 */
function useMeters(read: (() => MixerLevels) | null, rows: number): MixerLevels {
  const [shown, setShown] = useState<MixerLevels>({ master: [0, 0], tracks: [] });
  const latest = useRef(read);
  latest.current = read;
  const reading = read !== null;
  useEffect(() => {
    if (!reading) return;
    let frame = 0;
    const tick = () => {
      const next = latest.current?.() ?? { master: [0, 0], tracks: [] };
      setShown((s) => ({
        master: [meterFall(s.master[0], next.master[0]), meterFall(s.master[1], next.master[1])],
        tracks: Array.from({ length: rows }, (_, i) => {
          const n = next.tracks[i] ?? [0, 0];
          const p = s.tracks[i] ?? [0, 0];
          return [meterFall(p[0], n[0]), meterFall(p[1], n[1])] as Level;
        }),
      }));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [reading, rows]);
  return shown;
}

export interface MixerProps {
  rows: readonly MixerRow[];
  volume: number;
  muted: boolean;
  reach: MixerReach;
  game: GameRef | null;
  scope: "clip" | "session";
  label: (t: number) => string;
  meters: (() => MixerLevels) | null;
  onVolume: (v: number) => void;
  onMasterMute: () => void;
  onLevel: (id: string, level: number) => void;
  onMute: (id: string, solo: boolean) => void;
  onReset: () => void;
}

export function MixerPanel({ rows, volume, muted, reach, game, scope, label, meters, onVolume, onMasterMute, onLevel, onMute, onReset }: MixerProps) {
  const shown = useMeters(meters, rows.length);
  const withRows = reach !== "none" && rows.length > 0;
  return (
    <div className="mixer-panel">
      <div className="mixer-head">
        <span>Audio</span>
        <button type="button" className="link-btn" onClick={onReset}>
          Reset
        </button>
      </div>
      <div className="mixer-row" data-master="">
        <button type="button" className="mixer-mute" aria-label={muted ? "Unmute master" : "Mute master"} aria-pressed={muted} title="M" onClick={onMasterMute}>
          <PlayerIcon name={muted ? "muted" : "volume"} />
        </button>
        <span className="mixer-name">
          <strong>Master</strong>
          {muted ? <span className="mixer-state">Muted</span> : null}
        </span>
        <LevelSlider label="Master volume" value={volume} dimmed={muted} autoFocus onChange={onVolume} />
        <Meter level={shown.master} />
        <span className="mixer-value tabular">{muted ? "–" : volume}</span>
      </div>
      {withRows
        ? rows.map((row, i) => {
            const off = !row.heard;
            const detail = trackDetail(row.track);
            const note = spansNote(row.spans, label, scope);
            return (
              <div key={row.id} className="mixer-row" data-off={off || undefined}>
                <button
                  type="button"
                  className="mixer-mute"
                  aria-label={`${off ? "Unmute" : "Mute"} ${row.track.label}`}
                  aria-pressed={off}
                  title="Alt-click to solo"
                  onClick={(e) => onMute(row.id, e.altKey)}
                >
                  <PlayerIcon name={off ? "muted" : "volume"} />
                </button>
                <span className="mixer-name">
                  {row.track.kind.type === "audio" ? <TrackIcon source={row.track.kind.source} game={game} size={16} /> : null}
                  <strong>{row.track.label}</strong>
                  {detail ? <span className="mixer-detail">{detail}</span> : null}
                  {row.soloed ? <span className="mixer-state">Solo</span> : off ? <span className="mixer-state">Muted</span> : null}
                </span>
                <LevelSlider label={`${row.track.label} volume`} value={row.level} dimmed={off} disabled={reach !== "levels"} onChange={(v) => onLevel(row.id, v)} />
                {note ? (
                  <span className="mixer-spans">
                    <span className="hatch-glyph" aria-hidden="true" />
                    {note}
                  </span>
                ) : null}
                <Meter level={shown.tracks[i] ?? [0, 0]} />
                <span className="mixer-value tabular">{off ? "–" : row.level}</span>
              </div>
            );
          })
        : null}
      <div className="mixer-foot">
        {withRows ? (
          <>
            <Kbd>Alt</Kbd>
            <span>click a mute to solo that track</span>
          </>
        ) : rows.length > 0 ? (
          "Only the master volume applies to this clip"
        ) : (
          "This clip has one mixed track"
        )}
      </div>
    </div>
  );
}
