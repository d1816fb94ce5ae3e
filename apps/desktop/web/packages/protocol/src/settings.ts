// The members of a PC's and an account's settings that the settings pages read and write, as the
// recorder sends them. Records travel whole: unknown members ride along untouched.

import type { Codec, QualityPreset } from "./capture";
import * as w from "./wire/schema";

export type Smoothness = "light" | "smooth" | "sameAsGames";
export type RecordingMode = "replayBuffer" | "fullSessions";
export type BetweenGames = { type: "nothing" } | { type: "replayBuffer"; quality: Smoothness };

export interface RecordingSettings {
  mode: RecordingMode;
  betweenGames: BetweenGames;
}

export type VideoSourceSetting = { type: "auto" } | { type: "monitor"; id: string } | { type: "gameWindow" };

export interface CaptureSettings {
  height: number | null;
  fps: number;
  codec: Codec;
  quality: QualityPreset;
  buffer: number;
  videoSource?: VideoSourceSetting;
  encoder?: "hardware" | "cpu";
  recording?: RecordingSettings | null;
  [key: string]: unknown;
}

export type MuteMode = "marker" | "silence";
export type AppMatch = { type: "game" } | { type: "trackedApps" } | { type: "executable"; name: string };
export type AudioTrackSource =
  | { type: "game" }
  | { type: "app"; executables: string[] }
  | { type: "microphone"; device: string | null }
  | { type: "desktop"; exclude: AppMatch[] };

export interface AudioTrackSettings {
  id: string;
  name: string;
  enabled: boolean;
  gain: number;
  source: AudioTrackSource;
  muteMode?: MuteMode;
}

export interface AudioSettings {
  tracks: AudioTrackSettings[];
  noiseSuppression?: boolean;
  pushToTalk?: string | null;
  muteMode?: MuteMode;
  [key: string]: unknown;
}

export type OverlayCorner = "topLeft" | "topRight" | "bottomLeft" | "bottomRight";
export interface OverlaySettings {
  enabled: boolean;
  corner: OverlayCorner;
}

export type SoundPack = "subtle" | "tape" | "chime" | "none";
export interface SoundEvents {
  clipSaved: boolean;
  session: boolean;
  buffer: boolean;
  problem: boolean;
  exportDone: boolean;
}
export interface SoundSettings {
  enabled: boolean;
  pack: SoundPack;
  volume: number;
  events: SoundEvents;
}

export type VolumeRole = "record" | "overflow" | "pinned";
export type RetiringFootage = { type: "moveTo"; to: string } | { type: "expire" };
export type VolumeState = { type: "active" } | { type: "retiring"; footage: RetiringFootage; startedWith: number };

export interface StorageVolume {
  id: string;
  path: string;
  label: string;
  capBytes: number | null;
  role: VolumeRole;
  state?: VolumeState;
}

export type MoveStall = "targetFull" | "targetDisconnected" | "sourceDisconnected";
export interface VolumeStatus {
  id: string;
  path: string;
  connected: boolean;
  lastSeen: number | null;
  used: number;
  free: number;
  total: number;
  clips: number;
  retiring?: { done: number; total: number; stalled?: MoveStall | null } | null;
}

export interface VolumePolicy {
  moveOlder: { afterDays: number; to: string } | null;
  whenFull: "moveOldest" | "deleteOldest";
}

export interface StorageSettings {
  libraryDir: string;
  keepSessionsDays: number;
  maxSize?: number | null;
  placement?: { type: string; deviceId?: string };
  volumes?: StorageVolume[] | null;
  volumePolicy?: VolumePolicy | null;
  [key: string]: unknown;
}

export interface GameSettings {
  game: string;
  enabled: boolean;
  autoClipEvents: string[];
}

export type KeyModifier = "ctrl" | "alt" | "shift" | "win";

export type HotkeyInput =
  | { type: "keyboard"; modifiers: KeyModifier[]; key: string }
  | { type: "mouse"; modifiers: KeyModifier[]; button: string }
  | { type: "controller"; buttons: string[] };

export type HotkeyTrigger = { type: "press" } | { type: "hold"; ms: number } | { type: "doublePress" };

export type ReplayLength = { type: "seconds"; seconds: number } | { type: "wholeBuffer" };

export interface HotkeyBinding {
  input: HotkeyInput;
  trigger: HotkeyTrigger;
  params?: { action: "saveReplay"; length: ReplayLength } | null;
}

export interface HotkeyBindings {
  actions: { action: string; bindings: HotkeyBinding[] }[];
  conflicts: { action: string; binding: HotkeyBinding; reason: unknown }[];
  owners?: unknown[] | null;
}

export interface HotkeySettings {
  saveReplay: string;
  bookmark: string;
  toggleSession: string;
  openLastClip: string;
  toggleMute?: string | null;
  bindings?: HotkeyBindings | null;
}

export interface PcSettings {
  capture: CaptureSettings;
  audio: AudioSettings;
  hotkeys: HotkeySettings;
  overlay: OverlaySettings;
  sounds: SoundSettings;
  disk: StorageSettings;
  cloud: { streamSessions?: boolean; [key: string]: unknown };
  [key: string]: unknown;
}

export interface AccountSettings {
  games: GameSettings[];
  fullscreen?: { enabled: boolean; never: string[] };
  privacy?: { neverCapture: string[] };
  sharing?: { linkExpiryDays: number | null; [key: string]: unknown };
  [key: string]: unknown;
}

// Declared in full by the records' own change; until then carried as they come.
export const PcSettings = w.opaque<PcSettings>("to be declared");
export const AccountSettings = w.opaque<AccountSettings>("to be declared");
export const Settings = w.opaque("to be declared");
export type Settings = w.Infer<typeof Settings>;
export const PcSettingsMirror = w.opaque("to be declared");
export type PcSettingsMirror = w.Infer<typeof PcSettingsMirror>;
export const HotkeyAction = w.opaque<string>("to be declared");
export type HotkeyAction = w.Infer<typeof HotkeyAction>;
export const VolumeStatus = w.opaque<VolumeStatus>("to be declared");
