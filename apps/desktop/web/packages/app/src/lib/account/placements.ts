import { placementKey, type Clip, type MediaPlacement, type PlacementLocation, type Transfer, type TransferState, type UploadStatus } from "@halvane/protocol";
import { formatBytes, formatClock } from "../format";
import { formatSeen, offlineText, type PcView } from "./pcs";

// Where a clip's copies are, and what that means for the viewer.

export type Viewer = { type: "pc"; pcId: string } | { type: "browser"; via: string | null };
export type { PlacementLocation, Transfer, TransferState };
export const CLOUD: PlacementLocation = { type: "cloud" };
export const pcLocation = (deviceId: string): PlacementLocation => ({ type: "device", deviceId });

export interface Drive {
  id: string;
  connected: boolean;
  label?: string | null;
  path?: string;
}
export type DriveMap = Readonly<Record<string, readonly Drive[]>>;

export type Availability =
  | { type: "saving"; seconds: number }
  | { type: "failed"; reason: string }
  | { type: "here" }
  | { type: "downloading"; progress: number }
  | { type: "elsewhere"; pc: PcView; driven: boolean }
  | { type: "cloudOnly" }
  | { type: "sourceOffline"; pc: PcView | null }
  | { type: "driveOffline"; pc: PcView | null; drive: Drive };

export class LastCopyError extends Error {
  constructor() {
    super("The last copy can't be removed; move it instead");
  }
}

export const locationKey: (l: PlacementLocation) => string = placementKey;

export function sameLocation(a: PlacementLocation, b: PlacementLocation): boolean {
  if (a.type === "cloud" || b.type === "cloud") return a.type === b.type;
  return a.deviceId === b.deviceId && (!a.volumeId || !b.volumeId || a.volumeId === b.volumeId);
}

export const onDevice = (l: PlacementLocation, deviceId: string): boolean => l.type === "device" && l.deviceId === deviceId;
const locOf = (p: MediaPlacement) => p.location;
const present = (ps: readonly MediaPlacement[]) => ps.filter((p) => p.state === "present");

export function hasCopyAt(placements: readonly MediaPlacement[], location: PlacementLocation): boolean {
  return placements.some((p) => sameLocation(locOf(p), location) && p.state !== "failed" && p.state !== "removing");
}

export function transferTo(transfers: readonly Transfer[], clipId: string, to: PlacementLocation): Transfer | null {
  return transfers.find((t) => t.clipId === clipId && sameLocation(t.to, to) && (t.state.type === "queued" || t.state.type === "running")) ?? null;
}

export const streams = (a: Availability): boolean => a.type === "elsewhere" && a.pc.servesPlayback;

function driveOfPlacement(p: MediaPlacement, drives: DriveMap): Drive | null {
  const l = locOf(p);
  if (l.type !== "device" || !l.volumeId) return null;
  return drives[l.deviceId]?.find((d) => d.id === l.volumeId) ?? null;
}

const unplugged = (p: MediaPlacement, drives: DriveMap) => driveOfPlacement(p, drives)?.connected === false;
const pcOf = (pcs: readonly PcView[], p: MediaPlacement) => {
  const l = locOf(p);
  return l.type === "device" ? (pcs.find((pc) => pc.id === l.deviceId) ?? null) : null;
};

function reachable(p: MediaPlacement, viewer: Viewer): boolean {
  const l = locOf(p);
  if (l.type === "cloud") return viewer.type === "browser";
  return viewer.type === "pc" && l.deviceId === viewer.pcId;
}

