import { afterEach, describe, expect, it, vi } from "vitest";
import { PlayerEngine, STALL_CHECK_MS, STALL_MS, nextPiece, pieceAt, type EngineOptions, type MediaPiece } from "../../packages/app/src/player/engine";
import { FakeVideo, ManualFrames } from "../support/video";

const S = 1_000_000;
let engines: PlayerEngine[] = [];
afterEach(() => {
  for (const e of engines) e.dispose();
  engines = [];
});

function rig(
  pieces: MediaPiece[],
  over: Partial<EngineOptions> = {},
  failing: string[] = [],
  longer = 0,
  sizes: Record<string, [number, number]> = {},
) {
  const durations = Object.fromEntries(pieces.map((p) => [p.url, (p.end - p.start) / S + longer]));
  const frames = new ManualFrames();
  const broken = new Set(failing);
  const v = [new FakeVideo("v0", durations, broken), new FakeVideo("v1", durations, broken)] as const;
  const engine = new PlayerEngine({ pieces, bounds: { start: pieces[0]?.start ?? 0, end: pieces.at(-1)?.end ?? 10 * S }, ...over }, frames);
  engines.push(engine);
  engine.bindElement(0, v[0]);
  engine.bindElement(1, v[1]);
  // Whatever an element was given loads, finishes seeking and shows a frame.
  const load = (x: FakeVideo) => x.load(...(sizes[x.src] ?? []));
  const ready = () => {
    for (const x of v) {
      if (x.src && x.readyState === 0) load(x);
      x.finishSeek();
      x.present();
    }
  };
  ready();
  frames.tick(0);
  ready();
  /** The element on top, and the other one. */
  const top = () => v[engine.snapshot.active];
  const spare = () => v[engine.snapshot.active === 0 ? 1 : 0];
  const tick = (n = 1, ms = 16) => {
    for (let i = 0; i < n; i += 1) {
      frames.tick(ms, [...v]);
      for (const x of v) {
        if (x.src && x.readyState === 0) load(x);
      }
    }
  };
  const until = (ok: () => boolean, limit = 1000) => {
    for (let i = 0; i < limit && !ok(); i += 1) tick();
    expect(ok()).toBe(true);
  };
  return { engine, v, frames, tick, until, top, spare };
}

const seg = (url: string, start: number, end: number): MediaPiece => ({ url, start, end, local: true });

describe("finding pieces", () => {
  const pieces = [seg("a", 0, 2 * S), seg("b", 2 * S + 20_000, 4 * S), seg("c", 4 * S + 150_000, 6 * S)];
  it.each([
    [0, "a"],
    [2 * S + 10_000, null],
    [2 * S + 20_000, "b"],
    [6 * S, null],
  ])("the piece at %d is %s", (t, url) => {
    expect(pieceAt(pieces, t)?.url ?? null).toBe(url);
  });
  it("takes a piece starting 20 ms after the end as the next, not one 150 ms after", () => {
    expect(nextPiece(pieces, pieces[0]!)?.url).toBe("b");
    expect(nextPiece(pieces, pieces[1]!)).toBeNull();
  });
});

