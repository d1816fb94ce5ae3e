import { AudioProgramCategory, type AppMatch, type AudioProgram, type AudioSettings, type AudioTrackSettings, type MuteMode } from "@halvane/protocol";
import { programName, VOICE_CHAT_ID } from "./inbox";

// The audio track list as the settings show it: row kinds and order, the edits, the "everything
// else" exclusions kept in step with program tracks, and the program pickers' groups.

export type TrackKind = "game" | "voiceChat" | "program" | "microphone" | "everythingElse";

const RANK: Record<TrackKind, number> = { game: 0, voiceChat: 1, program: 2, microphone: 3, everythingElse: 4 };

export interface TrackRow {
  id: string;
  kind: TrackKind;
  name: string;
  enabled: boolean;
  gain: number;
  device: string | null;
}

export const VOICE_CHAT_APPS: readonly string[] = [
  "Discord.exe",
  "DiscordPTB.exe",
  "DiscordCanary.exe",
  "TeamSpeak.exe",
  "ts3client_win64.exe",
  "Mumble.exe",
  "Guilded.exe",
];

export type { AudioProgram };

export const CATEGORY_LABEL: Record<AudioProgram["category"], string> = {
  voiceChat: "Voice chat",
  music: "Music & video",
  browser: "Browsers",
  other: "Other running programs",
};

const lower = (s: string) => s.toLowerCase();

export function trackKind(track: AudioTrackSettings): TrackKind {
  switch (track.source.type) {
    case "game":
      return "game";
    case "app":
      return track.id === VOICE_CHAT_ID ? "voiceChat" : "program";
    case "microphone":
      return "microphone";
    case "desktop":
      return "everythingElse";
  }
}

function rowOf(track: AudioTrackSettings): TrackRow {
  const source = track.source;
  const device = source.type === "app" && source.executables.length === 1 ? source.executables[0]! : source.type === "microphone" ? source.device : null;
  return { id: track.id, kind: trackKind(track), name: track.name, enabled: track.enabled, gain: track.gain, device };
}

export function trackRows(audio: AudioSettings): TrackRow[] {
  return audio.tracks
    .map((track, i) => ({ row: rowOf(track), i }))
    .sort((a, b) => RANK[a.row.kind] - RANK[b.row.kind] || a.i - b.i)
    .map((x) => x.row);
}

export function trackedExecutables(audio: AudioSettings): string[] {
  return audio.tracks.flatMap((t) => (t.source.type === "app" ? t.source.executables : []));
}

/** Keeps every desktop track's exclusions in step with the programs that have tracks of their own. */
function syncExclusions(before: AudioSettings, after: AudioSettings): AudioSettings {
  const was = new Set(trackedExecutables(before).map(lower));
  const now = new Set(trackedExecutables(after).map(lower));
  const dropped = [...was].filter((e) => !now.has(e));
  const added = trackedExecutables(after).filter((e, i, all) => !was.has(lower(e)) && all.findIndex((o) => lower(o) === lower(e)) === i);
  if (dropped.length === 0 && added.length === 0) return after;
  const tracks = after.tracks.map((track) => {
    if (track.source.type !== "desktop") return track;
    let exclude: AppMatch[] = track.source.exclude.filter((m) => m.type !== "executable" || !dropped.includes(lower(m.name)));
    if (!exclude.some((m) => m.type === "trackedApps")) {
      for (const exe of added)
        if (!exclude.some((m) => m.type === "executable" && lower(m.name) === lower(exe))) exclude = [...exclude, { type: "executable", name: exe }];
    }
    return { ...track, source: { type: "desktop" as const, exclude } };
  });
  return { ...after, tracks };
}

const withTracks = (audio: AudioSettings, tracks: AudioTrackSettings[]): AudioSettings => ({ ...audio, tracks });

export function patchTrack(audio: AudioSettings, id: string, patch: Partial<Pick<AudioTrackSettings, "enabled" | "gain" | "muteMode">>): AudioSettings {
  return withTracks(audio, audio.tracks.map((t) => (t.id === id ? { ...t, ...patch } : t)));
}

export function setTrackMuteMode(audio: AudioSettings, id: string, mode: MuteMode | null): AudioSettings {
  return withTracks(
    audio,
    audio.tracks.map((t) => {
      if (t.id !== id) return t;
      if (mode !== null) return { ...t, muteMode: mode };
      const { muteMode: _dropped, ...rest } = t;
      return rest;
    }),
  );
}

export function setTrackDevice(audio: AudioSettings, id: string, device: string | null): AudioSettings {
  const next = withTracks(
    audio,
    audio.tracks.map((t): AudioTrackSettings => {
      if (t.id !== id) return t;
      if (t.source.type === "microphone") return { ...t, source: { type: "microphone", device } };
      if (t.source.type !== "app") return t;
      if (device !== null) return { ...t, source: { type: "app", executables: [device] } };
      return trackKind(t) === "voiceChat" ? { ...t, source: { type: "app", executables: [...VOICE_CHAT_APPS] } } : t;
    }),
  );
  return syncExclusions(audio, next);
}

function slugOf(exe: string): string {
  return (
    programName(exe)
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "program"
  );
}

