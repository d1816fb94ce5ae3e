import type { Clip, MediaPlacement, Session } from "@halvane/protocol";
import { availability, onDevice, sameLocation, type Availability, type DriveMap, type PlacementLocation, type Transfer, type Viewer } from "./placements";
import type { PcView } from "./pcs";

// The merged library of every PC's clips, and its filters by PC and by place.

export type RecordedOnFilter = { type: "any" } | { type: "pc"; pcId: string };
export type PlacedFilter = { type: "anywhere" } | { type: "on"; location: PlacementLocation } | { type: "notHere" };

/** One clip of the merged library: the PC that recorded it, its session and what the viewer has of it. */
export interface LibraryClip {
  clip: Clip;
  recordedOn: PcView | null;
  local: boolean;
  session: Session | null;
  availability: Availability;
}

export interface Library {
  clips: LibraryClip[];
  byId: ReadonlyMap<string, LibraryClip>;
  sessions: Readonly<Record<string, Session>>;
  pcs: readonly PcView[];
  multiPc: boolean;
}

export interface LibraryInputs {
  localClips: Readonly<Record<string, Clip>>;
  localSessions: Readonly<Record<string, Session>>;
  accountClips: readonly Clip[];
  accountSessions: readonly Session[];
  pcs: readonly PcView[];
  viewer: Viewer;
  transfers: readonly Transfer[];
  drives: DriveMap;
}

export function buildLibrary({ localClips, localSessions, accountClips, accountSessions, pcs, viewer, transfers, drives }: LibraryInputs): Library {
  const sessions: Record<string, Session> = { ...localSessions };
  for (const s of accountSessions) if (!sessions[s.id]) sessions[s.id] = s;
  const entry = (clip: Clip, local: boolean): LibraryClip => ({
    clip,
    local,
    recordedOn: pcs.find((p) => p.id === clip.recordedOn) ?? null,
    session: sessions[clip.sessionId] ?? null,
    availability: availability(clip, pcs, viewer, transfers, drives),
  });
  const clips: LibraryClip[] = [];
  for (const c of Object.values(localClips)) if (!c.deletedAt) clips.push(entry(c, true));
  for (const c of accountClips) if (!localClips[c.id] && !c.deletedAt) clips.push(entry(c, false));
  clips.sort((a, b) => b.clip.createdAt - a.clip.createdAt);
  return { clips, byId: new Map(clips.map((e) => [e.clip.id, e])), sessions, pcs, multiPc: pcs.length > 1 };
}

export function matchesRecordedOn(entry: LibraryClip, filter: RecordedOnFilter): boolean {
  return filter.type === "any" || entry.recordedOn?.id === filter.pcId || (!entry.recordedOn && entry.clip.recordedOn === filter.pcId);
}

export function sessionRecordedOn(session: Session, filter: RecordedOnFilter): boolean {
  return filter.type === "any" || session.deviceId === filter.pcId;
}

export function recordedOnLabel(filter: RecordedOnFilter, pcs: readonly PcView[]): string {
  if (filter.type === "any") return "Any PC";
  return pcs.find((p) => p.id === filter.pcId)?.name ?? "Unknown PC";
}

export function placementsMatch(placements: readonly MediaPlacement[], filter: PlacedFilter, here: PcView | null): boolean {
  const present = placements.filter((p) => p.state === "present");
  if (filter.type === "anywhere") return true;
  if (filter.type === "on") return present.some((p) => sameLocation(p.location, filter.location));
  return here === null || !present.some((p) => onDevice(p.location, here.id));
}

export function matchesPlaced(entry: LibraryClip, filter: PlacedFilter, here: PcView | null): boolean {
  return placementsMatch(entry.clip.placements, filter, here);
}

export function placedOptions(pcs: readonly PcView[], cloud: boolean): { filter: PlacedFilter; label: string }[] {
  const options: { filter: PlacedFilter; label: string }[] = [{ filter: { type: "anywhere" }, label: "Anywhere" }];
  for (const pc of pcs) options.push({ filter: { type: "on", location: { type: "device", deviceId: pc.id } }, label: pc.isThisPc ? "This PC" : pc.name });
  if (cloud) options.push({ filter: { type: "on", location: { type: "cloud" } }, label: "Cloud" });
  if (pcs.some((p) => p.isThisPc)) options.push({ filter: { type: "notHere" }, label: "Not on this PC" });
  return options;
}

export function placedLabel(filter: PlacedFilter, pcs: readonly PcView[]): string {
  if (filter.type === "anywhere") return "Anywhere";
  if (filter.type === "notHere") return "Not on this PC";
  const l = filter.location;
  if (l.type === "cloud") return "Cloud";
  const pc = pcs.find((p) => p.id === l.deviceId);
  return pc ? (pc.isThisPc ? "This PC" : pc.name) : "Unknown PC";
}

export function freeableHere(library: Library): { pcId: string | null; clips: LibraryClip[]; bytes: number } {
  const local = library.pcs.find((p) => p.local);
  if (!local) return { pcId: null, clips: [], bytes: 0 };
  const clips = library.clips.filter((e) => {
    const present = e.clip.placements.filter((p) => p.state === "present");
    return present.some((p) => onDevice(p.location, local.id)) && present.some((p) => !onDevice(p.location, local.id));
  });
  return { pcId: local.id, clips, bytes: clips.reduce((sum, e) => sum + (e.clip.size ?? 0), 0) };
}

export const playable = (entry: LibraryClip): boolean => entry.availability.type === "here";
