import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, type ReactNode, type PointerEvent as ReactPointerEvent } from "react";
import type { DerivativeOwner, GameRef, MediaRange, TrackInfo } from "@halvane/protocol";
import { useStore } from "../../page/context";
import { sameOwner, type DerivativesAdapter } from "../../lib/derivatives";
import { audioTrackId } from "../../lib/mutes";
import { Icon } from "../../ui/icons";
import { useDevicePixelRatio } from "../dpr";
import { useBox, useDerivatives } from "../filmstrip";
import { pct, type TimeWindow } from "../timeline";
import { useWheelZoom } from "../timeline-view";
import { barGrid, barLevels, isSilent, mixLabel, mixLevels, paintWave, waveRuns, WAVE, type MixPart } from "./lanes";
import { lanePixelsPerSecond, levelsFor, PeakCache, type PeakFile } from "./peaks";
import { TrackIcon } from "./TrackIcon";

// The audio lanes under the track: one 16 px waveform per recorded audio track on the track's
// window, or folded, one 22 px lane of the heard tracks mixed.

const caches = new WeakMap<DerivativesAdapter, PeakCache>();

/** The one peaks cache of an adapter, shared by every lane on the page. */
export function peakCacheOf(adapter: DerivativesAdapter): PeakCache {
  let cache = caches.get(adapter);
  if (!cache) {
    cache = new PeakCache((owner, track, level, range) => adapter.peakBytes(owner, track, level, range));
    caches.set(adapter, cache);
  }
  return cache;
}

export interface LaneTrack {
  track: number;
  muted: readonly MediaRange[];
}

/** The file of a pair that is drawn: the preferred level unless it is missing, else the other. */
const drawnOf = ([preferred, other]: readonly [PeakFile, PeakFile]): PeakFile | null =>
  preferred.state.type !== "absent" ? preferred : other.state.type !== "absent" ? other : null;

/**
 * The files a lane draws, kept read for its window, and a counter that moves when any changes.
 * Only the file drawn is read: the other level is asked for once the preferred one is missing.
 */