export function availability(clip: Clip, pcs: readonly PcView[], viewer: Viewer, transfers: readonly Transfer[], drives: DriveMap): Availability {
  if (clip.state.type === "pending") return { type: "saving", seconds: Math.round((clip.range.end - clip.range.start) / 1_000_000) };
  if (clip.state.type === "failed") return { type: "failed", reason: clip.state.reason };
  const stored = present(clip.placements);
  const candidates = stored.filter((p) => !unplugged(p, drives));
  if (candidates.some((p) => reachable(p, viewer))) return { type: "here" };
  if (viewer.type === "pc" && clip.placements.some((p) => onDevice(locOf(p), viewer.pcId) && p.state === "copying")) {
    const running = transfers.find((t) => t.clipId === clip.id && onDevice(t.to, viewer.pcId) && t.state.type === "running");
    return { type: "downloading", progress: running?.state.type === "running" ? running.state.progress : 0 };
  }
  const holders = candidates.map((p) => pcOf(pcs, p)).filter((pc): pc is PcView => pc !== null && pc.presence.type === "online");
  if (holders.length) {
    const via = viewer.type === "browser" ? viewer.via : null;
    const pc = holders.find((h) => h.id === via) ?? holders[0]!;
    return { type: "elsewhere", pc, driven: pc.id === via };
  }
  if (candidates.some((p) => locOf(p).type === "cloud")) return { type: "cloudOnly" };
  if (candidates.length === 0) {
    const off = stored.find((p) => unplugged(p, drives));
    if (off) return { type: "driveOffline", pc: pcOf(pcs, off), drive: driveOfPlacement(off, drives)! };
  }
  const first = candidates[0] ?? clip.placements[0];
  return { type: "sourceOffline", pc: first ? pcOf(pcs, first) : null };
}

export const inTheCloud = (clip: Clip): boolean => clip.placements.some((p) => locOf(p).type === "cloud" && p.state === "present");

export interface ClipMark {
  kind: "pc" | "box" | "cloud";
  label: string;
  offline: boolean;
}

export function clipMarks(clip: Clip, pcs: readonly PcView[], drives: DriveMap): ClipMark[] {
  const marks: ClipMark[] = [];
  const seen = new Set<string>();
  let cloud = false;
  for (const p of present(clip.placements)) {
    const l = locOf(p);
    if (l.type === "cloud") {
      cloud = true;
      continue;
    }
    if (seen.has(l.deviceId)) continue;
    seen.add(l.deviceId);
    const pc = pcOf(pcs, p);
    marks.push({
      kind: pc?.role === "storageBox" ? "box" : "pc",
      label: pc ? `On ${pc.name}` : "On another PC",
      offline: pc?.presence.type === "offline" || unplugged(p, drives),
    });
  }
  if (cloud) marks.push({ kind: "cloud", label: "In Halvane Cloud", offline: false });
  return marks;
}

export type ClipStatus =
  | { type: "couldntSave"; reason: string }
  | { type: "saving"; progress: number | null }
  | { type: "transferFailed"; transfer: Transfer }
  | { type: "transferring"; transfer: Transfer; others: number; forLink: boolean }
  | { type: "fetching"; pc: PcView; progress: number | null }
  | { type: "offline"; text: string };

export interface ClipStatusInputs {
  transfers: readonly Transfer[];
  pcs: readonly PcView[];
  viewer: Viewer;
  cutProgress?: number | null;
  linking?: readonly string[];
  fetching?: Readonly<Record<string, { pc: PcView; progress: number | null }>>;
}

const active = (t: Transfer) => t.state.type === "queued" || t.state.type === "running";

