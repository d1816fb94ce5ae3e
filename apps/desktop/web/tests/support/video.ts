import type { FrameSource, VideoLike } from "../../packages/app/src/player/engine";

// A video element stand-in the test drives: files have durations, seeks finish when told, frames
// are presented when told, and playing elements advance with the test's clock.

export class FakeVideo implements VideoLike {
  private time = 0;
  paused = true;
  seeking = false;
  readyState = 0;
  videoWidth = 0;
  videoHeight = 0;
  muted = false;
  volume = 1;
  playbackRate = 1;
  readonly style = { zIndex: "" };
  /** Every time set by the engine, after each source change. */
  readonly seeks: number[] = [];
  private source = "";
  private readonly listeners = new Map<string, Set<() => void>>();
  private frameCallbacks = new Map<number, () => void>();
  private nextHandle = 1;

  constructor(
    readonly name: string,
    private readonly durations: Record<string, number>,
    private readonly failing: Set<string> = new Set(),
  ) {}

  get src() {
    return this.source;
  }
  set src(url: string) {
    this.source = url;
    this.time = 0;
    this.readyState = 0;
    this.seeks.length = 0;
    this.paused = true;
    if (this.failing.has(url)) queueMicrotask(() => this.emit("error"));
  }

  /** Letting the file go: the element holds no address and loads nothing more. */
  removeAttribute(name: string) {
    if (name !== "src") return;
    this.source = "";
    this.readyState = 0;
  }

  get duration() {
    return this.durations[this.source] ?? 0;
  }
  get currentTime() {
    return this.time;
  }
  set currentTime(t: number) {
    this.time = Math.min(t, this.duration);
    this.seeks.push(t);
    this.seeking = true;
  }
  get ended() {
    return this.source !== "" && this.time >= this.duration;
  }

  play() {
    this.paused = false;
  }
  pause() {
    this.paused = true;
  }

  requestVideoFrameCallback(cb: () => void) {
    const h = this.nextHandle++;
    this.frameCallbacks.set(h, cb);
    return h;
  }
  cancelVideoFrameCallback(h: number) {
    this.frameCallbacks.delete(h);
  }
  /** The element has decoded its first data and can present. */
  load(width = 1280, height = 720) {
    this.readyState = 4;
    this.videoWidth = width;
    this.videoHeight = height;
    this.emit("loadedmetadata");
    this.emit("loadeddata");
  }
  /** The picture changes size as the file plays on. */
  resize(width: number, height: number) {
    this.videoWidth = width;
    this.videoHeight = height;
    this.emit("resize");
  }
  finishSeek() {
    if (!this.seeking) return;
    this.seeking = false;
    this.emit("seeked");
  }
  /** A frame reaches the screen. */
  present() {
    const callbacks = [...this.frameCallbacks.values()];
    this.frameCallbacks.clear();
    for (const cb of callbacks) cb();
  }
  /** Plays on for `ms` of wall time. */
  advance(ms: number) {
    if (this.paused || this.seeking || this.readyState < 2 || !this.source) return;
    this.time = Math.min(this.duration, this.time + (ms / 1000) * this.playbackRate);
  }

  addEventListener(type: string, l: () => void) {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(l);
  }
  removeEventListener(type: string, l: () => void) {
    this.listeners.get(type)?.delete(l);
  }
  emit(type: string) {
    for (const l of [...(this.listeners.get(type) ?? [])]) l();
  }
}

/** Animation frames by hand: `tick` moves the clock and runs what was requested. */
export class ManualFrames implements FrameSource {
  private t = 0;
  private pending: ((now: number) => void)[] = [];
  now() {
    return this.t;
  }
  request(cb: (now: number) => void) {
    this.pending.push(cb);
    return () => {
      this.pending = this.pending.filter((c) => c !== cb);
    };
  }
  tick(ms = 16, videos: FakeVideo[] = []) {
    this.t += ms;
    for (const v of videos) v.advance(ms);
    const run = this.pending;
    this.pending = [];
    for (const cb of run) cb(this.t);
  }
}
