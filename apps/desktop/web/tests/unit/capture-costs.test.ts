import { describe, expect, it } from "vitest";
import type { CaptureSettings } from "@halvane/protocol";
import {
  ASSUMED_SCREEN,
  betweenGames,
  captureRate,
  formatBitrate,
  keepDaysOptions,
  keptSessionsDetail,
  matchingPreset,
  megabytesPerMinute,
  modeDetail,
  outputSize,
  presetCard,
  recordedCodec,
  recordingCost,
  screenOptions,
  bytesPerMinute,
  type MonitorInfo,
} from "@halvane/app/lib/capture";
import type { EncoderInfo } from "@halvane/app/lib/encoder";

const S = 1_000_000;
const gpu = (codecs: EncoderInfo["codecs"]): EncoderInfo => ({ name: "NVIDIA GeForce RTX 4080", vendor: "nvidia", codecs, element: "nvh264enc" });
const cpu: EncoderInfo = { name: "x264", vendor: "software", codecs: ["h264"], element: "x264enc" };

describe("output size", () => {
  it.each([
    ["native 5120 × 2160 is held to 4096 and stays even", { width: 5120, height: 2160 }, null, { width: 4096, height: 1728 }],
    ["a height above the screen is never upscaled", { width: 1920, height: 1080 }, 1440, { width: 1920, height: 1080 }],
    ["1080p of a 3440 × 1440 screen keeps the aspect", { width: 3440, height: 1440 }, 1080, { width: 2580, height: 1080 }],
    ["an odd side loses its lowest bit", { width: 1366, height: 768 }, 720, { width: 1280, height: 720 }],
    ["a tiny screen is at least 2 × 2", { width: 0, height: 0 }, null, { width: 2, height: 2 }],
  ])("%s", (_, screen, height, out) => {
    expect(outputSize(screen, height)).toEqual(out);
  });
});

describe("the codec recorded and the rate", () => {
  it.each([
    ["no encoder known: the wanted one", "av1", null, "av1"],
    ["a GPU without AV1 records HEVC", "av1", gpu(["hevc", "h264"]), "hevc"],
    ["a GPU without HEVC its first codec", "av1", gpu(["h264"]), "h264"],
    ["the CPU its own first codec", "hevc", cpu, "h264"],
  ] as const)("%s", (_, wanted, encoder, out) => {
    expect(recordedCodec(wanted, encoder)).toBe(out);
  });

  it("av1 on an encoder without it costs what HEVC costs", () => {
    const asked = { height: 1080, fps: 60, quality: "balanced" as const };
    expect(captureRate(asked, "av1", gpu(["hevc", "h264"]), ASSUMED_SCREEN)).toEqual(captureRate(asked, "hevc", gpu(["hevc", "av1"]), ASSUMED_SCREEN));
  });

  it("the CPU caps frames at 30 and the height at 1080 but the Maximum card still names native 240 fps", () => {
    const screen = { width: 2560, height: 1440 };
    const rate = captureRate({ height: null, fps: 240, quality: "maximum" }, "h264", cpu, screen);
    expect(rate).toMatchObject({ height: 1080, fps: 30 });
    const card = presetCard("maximum", "h264", cpu, screen);
    expect(card.detail).toBe(`Native resolution · 240 fps · ${formatBitrate(rate.kbps)} at 1080p`);
    expect(card.meta).toBe(`${megabytesPerMinute(rate.kbps)} MB per minute`);
  });

  it("the Balanced card on the assumed screen", () => {
    expect(presetCard("balanced", "h264", null, ASSUMED_SCREEN)).toEqual({ detail: "1080p · 60 fps · 20 Mbps", meta: "150 MB per minute" });
  });

  it.each([
    [20_000, "20 Mbps"],
    [8_500, "8.5 Mbps"],
    [9_960, "10 Mbps"],
    [67_400, "67 Mbps"],
  ])("%i kbit/s reads %s", (kbps, text) => {
    expect(formatBitrate(kbps)).toBe(text);
  });
});

describe("presets and screens", () => {
  it.each([
    [{ height: 1440, fps: 60 }, null],
    [{ height: 1080, fps: 60 }, "balanced"],
    [{ height: null, fps: 120 }, "high"],
    [{ height: null, fps: 240 }, "maximum"],
  ] as const)("%o matches %s", (capture, preset) => {
    expect(matchingPreset(capture)).toBe(preset);
  });

  it("numbers screens of one model from the left, then from the top", () => {
    const m = (id: string, name: string, x: number, y: number, primary = false): MonitorInfo => ({ id, name, width: 2560, height: 1440, x, y, primary, adapter: "" });
    expect(screenOptions([m("b", "DELL U2720Q", 2560, 0), m("a", "DELL U2720Q", 0, 0, true), m("c", "LG", 0, 1440)])).toEqual([
      { value: "b", label: "DELL U2720Q (2)", detail: "2560 × 1440" },
      { value: "a", label: "DELL U2720Q (1)", detail: "2560 × 1440 · primary" },
      { value: "c", label: "LG", detail: "2560 × 1440" },
    ]);
  });

  it("a kept-days count set elsewhere is offered in order", () => {
    expect(keepDaysOptions(21).map((o) => o.label)).toEqual(["7 days", "14 days", "21 days", "30 days", "90 days"]);
    expect(keepDaysOptions(14).map((o) => o.value)).toEqual([7, 14, 30, 90]);
  });
});

describe("recording texts and costs", () => {
  it.each([
    [45 * S, "The last 45 seconds stay ready · nothing else is kept"],
    [60 * S, "The last 1 minute stay ready · nothing else is kept"],
    [90 * S, "The last 1.5 minutes stay ready · nothing else is kept"],
    [120 * S, "The last 2 minutes stay ready · nothing else is kept"],
  ])("a buffer of %i µs", (buffer, text) => {
    expect(modeDetail("replayBuffer", buffer)).toBe(text);
  });

  it("between games keeps the desktop quality it had, else light", () => {
    expect(betweenGames("replayBuffer", { type: "replayBuffer", quality: "smooth" })).toEqual({ type: "replayBuffer", quality: "smooth" });
    expect(betweenGames("replayBuffer", { type: "nothing" })).toEqual({ type: "replayBuffer", quality: "light" });
    expect(betweenGames("nothing", { type: "replayBuffer", quality: "smooth" })).toEqual({ type: "nothing" });
  });

  it("adds 192 kbit/s an enabled track and counts two hours a day", () => {
    const capture = { height: 1080, fps: 60, codec: "h264", quality: "balanced", buffer: 120 * S } as CaptureSettings;
    const perMinute = bytesPerMinute(capture, null, ASSUMED_SCREEN, 4);
    expect(perMinute).toBe(((20_000 + 4 * 192) * 1000 * 60) / 8);
    const cost = recordingCost(perMinute, 120 * S, 14);
    expect(cost).toEqual({ buffer: 2 * perMinute, fullSessionHour: 60 * perMinute, keptSessions: perMinute * 60 * 2 * 14 });
  });

  it("names the drive only for a drive-letter path", () => {
    const cost = { buffer: 0, fullSessionHour: 0, keptSessions: 135e9 };
    expect(keptSessionsDetail(cost, { path: "d:\\Halvane", free: 316e9 })).toBe("About 135 GB at 2 hours a day · 316 GB free on D:");
    expect(keptSessionsDetail(cost, { path: "/home/me/Videos", free: 316e9 })).toBe("About 135 GB at 2 hours a day · 316 GB free");
    expect(keptSessionsDetail(cost, null)).toBe("About 135 GB at 2 hours a day");
  });
});
