import type { MediaRange } from "@halvane/protocol";

// The player engine: the session clock over a list of playable files on two stacked video
// elements. The element on top plays the piece under the playhead while the other preloads the
// next piece and takes over at the boundary; where no piece plays, the clock runs on alone so the
// filmstrip tiles stand in. Positions advance once per animation frame from a clock, never from
// `timeupdate`. Everything runs on the UI thread; the player component owns one engine.

/** One playable file on the session clock, covering [start, end). */
export interface MediaPiece {
  url: string;
  start: number;
  end: number;
  /** Served by the recorder on this PC, so exact hover frames may decode from it. */
  local?: boolean;
}

export interface EngineOptions {
  pieces: readonly MediaPiece[];
  bounds: MediaRange;
  range?: MediaRange | null;
  loop?: boolean;
  live?: boolean;
  muted?: boolean;
  volume?: number;
  autoPlay?: boolean;
  onEnded?: () => void;
}

export interface EngineSnapshot {
  /** The element on top. */
  active: 0 | 1;
  position: number;
  playing: boolean;
  rate: number;
  /** A piece covers the position, so the picture comes from video rather than from tiles. */
  covered: boolean;
  audioTrackCount: number;
  aspect: number | null;
}

/** What the engine needs of a video element. */
export interface VideoLike {
  currentTime: number;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly seeking: boolean;
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
  src: string;
  muted: boolean;
  volume: number;
  playbackRate: number;
  style: { zIndex: string };
  play(): Promise<void> | void;
  pause(): void;
  load?(): void;
  removeAttribute?(name: string): void;
  fastSeek?(seconds: number): void;
  requestVideoFrameCallback?(callback: () => void): number;
  cancelVideoFrameCallback?(handle: number): void;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
  readonly audioTracks?: ArrayLike<{ enabled: boolean }>;
}

/** The animation frames and monotonic clock the engine runs on; tests drive them by hand. */
export interface FrameSource {
  request(callback: (now: number) => void): () => void;
  now(): number;
}

export const browserFrames: FrameSource = {
  request(callback) {
    if (typeof requestAnimationFrame === "function") {
      const id = requestAnimationFrame(callback);
      return () => cancelAnimationFrame(id);
    }
    const id = setTimeout(() => callback(performance.now()), 16);
    return () => clearTimeout(id);
  },
  now: () => performance.now(),
};

export const PIECE_END_SLACK = 30_000;
export const PICTURE_SLACK = 150_000;
export const MAX_START_LAG = 120_000;
export const LAG_SAMPLE_MS = 300;
export const SEEK_TIMEOUT_MS = 250;
export const PRESENT_TIMEOUT_MS = 500;
export const NEXT_BEFORE = 30_000;
export const NEXT_AFTER = 100_000;
export const RESTART_MARGIN = 50_000;
export const SEEK_TOLERANCE = 0.001;
/** At a boundary the clock has crossed the next piece's start by up to a frame: a preloaded element that far behind is still taken as it is. */
export const BOUNDARY_SLACK = 0.05;

/** The piece covering t, by binary search. */
export function pieceAt(pieces: readonly MediaPiece[], t: number): MediaPiece | null {
  let lo = 0;
  let hi = pieces.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (pieces[mid]!.start <= t) lo = mid + 1;
    else hi = mid;
  }
  const piece = lo > 0 ? pieces[lo - 1]! : null;
  return piece && t < piece.end ? piece : null;
}

/** The piece that continues one: it starts from 30 ms before to 100 ms after its end. */
export function nextPiece(pieces: readonly MediaPiece[], piece: MediaPiece): MediaPiece | null {
  return pieces.find((p) => p !== piece && p.start >= piece.end - NEXT_BEFORE && p.start <= piece.end + NEXT_AFTER) ?? null;
}

/** The picture's aspect once the element knows its size; nothing before. */
export function aspectOf(video: VideoLike): Partial<EngineSnapshot> {
  return video.videoWidth > 0 && video.videoHeight > 0 ? { aspect: video.videoWidth / video.videoHeight } : {};
}

export function audioTracksOf(video: VideoLike): ArrayLike<{ enabled: boolean }> | null {
  const tracks = video.audioTracks;
  return tracks && tracks.length > 0 ? tracks : null;
}

const presentEvents = ["seeked", "loadeddata", "playing"] as const;

