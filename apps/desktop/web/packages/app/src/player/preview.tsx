import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Filmstrip } from "../lib/derivatives";
import { useDevicePixelRatio } from "./dpr";
import { FilmstripFrame } from "./filmstrip";

// The hover preview over the track: the storyboard tile under the pointer at once, then, once the
// pointer rests 120 ms over footage this PC serves, the exact frame decoded by a hidden video and
// drawn on a canvas at the device pixel ratio. Cloud media gets tiles only.

export const REST_MS = 120;
export const PREVIEW_WIDTH = 320;
export const PREVIEW_MARGIN = 8;
const HAVE_METADATA = 1;
const HAVE_CURRENT_DATA = 2;

export interface LocalPiece {
  url: string;
  start: number;
  end: number;
}

export interface FrameRequest {
  url: string;
  seconds: number;
}

export function frameAt(pieces: readonly LocalPiece[], t: number): FrameRequest | null {
  const piece = pieces.find((p) => p.start <= t && t < p.end);
  return piece ? { url: piece.url, seconds: (t - piece.start) / 1_000_000 } : null;
}

export interface GrabberVideo {
  src: string;
  currentTime: number;
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
  muted: boolean;
  preload: string;
  load(): void;
  removeAttribute(name: string): void;
  addEventListener(type: string, listener: () => void, options?: { once?: boolean }): void;
  removeEventListener(type: string, listener: () => void): void;
}

/** Told of each frame asked for last, with the element that holds it: the grabber's own video. */
export type FrameListener<V extends GrabberVideo = GrabberVideo> = (request: FrameRequest, video: V) => void;

/**
 * How long one frame may take, from asking to a decoded picture. A file that doesn't answer by
 * then is given up on, and the next request loads it afresh.
 */
export const FRAME_DEADLINE_MS = 10_000;

/**
 * One hidden, muted video that never plays, seeking to the latest frame asked for. `V` is the
 * element's own type, which the listener is handed back: a page's video element, drawn from.
 */
export class FrameGrabber<V extends GrabberVideo = GrabberVideo> {
  private busy: FrameRequest | null = null;
  private waiting: FrameRequest | null = null;
  private latest: FrameRequest | null = null;
  private listener: FrameListener<V> | null = null;
  private url: string | null = null;
  /** The busy seek has settled and waits for the frame's data. */
  private wantsData = false;
  private deadline: ReturnType<typeof setTimeout> | null = null;
  private readonly stops: (() => void)[] = [];

  constructor(private readonly video: V) {
    video.muted = true;
    video.preload = "auto";
    const on = (type: string, handler: () => void) => {
      video.addEventListener(type, handler);
      this.stops.push(() => video.removeEventListener(type, handler));
    };
    on("seeked", () => this.settled());
    on("loadeddata", () => {
      if (this.wantsData) this.settled();
    });
    on("loadedmetadata", () => {
      if (this.busy) this.seek(this.busy);
    });
    on("error", () => this.fail());
  }

  listen(listener: FrameListener<V> | null): void {
    this.listener = listener;
  }

  request(request: FrameRequest): void {
    this.latest = request;
    if (this.busy) {
      this.waiting = request;
      return;
    }
    this.start(request);
  }

  cancel(): void {
    this.latest = null;
    this.waiting = null;
  }

  dispose(): void {
    this.cancel();
    this.finish();
    this.listener = null;
    for (const stop of this.stops.splice(0)) stop();
    this.video.removeAttribute("src");
    this.video.load();
  }

  private start(request: FrameRequest): void {
    this.busy = request;
    this.wantsData = false;
    if (this.deadline !== null) clearTimeout(this.deadline);
    this.deadline = setTimeout(() => this.fail(), FRAME_DEADLINE_MS);
    if (this.url !== request.url) {
      this.url = request.url;
      this.video.src = request.url;
      return;
    }
    if (this.video.readyState < HAVE_METADATA) return;
    if (Math.abs(this.video.currentTime - request.seconds) < 1e-6 && this.video.readyState >= HAVE_CURRENT_DATA) this.settled();
    else this.seek(request);
  }

  private seek(request: FrameRequest): void {
    this.video.currentTime = request.seconds;
  }

  private settled(): void {
    const busy = this.busy;
    if (!busy) return;
    if (this.video.readyState < HAVE_CURRENT_DATA) {
      this.wantsData = true;
      return;
    }
    this.finish();
    if (busy === this.latest) this.listener?.(busy, this.video);
    this.next();
  }

  /** The file failed or kept the request waiting past its deadline: the busy request ends unseen. */
  private fail(): void {
    // An element that failed loads nothing more until it is given its source again.
    this.url = null;
    this.finish();
    this.next();
  }

