import type { Clip, DiskInfo, Session, StorageSettings, VolumeStatus } from "@halvane/protocol";
import type { KeepRule } from "./preferences";
import { planShortName, type AccountPlan } from "./account/plan";
import { formatBytes } from "./format";
import { drivesOf, isActive } from "./folders";
import { placeOf, samePlace, type StoragePlace } from "./storage";

// Where footage lives and how much room it takes, per place and per kind, and the rules' texts.

export const STORAGE_CATEGORIES = [
  { id: "starred", legend: "Clips · starred", word: "Starred", rules: "Starred clips" },
  { id: "clips", legend: "Clips", word: "clips", rules: "Clips" },
  { id: "sessions", legend: "Full sessions", word: "sessions", rules: "Full sessions" },
  { id: "exports", legend: "Exports", word: "exports", rules: "Exports" },
  { id: "shareLinks", legend: "Share links", word: "share links", rules: "Share links" },
  { id: "trash", legend: "Trash", word: "trash", rules: "Trash" },
] as const;
export type StorageCategory = (typeof STORAGE_CATEGORIES)[number]["id"];

export const CATEGORY_COLOR: Record<StorageCategory | "other", string> = {
  starred: "var(--text)",
  clips: "var(--text-2)",
  sessions: "var(--text-3)",
  exports: "var(--text-4)",
  shareLinks: "#3c3f45",
  trash: "#33353a",
  other: "#2a2c30",
};

export interface PlaceUsage {
  place: StoragePlace;
  name: string;
  detail: string | null;
  bytes: Record<StorageCategory, number>;
  other: number;
  used: number;
  capacity: number | null;
  capped: boolean;
  note: string | null;
}

export interface StorageOverview {
  places: PlaceUsage[];
  unclipped: { count: number; bytes: number; where: string } | null;
  freeable: number;
}

export interface OverviewInputs {
  disk: StorageSettings;
  pcName: string;
  volumes: readonly VolumeStatus[] | null;
  deviceId: string | null;
  diskReport: DiskInfo | null;
  sessions: readonly Session[];
  clips: readonly Clip[];
  /** A storage box's name by its device id. */
  boxName?: (deviceId: string) => string | null;
  /** The account's storage boxes other than this PC, with their names. */
  boxes?: readonly { id: string; name: string }[];
  /** The cloud plan while signed in, else none. */
  plan?: AccountPlan | null;
  /** Old full sessions move to the storage box after this many days, when the rule is on. */
  moveOldSessions?: { enabled: boolean; afterDays: number } | null;
  /** The time of the forecast, to the hour. */
  now?: number;
}

const DAY = 86_400_000;
const dayWord = (n: number) => (n === 1 ? "1 day" : `${n} days`);

/** Days until the cloud is full at the pace of the last 7 days' streamed sessions; none without a pace. */
export function cloudForecast(plan: AccountPlan, sessions: readonly Session[], now: number): number | null {
  const limit = plan.limits.storage;
  const use = plan.usage.storage;
  if (!(limit > 0) || use >= limit) return null;
  const week = sessions
    .filter((s) => s.startedAt >= now - 7 * DAY && s.placements.some((p) => p.state === "present" && p.location.type === "cloud"))
    .reduce((sum, s) => sum + s.size, 0);
  if (week <= 0) return null;
  return Math.max(1, Math.round((limit - use) / (week / 7)));
}

const emptyBytes = (): Record<StorageCategory, number> => ({ starred: 0, clips: 0, sessions: 0, exports: 0, shareLinks: 0, trash: 0 });

const presentAt = (placements: Session["placements"], place: StoragePlace, deviceId: string | null) =>
  placements.some((p) => p.state === "present" && samePlace(placeOf(p.location, deviceId), place));

/** Bytes per kind at a place: sessions by their size, clips as trash, starred or plain. */
export function bytesAt(place: StoragePlace, sessions: readonly Session[], clips: readonly Clip[], deviceId: string | null): Record<StorageCategory, number> {
  const bytes = emptyBytes();
  for (const s of sessions) if (s.kind === "full" && presentAt(s.placements, place, deviceId)) bytes.sessions += s.size;
  for (const c of clips) {
    if (!presentAt(c.placements, place, deviceId)) continue;
    const kind: StorageCategory = c.deletedAt ? "trash" : c.starred ? "starred" : "clips";
    bytes[kind] += c.size ?? 0;
  }
  return bytes;
}

/**
 * The room of this PC: its active folders' caps, else their drives' totals, counting a drive
 * that several uncapped folders share (same label and total) once; then `maxSize`; then the disk.
 */
export function thisPcCapacity(disk: StorageSettings, volumes: readonly VolumeStatus[] | null, diskReport: DiskInfo | null): { capacity: number | null; capped: boolean } {
  const active = drivesOf(disk, volumes).filter((d) => isActive(d.volume));
  if (active.length > 0 && volumes) {
    const seen = new Set<string>();
    let room = 0;
    let known = true;
    for (const d of active) {
      if (d.volume.capBytes !== null) {
        room += d.volume.capBytes;
        continue;
      }
      if (!d.status) {
        known = false;
        continue;
      }
      const key = `${d.volume.label}\u0000${d.status.total}`;
      if (seen.has(key)) continue;
      seen.add(key);
      room += d.status.total;
    }
    if (known && room > 0) return { capacity: room, capped: active.every((d) => d.volume.capBytes !== null) };
  }
  if (typeof disk.maxSize === "number") return { capacity: disk.maxSize, capped: true };
  return { capacity: diskReport?.total ?? null, capped: false };
}

