// A PC's and an account's settings, the combined view of both, the cloud's mirror of a PC's
// settings, the hotkeys and the storage volumes, as the recorder writes them. Settings travel
// whole and are written back whole: every member is declared, and the settings pages read and
// write them through these types.

import { Placement, PlacementLocation } from "./placement";
import { MediaTime, UnixMillis } from "./records";
import * as w from "./wire/schema";

// ---- capture ----

export const VideoCodec = w.oneOf("h264", "hevc", "av1");
export type VideoCodec = w.Infer<typeof VideoCodec>;
export const CaptureQuality = w.oneOf("balanced", "high", "maximum");
export type CaptureQuality = w.Infer<typeof CaptureQuality>;
export const EncoderPreference = w.oneOf("hardware", "cpu");
export type EncoderPreference = w.Infer<typeof EncoderPreference>;
export const RecordingMode = w.oneOf("replayBuffer", "fullSessions");
export type RecordingMode = w.Infer<typeof RecordingMode>;
/** How the desktop is captured while no game runs. */
export const Smoothness = w.oneOf("light", "smooth", "sameAsGames");
export type Smoothness = w.Infer<typeof Smoothness>;

export const VideoSourceSetting = w.tagged("VideoSourceSetting", {
  auto: w.unit,
  monitor: { id: w.string },
  gameWindow: w.unit,
});
export type VideoSourceSetting = w.Infer<typeof VideoSourceSetting>;

export const DesktopBufferSettings = w.record("DesktopBufferSettings", { enabled: w.boolean, quality: Smoothness });
export type DesktopBufferSettings = w.Infer<typeof DesktopBufferSettings>;

export const BetweenGames = w.tagged("BetweenGames", { nothing: w.unit, replayBuffer: { quality: Smoothness } });
export type BetweenGames = w.Infer<typeof BetweenGames>;

export const RecordingSettings = w.record("RecordingSettings", { mode: RecordingMode, betweenGames: BetweenGames });
export type RecordingSettings = w.Infer<typeof RecordingSettings>;

export const CaptureSettings = w.record("CaptureSettings", {
  /** No value: the source's own height. */
  height: w.nullable(w.integer),
  fps: w.integer,
  codec: VideoCodec,
  quality: CaptureQuality,
  buffer: MediaTime,
  segment: MediaTime,
  autoBufferOnGame: w.boolean,
  videoSource: VideoSourceSetting,
  desktopBuffer: DesktopBufferSettings,
  encoder: EncoderPreference,
  /** Absent in settings stored before recording modes; the recorder then derives it. */
  recording: w.optional(RecordingSettings),
});
export type CaptureSettings = w.Infer<typeof CaptureSettings>;

// ---- audio ----

export const MuteMode = w.oneOf("marker", "silence");
export type MuteMode = w.Infer<typeof MuteMode>;

/** A program a desktop source leaves out. */
export const AppMatch = w.tagged("AppMatch", { game: w.unit, trackedApps: w.unit, executable: { name: w.string } });
export type AppMatch = w.Infer<typeof AppMatch>;

export const AudioTrackSource = w.tagged("AudioTrackSource", {
  game: w.unit,
  app: { executables: w.array(w.string) },
  /** `device` null: the default input device. */
  microphone: { device: w.nullable(w.string) },
  desktop: { exclude: w.array(AppMatch) },
});
export type AudioTrackSource = w.Infer<typeof AudioTrackSource>;

export const AudioTrackSettings = w.record("AudioTrackSettings", {
  id: w.string,
  name: w.string,
  enabled: w.boolean,
  gain: w.number,
  source: AudioTrackSource,
  muteMode: w.optional(MuteMode),
});
export type AudioTrackSettings = w.Infer<typeof AudioTrackSettings>;

export const AudioSettings = w.record("AudioSettings", {
  tracks: w.array(AudioTrackSettings),
  noiseSuppression: w.boolean,
  pushToTalk: w.nullable(w.string),
  muteMode: w.optional(MuteMode),
});
export type AudioSettings = w.Infer<typeof AudioSettings>;

// ---- overlay and sounds ----