  private finish(): void {
    this.busy = null;
    this.wantsData = false;
    if (this.deadline !== null) clearTimeout(this.deadline);
    this.deadline = null;
  }

  private next(): void {
    const waiting = this.waiting;
    this.waiting = null;
    if (waiting) this.start(waiting);
  }
}

export function previewSize(tile: { width: number; height: number }, width = PREVIEW_WIDTH): { width: number; height: number } {
  if (!(tile.width > 0) || !(tile.height > 0)) return { width: 0, height: 0 };
  return { width, height: Math.round((width * tile.height) / tile.width) };
}

/** The preview's left edge relative to the strip, kept inside the viewport. */
export function previewLeft(x: number, width: number, stripLeft: number, viewportWidth: number, margin = PREVIEW_MARGIN): number {
  return Math.max(margin - stripLeft, Math.min(viewportWidth - margin - stripLeft - width, x - width / 2));
}

export const previewFitsAbove = (stripTop: number, height: number, margin = PREVIEW_MARGIN): boolean => stripTop - height >= margin;

/** The sizes a large frame is halved through before the last draw at the target size. */
export function halvingSteps(source: { width: number; height: number }, target: { width: number; height: number }): { width: number; height: number }[] {
  const steps: { width: number; height: number }[] = [];
  let w = source.width;
  let h = source.height;
  while (Math.round(w / 2) >= target.width && Math.round(h / 2) >= target.height) {
    w = Math.round(w / 2);
    h = Math.round(h / 2);
    steps.push({ width: w, height: h });
  }
  return steps;
}

/** Draws the video letterboxed on black, halving a large frame step by step so text doesn't alias. */
export function drawFrame(canvas: HTMLCanvasElement, video: CanvasImageSource & { videoWidth: number; videoHeight: number }): boolean {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  const ctx = canvas.getContext("2d");
  if (!ctx || !vw || !vh) return false;
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  const scale = Math.min(canvas.width / vw, canvas.height / vh);
  const target = { width: Math.max(1, Math.round(vw * scale)), height: Math.max(1, Math.round(vh * scale)) };
  let source: CanvasImageSource = video;
  let size = { width: vw, height: vh };
  for (const step of halvingSteps(size, target)) {
    const scratch = document.createElement("canvas");
    scratch.width = step.width;
    scratch.height = step.height;
    const s = scratch.getContext("2d");
    if (!s) break;
    s.imageSmoothingQuality = "high";
    s.drawImage(source, 0, 0, size.width, size.height, 0, 0, step.width, step.height);
    source = scratch;
    size = step;
  }
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(source, 0, 0, size.width, size.height, (canvas.width - target.width) / 2, (canvas.height - target.height) / 2, target.width, target.height);
  return true;
}

export interface HoverPreviewProps {
  time: number;
  filmstrip: Filmstrip | null;
  origin: number;
  pieces: readonly LocalPiece[];
  grabber: FrameGrabber<HTMLVideoElement> | null;
  width: number;
  height: number;
  left: number;
  below: boolean;
  label: string;
}

export function HoverPreview({ time, filmstrip, origin, pieces, grabber, width, height, left, below, label }: HoverPreviewProps) {
  const ratio = useDevicePixelRatio();
  const canvas = useRef<HTMLCanvasElement>(null);
  const [sharp, setSharp] = useState<FrameRequest | null>(null);
  const wanted = frameAt(pieces, time);
  const wantedKey = wanted ? `${wanted.url}|${wanted.seconds}` : null;

  useLayoutEffect(() => {
    if (!grabber) return;
    grabber.listen((request, video) => {
      const el = canvas.current;
      if (el && drawFrame(el, video)) setSharp(request);
    });
    return () => {
      grabber.listen(null);
      grabber.cancel();
    };
  }, [grabber]);

  useEffect(() => {
    grabber?.cancel();
    if (!grabber || !wanted) return;
    const timer = setTimeout(() => grabber.request(wanted), REST_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [grabber, wantedKey]);

  const showSharp = sharp !== null && wanted !== null && sharp.url === wanted.url && sharp.seconds === wanted.seconds;
  return (
    <div className="hover-preview" data-below={below || undefined} style={{ left, width }} aria-hidden="true">
      <div className="hover-preview-picture" style={{ height }}>
        <FilmstripFrame filmstrip={filmstrip} time={time - origin} exact />
        <canvas
          ref={canvas}
          width={Math.round(width * ratio)}
          height={Math.round(height * ratio)}
          data-sharp={showSharp || undefined}
          style={{ width, height, visibility: showSharp ? "visible" : "hidden" }}
        />
      </div>
      <span className="hover-preview-time tabular">{label}</span>
    </div>
  );
}