describe("playing across pieces", () => {
  it("hands over to a preloaded element 20 ms later without a seek, raising it only once it presents", () => {
    const { engine, until, top, spare } = rig([seg("a", 0, 2 * S), seg("b", 2 * S + 20_000, 4 * S)]);
    const [first, second] = [top(), spare()];
    expect([first.src, second.src]).toEqual(["a", "b"]);
    const preloadSeeks = second.seeks.length;
    engine.play();
    until(() => engine.snapshot.position >= 2 * S + 20_000);
    expect(second.paused).toBe(false);
    expect(second.seeks.length).toBe(preloadSeeks);
    // Not shown yet: the first element keeps its last frame on top.
    expect([first.style.zIndex, second.style.zIndex, top()]).toEqual(["0", "-1", first]);
    second.present();
    expect([first.style.zIndex, second.style.zIndex, top()]).toEqual(["-1", "0", second]);
  });

  it("takes the preloaded element as it is when the clock crosses the next start mid-frame", () => {
    // Files a little longer than their pieces: the clock reaches the next start before the first ends.
    const { engine, until, top, spare } = rig([seg("a", 0, 2 * S), seg("b", 2 * S + 20_000, 4 * S)], {}, [], 0.2);
    const second = spare();
    const preloadSeeks = second.seeks.length;
    engine.play();
    until(() => top() === second || engine.snapshot.position >= 2 * S + 40_000);
    second.present();
    expect(top()).toBe(second);
    expect(second.seeks.length).toBe(preloadSeeks);
  });

  it("runs the clock across a 150 ms gap on tiles and attaches the next piece when it enters it", () => {
    const { engine, v, tick, until, spare } = rig([seg("a", 0, 2 * S), seg("b", 2 * S + 150_000, 4 * S)]);
    expect(spare().src).toBe("");
    engine.play();
    until(() => !engine.snapshot.covered);
    const inGap = engine.snapshot.position;
    expect(inGap).toBeGreaterThanOrEqual(2 * S - 30_000);
    tick(3);
    expect(engine.snapshot.position).toBeGreaterThan(inGap);
    until(() => engine.snapshot.covered);
    expect(v.map((x) => x.src)).toContain("b");
    expect(engine.snapshot.playing).toBe(true);
  });

  it("drops a piece whose file fails, carries the playhead on over tiles, and tries it again on reconnect", async () => {
    const { engine, v, tick } = rig([seg("a", 0, 2 * S)], {}, ["a"]);
    await Promise.resolve();
    expect(engine.snapshot.covered).toBe(false);
    engine.play();
    tick(10);
    expect(engine.snapshot.position).toBeGreaterThan(100_000);
    expect(engine.snapshot.playing).toBe(true);
    engine.clearBroken();
    expect(engine.snapshot.covered).toBe(true);
    expect(v.map((x) => x.src)).toContain("a");
  });

  it("lets go of the files no piece names any more: none while the recorder is away, the new address's when it is back", () => {
    const at = (port: number) => [seg(`http://127.0.0.1:${port}/a`, 0, 2 * S), seg(`http://127.0.0.1:${port}/b`, 2 * S, 4 * S)];
    const { engine, v, tick } = rig(at(1));
    engine.play();
    tick(5);
    expect(v.map((x) => x.src).sort()).toEqual(["http://127.0.0.1:1/a", "http://127.0.0.1:1/b"]);
    const position = engine.snapshot.position;
    engine.setOptions({ pieces: [], bounds: { start: 0, end: 4 * S } });
    expect(v.map((x) => x.src)).toEqual(["", ""]);
    expect(v.every((x) => x.paused)).toBe(true);
    engine.setOptions({ pieces: at(2), bounds: { start: 0, end: 4 * S } });
    tick(3);
    expect(v.map((x) => x.src).filter((u) => u !== "").every((u) => u.startsWith("http://127.0.0.1:2/"))).toBe(true);
    expect(v.map((x) => x.src)).toContain("http://127.0.0.1:2/a");
    expect(engine.snapshot.position).toBeGreaterThanOrEqual(position);
  });

  it("pauses on the frame the element shows, never past the bounds' end", () => {
    const { engine, tick, top } = rig([seg("a", 0, 4 * S)], { bounds: { start: 0, end: 1 * S } });
    engine.play();
    tick(20);
    const shown = top().currentTime;
    expect(shown).toBeGreaterThan(0);
    engine.pause();
    expect(engine.snapshot.position).toBeCloseTo(shown * S, 3);
    expect(top().paused).toBe(true);

    const other = rig([seg("a", 0, 4 * S)], { bounds: { start: 0, end: 1 * S } });
    other.engine.play();
    other.tick(20);
    other.top().currentTime = 3;
    other.top().finishSeek();
    other.engine.pause();
    expect(other.engine.snapshot.position).toBe(1 * S);
  });

  it("re-anchors a rate change at the position: no jump, no lost time", () => {
    const { engine, frames } = rig([], { bounds: { start: 0, end: 60 * S } });
    engine.play();
    frames.tick(100);
    frames.tick(100);
    expect(engine.snapshot.position).toBe(100_000);
    engine.setRate(2);
    frames.tick(100);
    expect(engine.snapshot.position).toBe(300_000);
    frames.tick(50);
    expect(engine.snapshot.position).toBe(400_000);
  });
});