function uniqueId(audio: AudioSettings, exe: string): string {
  const base = `app-${slugOf(exe)}`;
  const taken = new Set(audio.tracks.map((t) => t.id));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

const hasExe = (tracks: readonly AudioTrackSettings[], exe: string) =>
  tracks.some((t) => t.source.type === "app" && t.source.executables.some((e) => lower(e) === lower(exe)));

export function addProgram(audio: AudioSettings, exe: string, name: string = programName(exe)): AudioSettings {
  if (hasExe(audio.tracks, exe)) return audio;
  const track: AudioTrackSettings = { id: uniqueId(audio, exe), name, enabled: true, gain: 1, source: { type: "app", executables: [exe] } };
  return syncExclusions(audio, withTracks(audio, [...audio.tracks, track]));
}

const isProgram = (audio: AudioSettings, id: string) => {
  const track = audio.tracks.find((t) => t.id === id);
  return track !== undefined && trackKind(track) === "program";
};

export function replaceProgram(audio: AudioSettings, id: string, exe: string, name: string = programName(exe)): AudioSettings {
  if (!isProgram(audio, id)) return audio;
  if (hasExe(audio.tracks.filter((t) => t.id !== id), exe)) return audio;
  const next = withTracks(audio, audio.tracks.map((t) => (t.id === id ? { ...t, name, source: { type: "app" as const, executables: [exe] } } : t)));
  return syncExclusions(audio, next);
}

export function removeProgram(audio: AudioSettings, id: string): AudioSettings {
  if (!isProgram(audio, id)) return audio;
  return syncExclusions(audio, withTracks(audio, audio.tracks.filter((t) => t.id !== id)));
}

/** The names "everything else" leaves out, for its source line. */
export function excludedNames(audio: AudioSettings, gameName: string | null): string[] {
  const desktop = audio.tracks.find((t) => t.source.type === "desktop");
  if (!desktop || desktop.source.type !== "desktop") return [];
  const exclude = desktop.source.exclude;
  const voice = audio.tracks.find((t) => trackKind(t) === "voiceChat");
  const voiceExes = voice?.source.type === "app" ? voice.source.executables : [];
  const names: string[] = [];
  const add = (name: string) => {
    if (!names.some((n) => lower(n) === lower(name))) names.push(name);
  };
  const addExe = (exe: string) => add(voiceExes.length > 1 && voiceExes.some((v) => lower(v) === lower(exe)) ? "voice chat" : programName(exe));
  if (exclude.some((m) => m.type === "game")) add(gameName ?? "the game");
  if (exclude.some((m) => m.type === "trackedApps"))
    for (const row of trackRows(audio)) {
      const track = audio.tracks.find((t) => t.id === row.id)!;
      if (track.enabled && track.source.type === "app") track.source.executables.forEach(addExe);
    }
  for (const m of exclude) if (m.type === "executable") addExe(m.name);
  return names;
}

/** "", "a", "a and b", "a, b and c". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]!}`;
}

export interface InputDevice {
  id: string;
  name: string;
}

export function microphoneLabel(device: string | null, inputs: readonly InputDevice[] | null): string {
  if (device === null) return "Default microphone";
  const known = inputs?.find((d) => d.id === device);
  if (known) return known.name;
  return inputs ? "Disconnected microphone" : "Selected microphone";
}

// ---- program lists ----

export function matchesProgram(program: AudioProgram, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === "" || lower(program.name).includes(q) || lower(program.exe).includes(q);
}

export interface ProgramGroup {
  label: string;
  programs: AudioProgram[];
}

const dropEmpty = (groups: ProgramGroup[]) => groups.filter((g) => g.programs.length > 0);

export function addProgramGroups(programs: readonly AudioProgram[], query: string): ProgramGroup[] {
  const matching = programs.filter((p) => matchesProgram(p, query));
  return dropEmpty([
    { label: "Playing sound now", programs: matching.filter((p) => p.playingAudio) },
    ...AudioProgramCategory.names.map((c) => ({
      label: CATEGORY_LABEL[c],
      programs: matching.filter((p) => !p.playingAudio && p.category === c),
    })),
  ]);
}

export function voiceSourceGroups(programs: readonly AudioProgram[], query: string): ProgramGroup[] {
  const matching = programs.filter((p) => matchesProgram(p, query));
  return dropEmpty([
    { label: "Voice chat running now", programs: matching.filter((p) => p.category === "voiceChat") },
    { label: "Other programs playing sound", programs: matching.filter((p) => p.category !== "voiceChat" && p.playingAudio) },
  ]);
}

/**
 * The typed text when it is a plain file name: ending in ".exe", or on Linux, where native
 * programs have no extension, any file name without a path or wildcard character; there a
 * trailing ".exe" is dropped, so "Spotify.exe" follows the program the system runs as "spotify"
 * (programs under Wine are picked from the running ones, by the name the recorder lists).
 */
export function typedExe(query: string, linux = false): string | null {
  const q = query.trim();
  if (q === "" || /[\\/:*?"<>|]/.test(q)) return null;
  if (linux) {
    const bare = q.replace(/\.exe$/i, "");
    return bare === "" ? null : bare;
  }
  return /\.exe$/i.test(q) ? q : null;
}

export function exeFileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}
