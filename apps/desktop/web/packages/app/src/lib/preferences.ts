// The interface's own preferences, kept in the web view's local storage.

import type { SpeedTestResult } from "@halvane/protocol";
import { DEFAULT_SAVE_SECONDS } from "./hotkeys";

export const PREFERENCES_KEY = "ovist.preferences.v1";

export type KeepRule = { type: "keep"; keepDays: number | null; maxBytes: number | null } | { type: "untilRevoked" } | { type: "notStored" };
type Column = "thisPc" | "storageBox" | "cloud";

export interface StorageRules {
  keep: Record<"starred" | "clips" | "sessions" | "exports" | "shareLinks" | "trash", Record<Column, KeepRule>>;
  moveOldSessions: { enabled: boolean; afterDays: number };
  shrinkOldSessions: { enabled: boolean; afterDays: number; height: number };
  perGame: { game: string; summary: string }[];
}

export interface Preferences {
  firstRunDone: boolean;
  startWithWindows: boolean;
  closeAction: "tray" | "quit";
  updates: "automatic" | "notify";
  channel: "stable" | "beta";
  overlay: {
    clipSaved: boolean;
    bookmark: boolean;
    recording: boolean;
    bufferPaused: boolean;
    bufferIndicator: boolean;
    displaySeconds: number;
  };
  share: {
    format: "discord" | "fullQuality" | "vertical" | "gif";
    discordLimit: 10 | 50 | 500;
    audio: "gameVoiceAndMic" | "gameAndVoice" | "gameOnly" | "everything" | "askEachTime";
    afterCopy: "markReviewed" | "nothing";
    fileName: string;
    container: "mp4" | "mkv";
    exportsDir: string;
  };
  defaultSaveSeconds: number;
  cloud: {
    processExportsOn: "fastest" | "thisPc" | "cloud";
    findHighlights: boolean;
    lastSpeedTest: SpeedTestResult | null;
  };
  storageRules: StorageRules;
  player: { volume: number; muted: boolean; levels: { trackId: string; level: number }[] };
  audioLanes: "folded" | "unfolded";
}

const GB = 1_000_000_000;
const keep = (keepDays: number | null, maxBytes: number | null = null): KeepRule => ({ type: "keep", keepDays, maxBytes });

export const DEFAULT_STORAGE_RULES: StorageRules = {
  keep: {
    starred: { thisPc: keep(null), storageBox: keep(null), cloud: keep(null) },
    clips: { thisPc: keep(30), storageBox: keep(null), cloud: keep(90) },
    sessions: { thisPc: keep(7, 200 * GB), storageBox: keep(90, 2000 * GB), cloud: keep(30, 300 * GB) },
    exports: { thisPc: keep(14), storageBox: { type: "notStored" }, cloud: keep(14) },
    shareLinks: { thisPc: { type: "notStored" }, storageBox: { type: "notStored" }, cloud: { type: "untilRevoked" } },
    trash: { thisPc: keep(30), storageBox: keep(30), cloud: keep(30) },
  },
  moveOldSessions: { enabled: true, afterDays: 7 },
  shrinkOldSessions: { enabled: true, afterDays: 14, height: 1080 },
  perGame: [
    { game: "zenthra", summary: "ZENTHRA keeps full sessions for 30 days" },
    { game: "valorant", summary: "Valorant is never streamed" },
  ],
};

export const DEFAULT_PREFERENCES: Preferences = {
  firstRunDone: false,
  startWithWindows: true,
  closeAction: "tray",
  updates: "automatic",
  channel: "stable",
  overlay: {
    clipSaved: true,
    bookmark: true,
    recording: true,
    bufferPaused: false,
    bufferIndicator: false,
    displaySeconds: 3,
  },
  share: {
    format: "discord",
    discordLimit: 10,
    audio: "gameVoiceAndMic",
    afterCopy: "markReviewed",
    fileName: "{game} {title} {date}",
    container: "mp4",
    exportsDir: "Videos\\Halvane",
  },
  defaultSaveSeconds: DEFAULT_SAVE_SECONDS,
  cloud: { processExportsOn: "fastest", findHighlights: true, lastSpeedTest: null },
  storageRules: DEFAULT_STORAGE_RULES,
  player: { volume: 100, muted: false, levels: [] },
  audioLanes: "folded",
};

