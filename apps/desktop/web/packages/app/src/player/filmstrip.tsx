import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { tileAt, type DaemonEvent, type DerivativeOwner, type FilmstripLevel, type FilmstripTile, type MediaRange } from "@halvane/protocol";
import { useAppContext, useMedia, useStore } from "../page/context";
import { bandTiles, filmstripReach, mergeFilmstrip, newestTileBefore, ownerKey, sameOwner, sheetSizes, type DerivativesAdapter, type Filmstrip } from "../lib/derivatives";

// The filmstrip views: the band of tiles under a track, the single frame that stands in for
// video, and the hover scrub over clip thumbnails; and their loading, with a growing session's
// index fetched on from its reach as the recorder announces new tiles.

export const useDerivatives = (): DerivativesAdapter | null => useAppContext().derivatives;

/** An element's measured size, kept current by a resize observer; changes only when it does. */
export function useBox<T extends HTMLElement>(): [(el: T | null) => void, { width: number; height: number }, T | null] {
  const [el, setEl] = useState<T | null>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setBox((b) => (b.width === r.width && b.height === r.height ? b : { width: r.width, height: r.height }));
    };
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [el]);
  return [setEl, box, el];
}

// Clip filmstrips are fetched once per page: shared by adapter, level and clip id.
const clipRequests = new WeakMap<DerivativesAdapter, Map<string, Promise<Filmstrip | null>>>();

export function clipFilmstrip(adapter: DerivativesAdapter, clipId: string, level: FilmstripLevel): Promise<Filmstrip | null> {
  let cache = clipRequests.get(adapter);
  if (!cache) {
    cache = new Map();
    clipRequests.set(adapter, cache);
  }
  const key = `${level}|${clipId}`;
  let request = cache.get(key);
  if (!request) {
    request = adapter.filmstrip({ type: "clip", clipId }, undefined, level).catch(() => null);
    cache.set(key, request);
    // None yet (or none while the recorder was away) is asked again by the next view.
    const asked = request;
    void asked.then((filmstrip) => {
      if (!filmstrip && cache.get(key) === asked) cache.delete(key);
    });
  }
  return request;
}

export function forgetClipFilmstrip(adapter: DerivativesAdapter, clipId: string, level: FilmstripLevel): void {
  clipRequests.get(adapter)?.delete(`${level}|${clipId}`);
}

const KIND: Record<FilmstripLevel, string> = { strip: "filmstrip", storyboard: "storyboard" };

/** The owner's filmstrip at a level, or none while it has none. */
export function useFilmstrip(owner: DerivativeOwner | null, level: FilmstripLevel = "strip"): Filmstrip | null {
  const adapter = useDerivatives();
  const client = useStore().client;
  // The recorder's address of the moment: a new one loads the index again, and its sheets are
  // addressed anew.
  const media = useMedia();
  const key = `${level}|${ownerKey(owner)}`;
  const [held, setHeld] = useState<{ key: string; filmstrip: Filmstrip | null; announced: number }>({ key, filmstrip: null, announced: 0 });
  const [attempt, setAttempt] = useState(0);
  const current = held.key === key ? held : { key, filmstrip: null, announced: 0 };
  const ownerRef = useRef(owner);
  ownerRef.current = owner;
  const heldRef = useRef(current);
  heldRef.current = current;

  useEffect(() => {
    const o = ownerRef.current;
    if (!adapter || !o) return;
    let live = true;
    const load = o.type === "clip" ? clipFilmstrip(adapter, o.clipId, level) : adapter.filmstrip(o, undefined, level).catch(() => null);
    void load.then((filmstrip) => {
      if (live) setHeld((h) => ({ key, filmstrip, announced: h.key === key ? h.announced : 0 }));
    });
    return () => {
      live = false;
    };
  }, [adapter, key, level, attempt, media]);

  useEffect(() => {
    const o = ownerRef.current;
    if (!adapter || !o) return;
    return client.subscribe((event: DaemonEvent) => {
      if (event.type !== "derivativesUpdated" || event.kind !== KIND[level] || !sameOwner(event.owner, o)) return;
      const until = typeof event.until === "number" ? event.until : null;
      if (until !== null && heldRef.current.filmstrip) setHeld((h) => (h.key === key ? { ...h, announced: Math.max(h.announced, until) } : h));
      else {
        if (o.type === "clip") forgetClipFilmstrip(adapter, o.clipId, level);
        setAttempt((a) => a + 1);
      }
    });
  }, [adapter, client, key, level]);

  const loaded = current.filmstrip;
  const reach = loaded ? filmstripReach(loaded.index) : 0;
  const announced = current.announced;
  const growing = loaded !== null && announced > reach;
  // One growth fetch at a time, each for an announcement further than the last one fetched for:
  // a fetch that fails or adds nothing is tried again at the next announcement, never in a loop.
  const growth = useRef<{ key: string; asked: number; inFlight: boolean }>({ key, asked: 0, inFlight: false });
  const [grown, setGrown] = useState(0);
  useEffect(() => {
    const o = ownerRef.current;
    if (!adapter || !o || o.type !== "session" || !growing) return;
    if (growth.current.key !== key) growth.current = { key, asked: 0, inFlight: false };
    const g = growth.current;
    if (g.inFlight || announced <= g.asked) return;
    g.asked = announced;
    g.inFlight = true;
    const done = (update: Filmstrip | null) => {
      g.inFlight = false;
      if (update) setHeld((h) => (h.key === key && h.filmstrip ? { ...h, filmstrip: { index: mergeFilmstrip(h.filmstrip.index, update.index), sheetUrl: update.sheetUrl } } : h));
      setGrown((n) => n + 1);
    };
    adapter.filmstrip(o, { start: reach, end: Number.POSITIVE_INFINITY }, level).then(done, () => done(null));
  }, [adapter, key, level, growing, reach, announced, grown]);

  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => loaded && { index: loaded.index, sheetUrl: (name: string) => loaded.sheetUrl(name) }, [loaded, media]);
}

