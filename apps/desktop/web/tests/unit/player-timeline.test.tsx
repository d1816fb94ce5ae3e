import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { GameEvent } from "@halvane/protocol";
import { halvingSteps, previewLeft } from "../../packages/app/src/player/preview";
import { moveEdge, roundSpans, setPoint, skipTarget } from "../../packages/app/src/player/rounds";
import { axisTicks, clampWindow, pageState, SEC, timeReadout, wheelZoomFactor, zoomAround, zoomPresets, type WindowState } from "../../packages/app/src/player/timeline";
import { Track, type TrackProps } from "../../packages/app/src/player/Track";
import { reactRoot } from "../support/react-root";

const s = (n: number) => n * SEC;

describe("the window", () => {
  it.each([
    [90, "Fit", ["Fit", "1 min"]],
    [50, "Fit", []],
    [11 * 60, "Session", ["Session", "10 min", "1 min"]],
  ])("a %d s extent offers %s presets %j", (seconds, whole, labels) => {
    expect(zoomPresets({ start: 0, end: s(seconds) }, [], whole).map((p) => p.label)).toEqual(labels);
  });

  it.each([
    [1, 0],
    [120, 0],
    [100_000, 0],
    [3, 1],
    [-100_000, 0],
  ])("one wheel event of %d (mode %d) zooms by at most 1.433", (delta, mode) => {
    const f = wheelZoomFactor(delta, mode, false);
    expect(Math.max(f, 1 / f)).toBeLessThanOrEqual(1.4334);
  });

  it("zooms around the anchor, never below 2 s nor past the extent", () => {
    const extent = { start: 0, end: s(100) };
    const w = zoomAround(extent, s(25), 0.5, extent);
    expect(w).toEqual({ start: s(12.5), end: s(62.5) });
    expect(zoomAround({ start: s(10), end: s(13) }, s(11), 0.01, extent)).toEqual({ start: 10_333_333, end: 12_333_333 });
    expect(zoomAround(w, s(50), 10, extent)).toEqual(extent);
    expect(clampWindow({ start: s(95), end: s(105) }, extent)).toEqual({ start: s(90), end: s(100) });
  });

  it("pages with a playhead that runs out of the window, not after a pan away", () => {
    const state: WindowState = { type: "free", start: 0, span: s(10) };
    expect(pageState(state, { start: 0, end: s(10) }, s(9.9), s(10.1))).toEqual({ type: "free", start: s(10.1) - s(1), span: s(10) });
    expect(pageState(state, { start: 0, end: s(10) }, s(30), s(30.1))).toBe(state);
  });

  it("reads the clock as elapsed over length, or what remains of the bounds", () => {
    const extent = { start: s(100), end: s(130) };
    expect(timeReadout(s(100), extent, extent, null, false)).toBe("0:00 / 0:30");
    expect(timeReadout(s(105), extent, { start: s(105), end: s(130) }, null, true)).toBe("−0:25");
    expect(axisTicks(extent, null).label(s(160), SEC)).toBe("1:00");
  });
});