type Kind = "number" | "string" | "boolean" | "list" | "record";
const kindOf = (v: unknown): Kind | "other" =>
  typeof v === "number" ? "number" : typeof v === "string" ? "string" : typeof v === "boolean" ? "boolean" : Array.isArray(v) ? "list" : v === null || typeof v === "object" ? "record" : "other";
const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

/** Lays stored values over the defaults field by field, so fields added later get their default. */
export function overlay<T>(defaults: T, stored: unknown): T {
  if (isRecord(defaults)) {
    // A group stored as anything but a record (null included) keeps its defaults, so one damaged
    // group never costs the other preferences.
    if (!isRecord(stored)) return defaults;
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(defaults)) out[key] = overlay(defaults[key], stored[key]);
    return out as T;
  }
  return kindOf(stored) === kindOf(defaults) ? (stored as T) : defaults;
}

const oneOf = <T>(value: T, allowed: readonly T[], fallback: T): T => (allowed.includes(value) ? value : fallback);
const clamp = (n: number, lo: number, hi: number) => (Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : lo);

const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** A stored speed test with every measure a finite number, else none. */
function speedTestResult(stored: unknown): SpeedTestResult | null {
  if (!isRecord(stored)) return null;
  const [uploadKbps, downloadKbps, latencyMs, jitterMs, testedAt] = [stored.uploadKbps, stored.downloadKbps, stored.latencyMs, stored.jitterMs, stored.testedAt].map(finite);
  if (uploadKbps == null || downloadKbps == null || latencyMs == null || jitterMs == null || testedAt == null) return null;
  return { uploadKbps, downloadKbps, latencyMs, jitterMs, testedAt };
}

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

/** A stored keep rule whole and of one kind, else none. */
function keepRule(stored: unknown): KeepRule | null {
  if (!isRecord(stored)) return null;
  if (stored.type === "untilRevoked" || stored.type === "notStored") return { type: stored.type };
  if (stored.type !== "keep") return null;
  const keepDays = stored.keepDays;
  const maxBytes = stored.maxBytes;
  if (!(keepDays === null || isCount(keepDays)) || !(maxBytes === null || isCount(maxBytes))) return null;
  return { type: "keep", keepDays, maxBytes };
}

/**
 * The keep rules as stored, each cell read whole: a rule's members depend on its kind, and "no
 * limit" is a null where the default may hold a number (or the other way round), which the
 * field-by-field overlay would take for a value of the wrong kind and replace by the default.
 */
function keepRules(stored: unknown): StorageRules["keep"] {
  const kinds = isRecord(stored) ? stored : {};
  const read = (kind: keyof StorageRules["keep"]): Record<Column, KeepRule> => {
    const cells = kinds[kind];
    const cell = (column: Column) => (isRecord(cells) ? keepRule(cells[column]) : null) ?? DEFAULT_STORAGE_RULES.keep[kind][column];
    return { thisPc: cell("thisPc"), storageBox: cell("storageBox"), cloud: cell("cloud") };
  };
  return { starred: read("starred"), clips: read("clips"), sessions: read("sessions"), exports: read("exports"), shareLinks: read("shareLinks"), trash: read("trash") };
}