/** Calls `done` once the element has a frame on screen at its position; returns a cancel. */
export function whenPresented(video: VideoLike, done: () => void, frames: FrameSource = browserFrames): () => void {
  let finished = false;
  const cancels: (() => void)[] = [];
  const finish = () => {
    if (finished) return;
    cancel();
    done();
  };
  const cancel = () => {
    finished = true;
    for (const c of cancels.splice(0)) c();
  };
  if (typeof video.requestVideoFrameCallback === "function") {
    const handle = video.requestVideoFrameCallback(finish);
    cancels.push(() => video.cancelVideoFrameCallback?.(handle));
  }
  const onEvent = () => {
    if (video.seeking || video.readyState < 2) return;
    cancels.push(frames.request(() => cancels.push(frames.request(finish))));
  };
  for (const type of presentEvents) {
    video.addEventListener(type, onEvent);
    cancels.push(() => video.removeEventListener(type, onEvent));
  }
  const timer = setTimeout(finish, PRESENT_TIMEOUT_MS);
  cancels.push(() => clearTimeout(timer));
  return cancel;
}

/** `fastSeek` where the web view has it, else an exact set time. */
function quickSeek(video: VideoLike, seconds: number): void {
  if (typeof video.fastSeek === "function") {
    try {
      video.fastSeek(seconds);
      return;
    } catch {
      // Fall through to the exact seek.
    }
  }
  setTime(video, seconds);
}

function setTime(video: VideoLike, seconds: number): void {
  try {
    video.currentTime = Math.max(0, seconds);
  } catch {
    // No media yet: the next load applies the time.
  }
}

/** Seeks for a scrub with at most one seek in flight and one waiting. */
export class ScrubSeeker {
  private inFlight: { video: VideoLike; stop: () => void } | null = null;
  private waiting: { video: VideoLike; seconds: number } | null = null;

  request(video: VideoLike, seconds: number): void {
    if (this.inFlight) {
      this.waiting = { video, seconds };
      return;
    }
    this.run(video, seconds);
  }

  cancel(): void {
    this.waiting = null;
    const flight = this.inFlight;
    this.inFlight = null;
    flight?.stop();
  }

  private run(video: VideoLike, seconds: number): void {
    const settle = () => {
      flight.stop();
      if (this.inFlight !== flight) return;
      this.inFlight = null;
      const next = this.waiting;
      this.waiting = null;
      if (next) this.run(next.video, next.seconds);
    };
    const timer = setTimeout(settle, SEEK_TIMEOUT_MS);
    const flight = {
      video,
      stop: () => {
        video.removeEventListener("seeked", settle);
        clearTimeout(timer);
      },
    };
    video.addEventListener("seeked", settle);
    this.inFlight = flight;
    quickSeek(video, seconds);
  }
}

export const STALL_MS = 3_000;
export const STALL_CHECK_MS = 500;

/**
 * Watches the element that should be playing for a stall: a frame on screen and no progress for
 * `STALL_MS`. WebKitGTK's player now and then stays waiting to buffer after every byte of the
 * file has arrived, until play is pressed again; the watch presses it, once a stall.
 */
export class StallWatch {
  private timer: ReturnType<typeof setInterval> | null = null;
  private seen: { video: VideoLike; time: number; since: number; nudged: boolean } | null = null;