export function clipStatus(clip: Clip, avail: Availability, inputs: ClipStatusInputs): ClipStatus | null {
  if (avail.type === "failed") return { type: "couldntSave", reason: avail.reason };
  if (avail.type === "saving") return { type: "saving", progress: inputs.cutProgress ?? null };
  const own = inputs.transfers.filter((t) => t.clipId === clip.id).sort((a, b) => a.createdAt - b.createdAt);
  const latest = new Map<string, Transfer>();
  for (const t of own) latest.set(locationKey(t.to), t);
  for (const t of latest.values())
    if (t.state.type === "failed" && !present(clip.placements).some((p) => sameLocation(locOf(p), t.to))) return { type: "transferFailed", transfer: t };
  const running = own.filter(active);
  if (running.length)
    return { type: "transferring", transfer: running[0]!, others: running.length - 1, forLink: running[0]!.to.type === "cloud" && (inputs.linking ?? []).includes(clip.id) };
  const fetching = inputs.fetching?.[clip.id];
  if (fetching) return { type: "fetching", pc: fetching.pc, progress: fetching.progress };
  if (avail.type === "sourceOffline") return { type: "offline", text: avail.pc ? `On ${avail.pc.name} · offline` : "Not on any PC that is online" };
  if (avail.type === "driveOffline") return { type: "offline", text: `On ${avail.drive.label || avail.drive.path || avail.drive.id} · not connected` };
  return null;
}

export function transferPhrase(t: Transfer, pcs: readonly PcView[], viewer: Viewer, forLink: boolean): string {
  if (t.to.type === "cloud") return forLink ? "uploading to share" : "uploading to the cloud";
  const to = t.to;
  const name = pcs.find((p) => p.id === to.deviceId)?.name ?? "another PC";
  if (t.kind === "move") return `moving to ${name}`;
  if (viewer.type === "pc" && viewer.pcId === to.deviceId) return "downloading";
  return `copying to ${name}`;
}

export const transferProgress = (t: Transfer): number => (t.state.type === "running" ? t.state.progress : 0);
export const percent = (progress: number): string => `${Math.round(progress * 100)}%`;
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export type ClipAction = { type: "retryClip" } | { type: "retryTransfer"; transfer: Transfer };

export interface ClipStateView {
  marks: ClipMark[];
  line: string | null;
  action: ClipAction | null;
  problem: boolean;
  progress: number | null;
  dim: boolean;
  broken: boolean;
}

export function clipStateView(status: ClipStatus | null, marks: ClipMark[], inputs: Pick<ClipStatusInputs, "pcs" | "viewer">): ClipStateView {
  const view: ClipStateView = { marks, line: null, action: null, problem: false, progress: null, dim: false, broken: false };
  if (!status) return view;
  switch (status.type) {
    case "saving":
      return { ...view, line: status.progress === null ? "Saving…" : `Saving… ${percent(status.progress)}`, progress: status.progress ?? 0 };
    case "couldntSave":
      return { ...view, line: "Couldn't save", action: { type: "retryClip" }, problem: true, broken: true };
    case "transferFailed": {
      const t = status.transfer;
      return { ...view, line: t.to.type === "cloud" ? "Couldn't upload" : t.kind === "move" ? "Couldn't move" : "Couldn't copy", action: { type: "retryTransfer", transfer: t }, problem: true };
    }
    case "transferring": {
      const t = status.transfer;
      const more = status.others > 0 ? ` +${status.others}` : "";
      return { ...view, line: `${capital(transferPhrase(t, inputs.pcs, inputs.viewer, status.forLink))} · ${percent(transferProgress(t))}${more}`, progress: transferProgress(t) };
    }
    case "fetching":
      return { ...view, line: `Getting it from ${status.pc.name}…`, progress: status.progress ?? 0 };
    case "offline":
      return { ...view, line: status.text, dim: true };
  }
}

// ---- remote playback ----

/** A clip another PC sends to this viewer, as the player sees it. */
export type RemoteView =
  | { type: "getting" }
  | { type: "playing" }
  | { type: "stopped"; reason: "pcOffline" | "notOnPc" | "budget" | "sendFailed" | "refused" };

/** What the clip fetching needs of a playback and of its direct path. */
export interface FetchedPlayback {
  deviceId?: string;
  source?: { type: string; clipId?: string };
  pieces: readonly { seq: number; bytes: number; relayed: boolean }[];
  state: { type: string };
}