describe("points, rounds and skips", () => {
  const bounds = { start: 0, end: s(120) };

  it.each([
    ["I at 10 s without a selection", null, "in", s(10), { start: s(10), end: s(40) }],
    ["O at 50 s without a selection", null, "out", s(50), { start: s(20), end: s(50) }],
    ["I past the out point", { start: s(5), end: s(20) }, "in", s(30), { start: s(30), end: s(60) }],
    ["I keeps a far enough out point", { start: s(5), end: s(20) }, "in", s(12), { start: s(12), end: s(20) }],
    ["O near the end of the bounds", null, "out", s(125), { start: s(90), end: s(120) }],
  ] as const)("%s", (_, selection, which, t, want) => {
    expect(setPoint(selection, which, t, bounds)).toEqual(want);
  });

  it("keeps a dragged end 1 s from the other", () => {
    expect(moveEdge({ start: s(10), end: s(20) }, "start", s(19.5), bounds)).toEqual({ start: s(19), end: s(20) });
    expect(moveEdge({ start: s(10), end: s(20) }, "end", s(500), bounds)).toEqual({ start: s(10), end: s(120) });
  });

  const events = (list: [number, string, number?, boolean?][]): GameEvent[] =>
    list.map(([at, type, round, won]) => ({ at: s(at), kind: { type, ...(round !== undefined ? { round } : {}), ...(won !== undefined ? { won } : {}) } }) as unknown as GameEvent);
  const rounds = roundSpans(
    events([
      [10, "roundStart", 1],
      [40, "roundEnd", 1, true],
      [45, "roundStart", 2],
      [80, "roundEnd", 2, false],
      [85, "roundStart", 3],
    ]),
    s(120),
  );

  it.each([
    ["Home 0.5 s into a round goes to the round before", "back", s(45.5), s(10)],
    ["Home 2 s into a round goes to its start", "back", s(47), s(45)],
    ["Home before any round goes to the bounds' start", "back", s(5), 0],
    ["End goes to the next round", "forward", s(50), s(85)],
    ["End after the last round goes to the bounds' end", "forward", s(90), s(120)],
  ] as const)("%s", (_, direction, playhead, want) => {
    expect(skipTarget(direction, playhead, null, rounds, bounds, false)).toBe(want);
  });

  it("a live session's End past the last round is the live edge; a selection's ends win", () => {
    expect(skipTarget("forward", s(90), null, rounds, bounds, true)).toBe("live");
    expect(skipTarget("back", s(90), { start: s(60), end: s(70) }, rounds, bounds, false)).toBe(s(60));
  });

  it("reads round results and leaves the last round open", () => {
    expect(rounds.map((r) => [r.round, r.won, r.open])).toEqual([
      [1, true, false],
      [2, false, false],
      [3, null, true],
    ]);
  });
});

describe("the hover preview", () => {
  it.each([
    [{ width: 1920, height: 1080 }, { width: 640, height: 360 }, 1],
    [{ width: 1920, height: 1080 }, { width: 320, height: 180 }, 2],
    [{ width: 640, height: 360 }, { width: 640, height: 360 }, 0],
  ])("a %j frame drawn at %j is halved %d times", (source, target, times) => {
    expect(halvingSteps(source, target)).toHaveLength(times);
  });

  it("stays 8 px inside the viewport", () => {
    expect(previewLeft(10, 160, 0, 1280)).toBe(8);
    expect(previewLeft(1270, 160, 0, 1280)).toBe(1280 - 8 - 160);
    // Relative to a strip 100 px in, beside the pointer even past the strip's own start.
    expect(previewLeft(10, 160, 100, 1280)).toBe(-70);
    expect(previewLeft(500, 160, 100, 1280)).toBe(420);
  });
});