/** Values outside their set or range take the default; volumes clamp to 0–100. */
export function sanitize(p: Preferences): Preferences {
  const d = DEFAULT_PREFERENCES;
  return {
    ...p,
    closeAction: oneOf(p.closeAction, ["tray", "quit"], d.closeAction),
    updates: oneOf(p.updates, ["automatic", "notify"], d.updates),
    channel: oneOf(p.channel, ["stable", "beta"], d.channel),
    overlay: {
      ...p.overlay,
      displaySeconds: p.overlay.displaySeconds > 0 && Number.isFinite(p.overlay.displaySeconds) ? p.overlay.displaySeconds : d.overlay.displaySeconds,
    },
    share: {
      ...p.share,
      format: oneOf(p.share.format, ["discord", "fullQuality", "vertical", "gif"], d.share.format),
      discordLimit: oneOf(p.share.discordLimit, [10, 50, 500], d.share.discordLimit),
      audio: oneOf(p.share.audio, ["gameVoiceAndMic", "gameAndVoice", "gameOnly", "everything", "askEachTime"], d.share.audio),
      afterCopy: oneOf(p.share.afterCopy, ["markReviewed", "nothing"], d.share.afterCopy),
      container: oneOf(p.share.container, ["mp4", "mkv"], d.share.container),
    },
    defaultSaveSeconds: oneOf(p.defaultSaveSeconds, [15, 30, 60, 120], d.defaultSaveSeconds),
    cloud: {
      ...p.cloud,
      processExportsOn: oneOf(p.cloud.processExportsOn, ["fastest", "thisPc", "cloud"], d.cloud.processExportsOn),
      lastSpeedTest: speedTestResult(p.cloud.lastSpeedTest),
    },
    player: {
      ...p.player,
      volume: clamp(p.player.volume, 0, 100),
      levels: p.player.levels
        .filter((l) => isRecord(l) && typeof l.trackId === "string" && typeof l.level === "number")
        .map((l) => ({ trackId: l.trackId, level: clamp(l.level, 0, 100) })),
    },
    audioLanes: oneOf(p.audioLanes, ["folded", "unfolded"], d.audioLanes),
  };
}

export interface PreferenceStorage {
  load(): Preferences;
  save(preferences: Preferences): void;
  /**
   * Calls `changed` with the preferences another window of this install saved (the overlay and
   * the tray share the main window's storage); returns the function that stops listening.
   */
  watch?(changed: (preferences: Preferences) => void): () => void;
}

export function parsePreferences(text: string | null): Preferences {
  if (text === null) return DEFAULT_PREFERENCES;
  try {
    const stored: unknown = JSON.parse(text);
    const p = sanitize(overlay(DEFAULT_PREFERENCES, stored));
    const rules = isRecord(stored) && isRecord(stored.storageRules) ? stored.storageRules.keep : undefined;
    return { ...p, storageRules: { ...p.storageRules, keep: keepRules(rules) } };
  } catch {
    return DEFAULT_PREFERENCES;
  }
}

export const localPreferenceStorage: PreferenceStorage = {
  load() {
    try {
      return parsePreferences(globalThis.localStorage.getItem(PREFERENCES_KEY));
    } catch {
      return DEFAULT_PREFERENCES;
    }
  },
  save(preferences) {
    try {
      globalThis.localStorage.setItem(PREFERENCES_KEY, JSON.stringify(preferences));
    } catch {
      // Storage unavailable: the preferences last for this run.
    }
  },
  watch(changed) {
    if (typeof globalThis.addEventListener !== "function") return () => {};
    // A storage event comes only from another window; a key of null is the whole storage cleared.
    const onStorage = (event: StorageEvent) => {
      if (event.key === PREFERENCES_KEY || event.key === null) changed(parsePreferences(event.key === null ? null : event.newValue));
    };
    globalThis.addEventListener("storage", onStorage);
    return () => globalThis.removeEventListener("storage", onStorage);
  },
};

export function memoryPreferenceStorage(initial: Partial<Preferences> = {}): PreferenceStorage & { saved: Preferences[] } {
  let current: Preferences = { ...DEFAULT_PREFERENCES, ...initial };
  const saved: Preferences[] = [];
  return {
    saved,
    load: () => current,
    save(preferences) {
      current = preferences;
      saved.push(preferences);
    },
  };
}
