import { describe, expect, it } from "vitest";
import {
  daysBetween,
  formatBytes,
  formatClock,
  formatDuration,
  formatHotkey,
  formatRank,
  formatRelativeDay,
  formatResult,
  formatSeen,
  formatSince,
  formatSpan,
  plural,
} from "@halvane/app/lib/format";

// TZ is Europe/Helsinki (vitest.config.ts): clocks change on the last Sundays of March and October.
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

describe("durations", () => {
  it.each([
    [-5, "0:00"],
    [30_000_000, "0:30"],
    [59_999_999, "0:59"],
    [2_292_000_000, "38:12"],
    [3_600_000_000, "1:00:00"],
    [6_130_000_000, "1:42:10"],
  ])("formatDuration(%s) is %s", (us, text) => expect(formatDuration(us)).toBe(text));

  it.each([
    [30_000_000, "30 s"],
    [59_600_000, "60 s"],
    [2_760_000_000, "46 min"],
    [3_599_600_000, "1h 0m"],
    [9_780_000_000, "2h 43m"],
  ])("formatSpan(%s) is %s", (us, text) => expect(formatSpan(us)).toBe(text));
});

describe("bytes", () => {
  it.each([
    [999, "999 B"],
    [1_500, "2 KB"],
    [999_999, "1000 KB"],
    [9_960_000, "10 MB"],
    [9_440_000, "9.4 MB"],
    [118_000_000, "118 MB"],
    [9_800_000_000, "9.8 GB"],
    [1_000_000_000_000, "1 TB"],
    [7_200_000_000_000_000, "7200 TB"],
  ])("formatBytes(%s) is %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe("last seen", () => {
  // Whole minutes first, then hours rounded, then those hours in days rounded: 5,039 minutes
  // are 84 hours, 3.5 days, so "4 days ago" and not the 3 that rounding the minutes gives.
  it.each([
    [0.5, "just now"],
    [1, "1 min ago"],
    [59, "59 min ago"],
    [60, "1 h ago"],
    [90, "2 h ago"],
    [47.4 * 60, "47 h ago"],
    [48 * 60, "2 days ago"],
    [5_039, "4 days ago"],
    [-5, "just now"],
  ])("formatSeen of %s min is %s", (minutes, text) => expect(formatSeen(0, minutes * 60_000)).toBe(text));
});

describe("dates in local time with daylight saving", () => {
  it("runs in a zone with daylight saving", () => {
    expect([new Date(2024, 0, 1).getTimezoneOffset(), new Date(2024, 6, 1).getTimezoneOffset()]).toEqual([-120, -180]);
  });
  it("formatSince at 01:00 of 23:00 the evening before reads yesterday", () => {
    expect(formatSince(local(2024, 11, 23, 23), local(2024, 11, 24, 1))).toBe("yesterday");
  });
  it.each([
    [local(2024, 11, 24, 0, 59), local(2024, 11, 24, 1), "1 min ago"],
    [local(2024, 11, 24, 0, 40), local(2024, 11, 24, 1), "20 min ago"],
    [local(2024, 11, 24, 8), local(2024, 11, 24, 11), "3 h ago"],
    [local(2024, 11, 20, 12), local(2024, 11, 24, 11), "4 days ago"],
    [local(2024, 11, 24, 12), local(2024, 11, 24, 11), "0 s ago"],
  ])("formatSince(%s, %s) is %s", (at, now, text) => expect(formatSince(at, now)).toBe(text));
  it("counts calendar days across the clock changes", () => {
    expect(daysBetween(local(2024, 3, 30, 12), local(2024, 4, 1, 12))).toBe(2);
    expect(daysBetween(local(2024, 10, 26, 23), local(2024, 10, 27, 23, 30))).toBe(1);
  });
  it.each([
    [local(2024, 11, 24, 18), local(2024, 11, 24, 20), "tonight"],
    [local(2024, 11, 24, 9), local(2024, 11, 24, 20), "today"],
    [local(2024, 11, 23, 9), local(2024, 11, 24, 20), "yesterday"],
    [local(2024, 11, 22, 9), local(2024, 11, 24, 20), "Nov 22"],
  ])("formatRelativeDay(%s, %s) is %s", (at, now, text) => expect(formatRelativeDay(at, now)).toBe(text));
  it("writes the 24-hour clock", () => expect(formatClock(local(2024, 11, 24, 22, 38))).toBe("22:38"));
});

describe("results, ranks, plurals and hotkeys", () => {
  it.each([
    [{ type: "placed", place: 1, of: 1 }, "Completed"],
    [{ type: "placed", place: 11, of: 20 }, "11th of 20"],
    [{ type: "placed", place: 22, of: 30 }, "22nd of 30"],
    [{ type: "placed", place: 2, of: 8 }, "2nd of 8"],
    [{ type: "won", score: "13–9" }, "Won 13–9"],
    [{ type: "draw", score: null }, "Draw"],
  ] as const)("formatResult(%j) is %s", (result, text) => expect(formatResult(result)).toBe(text));
  it("formats ranks, plurals and hotkeys", () => {
    expect(formatRank({ league: "Diamond 4", rank: 812 })).toBe("Diamond 4 · #812");
    expect(formatRank({ league: "", rank: 3412 })).toBe("#3,412");
    expect(plural(0, "clip")).toBe("0 clips");
    expect(plural(1, "clip")).toBe("1 clip");
    expect(formatHotkey("Alt+F10")).toBe("Alt F10");
    expect(formatHotkey("ctrl+shift+KeyE")).toBe("Ctrl Shift E");
  });
});