describe("the picture's shape", () => {
  it("is the shape of the picture on top, across segments of two sizes", () => {
    // A game window recorded tiled, then fullscreen: the next segment preloads at its own size.
    const sizes: Record<string, [number, number]> = { a: [640, 1040], b: [1920, 1080] };
    const { engine, until, top, spare } = rig([seg("a", 0, 2 * S), seg("b", 2 * S, 4 * S)], {}, [], 0, sizes);
    const second = spare();
    expect([top().videoWidth, second.videoWidth]).toEqual([640, 1920]);
    expect(engine.snapshot.aspect).toBeCloseTo(640 / 1040);
    engine.play();
    until(() => engine.snapshot.position >= 2 * S);
    expect(engine.snapshot.aspect).toBeCloseTo(640 / 1040);
    second.present();
    expect(top()).toBe(second);
    expect(engine.snapshot.aspect).toBeCloseTo(1920 / 1080);
  });

  it("follows a file whose picture changes size as it plays, not the spare element's", () => {
    const { engine, top, spare } = rig([seg("a", 0, 2 * S), seg("b", 2 * S, 4 * S)], {}, [], 0, { a: [640, 1040] });
    expect(engine.snapshot.aspect).toBeCloseTo(640 / 1040);
    spare().resize(800, 800);
    expect(engine.snapshot.aspect).toBeCloseTo(640 / 1040);
    top().resize(1920, 1080);
    expect(engine.snapshot.aspect).toBeCloseTo(1920 / 1080);
  });
});

describe("ends, loops and scrubs", () => {
  it.each([
    ["40 ms before a clip's end", null, 10 * S - 40_000, 0],
    ["outside a selection", { start: 2 * S, end: 5 * S }, 8 * S, 2 * S],
    ["inside a selection", { start: 2 * S, end: 5 * S }, 3 * S, 3 * S],
  ])("play from %s starts at %d", (_, range, at, want) => {
    const { engine } = rig([], { bounds: { start: 0, end: 10 * S }, range });
    engine.seek(at);
    engine.play();
    expect(engine.snapshot.position).toBe(want);
  });

  it("at a selection's end loops back with loop on, else stops and says ended once", () => {
    let ended = 0;
    const looping = rig([], { bounds: { start: 0, end: 10 * S }, range: { start: S, end: 2 * S }, loop: true });
    looping.engine.seek(1.9 * S);
    looping.engine.play();
    looping.frames.tick(100);
    looping.frames.tick(200);
    expect(looping.engine.snapshot.position).toBe(S);
    expect(looping.engine.snapshot.playing).toBe(true);

    const once = rig([], { bounds: { start: 0, end: 10 * S }, range: { start: S, end: 2 * S }, onEnded: () => (ended += 1) });
    once.engine.seek(1.9 * S);
    once.engine.play();
    once.tick(20);
    expect(once.engine.snapshot).toMatchObject({ position: 2 * S, playing: false });
    expect(ended).toBe(1);
  });

  it.each([
    ["from the selection's start", [seg("a", 0, 10 * S)], S],
    ["from just before its end", [seg("a", 0, 10 * S)], 1.9 * S],
    ["across two files", [seg("a", 0, 1.5 * S), seg("b", 1.5 * S, 10 * S)], S],
  ])("a looped selection over footage plays %s: a wrap every selection length, the playhead on the picture", (_, pieces, from) => {
    // Every seek lands in the frame after it is asked for, and each element shows what it plays.
    const frame = 16;
    const { engine, v, frames, top } = rig(pieces, { range: { start: S, end: 2 * S }, loop: true });
    engine.seek(from);
    for (const x of v) x.finishSeek();
    engine.play();
    const wraps: number[] = [];
    let lead = 0;
    let last = engine.snapshot.position;
    for (let n = 1; n <= 400; n += 1) {
      frames.tick(frame, [...v]);
      for (const x of v) x.finishSeek();
      const { position } = engine.snapshot;
      if (position < last) wraps.push(n);
      last = position;
      // Ahead of the picture on top by more than a frame, a person sees the playhead run away.
      const shown = pieceAt(pieces, position);
      if (shown && top().src === shown.url && !top().seeking) lead = Math.max(lead, position - shown.start - top().currentTime * S);
    }
    expect(wraps.length).toBeGreaterThanOrEqual(4);
    const lengths = wraps.slice(1).map((w, i) => (w - wraps[i]!) * frame * 1000);
    for (const length of lengths) expect(Math.abs(length - S)).toBeLessThanOrEqual(2 * frame * 1000);
    expect(lead).toBeLessThanOrEqual(frame * 1000);
  });

  it("waits at a live session's sealed edge and goes on when the next piece arrives", () => {
    const first = [seg("a", 0, 2 * S)];
    const { engine, v, tick } = rig(first, { bounds: { start: 0, end: 2 * S }, live: true });
    engine.play();
    tick(200);
    expect(engine.snapshot).toMatchObject({ position: 2 * S, playing: true });
    const more = [...first, seg("b", 2 * S, 4 * S)];
    engine.setOptions({ pieces: more, bounds: { start: 0, end: 4 * S }, live: true });
    tick(30);
    expect(engine.snapshot.position).toBeGreaterThan(2 * S);
    expect([v[0].src, v[1].src]).toContain("b");
  });

  it("a scrub across a boundary hands over instead of seeking the wrong file; ending it seeks exactly and resumes", () => {
    const { engine, tick, top, spare } = rig([seg("a", 0, 2 * S), seg("b", 2 * S, 4 * S)]);
    const [first, second] = [top(), spare()];
    engine.play();
    tick(5);
    engine.beginScrub();
    expect(engine.snapshot.playing).toBe(false);
    engine.scrubTo(1.5 * S);
    expect(first.currentTime).toBe(1.5);
    first.finishSeek();
    engine.scrubTo(3 * S);
    expect([first.src, second.src]).toEqual(["a", "b"]);
    expect(second.currentTime).toBe(1);
    second.finishSeek();
    second.present();
    expect(top()).toBe(second);
    engine.scrubTo(3.25 * S);
    second.finishSeek();
    engine.endScrub();
    expect(second.seeks.at(-1)).toBe(1.25);
    expect(engine.snapshot.playing).toBe(true);
  });
});