/** The style that shows one tile scaled by `scale`: the sheet positioned under a window of the tile's size. */
function tileStyle(filmstrip: Filmstrip, tile: FilmstripTile, scale: number, sizes: { width: number; height: number }[]): CSSProperties {
  const { index } = filmstrip;
  const sheet = sizes[tile.sheet] ?? { width: index.tileWidth, height: index.tileHeight };
  const name = index.sheets[tile.sheet] ?? "";
  return {
    width: index.tileWidth * scale,
    height: index.tileHeight * scale,
    backgroundImage: `url("${filmstrip.sheetUrl(name)}")`,
    backgroundPosition: `${-tile.x * scale}px ${-tile.y * scale}px`,
    backgroundSize: `${sheet.width * scale}px ${sheet.height * scale}px`,
    backgroundRepeat: "no-repeat",
  };
}

function useSheetSizes(filmstrip: Filmstrip | null) {
  const index = filmstrip?.index;
  return useMemo(() => (index ? sheetSizes(index) : []), [index]);
}

/** A band of tiles across the window, each as high as the band at its own aspect. */
export function FilmstripBand({ filmstrip, window }: { filmstrip: Filmstrip | null; window: MediaRange }) {
  const [ref, box] = useBox<HTMLDivElement>();
  const sizes = useSheetSizes(filmstrip);
  const index = filmstrip?.index;
  const tilePx = index && box.height > 0 ? (box.height * index.tileWidth) / index.tileHeight : 0;
  const slots = filmstrip && box.width > 0 ? bandTiles(box.width, tilePx, window) : [];
  const scale = index ? box.height / index.tileHeight : 0;
  return (
    <div ref={ref} className="filmstrip-band" data-filmstrip={filmstrip ? "" : undefined} aria-hidden="true">
      {filmstrip
        ? slots.map((slot, i) => {
            const tile = tileAt(filmstrip.index, slot.time);
            return tile ? <span key={i} className="filmstrip-slot" style={{ left: slot.left, ...tileStyle(filmstrip, tile, scale, sizes) }} /> : null;
          })
        : null}
    </div>
  );
}

/** One tile fitted into its box; past a growing session's edge the newest tile unless exact. */
export function FilmstripFrame({ filmstrip, time, exact = false }: { filmstrip: Filmstrip | null; time: number | null; exact?: boolean }) {
  const [ref, box] = useBox<HTMLDivElement>();
  const sizes = useSheetSizes(filmstrip);
  const tile = filmstrip && time !== null ? (tileAt(filmstrip.index, time) ?? (exact ? null : newestTileBefore(filmstrip.index, time))) : null;
  const scale = filmstrip ? Math.min(box.width / filmstrip.index.tileWidth, box.height / filmstrip.index.tileHeight) : 0;
  const show = filmstrip && tile && scale > 0;
  return (
    <div ref={ref} className="filmstrip-frame" data-frame={show ? "" : undefined} aria-hidden="true">
      {show ? <span className="filmstrip-tile" style={tileStyle(filmstrip, tile, scale, sizes)} /> : null}
    </div>
  );
}

/** The hover scrub over a clip's thumbnail: the strip's tile under the pointer, covering the picture. */
export function ClipScrub({ clipId, length }: { clipId: string; length: number }) {
  const adapter = useDerivatives();
  const [ref, box] = useBox<HTMLDivElement>();
  const [filmstrip, setFilmstrip] = useState<Filmstrip | null>(null);
  const [fraction, setFraction] = useState<number | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const enter = useCallback(() => {
    if (!adapter) return;
    void clipFilmstrip(adapter, clipId, "strip").then((f) => live.current && setFilmstrip(f));
  }, [adapter, clipId]);
  const sizes = useSheetSizes(filmstrip);
  if (!adapter) return null;
  const tile = filmstrip && fraction !== null ? tileAt(filmstrip.index, Math.min(length - 1, fraction * length)) : null;
  const scale = filmstrip ? Math.max(box.width / filmstrip.index.tileWidth, box.height / filmstrip.index.tileHeight) : 0;
  return (
    <div
      ref={ref}
      className="clip-scrub"
      data-scrubbing={tile ? "" : undefined}
      onPointerEnter={enter}
      onPointerMove={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        setFraction(r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0);
      }}
      onPointerLeave={() => setFraction(null)}
    >
      {tile && filmstrip ? (
        <>
          <span className="clip-scrub-tile" style={{ ...tileStyle(filmstrip, tile, scale, sizes), left: (box.width - filmstrip.index.tileWidth * scale) / 2, top: (box.height - filmstrip.index.tileHeight * scale) / 2 }} />
          <span className="clip-scrub-line" style={{ left: `${(fraction ?? 0) * 100}%` }} />
        </>
      ) : null}
    </div>
  );
}
