import type { AudioTest, AudioTrackSettings, TrackLevel } from "@halvane/protocol";

// An audio test's view as a state machine, its progress, and the microphone balance hint.

export type TestTarget = { type: "track"; trackId: string } | { type: "mix" };

export type TestView =
  | { type: "idle" }
  | { type: "starting"; target: TestTarget }
  | { type: "recording"; test: AudioTest; startedAt: number }
  | { type: "playing"; test: AudioTest; url: string; duration: number }
  | { type: "failed"; target: TestTarget; message: string };

export const IDLE: TestView = { type: "idle" };

export type TestAction =
  | { type: "start"; target: TestTarget }
  | { type: "started"; test: AudioTest; now: number }
  | { type: "updated"; test: AudioTest; url: string | null; now: number }
  | { type: "refused"; target: TestTarget; message: string }
  | { type: "playbackEnded" }
  | { type: "playbackFailed"; message: string }
  | { type: "stop" };

export const NOT_PLAYABLE_HERE = "The test can't be played here";
export const NOT_PLAYABLE = "The test couldn't be played";
export const NOT_STARTED = "The recorder couldn't start the test";

export function sameTarget(a: TestTarget, b: TestTarget): boolean {
  return a.type === "mix" ? b.type === "mix" : b.type === "track" && a.trackId === b.trackId;
}

const targetOfTest = (test: AudioTest): TestTarget => test.target;

export function testTarget(view: TestView): TestTarget | null {
  switch (view.type) {
    case "idle":
      return null;
    case "starting":
    case "failed":
      return view.target;
    case "recording":
    case "playing":
      return targetOfTest(view.test);
  }
}

export function isTestOf(view: TestView, target: TestTarget): boolean {
  const own = testTarget(view);
  return own !== null && sameTarget(own, target);
}

function ours(view: TestView, test: AudioTest): boolean {
  if (view.type === "recording" || view.type === "playing") return view.test.id === test.id;
  return view.type === "starting" && sameTarget(view.target, targetOfTest(test));
}

export function reduceTest(view: TestView, action: TestAction): TestView {
  switch (action.type) {
    case "start":
      return { type: "starting", target: action.target };
    case "started":
      if (view.type !== "starting" || !sameTarget(view.target, targetOfTest(action.test))) return view;
      return action.test.state.type === "recording" ? { type: "recording", test: action.test, startedAt: action.now } : view;
    case "updated": {
      const { test } = action;
      if (!ours(view, test)) return view;
      switch (test.state.type) {
        case "recording":
          return view.type === "starting" ? { type: "recording", test, startedAt: action.now } : view;
        case "ready":
          if (view.type === "playing") return view;
          return action.url
            ? { type: "playing", test, url: action.url, duration: Number(test.state.duration ?? 0) }
            : { type: "failed", target: targetOfTest(test), message: NOT_PLAYABLE_HERE };
        case "failed":
          return { type: "failed", target: targetOfTest(test), message: String(test.state.message ?? "") };
        case "stopped":
          return IDLE;
      }
      return view;
    }
    case "refused":
      return view.type === "starting" ? { type: "failed", target: view.target, message: action.message } : view;
    case "playbackEnded":
      return view.type === "playing" ? IDLE : view;
    case "playbackFailed":
      return view.type === "playing" ? { type: "failed", target: targetOfTest(view.test), message: action.message } : view;
    case "stop":
      return IDLE;
  }
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

export function testProgress(view: TestView, now: number, playedSeconds: number): number {
  if (view.type === "recording") return clamp01(((now - view.startedAt) * 1000) / view.test.length);
  if (view.type === "playing") return view.duration === 0 ? 0 : clamp01((playedSeconds * 1_000_000) / view.duration);
  return 0;
}

export function secondsLeft(view: TestView, now: number): number {
  if (view.type !== "recording") return 0;
  return Math.max(0, Math.ceil((view.test.length / 1000 - (now - view.startedAt)) / 1000));
}

// ---- balance between the microphone and the game ----

export const ACTIVE_DB = -45;
export const LOUDER_DB = 12;
export const SUSTAINED_MS = 5000;
export const TARGET_DB = 6;
export const REPORT_MS = 50;

export interface BalanceSample {
  micDb: number;
  gameDb: number;
}

export interface BalanceHint {
  louderDb: number;
  suggestedGain: number;
}

export function balanceSample(levels: readonly TrackLevel[], tracks: readonly AudioTrackSettings[]): BalanceSample | null {
  const mic = tracks.find((t) => t.enabled && t.source.type === "microphone");
  const game = tracks.find((t) => t.enabled && t.source.type === "game");
  if (!mic || !game) return null;
  const micLevel = levels.find((l) => l.trackId === mic.id);
  const gameLevel = levels.find((l) => l.trackId === game.id);
  if (!micLevel || !gameLevel) return null;
  return { micDb: micLevel.peakDb ?? Number.NEGATIVE_INFINITY, gameDb: gameLevel.peakDb ?? Number.NEGATIVE_INFINITY };
}

export function balanceHint(samples: readonly BalanceSample[], micGain: number): BalanceHint | null {
  const diffs = samples
    .filter((s) => s.micDb > ACTIVE_DB && s.gameDb > ACTIVE_DB)
    .map((s) => s.micDb - s.gameDb)
    .filter((d) => d >= LOUDER_DB)
    .sort((a, b) => a - b);
  if (diffs.length * REPORT_MS < SUSTAINED_MS) return null;
  const median = diffs[Math.floor(diffs.length / 2)]!;
  const suggested = Math.max(0.05, Math.round((micGain * 10 ** (-(median - TARGET_DB) / 20)) / 0.05) * 0.05);
  const suggestedGain = Math.round(suggested * 100) / 100;
  if (suggestedGain >= micGain) return null;
  return { louderDb: Math.round(median), suggestedGain };
}