describe("the file's own audio tracks", () => {
  /** A list where enabling one track disables the others, as Chromium's is; or not. */
  const trackList = (n: number, exclusive: boolean) => {
    const on = Array.from({ length: n }, (_, i) => i === 0);
    const list: { length: number; [i: number]: { enabled: boolean } } = { length: n };
    for (let i = 0; i < n; i += 1)
      list[i] = {
        get enabled() {
          return on[i]!;
        },
        set enabled(v: boolean) {
          if (v && exclusive) on.fill(false);
          on[i] = v;
        },
      };
    return { list, on };
  };

  it.each([
    [false, [false, true, true, true]],
    [true, [false, true, false, false]],
  ])("a switched-off track stays off and the heard ones play (one at a time: %s)", (exclusive, want) => {
    const { engine, top } = rig([seg("a", 0, 2 * S)]);
    const { list, on } = trackList(4, exclusive);
    Object.defineProperty(top(), "audioTracks", { value: list });
    engine.setTrackEnabled(0, false);
    expect(on).toEqual(want);
    engine.setTrackEnabled(0, true);
    expect(on[0]).toBe(true);
  });
});

describe("a player left waiting with a frame", () => {
  afterEach(() => vi.useRealTimers());

  /** A playing engine whose element on top counts the plays it is given. */
  function stalled() {
    vi.useFakeTimers();
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const r = rig([seg("a", 0, 20 * S)]);
    r.engine.play();
    r.tick(3);
    // The watch sees where the element stands; from here on it makes no progress.
    vi.advanceTimersByTime(STALL_CHECK_MS);
    const plays = { count: 0 };
    const video = r.top();
    const play = video.play.bind(video);
    video.play = () => {
      plays.count += 1;
      play();
    };
    return { ...r, video, plays, info };
  }

  it("is played again after 3 s without progress, once a stall, and the page says so", () => {
    const { video, plays, info, tick } = stalled();
    vi.advanceTimersByTime(STALL_MS - 1);
    expect(plays.count).toBe(0);
    vi.advanceTimersByTime(1);
    expect(plays.count).toBe(1);
    expect(video.paused).toBe(false);
    expect(info).toHaveBeenCalledTimes(1);
    expect(info.mock.calls[0]![0]).toContain("pressing play again");
    // Still stuck: pressed once for this stall, not again and again.
    vi.advanceTimersByTime(10 * STALL_MS);
    expect(plays.count).toBe(1);
    // It moves on, then stalls anew: that stall gets its own press.
    tick(10);
    vi.advanceTimersByTime(STALL_CHECK_MS);
    vi.advanceTimersByTime(STALL_MS);
    expect(plays.count).toBe(2);
    info.mockRestore();
  });

  it.each([
    ["while paused", (r: ReturnType<typeof stalled>) => r.engine.pause()],
    ["without a frame", (r: ReturnType<typeof stalled>) => void (r.video.readyState = 1)],
    ["while scrubbing", (r: ReturnType<typeof stalled>) => r.engine.beginScrub()],
  ])("is left alone %s", (_, setUp) => {
    const r = stalled();
    setUp(r);
    vi.advanceTimersByTime(4 * STALL_MS);
    expect(r.plays.count).toBe(0);
    expect(r.info).not.toHaveBeenCalled();
    r.info.mockRestore();
  });

  it("playing on, it is never pressed", () => {
    const { plays, tick } = stalled();
    for (let i = 0; i < 20; i += 1) {
      tick(2, 250);
      vi.advanceTimersByTime(500);
    }
    expect(plays.count).toBe(0);
  });
});