/** The clips other PCs are sending for playback now, with how much of each has arrived. */
export function fetchingClips(
  playbacks: Readonly<Record<string, FetchedPlayback>>,
  pcs: readonly PcView[],
  direct: Readonly<Record<string, { received: ReadonlySet<number> }>>,
): Record<string, { pc: PcView; progress: number | null }> {
  const out: Record<string, { pc: PcView; progress: number | null }> = {};
  for (const [id, p] of Object.entries(playbacks)) {
    const clipId = p.source?.type === "clip" ? p.source.clipId : undefined;
    if (!clipId || (p.state.type !== "preparing" && p.state.type !== "sending")) continue;
    const pc = pcs.find((x) => x.id === p.deviceId);
    if (!pc) continue;
    const received = direct[id]?.received;
    const arrived = (piece: { seq: number; relayed: boolean }) => piece.relayed || Boolean(received?.has(piece.seq));
    if (p.pieces.length > 0 && p.pieces.every(arrived)) continue;
    const total = p.pieces.reduce((sum, x) => sum + x.bytes, 0);
    const done = p.pieces.filter(arrived).reduce((sum, x) => sum + x.bytes, 0);
    out[clipId] = { pc, progress: total === 0 ? null : done / total };
  }
  return out;
}

export interface ClipNotice {
  icon: "offline" | "monitor" | "cloud" | "drive";
  title: string;
  line: string | null;
  /** The clip can be downloaded to this PC from where it is. */
  download: boolean;
  /** The PC that holds it is offline. */
  pcOffline: boolean;
}

/** What the clip player says where the clip doesn't play from here; none where it plays or still saves. */
export function clipNotice(avail: Availability, now: number, remote: RemoteView | null): ClipNotice | null {
  switch (avail.type) {
    case "elsewhere": {
      const name = avail.pc.name;
      const title = `On ${name}`;
      const download = !avail.driven;
      if (!remote) return { icon: "monitor", title, line: "It plays on that PC.", download, pcOffline: false };
      if (remote.type !== "stopped") return null;
      const lines = {
        pcOffline: `${name} went offline.`,
        notOnPc: `${name} doesn't have it any more.`,
        budget: "You've used today's playback from your PCs. It starts again at midnight UTC.",
        sendFailed: `Couldn't get it from ${name}. It plays on that PC.`,
        refused: `Couldn't get it from ${name}. It plays on that PC.`,
      };
      const offline = remote.reason === "pcOffline";
      return { icon: offline ? "offline" : "monitor", title, line: lines[remote.reason], download, pcOffline: offline };
    }
    case "cloudOnly":
      return { icon: "cloud", title: "In the cloud", line: null, download: true, pcOffline: false };
    case "driveOffline":
      return { icon: "drive", title: `On ${avail.drive.label || avail.drive.path || avail.drive.id} · not connected`, line: null, download: false, pcOffline: false };
    case "sourceOffline":
      return { icon: "offline", title: avail.pc ? offlineText(avail.pc, now) : "Not on any PC that is online", line: null, download: false, pcOffline: true };
    default:
      return null;
  }
}

export function storedLine(stored: string | null, status: ClipStatus | null, inputs: Pick<ClipStatusInputs, "pcs" | "viewer">): string | null {
  if (status?.type === "transferring") {
    const phrase = transferPhrase(status.transfer, inputs.pcs, inputs.viewer, false);
    return stored ? `${stored} · ${phrase} ${percent(transferProgress(status.transfer))}` : capital(phrase);
  }
  return stored;
}

function placeName(l: PlacementLocation, pcs: readonly PcView[]): string {
  if (l.type === "cloud") return "Cloud";
  const pc = pcs.find((p) => p.id === l.deviceId);
  return pc ? (pc.isThisPc ? "This PC" : pc.name) : "Another PC";
}

export function storedSummary(placements: readonly MediaPlacement[], pcs: readonly PcView[]): string | null {
  const names: string[] = [];
  for (const p of present(placements)) {
    const name = placeName(locOf(p), pcs);
    if (!names.includes(name)) names.push(name);
  }
  return names.length ? names.join(" · ") : null;
}

