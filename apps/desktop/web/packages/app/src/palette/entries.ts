import type { Clip, RecorderStatus, Session } from "@halvane/protocol";
import { matchAt } from "../lib/clips";
import { formatRelativeDay } from "../lib/format";
import { gameName } from "../lib/games";
import { recordOffer } from "../lib/recorder";
import type { IconName } from "../ui/icons";

// The command palette's entries and which of them a query shows.

export type PaletteSection = "Clips" | "Actions" | "Go to";

export interface PaletteEntry {
  id: string;
  section: PaletteSection;
  title: string;
  meta?: string;
  hint?: string;
  icon?: IconName;
  clip?: Clip;
  keywords: string;
  run: () => void;
  share?: () => void;
}

export interface PaletteInput {
  /** `away`: why this PC can't read the clip's file (it is held elsewhere); none when it can. */
  clips: readonly { clip: Clip; local: boolean; session: Session | null; away?: string | null }[];
  status: RecorderStatus | null;
  seconds: number;
  hotkeys: { saveReplay?: string; bookmark?: string; toggleSession?: string } | null | undefined;
  games: readonly string[];
  now: number;
}

export interface PaletteRun {
  openClip: (clip: Clip, local: boolean) => void;
  /** Copies a clip in the default share format. */
  shareClip: (clip: Clip) => void;
  /** Copies the recorder's newest clip for Discord, or says why this PC can't. */
  copyLatest: () => void;
  saveReplay: (seconds: number) => void;
  bookmark: () => void;
  startSession: () => void;
  stopSession: () => void;
  pauseBuffer: () => void;
  resumeBuffer: () => void;
  openLive: () => void;
  settings: (section: string) => void;
  go: (page: "inbox" | "clips" | "sessions" | "exports") => void;
  game: (id: string) => void;
}

export function paletteEntries(input: PaletteInput, run: PaletteRun): PaletteEntry[] {
  const clips: PaletteEntry[] = [...input.clips]
    .sort((a, b) => b.clip.createdAt - a.clip.createdAt)
    .map(({ clip, local, session, away }) => {
      const meta = [clip.game?.name ?? null, matchAt(session, clip.range)?.match.map ?? null, formatRelativeDay(clip.createdAt, input.now)].filter(Boolean).join(" · ");
      return {
        id: `clip:${clip.id}`,
        section: "Clips",
        title: clip.title,
        meta,
        icon: "clips",
        clip,
        keywords: [clip.title, ...clip.tags, meta].join(" "),
        run: () => run.openClip(clip, local),
        // A copy is made from the clip's file here: none while it is held elsewhere.
        ...(local && !away ? { share: () => run.shareClip(clip) } : {}),
      };
    });
  const state = input.status?.state.type ?? null;
  const live = state === "buffering" || state === "recording";
  const hasLocal = input.clips.some((c) => c.local);
  const offer = recordOffer(input.status);
  const keys = input.hotkeys ?? {};
  const toggle = keys.toggleSession || "Alt+F9";
  const recorderState = input.status?.state;
  const paused = recorderState?.type === "paused" && recorderState.reason.type === "user";
  const action = (e: Omit<PaletteEntry, "section">, when: boolean): PaletteEntry[] => (when ? [{ ...e, section: "Actions" }] : []);
  const actions: PaletteEntry[] = [
    ...action({ id: "copyLast", title: "Copy last clip for Discord", hint: "Ctrl C", icon: "exports", keywords: "share copy discord last clip", run: run.copyLatest }, hasLocal),
    ...action({ id: "save", title: `Save last ${input.seconds} seconds`, hint: keys.saveReplay || "Alt+F10", icon: "clips", keywords: "save replay clip last seconds", run: () => run.saveReplay(input.seconds) }, live),
    ...action({ id: "bookmark", title: "Bookmark this moment", hint: keys.bookmark || "Alt+F8", icon: "bookmark", keywords: "bookmark mark moment", run: run.bookmark }, live),
    ...(offer
      ? action(
          { id: "record", title: offer.label, hint: toggle, icon: offer.screen ? "monitor" : "record", keywords: offer.screen ? "record screen desktop start session full" : "record start session full", run: run.startSession },
          true,
        )
      : []),
    ...action({ id: "pause", title: "Pause buffer", icon: "pause", keywords: "pause buffer stop", run: run.pauseBuffer }, state === "buffering"),
    ...action({ id: "live", title: "Open live session", icon: "sessions", keywords: "live session recap cut now", run: run.openLive }, state === "recording"),
    ...action({ id: "stop", title: "Stop recording", hint: toggle, icon: "record", keywords: "stop recording session", run: run.stopSession }, state === "recording"),
    ...action({ id: "resume", title: "Resume buffer", icon: "buffer", keywords: "resume buffer start", run: run.resumeBuffer }, paused),
    ...action({ id: "bufferLength", title: "Change replay buffer length", meta: "Settings", icon: "settings", keywords: "replay buffer length minutes settings", run: () => run.settings("capture") }, true),
    ...action({ id: "hotkeys", title: "Change hotkeys", meta: "Settings", icon: "settings", keywords: "hotkeys shortcuts keys settings", run: () => run.settings("hotkeys") }, true),
    ...action({ id: "speed", title: "Test upload speed", meta: "Settings", icon: "exports", keywords: "speed test upload cloud internet", run: () => run.settings("sharing") }, true),
    ...action({ id: "space", title: "Free up space on this PC", meta: "Storage", icon: "drive", keywords: "storage disk space clean", run: () => run.settings("storage") }, true),
  ];
  const page = (id: "inbox" | "clips" | "sessions" | "exports", title: string, keywords: string, icon: IconName): PaletteEntry => ({ id: `go:${id}`, section: "Go to", title, icon, keywords, run: () => run.go(id) });
  const goTo: PaletteEntry[] = [
    page("inbox", "Inbox", "inbox home", "inbox"),
    page("clips", "Clips", "clips library", "clips"),
    page("sessions", "Sessions", "sessions recordings", "sessions"),
    page("exports", "Exports", "exports queue", "exports"),
    ...input.games.map<PaletteEntry>((id) => ({ id: `game:${id}`, section: "Go to", title: gameName(id), meta: "Game", icon: "settings", keywords: `game ${gameName(id)}`, run: () => run.game(id) })),
  ];
  return [...clips, ...actions, ...goTo];
}

export function matches(keywords: string, query: string): boolean {
  const text = keywords.toLowerCase();
  return query.toLowerCase().split(/\s+/).filter(Boolean).every((w) => text.includes(w));
}

/** The rows a query shows: a few of each section when blank; else found clips, then matching entries. */
export function paletteRows(entries: readonly PaletteEntry[], query: string, found: ReadonlySet<string> | null): PaletteEntry[] {
  const of = (s: PaletteSection) => entries.filter((e) => e.section === s);
  if (!query.trim()) return [...of("Clips").slice(0, 3), ...of("Actions").slice(0, 4), ...of("Go to").slice(0, 4)];
  const clips = of("Clips").filter((e) => (found ? found.has(e.clip!.id) : matches(e.keywords, query))).slice(0, 5);
  const others = entries.filter((e) => e.section !== "Clips" && matches(e.keywords, query)).slice(0, 8);
  return [...clips, ...others];
}