export const OverlayCorner = w.oneOf("topLeft", "topRight", "bottomLeft", "bottomRight");
export type OverlayCorner = w.Infer<typeof OverlayCorner>;
export const OverlaySettings = w.record("OverlaySettings", { enabled: w.boolean, corner: OverlayCorner });
export type OverlaySettings = w.Infer<typeof OverlaySettings>;

/** `none` is a pack that plays nothing, not an absent value. */
export const SoundPack = w.oneOf("subtle", "tape", "chime", "none");
export type SoundPack = w.Infer<typeof SoundPack>;
export const SoundEvents = w.record("SoundEvents", {
  clipSaved: w.boolean,
  session: w.boolean,
  buffer: w.boolean,
  problem: w.boolean,
  exportDone: w.boolean,
});
export type SoundEvents = w.Infer<typeof SoundEvents>;
export const SoundSettings = w.record("SoundSettings", {
  enabled: w.boolean,
  pack: SoundPack,
  /** Linear gain, 0.0 to 1.0. */
  volume: w.number,
  events: SoundEvents,
});
export type SoundSettings = w.Infer<typeof SoundSettings>;

// ---- storage volumes ----

export const VolumeRole = w.oneOf("record", "overflow", "pinned");
export type VolumeRole = w.Infer<typeof VolumeRole>;
export const RetiringFootage = w.tagged("RetiringFootage", { moveTo: { to: w.string }, expire: w.unit });
export type RetiringFootage = w.Infer<typeof RetiringFootage>;
/** A retiring volume takes nothing new; `startedWith` is the footage it held when retirement began. */
export const VolumeState = w.tagged("VolumeState", {
  active: w.unit,
  retiring: { footage: RetiringFootage, startedWith: w.integer },
});
export type VolumeState = w.Infer<typeof VolumeState>;

export const StorageVolume = w.record("StorageVolume", {
  id: w.string,
  path: w.string,
  label: w.string,
  /** No value: no cap, the whole drive. */
  capBytes: w.nullable(w.integer),
  role: VolumeRole,
  /** Left out while the volume is active. */
  state: w.optional(VolumeState),
});
export type StorageVolume = w.Infer<typeof StorageVolume>;

export const MoveOlder = w.record("MoveOlder", { afterDays: w.integer, to: w.string });
export type MoveOlder = w.Infer<typeof MoveOlder>;
export const WhenFull = w.oneOf("moveOldest", "deleteOldest");
export type WhenFull = w.Infer<typeof WhenFull>;
export const VolumePolicy = w.record("VolumePolicy", {
  /** No value: footage never moves by age. */
  moveOlder: w.nullable(MoveOlder),
  whenFull: WhenFull,
});
export type VolumePolicy = w.Infer<typeof VolumePolicy>;

/** Why a retiring volume's footage is not moving. */
export const MoveStall = w.oneOf("targetFull", "targetDisconnected", "sourceDisconnected");
export type MoveStall = w.Infer<typeof MoveStall>;
export const RetiringProgress = w.record("RetiringProgress", {
  done: w.integer,
  total: w.integer,
  stalled: w.nullable(MoveStall),
});
export type RetiringProgress = w.Infer<typeof RetiringProgress>;

/** The measured state of one storage volume. */
export const VolumeStatus = w.record("VolumeStatus", {
  id: w.string,
  path: w.string,
  connected: w.boolean,
  /** When the volume was last found connected; null when it never was. */
  lastSeen: w.nullable(UnixMillis),
  used: w.integer,
  free: w.integer,
  total: w.integer,
  clips: w.integer,
  /** Present only while the volume retires. */
  retiring: w.optional(RetiringProgress),
});
export type VolumeStatus = w.Infer<typeof VolumeStatus>;

// ---- storage ----

export const StorageSettings = w.record("StorageSettings", {
  libraryDir: w.string,
  keepSessionsDays: w.integer,
  /** No value: no size limit. */
  maxSize: w.nullable(w.integer),
  placement: Placement,
  memoryOnly: w.boolean,
  volumes: w.optional(w.array(StorageVolume)),
  volumePolicy: w.optional(VolumePolicy),
});
export type StorageSettings = w.Infer<typeof StorageSettings>;