export interface StoredOnRow {
  location: PlacementLocation;
  name: string;
  detail: string;
  checked: boolean;
  locked: boolean;
  quiet: boolean;
}

export interface StoredOnInputs {
  clip: Clip;
  pcs: readonly PcView[];
  transfers: readonly Transfer[];
  /** The recorder's cloud upload queue, when it is connected to one. */
  uploads: UploadStatus | null;
  cloud: boolean;
  /** The rate a new upload goes at, in kilobits per second (`uploadRate`); none when unknown. */
  uploadKbps: number | null;
  now: number;
}

/**
 * The rate an upload from this PC goes at, in kilobits per second: what the recorder measures
 * while it uploads, else the last speed test's upload, in either case no faster than the cap the
 * recorder applies; none when neither is known.
 */
export function uploadRate(uploads: UploadStatus | null, testedKbps: number | null): number | null {
  const measured = uploads && uploads.bytesPerSecond > 0 ? (uploads.bytesPerSecond * 8) / 1000 : null;
  const rate = measured ?? (testedKbps !== null && testedKbps > 0 ? testedKbps : null);
  if (rate === null) return null;
  const cap = uploads?.capKbps ?? null;
  return cap !== null && cap > 0 ? Math.min(rate, cap) : rate;
}

export function uploadEstimate(size: number | null, kbps: number | null): string {
  if (!size || !kbps) return "uploads when you tick it";
  const seconds = (size * 8) / (kbps * 1000);
  if (seconds < 60) return `about ${Math.max(5, Math.round(seconds / 5) * 5)} s to upload`;
  return `about ${Math.round(seconds / 60)} min to upload`;
}

function placesHolding(placements: readonly MediaPlacement[]): number {
  const keys = new Set(present(placements).map((p) => { const l = locOf(p); return l.type === "cloud" ? "cloud" : l.deviceId; }));
  return keys.size;
}

export function storedOnRows(inputs: StoredOnInputs): StoredOnRow[] {
  const { clip, pcs, transfers } = inputs;
  const single = placesHolding(clip.placements) <= 1;
  const decide = (location: PlacementLocation) => {
    const at = clip.placements.filter((p) => sameLocation(locOf(p), location));
    const p = at.find((x) => x.state === "present") ?? at[0] ?? null;
    const checked = p !== null && p.state !== "removing" && p.state !== "failed";
    return { p, checked, locked: checked && p.state === "present" && single };
  };
  const rows: StoredOnRow[] = pcs.map((pc) => {
    const location = pcLocation(pc.id);
    const { p, checked, locked } = decide(location);
    const role = pc.isThisPc ? "This PC" : pc.role === "storageBox" ? "Storage box" : null;
    const offline = pc.presence.type === "offline";
    let state: string;
    if (p?.state === "copying") {
      const t = transferTo(transfers, clip.id, location);
      state = `copying · ${percent(t ? transferProgress(t) : 0)}`;
    } else if (p?.state === "removing") state = "removing";
    else if (p?.state === "present") state = pc.id === clip.recordedOn ? "original" : `copied ${formatClock(Number(p.updatedAt ?? 0))}`;
    else if (offline) state = "";
    else state = "not stored";
    const detail = state === "" ? "Offline · copies when it's back" : [role, state].filter(Boolean).join(" · ");
    return { location, name: pc.name, detail, checked, locked, quiet: offline };
  });
  if (inputs.cloud) {
    const { p, checked, locked } = decide(CLOUD);
    let detail: string;
    const queued = inputs.uploads?.clips.find((q) => q.clipId === clip.id);
    if (p?.state === "copying") {
      const t = transferTo(transfers, clip.id, CLOUD);
      detail = `Uploading · ${percent(t ? transferProgress(t) : 0)}`;
    } else if (p?.state === "present") detail = `Uploaded ${formatSeen(Number(p.updatedAt ?? inputs.now), inputs.now)}`;
    else if (queued) detail = queued.uploadedBytes > 0 ? `Uploading · ${percent(queued.uploadedBytes / Math.max(1, queued.bytes))}` : "Queued for upload";
    else detail = `Not stored · ${uploadEstimate(clip.size, inputs.uploadKbps)}`;
    rows.push({ location: CLOUD, name: "Halvane Cloud", detail, checked, locked, quiet: false });
  }
  return rows;
}

