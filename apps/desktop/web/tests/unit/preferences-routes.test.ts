import { describe, expect, it } from "vitest";
import { firstRunRedirect, formatRoute, parseRoute, withOrigin, type Page } from "@halvane/app/page/routes";
import { DEFAULT_PREFERENCES, PREFERENCES_KEY, localPreferenceStorage, parsePreferences, type Preferences } from "@halvane/app/lib/preferences";

const SPEED_TEST = { uploadKbps: 20_000, downloadKbps: 90_000, latencyMs: 18, jitterMs: 2, testedAt: 1_700_000_000_000 };

describe("preferences", () => {
  it("overlays a stored record on the defaults and drops unknown fields", () => {
    const p = parsePreferences(JSON.stringify({ overlay: { displaySeconds: 5, extra: 1 } }));
    expect(p.overlay).toEqual({ ...DEFAULT_PREFERENCES.overlay, displaySeconds: 5 });
    expect(p).toEqual({ ...DEFAULT_PREFERENCES, overlay: p.overlay });
  });
  it.each([
    ["a text where a number belongs", { defaultSaveSeconds: "30" }, (p: typeof DEFAULT_PREFERENCES) => p.defaultSaveSeconds, 30],
    ["a length outside the offered ones", { defaultSaveSeconds: 45 }, (p: typeof DEFAULT_PREFERENCES) => p.defaultSaveSeconds, 30],
    ["a close action outside its set", { closeAction: "explode" }, (p: typeof DEFAULT_PREFERENCES) => p.closeAction, "tray"],
    ["a volume above 100", { player: { volume: 250 } }, (p: typeof DEFAULT_PREFERENCES) => p.player.volume, 100],
    ["a negative volume", { player: { volume: -3 } }, (p: typeof DEFAULT_PREFERENCES) => p.player.volume, 0],
    ["a speed test record over none", { cloud: { lastSpeedTest: SPEED_TEST } }, (p: typeof DEFAULT_PREFERENCES) => p.cloud.lastSpeedTest, SPEED_TEST],
    // Read whole, a partial one showed "NaN ms" and no new test ran.
    ["a speed test without its latency", { cloud: { lastSpeedTest: { ...SPEED_TEST, latencyMs: undefined } } }, (p: typeof DEFAULT_PREFERENCES) => p.cloud.lastSpeedTest, null],
    ["a speed test with a text for a measure", { cloud: { lastSpeedTest: { ...SPEED_TEST, uploadKbps: "fast" } } }, (p: typeof DEFAULT_PREFERENCES) => p.cloud.lastSpeedTest, null],
  ])("%s", (_name, stored, read, value) => {
    expect(read(parsePreferences(JSON.stringify(stored)))).toEqual(value);
  });
  it("takes stored levels whole, clamped to 0–100", () => {
    const levels = [
      { trackId: "game", level: 40 },
      { trackId: "mic", level: 140 },
    ];
    expect(parsePreferences(JSON.stringify({ player: { levels } })).player.levels).toEqual([
      { trackId: "game", level: 40 },
      { trackId: "mic", level: 100 },
    ]);
  });
  it("gives the defaults for text that does not parse", () => {
    expect(parsePreferences("{nope")).toBe(DEFAULT_PREFERENCES);
    expect(parsePreferences(null)).toBe(DEFAULT_PREFERENCES);
  });
});

describe("preferences another window saves", () => {
  it.each<[string, StorageEventInit, Preferences | null]>([
    [
      "are followed",
      { key: PREFERENCES_KEY, newValue: JSON.stringify({ overlay: { clipSaved: false } }) },
      { ...DEFAULT_PREFERENCES, overlay: { ...DEFAULT_PREFERENCES.overlay, clipSaved: false } },
    ],
    ["are the defaults once removed", { key: PREFERENCES_KEY, newValue: null }, DEFAULT_PREFERENCES],
    ["are the defaults once the storage is cleared", { key: null }, DEFAULT_PREFERENCES],
    ["leave other keys alone", { key: "ovist.something-else", newValue: "{}" }, null],
  ])("%s", (_name, init, expected) => {
    const seen: Preferences[] = [];
    const stop = localPreferenceStorage.watch!((p) => seen.push(p));
    window.dispatchEvent(new StorageEvent("storage", init));
    stop();
    window.dispatchEvent(new StorageEvent("storage", init));
    expect(seen).toEqual(expected ? [expected] : []);
  });
});

describe("routes", () => {
  it.each([
    ["#/clip/abc?from=%2Fclips%2Fon%2Fpc1", { name: "clip", clipId: "abc", from: { name: "clips", recordedOn: "pc1" } }, null],
    ["#/clip/abc?from=%2Fwelcome%2Fgames", { name: "clip", clipId: "abc" }, null],
    ["#/session/s1?select=200-100", { name: "session", sessionId: "s1" }, null],
    ["#/session/s1?select=100-200", { name: "session", sessionId: "s1", select: { start: 100, end: 200 } }, null],
    ["#/welcome/nope?then=%2Fwelcome%2Frole", { name: "welcome", step: "games" }, null],
    ["#/unknown?settings=audio", { name: "inbox", clipId: null }, "audio"],
    ["#/inbox?settings=nope", { name: "inbox", clipId: null }, null],
    ["#/clips?sessions=a,,b&q=x", { name: "clips", sessions: ["a", "b"], query: "x" }, null],
    ["#/session", { name: "inbox", clipId: null }, null],
  ])("%s", (fragment, page, settings) => {
    const route = parseRoute(fragment);
    expect(route.page).toEqual(page);
    expect(route.settings).toBe(settings);
  });
  it("keeps no pc layer without settings", () => {
    expect(parseRoute("#/inbox?pc=x").pc).toBeNull();
    expect(parseRoute("#/inbox?settings=storage&pc=x").pc).toBe("x");
  });
  it("writes routes back as they were read", () => {
    for (const text of ["#/inbox", "#/clip/abc?from=%2Fclips%2Fon%2Fpc1", "#/clips?q=x&sessions=a%2Cb", "#/inbox?settings=storage&pc=x"]) {
      expect(formatRoute(parseRoute(text))).toBe(text);
    }
  });
  it("keeps the origin from clip to clip", () => {
    const current: Page = { name: "clip", clipId: "a", from: { name: "inbox", clipId: null } };
    expect(withOrigin({ name: "clip", clipId: "b" }, current)).toEqual({ name: "clip", clipId: "b", from: { name: "inbox", clipId: null } });
  });
  it.each([
    ["#/inbox", "#/welcome/role"],
    ["#/exports?settings=capture", "#/welcome/role?then=%2Fexports%3Fsettings%3Dcapture"],
  ])("a first start at %s lands on %s", (fragment, target) => {
    const redirect = firstRunRedirect(parseRoute(fragment), false, true, fragment);
    expect(redirect && formatRoute(redirect)).toBe(target);
  });
  it("does not redirect once the first run is done, nor from the overlay", () => {
    expect(firstRunRedirect(parseRoute("#/inbox"), true, true, "#/inbox")).toBeNull();
    expect(firstRunRedirect(parseRoute("#/overlay"), false, true, "#/overlay")).toBeNull();
    // A browser driving a PC through the cloud never sets that PC up.
    expect(firstRunRedirect(parseRoute("#/clips"), false, false, "#/clips", true)).toBeNull();
  });
});