  constructor(
    /** The element that should be advancing now, or none while nothing should. */
    private readonly probe: () => VideoLike | null,
    private readonly nudge: (video: VideoLike) => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  start(): void {
    if (this.timer !== null) return;
    this.seen = null;
    this.timer = setInterval(() => this.check(), STALL_CHECK_MS);
    this.check();
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.seen = null;
  }

  check(): void {
    const video = this.probe();
    // Without a frame there is nothing shown to stall on: the count starts once one is there.
    if (!video || video.readyState < 2) {
      this.seen = null;
      return;
    }
    const time = video.currentTime;
    const now = this.now();
    const seen = this.seen;
    if (!seen || seen.video !== video || seen.time !== time) {
      this.seen = { video, time, since: now, nudged: false };
      return;
    }
    if (seen.nudged || now - seen.since < STALL_MS) return;
    seen.nudged = true;
    this.nudge(video);
  }
}

interface Clock {
  pos: number;
  at: number;
  rate: number;
  waitFor: number | null;
}

const clampInto = (t: number, b: MediaRange) => Math.min(b.end, Math.max(b.start, t));

/** The engine over two video elements; `setOptions` on every render, `subscribe` for snapshots. */
export class PlayerEngine {
  private options: EngineOptions;
  private readonly frames: FrameSource;
  private readonly elements: [VideoLike | null, VideoLike | null] = [null, null];
  private readonly urls: [string | null, string | null] = [null, null];
  private readonly unbind: [(() => void) | null, (() => void) | null] = [null, null];
  private readonly broken = new Set<string>();
  private readonly tracksOff = new Set<number>();
  private readonly listeners = new Set<() => void>();
  private readonly seeker = new ScrubSeeker();
  private pieces: MediaPiece[] = [];
  private snap: EngineSnapshot;
  private activeIndex: 0 | 1 = 0;
  private piece: MediaPiece | null = null;
  private scrub: { resume: boolean } | null = null;
  private handover: (() => void) | null = null;
  private clock: Clock | null = null;
  private ticked: number | null = null;
  private steppedAt: number | null = null;
  private startLag = 0;
  private lagCheck: number | null = null;
  private stopLoop: (() => void) | null = null;
  private autoPlayed = false;
  private disposed = false;
  private readonly stall = new StallWatch(
    () => this.stallProbe(),
    (video) => {
      console.info(`player: no progress for ${STALL_MS / 1000} s at ${video.currentTime.toFixed(3)} s of ${this.piece?.url.split("?")[0] ?? "the file"} with a frame shown; pressing play again`);
      video.pause();
      this.play_(video);
    },
  );

  constructor(options: EngineOptions, frames: FrameSource = browserFrames) {
    this.options = options;
    this.frames = frames;
    this.pieces = this.livePieces(options.pieces);
    this.snap = { active: 0, position: options.bounds.start, playing: false, rate: 1, covered: false, audioTrackCount: 0, aspect: null };
    this.snap.covered = pieceAt(this.pieces, this.snap.position) !== null;
  }

  // ---- snapshots ----