function useLaneFiles(owner: DerivativeOwner | null, tracks: readonly number[], local: TimeWindow, cssWidth: number, ratio: number): (PeakFile | null)[] {
  const adapter = useDerivatives();
  const client = useStore().client;
  const [version, bump] = useReducer((n: number) => n + 1, 0);
  const cache = adapter ? peakCacheOf(adapter) : null;
  const span = local.end - local.start;
  const [preferred, other] = levelsFor(lanePixelsPerSecond(cssWidth, span, ratio));
  const key = tracks.join(",");
  const pairs = useMemo(
    () => (cache && owner ? tracks.map((t) => [cache.file(owner, t, preferred), cache.file(owner, t, other)] as const) : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [cache, owner?.type, owner && (owner.type === "session" ? owner.sessionId : owner.clipId), key, preferred, other],
  );
  useEffect(() => {
    const stops = pairs.flatMap((pair) => pair.map((f) => f.subscribe(bump)));
    return () => stops.forEach((s) => s());
  }, [pairs]);
  useEffect(() => {
    if (!cache || !owner) return;
    return client.subscribe((event) => {
      if (event.type === "derivativesUpdated" && event.kind === "peaks" && sameOwner(event.owner, owner)) cache.updated(owner, typeof event.until === "number" ? event.until : null);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cache, client, pairs]);
  useEffect(() => {
    if (!cache) return;
    const from = local.start - span / 2;
    const to = local.end + span / 2;
    for (const pair of pairs) {
      const file = drawnOf(pair);
      if (!file) continue;
      if (!file.loaded) void cache.ensure(file, 0, 1);
      else {
        const pps = file.header.sampleRate / file.header.samplesPerPixel;
        void cache.ensure(file, Math.max(0, Math.floor((from * pps) / 1_000_000)), Math.ceil((to * pps) / 1_000_000));
      }
    }
  }, [cache, pairs, local.start, local.end, span, version]);
  return pairs.map((pair) => {
    const file = drawnOf(pair);
    return file?.loaded ? file : null;
  });
}

const shift = (spans: readonly MediaRange[], origin: number) => spans.map((s) => ({ start: s.start - origin, end: s.end - origin }));

function useLaneCanvas(paint: (ctx: CanvasRenderingContext2D, width: number, height: number) => void, deps: unknown[]) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    paint(ctx, el.width, el.height);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return canvas;
}

interface LaneProps {
  owner: DerivativeOwner | null;
  window: TimeWindow;
  origin?: number;
}

/** One track's waveform; `track` is its position in the segment file. */
export function PeakLane({ owner, track, window, origin = 0, muted = [], quiet = false }: LaneProps & { track: number; muted?: readonly MediaRange[]; quiet?: boolean }) {
  const adapter = useDerivatives();
  const ratio = useDevicePixelRatio();
  const [ref, box] = useBox<HTMLDivElement>();
  const local = { start: window.start - origin, end: window.end - origin };
  const [file] = useLaneFiles(owner, [track], local, box.width, ratio);
  const deviceWidth = Math.round(box.width * ratio);
  const deviceHeight = Math.round(box.height * ratio);
  const grid = barGrid(local, deviceWidth, ratio, WAVE);
  const levels = file && grid ? barLevels(file, grid) : null;
  const silent = levels ? isSilent(levels) : false;
  const loaded = levels ? Array.from(levels).some((l) => !Number.isNaN(l)) : false;
  const localMuted = shift(muted, origin);
  const canvas = useLaneCanvas(
    (ctx, width, height) => {
      if (!levels || !grid || quiet) ctx.clearRect(0, 0, width, height);
      else paintWave(ctx, waveRuns(levels, grid, { width, height, muted: localMuted }), { width, height, muted: localMuted });
    },
    [levels, deviceWidth, deviceHeight, quiet, JSON.stringify(localMuted)],
  );
  if (!adapter) return null;
  return (
    <div ref={ref} className="peak-lane" data-loaded={loaded || undefined} data-quiet={quiet || undefined} data-silent={silent || undefined}>
      <span className="lane-hairline" />
      <canvas ref={canvas} width={deviceWidth} height={deviceHeight} style={{ width: "100%", height: "100%" }} />
    </div>
  );
}

/** The folded lanes' one waveform of the heard tracks. */
export function PeakMixLane({ owner, tracks, window, origin = 0 }: LaneProps & { tracks: readonly LaneTrack[] }) {
  const adapter = useDerivatives();
  const ratio = useDevicePixelRatio();
  const [ref, box] = useBox<HTMLDivElement>();
  const local = { start: window.start - origin, end: window.end - origin };
  const files = useLaneFiles(owner, tracks.map((t) => t.track), local, box.width, ratio);
  const deviceWidth = Math.round(box.width * ratio);
  const deviceHeight = Math.round(box.height * ratio);
  const grid = barGrid(local, deviceWidth, ratio, WAVE);
  const parts: MixPart[] = grid ? files.flatMap((f, i) => (f ? [{ levels: barLevels(f, grid), muted: shift(tracks[i]!.muted, origin) }] : [])) : [];
  const levels = grid && parts.length ? mixLevels(parts, grid) : null;
  const canvas = useLaneCanvas(
    (ctx, width, height) => {
      if (!levels || !grid) ctx.clearRect(0, 0, width, height);
      else paintWave(ctx, waveRuns(levels, grid, { width, height, muted: [] }), { width, height, muted: [] });
    },
    [levels, deviceWidth, deviceHeight],
  );
  if (!adapter) return null;
  return (
    <div ref={ref} className="peak-lane peak-mix-lane" data-loaded={levels ? "" : undefined}>
      <span className="lane-hairline" />
      {tracks.length ? <canvas ref={canvas} width={deviceWidth} height={deviceHeight} style={{ width: "100%", height: "100%" }} /> : null}
    </div>
  );
}

export interface Lane {
  track: TrackInfo;
  /** Muted for listening or no longer recorded: drawn quiet. */
  quiet: boolean;
}

export interface AudioLanesProps {
  owner: DerivativeOwner | null;
  origin: number;
  lanes: readonly Lane[];
  mutes: readonly { trackId: string; range: MediaRange }[];
  window: TimeWindow;
  bounds: MediaRange;
  playhead: number;
  selection: MediaRange | null;
  game: GameRef | null;
  decorate?: (track: TrackInfo, window: TimeWindow) => ReactNode;
  folded: boolean;
  onFold: ((folded: boolean) => void) | null;
  onPointerDown?: () => void;
  gutter: number;
  onZoom: (anchor: number, factor: number) => void;
  onPan: (delta: number) => void;
  onScrubStart: () => void;
  onScrub: (t: number) => void;
  onScrubEnd: () => void;
}

export function AudioLanes(props: AudioLanesProps) {
  const { owner, origin, lanes, mutes, window, bounds, playhead, selection, game, decorate, folded, onFold, gutter } = props;
  const root = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLDivElement>(null);
  useWheelZoom(root, first, window, props.onZoom, props.onPan);
  const scrubbing = useRef(false);
  const timeAt = (e: ReactPointerEvent<HTMLElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const f = r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
    return Math.min(bounds.end, Math.max(bounds.start, Math.round(window.start + f * (window.end - window.start))));
  };
  const press = {
    onPointerDown: (e: ReactPointerEvent<HTMLDivElement>) => {
      if (e.button !== 0) return;
      props.onPointerDown?.();
      e.currentTarget.setPointerCapture?.(e.pointerId);
      scrubbing.current = true;
      props.onScrubStart();
      props.onScrub(timeAt(e));
    },
    onPointerMove: (e: ReactPointerEvent<HTMLDivElement>) => {
      if (scrubbing.current) props.onScrub(timeAt(e));
    },
    onPointerUp: () => {
      if (!scrubbing.current) return;
      scrubbing.current = false;
      props.onScrubEnd();
    },
    onPointerCancel: () => {
      if (!scrubbing.current) return;
      scrubbing.current = false;
      props.onScrubEnd();
    },
  };
  const inside = playhead >= window.start && playhead <= window.end;
  const head = inside ? <span className="lane-playhead" style={{ left: `${pct(playhead, window)}%` }} /> : null;
  const band =
    selection && selection.end > window.start && selection.start < window.end ? (
      <span
        className="lanes-selection"
        style={{
          left: `calc(${gutter}px + (100% - ${gutter}px) * ${pct(Math.max(selection.start, window.start), window) / 100})`,
          width: `calc((100% - ${gutter}px) * ${(pct(Math.min(selection.end, window.end), window) - pct(Math.max(selection.start, window.start), window)) / 100})`,
        }}
      />
    ) : null;
  const spansOf = (track: TrackInfo) => {
    const id = audioTrackId(track);
    return id ? mutes.filter((m) => m.trackId === id).map((m) => m.range) : [];
  };
  const heard = lanes.filter((l) => !l.quiet);
  return (
    <div ref={root} className="audio-lanes" role="group" aria-label="Audio tracks" style={{ ["--gutter" as string]: `${gutter}px` }}>
      {band}
      {folded ? (
        <div className="audio-lane folded">
          <button type="button" className="lane-fold" title="Unfold the audio lanes · A" onClick={() => onFold?.(false)} disabled={!onFold}>
            <Icon name="chevronRight" size={10} />
            <span>{mixLabel(heard.length)}</span>
          </button>
          <div ref={first} className="lane-body" data-mute-lane="" {...press}>
            <PeakMixLane owner={owner} origin={origin} window={window} tracks={heard.map((l) => ({ track: l.track.index, muted: spansOf(l.track) }))} />
            {head}
          </div>
        </div>
      ) : (
        <>
          {onFold ? (
            <button type="button" className="lane-fold" title="Fold the audio lanes · A" aria-label="Fold the audio lanes" onClick={() => onFold(true)}>
              <Icon name="chevronDown" size={10} />
            </button>
          ) : null}
          {lanes.map((lane, i) => (
            <div key={lane.track.index} className="audio-lane" data-quiet={lane.quiet || undefined}>
              <span className="lane-label">
                {lane.track.kind.type === "audio" ? <TrackIcon source={lane.track.kind.source} game={game} size={12} /> : null}
                <span>{lane.track.label}</span>
              </span>
              <div ref={i === 0 ? first : undefined} className="lane-body" data-mute-lane="" {...press}>
                <PeakLane owner={owner} origin={origin} window={window} track={lane.track.index} muted={spansOf(lane.track)} quiet={lane.quiet} />
                {decorate?.(lane.track, window)}
                {head}
              </div>
            </div>
          ))}
        </>
      )}
    </div>
  );
}