export const ArchiveRule = w.record("ArchiveRule", { to: PlacementLocation, afterDays: w.integer });
export type ArchiveRule = w.Infer<typeof ArchiveRule>;
export const StorageRules = w.record("StorageRules", { uploadStarred: w.boolean, archive: w.nullable(ArchiveRule) });
export type StorageRules = w.Infer<typeof StorageRules>;

// ---- startup and cloud ----

export const StartupSettings = w.record("StartupSettings", {
  launchOnLogin: w.boolean,
  startMinimized: w.boolean,
  closeToTray: w.boolean,
});
export type StartupSettings = w.Infer<typeof StartupSettings>;

export const CloudSettings = w.record("CloudSettings", {
  signedIn: w.boolean,
  streamSessions: w.boolean,
  /** Kilobits per second; no value: no limit. */
  uploadCapKbps: w.nullable(w.integer),
});
export type CloudSettings = w.Infer<typeof CloudSettings>;

// ---- account sections ----

export const GameSettings = w.record("GameSettings", {
  game: w.string,
  enabled: w.boolean,
  autoClipEvents: w.array(w.string),
});
export type GameSettings = w.Infer<typeof GameSettings>;

export const SharingSettings = w.record("SharingSettings", {
  /** Days; no value: links never expire. */
  linkExpiryDays: w.nullable(w.integer),
  discordMaxMegabytes: w.integer,
  includeGameInTitle: w.boolean,
});
export type SharingSettings = w.Infer<typeof SharingSettings>;

export const PrivacySettings = w.record("PrivacySettings", { neverCapture: w.array(w.string) });
export type PrivacySettings = w.Infer<typeof PrivacySettings>;

/** Whether programs running full screen are taken for games, and those never taken so. */
export const FullscreenGames = w.record("FullscreenGames", { enabled: w.boolean, never: w.array(w.string) });
export type FullscreenGames = w.Infer<typeof FullscreenGames>;

// ---- hotkeys ----

export const HotkeyAction = w.oneOf(
  "saveReplay",
  "bookmark",
  "toggleSession",
  "pauseBuffer",
  "pushToTalk",
  "muteMic",
  "commandPalette",
  "openLastClip",
  "copyForDiscord",
);
export type HotkeyAction = w.Infer<typeof HotkeyAction>;

export const KeyModifier = w.oneOf("ctrl", "alt", "shift", "win");
export type KeyModifier = w.Infer<typeof KeyModifier>;
export const MouseButton = w.oneOf("left", "right", "middle", "back", "forward");
export type MouseButton = w.Infer<typeof MouseButton>;
export const ControllerButton = w.oneOf(
  "a",
  "b",
  "x",
  "y",
  "view",
  "menu",
  "guide",
  "share",
  "leftBumper",
  "rightBumper",
  "leftTrigger",
  "rightTrigger",
  "leftStick",
  "rightStick",
  "dpadUp",
  "dpadDown",
  "dpadLeft",
  "dpadRight",
);
export type ControllerButton = w.Infer<typeof ControllerButton>;

export const HotkeyInput = w.tagged("HotkeyInput", {
  keyboard: { modifiers: w.array(KeyModifier), key: w.string },
  mouse: { button: MouseButton, modifiers: w.array(KeyModifier) },
  controller: { buttons: w.array(ControllerButton) },
});
export type HotkeyInput = w.Infer<typeof HotkeyInput>;

export const HotkeyTrigger = w.tagged("HotkeyTrigger", { press: w.unit, hold: { ms: w.integer }, doublePress: w.unit });
export type HotkeyTrigger = w.Infer<typeof HotkeyTrigger>;

export const ReplayLength = w.tagged("ReplayLength", { seconds: { seconds: w.integer }, wholeBuffer: w.unit });
export type ReplayLength = w.Infer<typeof ReplayLength>;

/** An action's own parameters, told apart by `action` (not `type`); only SaveReplay has any. */
export const HotkeyParams = w.record("HotkeyParams", { action: w.literal("saveReplay"), length: ReplayLength });
export type HotkeyParams = w.Infer<typeof HotkeyParams>;