describe("pressing on the track", () => {
  const dom = reactRoot();
  let rect: MockInstance<() => DOMRect>;
  beforeEach(() => {
    rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const wide = this.classList.contains("track-strip");
      return { left: 0, top: 300, width: wide ? 1000 : 0, height: wide ? 44 : 0, right: wide ? 1000 : 0, bottom: 344, x: 0, y: 300, toJSON: () => ({}) };
    });
  });
  afterEach(() => rect.mockRestore());

  function mount(over: Partial<TrackProps> = {}) {
    const calls = { scrub: 0, seek: [] as number[], select: [] as unknown[] };
    const props: TrackProps = {
      window: { start: 0, end: s(100) },
      reach: { start: 0, end: s(100) },
      playable: { start: 0, end: s(100) },
      filmstrip: null,
      preview: null,
      pieces: [],
      origin: 0,
      events: [],
      rounds: [],
      live: false,
      saved: [],
      selection: null,
      mode: "select",
      playhead: s(50),
      sealed: null,
      ticks: axisTicks({ start: 0, end: s(100) }, null),
      endLabel: null,
      label: (t) => String(t),
      onSeek: (t) => calls.seek.push(t),
      onSelect: (r) => calls.select.push(r),
      onZoom: () => {},
      onPan: () => {},
      onScrubStart: () => (calls.scrub += 1),
      onScrub: () => {},
      onScrubEnd: () => {},
      ...over,
    };
    act(() => dom.root.render(<Track {...props} />));
    const strip = dom.container.querySelector<HTMLElement>(".track-strip")!;
    const fire = (type: string, clientX: number) => act(() => void strip.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, pointerId: 1 })));
    return { calls, fire };
  }

  it.each([
    [506, 1, 0],
    [494, 1, 0],
    [507, 0, 1],
  ])("a press at x %d beside the playhead at 500 scrubs %d times and selects %d times", (x, scrubs, selects) => {
    const { calls, fire } = mount();
    fire("pointerdown", x);
    fire("pointermove", x + 150);
    fire("pointerup", x + 150);
    expect(calls.scrub).toBe(scrubs);
    expect(calls.select.length > 0 ? 1 : 0).toBe(selects);
  });

  it("a click away from the playhead seeks there", () => {
    const { calls, fire } = mount();
    fire("pointerdown", 200);
    fire("pointermove", 202);
    fire("pointerup", 202);
    expect(calls.seek).toEqual([s(20.2)]);
    expect(calls.select).toEqual([]);
  });

  it("in trim mode a press anywhere but a handle scrubs", () => {
    const { calls, fire } = mount({ mode: "trim", selection: { start: 0, end: s(100) } });
    fire("pointerdown", 200);
    fire("pointerup", 260);
    expect(calls.scrub).toBe(1);
    expect(calls.select).toEqual([]);
  });

  it("a trim handle's press drags that end", () => {
    const { calls } = mount({ mode: "trim", selection: { start: s(10), end: s(90) } });
    const handle = dom.container.querySelector<HTMLElement>('[data-edge="end"]')!;
    const at = (type: string, clientX: number) => act(() => void handle.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, pointerId: 1 })));
    at("pointerdown", 900);
    at("pointermove", 700);
    at("pointerup", 700);
    expect(calls.scrub).toBe(0);
    expect(calls.select).toEqual([{ start: s(10), end: s(70) }]);
  });

  describe("the trim's handles by keyboard", () => {
    const keyOn = (label: string, key: string, shiftKey = false) => {
      const handle = dom.container.querySelector<HTMLElement>(`[role="slider"][aria-label="${label}"]`)!;
      const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
      act(() => void handle.dispatchEvent(event));
      return event;
    };

    it("Tab reaches both ends, each a slider of its own beside the strip", () => {
      mount({ mode: "trim", selection: { start: s(10), end: s(90) }, reach: { start: 0, end: s(100) } });
      const handles = [...dom.container.querySelectorAll<HTMLElement>('[role="slider"][tabindex="0"]')];
      expect(handles.map((h) => [h.getAttribute("aria-label"), h.getAttribute("aria-valuenow"), h.getAttribute("aria-valuemin"), h.getAttribute("aria-valuemax")])).toEqual([
        ["Trim start", "10", "0", "89"],
        ["Trim end", "90", "11", "100"],
      ]);
      expect(handles.every((h) => !h.closest(".track-strip"))).toBe(true);
      expect(dom.container.querySelector(".track-strip")!.getAttribute("tabindex")).toBeNull();
    });

    it.each([
      ["Trim start", "ArrowRight", false, { start: s(11), end: s(90) }],
      ["Trim start", "ArrowDown", false, { start: s(9), end: s(90) }],
      ["Trim end", "ArrowLeft", true, { start: s(10), end: s(80) }],
      ["Trim end", "PageUp", false, { start: s(10), end: s(100) }],
      ["Trim start", "Home", false, { start: 0, end: s(90) }],
      ["Trim start", "End", false, { start: s(89), end: s(90) }],
      ["Trim end", "End", false, { start: s(10), end: s(100) }],
    ] as const)("%s with %s (Shift %s) trims to %j", (label, key, shift, want) => {
      const { calls } = mount({ mode: "trim", selection: { start: s(10), end: s(90) }, reach: { start: 0, end: s(100) } });
      const heard: string[] = [];
      const listen = (e: KeyboardEvent) => heard.push(e.key);
      window.addEventListener("keydown", listen);
      try {
        const event = keyOn(label, key, shift);
        expect(calls.select).toEqual([want]);
        // The player's own arrows and Home and End (frame steps, skips) never see it.
        expect(event.defaultPrevented).toBe(true);
        expect(heard).toEqual([]);
      } finally {
        window.removeEventListener("keydown", listen);
      }
    });

    it("leaves other keys to the player", () => {
      const { calls } = mount({ mode: "trim", selection: { start: s(10), end: s(90) } });
      expect(keyOn("Trim start", "k").defaultPrevented).toBe(false);
      expect(calls.select).toEqual([]);
    });
  });
});
