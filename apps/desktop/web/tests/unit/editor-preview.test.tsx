import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { MediaRange } from "@halvane/protocol";
import { usePreview } from "../../packages/app/src/screens/editor/Editor";
import { S } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

const dom = reactRoot();
const range = (a: number, b: number): MediaRange => ({ start: a * S, end: b * S });
// The clip's file covers 100–130 s of the session.
const clip = range(100, 130);

describe("the editor's preview", () => {
  let frames: FrameRequestCallback[] = [];
  let refuse = false;
  const calls: string[] = [];
  const times = new WeakMap<HTMLMediaElement, number>();
  const saved = { play: HTMLMediaElement.prototype.play, pause: HTMLMediaElement.prototype.pause, raf: window.requestAnimationFrame, caf: window.cancelAnimationFrame, time: Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentTime") };
  beforeEach(() => {
    frames = [];
    refuse = false;
    calls.length = 0;
    HTMLMediaElement.prototype.play = function () {
      calls.push("play");
      return refuse ? Promise.reject(new Error("refused")) : Promise.resolve();
    };
    HTMLMediaElement.prototype.pause = () => void calls.push("pause");
    Object.defineProperty(HTMLMediaElement.prototype, "currentTime", {
      configurable: true,
      get(this: HTMLMediaElement) {
        return times.get(this) ?? 0;
      },
      set(this: HTMLMediaElement, v: number) {
        times.set(this, v);
      },
    });
    window.requestAnimationFrame = (cb) => frames.push(cb);
    window.cancelAnimationFrame = () => void (frames = []);
  });
  afterEach(() => {
    HTMLMediaElement.prototype.play = saved.play;
    HTMLMediaElement.prototype.pause = saved.pause;
    window.requestAnimationFrame = saved.raf;
    window.cancelAnimationFrame = saved.caf;
    if (saved.time) Object.defineProperty(HTMLMediaElement.prototype, "currentTime", saved.time);
  });

  let view: { playing: boolean; playhead: number; toggle: () => void };
  function Stage({ ranges, file, from }: { ranges: MediaRange[]; file: string | null; from: number }) {
    const [playhead, setPlayhead] = useState(from);
    const preview = usePreview(file, clip, ranges, playhead, setPlayhead);
    view = { playing: preview.playing, playhead, toggle: preview.toggle };
    return <video ref={preview.video} />;
  }
  const video = () => dom.container.querySelector("video")!;
  const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  const frame = async (seconds: number) => {
    video().currentTime = seconds;
    const next = frames.splice(0);
    act(() => next.forEach((f) => f(0)));
    await settle();
  };

  it("plays the ranges inside the clip back to back and stops after the last", async () => {
    act(() => dom.root.render(<Stage ranges={[range(80, 90), range(95, 105), range(110, 115)]} file="clip.mp4" from={85 * S} />));
    act(() => view.toggle());
    await settle();
    // The playhead lay in a range before the file: the first range starting inside the clip plays.
    expect(view.playhead).toBe(110 * S);
    expect(video().currentTime).toBe(10);
    expect(view.playing).toBe(true);
    expect(calls).toEqual(["play"]);

    await frame(12);
    expect(view.playhead).toBe(112 * S);
    await frame(15.2);
    expect(view.playing).toBe(false);
    expect(calls).toEqual(["play", "pause"]);
  });

  it("jumps over the gap between two ranges", async () => {
    act(() => dom.root.render(<Stage ranges={[range(100, 104), range(120, 125)]} file="clip.mp4" from={100 * S} />));
    act(() => view.toggle());
    await settle();
    await frame(4.5);
    expect(view.playhead).toBe(120 * S);
    expect(video().currentTime).toBe(20);
    expect(view.playing).toBe(true);
  });

  it("returns to paused when playing is refused, and does nothing without a file", async () => {
    refuse = true;
    act(() => dom.root.render(<Stage ranges={[clip]} file="clip.mp4" from={100 * S} />));
    act(() => view.toggle());
    await settle();
    expect(view.playing).toBe(false);

    calls.length = 0;
    act(() => dom.root.render(<Stage ranges={[clip]} file={null} from={100 * S} />));
    act(() => view.toggle());
    await settle();
    expect(calls).toEqual([]);
    expect(view.playing).toBe(false);
  });
});