export const HotkeyBinding = w.record("HotkeyBinding", {
  input: HotkeyInput,
  trigger: HotkeyTrigger,
  params: w.optional(HotkeyParams),
});
export type HotkeyBinding = w.Infer<typeof HotkeyBinding>;

export const ActionBindings = w.record("ActionBindings", { action: HotkeyAction, bindings: w.array(HotkeyBinding) });
export type ActionBindings = w.Infer<typeof ActionBindings>;

export const ConflictReason = w.tagged("ConflictReason", {
  system: { owner: w.string },
  app: { name: w.string },
  unavailable: { detail: w.string },
});
export type ConflictReason = w.Infer<typeof ConflictReason>;

export const HotkeyConflict = w.record("HotkeyConflict", {
  action: HotkeyAction,
  binding: HotkeyBinding,
  reason: ConflictReason,
});
export type HotkeyConflict = w.Infer<typeof HotkeyConflict>;

export const ShortcutOwnerState = w.oneOf("installed", "enabled", "running", "unknown");
export type ShortcutOwnerState = w.Infer<typeof ShortcutOwnerState>;
export const OwnedShortcut = w.record("OwnedShortcut", { input: HotkeyInput, function: w.string, configured: w.boolean });
export type OwnedShortcut = w.Infer<typeof OwnedShortcut>;
export const ShortcutOwner = w.record("ShortcutOwner", {
  name: w.string,
  system: w.boolean,
  state: ShortcutOwnerState,
  shortcuts: w.array(OwnedShortcut),
});
export type ShortcutOwner = w.Infer<typeof ShortcutOwner>;

export const HotkeyBindings = w.record("HotkeyBindings", {
  actions: w.array(ActionBindings),
  conflicts: w.array(HotkeyConflict),
  /** Left out when the scan found no owner. */
  owners: w.optional(w.array(ShortcutOwner)),
});
export type HotkeyBindings = w.Infer<typeof HotkeyBindings>;

/** The single-key combination texts, kept as typed, and the explicit binding set when there is one. */
export const HotkeySettings = w.record("HotkeySettings", {
  saveReplay: w.string,
  bookmark: w.string,
  toggleSession: w.string,
  openLastClip: w.string,
  toggleMute: w.optional(w.string),
  bindings: w.optional(HotkeyBindings),
});
export type HotkeySettings = w.Infer<typeof HotkeySettings>;

// ---- the scopes ----

/** The settings of one PC (scope "pc"). */
export const PcSettings = w.record("PcSettings", {
  capture: CaptureSettings,
  audio: AudioSettings,
  hotkeys: HotkeySettings,
  overlay: OverlaySettings,
  sounds: SoundSettings,
  disk: StorageSettings,
  startup: StartupSettings,
  cloud: CloudSettings,
  syncClipList: w.boolean,
});
export type PcSettings = w.Infer<typeof PcSettings>;

/** The settings every PC of the account shares (scope "account"). */
export const AccountSettings = w.record("AccountSettings", {
  games: w.array(GameSettings),
  sharing: SharingSettings,
  privacy: PrivacySettings,
  storage: StorageRules,
  fullscreen: FullscreenGames,
  /** name#1234; left out when none is set. */
  corvaneId: w.optional(w.string),
});
export type AccountSettings = w.Infer<typeof AccountSettings>;

/** The combined view: the PC scope (its `disk` as `storage`) with the account's games. */
export const Settings = w.record("Settings", {
  capture: CaptureSettings,
  audio: AudioSettings,
  hotkeys: HotkeySettings,
  storage: StorageSettings,
  overlay: OverlaySettings,
  sounds: SoundSettings,
  cloud: CloudSettings,
  games: w.array(GameSettings),
});
export type Settings = w.Infer<typeof Settings>;

/** The cloud's copy of a PC's settings: as last reported, and any held for the PC not taken yet. */
export const PcSettingsMirror = w.record("PcSettingsMirror", {
  deviceId: w.string,
  settings: w.nullable(PcSettings),
  reportedAt: w.nullable(UnixMillis),
  pending: w.nullable(PcSettings),
  pendingSince: w.nullable(UnixMillis),
});
export type PcSettingsMirror = w.Infer<typeof PcSettingsMirror>;