  get snapshot(): EngineSnapshot {
    return this.snap;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(patch: Partial<EngineSnapshot>): void {
    const next = { ...this.snap, ...patch };
    next.covered = pieceAt(this.pieces, next.position) !== null;
    if (Object.keys(next).every((k) => Object.is(next[k as keyof EngineSnapshot], this.snap[k as keyof EngineSnapshot]))) return;
    this.snap = next;
    for (const l of [...this.listeners]) l();
  }

  private commit(t: number): void {
    this.update({ position: t });
  }

  // ---- elements ----

  /** Binds element 0 or 1 (null on unmount). */
  bindElement(index: 0 | 1, video: VideoLike | null): void {
    if (this.elements[index] === video) return;
    this.unbind[index]?.();
    this.unbind[index] = null;
    this.elements[index] = video;
    this.urls[index] = null;
    if (!video) return;
    const onError = () => {
      const url = this.urls[index];
      if (!url || this.elements[index] !== video) return;
      this.broken.add(url);
      this.piecesChanged();
    };
    const onLoadedData = () => {
      const tracks = audioTracksOf(video);
      if (tracks) this.applyTracks(tracks);
      if (index === this.activeIndex) this.update({ audioTrackCount: tracks?.length ?? 0 });
    };
    // The stage takes the shape of the picture on top: a preloading element's file may have
    // another size (a game that went fullscreen), and a file may change size as it plays.
    const onSize = () => {
      if (index === this.snap.active) this.update(aspectOf(video));
    };
    video.addEventListener("error", onError);
    video.addEventListener("loadeddata", onLoadedData);
    video.addEventListener("loadedmetadata", onSize);
    video.addEventListener("resize", onSize);
    this.unbind[index] = () => {
      video.removeEventListener("error", onError);
      video.removeEventListener("loadeddata", onLoadedData);
      video.removeEventListener("loadedmetadata", onSize);
      video.removeEventListener("resize", onSize);
    };
    video.style.zIndex = index === this.snap.active ? "0" : "-1";
    this.applySettings();
    if (this.elements[0] && this.elements[1]) {
      this.attach(this.snap.position);
      if (this.options.autoPlay && !this.autoPlayed) {
        this.autoPlayed = true;
        this.play();
      }
    }
  }

  private setSource(index: 0 | 1, url: string): void {
    const video = this.elements[index];
    if (!video || this.urls[index] === url) return;
    this.urls[index] = url;
    video.src = url;
  }

  private release(index: 0 | 1): void {
    const video = this.elements[index];
    this.urls[index] = null;
    if (!video) return;
    video.pause();
    video.removeAttribute?.("src");
    video.load?.();
  }

  private raise(index: 0 | 1): void {
    this.activeIndex = index;
    const [a, b] = this.elements;
    if (a) a.style.zIndex = index === 0 ? "0" : "-1";
    if (b) b.style.zIndex = index === 1 ? "0" : "-1";
    const raised = this.elements[index];
    this.update({ active: index, ...(raised ? aspectOf(raised) : {}) });
    this.applySettings();
  }

  private applySettings(): void {
    const volume = Math.min(1, Math.max(0, this.options.volume ?? 1));
    for (const video of this.elements) {
      if (!video) continue;
      video.muted = this.options.muted ?? false;
      video.volume = volume;
      video.playbackRate = this.snap.rate;
    }
  }

  private pauseBoth(): void {
    for (const v of this.elements) v?.pause();
  }

  private play_(video: VideoLike): void {
    try {
      const out = video.play();
      if (out && typeof out.catch === "function") out.catch(() => {});
    } catch {
      // A refusal is ignored: the next load or seek applies what is wanted.
    }
  }

  // ---- options ----

  private livePieces(pieces: readonly MediaPiece[]): MediaPiece[] {
    return this.broken.size === 0 ? [...pieces] : pieces.filter((p) => !this.broken.has(p.url));
  }

  setOptions(options: EngineOptions): void {
    const before = this.options;
    this.options = options;
    if (options.pieces !== before.pieces) {
      this.pieces = this.livePieces(options.pieces);
      this.piecesChanged();
    }
    if (options.bounds.start !== before.bounds.start || options.bounds.end !== before.bounds.end) {
      const t = this.snap.position;
      if (t < options.bounds.start || (!options.live && t > options.bounds.end)) {
        const clamped = clampInto(t, options.bounds);
        this.commit(clamped);
        this.attach(clamped);
      }
    }
    if (options.muted !== before.muted || options.volume !== before.volume) this.applySettings();
  }

  /** Forgets the files that failed: the recorder came back, so they may answer again. */
  clearBroken(): void {
    if (this.broken.size === 0) return;
    this.broken.clear();
    this.pieces = this.livePieces(this.options.pieces);
    this.piecesChanged();
  }

  private piecesChanged(): void {
    if (this.broken.size) this.pieces = this.livePieces(this.options.pieces);
    if (this.piece && !this.pieces.some((p) => p.url === this.piece!.url)) this.piece = null;
    // An element keeps loading its file while it holds its address; one that no piece names
    // any more (its recorder went away, or moved) lets it go.
    for (const index of [0, 1] as const) {
      const url = this.urls[index];
      if (url !== null && !this.pieces.some((p) => p.url === url)) this.release(index);
    }
    if (!this.piece && pieceAt(this.pieces, this.snap.position)) this.attach(this.snap.position);
    this.update({});
  }

  // ---- attaching ----

  private cancelHandover(): void {
    this.handover?.();
    this.handover = null;
  }

  private preloadAfter(piece: MediaPiece): void {
    const next = nextPiece(this.pieces, piece);
    const spareIndex: 0 | 1 = this.activeIndex === 0 ? 1 : 0;
    const spare = this.elements[spareIndex];
    if (!next || !spare) return;
    spare.pause();
    if (this.urls[spareIndex] !== next.url) {
      this.setSource(spareIndex, next.url);
      setTime(spare, this.preloadOffset());
    }
  }

  private preloadOffset(): number {
    return (this.startLag * this.snap.rate) / 1_000_000;
  }

  private attach(t: number, boundary = false): void {
    const piece = pieceAt(this.pieces, t);
    this.piece = piece;
    const top = this.elements[this.activeIndex];
    if (!piece || !top) {
      this.cancelHandover();
      this.pauseBoth();
      return;
    }
    const offset = (t - piece.start) / 1_000_000;
    let targetIndex = this.activeIndex;
    let tolerance = SEEK_TOLERANCE;
    if (this.urls[this.activeIndex] !== piece.url) {
      const incomingIndex: 0 | 1 = this.activeIndex === 0 ? 1 : 0;
      const incoming = this.elements[incomingIndex];
      if (incoming) {
        const slack = boundary ? BOUNDARY_SLACK : SEEK_TOLERANCE;
        if (this.urls[incomingIndex] === piece.url && incoming.currentTime >= offset - slack) tolerance = MAX_START_LAG / 1_000_000;
        this.cancelHandover();
        top.pause();
        this.setSource(incomingIndex, piece.url);
        this.activeIndex = incomingIndex;
        targetIndex = incomingIndex;
        let cancel: (() => void) | null = null;
        cancel = whenPresented(
          incoming,
          () => {
            if (this.handover !== cancel) return;
            this.handover = null;
            this.raise(incomingIndex);
            this.frames.request(() => {
              if (this.activeIndex === incomingIndex && this.handover === null && this.piece) this.preloadAfter(this.piece);
            });
          },
          this.frames,
        );
        this.handover = cancel;
      } else this.setSource(this.activeIndex, piece.url);
    }
    const target = this.elements[targetIndex]!;
    if (Math.abs(target.currentTime - offset) > tolerance) setTime(target, offset);
    if (this.snap.playing) this.play_(target);
    if (!this.handover) this.preloadAfter(piece);
  }

  /** The element that should be advancing: playing, on the piece under the playhead, not handing over or scrubbing. */
  private stallProbe(): VideoLike | null {
    if (!this.snap.playing || this.disposed || this.scrub || this.handover || !this.piece) return null;
    const video = this.elements[this.activeIndex];
    if (!video || this.urls[this.activeIndex] !== this.piece.url || video.ended) return null;
    return video;
  }

  // ---- the loop ----

  private startLoopIfNeeded(): void {
    if (this.stopLoop || !this.snap.playing || this.disposed) return;
    this.stopLoop = this.frames.request((now) => this.step(now));
  }

  private halt(): void {
    this.stall.stop();
    this.stopLoop?.();
    this.stopLoop = null;
    this.lagCheck = null;
    this.elements[this.activeIndex]?.pause();
    this.update({ playing: false });
  }

  private step(now: number): void {
    this.stopLoop = null;
    if (!this.snap.playing || this.disposed) return;
    const stepped = this.steppedAt;
    this.steppedAt = now;
    const { bounds, range, loop, live } = this.options;
    const position = this.snap.position;
    const rate = this.snap.rate;
    if (!this.clock || position !== this.ticked)
      this.clock = { pos: position, at: now, rate, waitFor: this.piece ? position : null };
    // A new rate counts from the step that committed the position, so no time is lost.
    else if (this.clock.rate !== rate) this.clock = { pos: position, at: stepped ?? now, rate, waitFor: this.clock.waitFor };
    const clock = this.clock;
    const running = clock.pos + (now - clock.at) * 1000 * clock.rate;
    let t = running;
    const active = this.elements[this.activeIndex];
    if (this.piece && active && this.urls[this.activeIndex] === this.piece.url) {
      const piece = this.piece;
      const picture = piece.start + active.currentTime * 1_000_000;
      if (clock.waitFor !== null) t = picture > clock.waitFor ? picture : position;
      else if (t > picture + PICTURE_SLACK) t = Math.max(position, picture + PICTURE_SLACK);
      else if (t < picture - PICTURE_SLACK) t = picture - PICTURE_SLACK;
      if (clock.waitFor !== null && picture > clock.waitFor) clock.waitFor = null;
      if (this.lagCheck !== null && now >= this.lagCheck) {
        this.lagCheck = null;
        this.startLag = Math.min(MAX_START_LAG, Math.max(0, this.startLag + (t - picture) / clock.rate / 2));
        const spareIndex: 0 | 1 = this.activeIndex === 0 ? 1 : 0;
        const spare = this.elements[spareIndex];
        if (spare?.paused && !this.handover) setTime(spare, this.preloadOffset());
      }
      const next = nextPiece(this.pieces, piece);
      if (next && (t >= next.start || active.ended)) {
        t = Math.max(t, next.start);
        this.attach(t, true);
        this.lagCheck = now + LAG_SAMPLE_MS;
      } else if (!next && (active.ended || picture >= piece.end - PIECE_END_SLACK)) {
        t = Math.min(piece.end, bounds.end);
        this.piece = null;
      }
    } else if (!this.piece) {
      if (live) t = Math.min(t, bounds.end);
      if (pieceAt(this.pieces, t)) this.attach(t);
    } else t = position;
    if (t !== running) this.clock = { ...clock, pos: t, at: now };
    const end = range ? Math.min(range.end, bounds.end) : bounds.end;
    const waits = Boolean(live) && (!range || range.end > bounds.end);
    if (t >= end) {
      t = end;
      if (!waits) {
        if (loop) {
          const start = range ? range.start : bounds.start;
          // The clock starts over at the range start on the next step and waits there for the
          // picture: run on from the old end, it would be clamped ahead of the frame shown.
          this.commit(start);
          this.clock = null;
          this.attach(start);
          this.startLoopIfNeeded();
          return;
        }
        this.commit(t);
        this.halt();
        this.options.onEnded?.();
        return;
      }
    }
    this.commit(t);
    this.ticked = t;
    this.startLoopIfNeeded();
  }

  // ---- operations ----

  play(): void {
    if (this.disposed) return;
    const { bounds, range, live } = this.options;
    const position = this.snap.position;
    if (range) {
      if (position < range.start || position >= Math.min(range.end, bounds.end) - RESTART_MARGIN) this.commit(range.start);
    } else if (!live && position >= bounds.end - RESTART_MARGIN) this.commit(bounds.start);
    this.clock = null;
    this.update({ playing: true });
    this.attach(this.snap.position);
    this.startLoopIfNeeded();
    this.stall.start();
  }

  pause(): void {
    if (!this.snap.playing) return;
    this.halt();
    const active = this.elements[this.activeIndex];
    if (this.piece && active && this.urls[this.activeIndex] === this.piece.url)
      this.commit(Math.min(this.piece.start + active.currentTime * 1_000_000, this.options.bounds.end));
  }

  toggle(): void {
    if (this.snap.playing) this.pause();
    else this.play();
  }

  seek(t: number): void {
    const at = clampInto(t, this.options.bounds);
    this.commit(at);
    this.attach(at);
  }

  setRate(rate: number): void {
    this.update({ rate });
    this.applySettings();
  }

  beginScrub(): void {
    if (this.scrub) return;
    this.scrub = { resume: this.snap.playing };
    if (this.snap.playing) this.pause();
  }

  scrubTo(t: number): void {
    const at = clampInto(t, this.options.bounds);
    this.commit(at);
    const piece = pieceAt(this.pieces, at);
    const active = this.elements[this.activeIndex];
    if (!piece || !active) {
      this.piece = piece;
      return;
    }
    if (this.urls[this.activeIndex] !== piece.url) {
      this.seeker.cancel();
      this.attach(at);
      return;
    }
    this.piece = piece;
    this.seeker.request(active, (at - piece.start) / 1_000_000);
  }

  endScrub(): void {
    const scrub = this.scrub;
    if (!scrub) return;
    this.scrub = null;
    this.seeker.cancel();
    this.attach(this.snap.position);
    if (scrub.resume) this.play();
  }

  setTrackEnabled(position: number, enabled: boolean): void {
    if (enabled) this.tracksOff.delete(position);
    else this.tracksOff.add(position);
    for (const video of this.elements) {
      const tracks = video ? audioTracksOf(video) : null;
      if (tracks) this.applyTracks(tracks);
    }
  }

  /**
   * Switches the recorded positions off and the rest on. Some web views play one audio track at
   * a time (enabling one disables the others): the heard ones are enabled last to first, so there
   * the first heard track plays, and everywhere a switched-off track stays off.
   */
  private applyTracks(tracks: ArrayLike<{ enabled: boolean }>): void {
    for (let i = 0; i < tracks.length; i += 1) if (this.tracksOff.has(i)) tracks[i]!.enabled = false;
    for (let i = tracks.length - 1; i >= 0; i -= 1) if (!this.tracksOff.has(i)) tracks[i]!.enabled = true;
  }

  dispose(): void {
    this.disposed = true;
    this.stall.stop();
    this.cancelHandover();
    this.seeker.cancel();
    this.stopLoop?.();
    this.stopLoop = null;
    for (const i of [0, 1] as const) this.unbind[i]?.();
    this.listeners.clear();
  }
}