const sum = (bytes: Record<StorageCategory, number>) => Object.values(bytes).reduce((a, b) => a + b, 0);

export function storageOverview(inputs: OverviewInputs): StorageOverview {
  const { disk, pcName, volumes, deviceId, diskReport, sessions, clips, boxName, boxes = [], plan = null, moveOldSessions = null, now = Date.now() } = inputs;
  const here: StoragePlace = { type: "thisPc" };
  const bytes = bytesAt(here, sessions, clips, deviceId);
  const counted = sum(bytes);
  const used = Math.max(diskReport?.usedByOvist ?? 0, counted);
  const { capacity, capped } = thisPcCapacity(disk, volumes, diskReport);
  const thisPc: PlaceUsage = { place: here, name: "This PC", detail: pcName, bytes, other: used - counted, used, capacity, capped, note: null };

  const liveClips = clips.filter((c) => !c.deletedAt);
  const empty = sessions.filter((s) => s.kind === "full" && s.state.type === "ended" && !liveClips.some((c) => c.sessionId === s.id));
  let unclipped: StorageOverview["unclipped"] = null;
  if (empty.length > 0) {
    const places: StoragePlace[] = [];
    for (const s of empty)
      for (const p of s.placements) {
        if (p.state !== "present") continue;
        const place = placeOf(p.location, deviceId);
        if (!places.some((o) => samePlace(o, place))) places.push(place);
      }
    const words = places.map((p) => (p.type === "thisPc" ? "On this PC" : p.type === "cloud" ? "in the cloud" : `on ${boxName?.(p.deviceId) ?? "Storage box"}`));
    const where = words.length <= 1 ? (words[0] ?? "") : `${words.slice(0, -1).join(", ")} and ${words[words.length - 1]!}`;
    unclipped = { count: empty.length, bytes: empty.reduce((a, s) => a + s.size, 0), where };
  }

  const elsewhere = (placements: Session["placements"]) =>
    presentAt(placements, here, deviceId) && placements.some((p) => p.state === "present" && !samePlace(placeOf(p.location, deviceId), here));
  const freeable =
    sessions.filter((s) => s.state.type === "ended" && elsewhere(s.placements)).reduce((a, s) => a + s.size, 0) +
    clips.filter((c) => elsewhere(c.placements)).reduce((a, c) => a + (c.size ?? 0), 0);

  const places: PlaceUsage[] = [thisPc];
  for (const box of boxes) {
    const place: StoragePlace = { type: "storageBox", deviceId: box.id };
    const boxBytes = bytesAt(place, sessions, clips, deviceId);
    const note = moveOldSessions?.enabled ? `archive of everything older than ${dayWord(moveOldSessions.afterDays)}` : null;
    places.push({ place, name: box.name, detail: "storage box", bytes: boxBytes, other: 0, used: sum(boxBytes), capacity: null, capped: false, note });
  }
  if (plan) {
    const place: StoragePlace = { type: "cloud" };
    const cloudBytes = bytesAt(place, sessions, clips, deviceId);
    const counted = sum(cloudBytes);
    const cloudUsed = Math.max(plan.usage.storage, counted);
    const days = cloudForecast(plan, sessions, now);
    places.push({
      place,
      name: "Halvane Cloud",
      detail: planShortName(plan),
      bytes: cloudBytes,
      other: cloudUsed - counted,
      used: cloudUsed,
      capacity: plan.limits.storage,
      capped: false,
      note: days === null ? null : `at your pace, full in about ${dayWord(days)}`,
    });
  }
  return { places, unclipped, freeable };
}

/** "—", "Until revoked", "Forever" or "{n} days", with " · " and the size cap when it has one. */
export function ruleLabel(rule: KeepRule): string {
  if (rule.type === "notStored") return "—";
  if (rule.type === "untilRevoked") return "Until revoked";
  const days = rule.keepDays === null ? "Forever" : `${rule.keepDays} days`;
  return rule.maxBytes === null ? days : `${days} · ${formatBytes(rule.maxBytes)}`;
}

/** The summary line of a place: kinds with bytes, other use, then the note. */
export function usageSummary(usage: PlaceUsage): string {
  const parts = STORAGE_CATEGORIES.filter((c) => usage.bytes[c.id] > 0).map((c) => `${c.word} ${formatBytes(usage.bytes[c.id])}`);
  if (usage.other > 0) parts.push(`other ${formatBytes(usage.other)}`);
  if (usage.note) parts.push(usage.note);
  return parts.join(" · ");
}

/** A bar segment's width: its bytes as a percentage of the capacity, at most 100, two decimals. */
export const segmentWidth = (bytes: number, capacity: number): string => `${Math.min(100, (bytes / capacity) * 100).toFixed(2)}%`;