export function assertNotLastCopy(placements: readonly MediaPlacement[], location: PlacementLocation): void {
  const stored = present(placements);
  if (stored.some((p) => sameLocation(locOf(p), location)) && !stored.some((p) => !sameLocation(locOf(p), location))) throw new LastCopyError();
}

export function bestSource(placements: readonly MediaPlacement[], pcs: readonly PcView[], here: string | null): MediaPlacement | null {
  const stored = present(placements);
  return (
    stored.find((p) => here !== null && onDevice(locOf(p), here)) ??
    stored.find((p) => locOf(p).type === "cloud") ??
    stored.find((p) => pcOf(pcs, p)?.presence.type === "online") ??
    stored[0] ??
    null
  );
}

export function freesHere(clip: Clip, viewer: Viewer): string | null {
  if (viewer.type !== "pc" || clip.size === null) return null;
  return present(clip.placements).some((p) => onDevice(locOf(p), viewer.pcId)) ? `frees ${formatBytes(clip.size)} here` : null;
}

const clipCount = (n: number) => (n === 1 ? "1 clip" : `${n} clips`);

export function placesBlocked(entries: readonly { clip: Clip }[]): string | null {
  const pending = entries.filter((e) => e.clip.state.type === "pending").length;
  if (pending) return `${clipCount(pending)} ${pending === 1 ? "is" : "are"} still saving`;
  const lost = entries.filter((e) => present(e.clip.placements).length === 0).length;
  if (lost) return `${clipCount(lost)} couldn't be saved`;
  return null;
}

export interface PlaceRow {
  location: PlacementLocation;
  name: string;
  copy: { disabled: string | null; detail: string | null };
  move: { disabled: string | null; detail: string | null };
}

export function placeRows(entries: readonly { clip: Clip }[], pcs: readonly PcView[], signedIn: boolean): PlaceRow[] {
  const n = entries.length;
  const row = (location: PlacementLocation, name: string, pc: PcView | null): PlaceRow => {
    const missing = entries.filter((e) => !hasCopyAt(e.clip.placements, location));
    const elsewhere = entries.filter((e) => present(e.clip.placements).some((p) => !sameLocation(locOf(p), location)));
    const role = pc ? (pc.isThisPc ? "This PC" : pc.role === "storageBox" ? "Storage box" : null) : null;
    const offline = pc?.presence.type === "offline";
    let copyDetail: string | null;
    if (location.type === "cloud") copyDetail = `Upload · ${formatBytes(missing.reduce((sum, e) => sum + (e.clip.size ?? 0), 0))}`;
    else if (offline) copyDetail = "Offline · copies when it's back";
    else if (missing.length < n) copyDetail = `${n - missing.length} of ${n} there`;
    else copyDetail = role;
    return {
      location,
      name,
      copy: { disabled: missing.length === 0 ? (n === 1 ? "It's already here" : `All ${n} are here`) : null, detail: copyDetail },
      move: {
        disabled: elsewhere.length === 0 ? (n === 1 ? "It's only here already" : `All ${n} are only here already`) : null,
        detail: offline ? "Offline · moves when it's back" : role,
      },
    };
  };
  const rows = pcs.map((pc) => row(pcLocation(pc.id), pc.name, pc));
  if (signedIn) rows.push(row(CLOUD, "Halvane Cloud", null));
  return rows;
}
