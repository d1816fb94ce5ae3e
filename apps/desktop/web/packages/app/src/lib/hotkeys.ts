import {
  canonicalKey,
  type ControllerButton,
  type HotkeyAction,
  type HotkeyBinding,
  type HotkeyBindings,
  type HotkeyInput,
  type HotkeySettings,
  type HotkeysStatus,
  type KeyModifier,
  type ReplayLength,
  type ShortcutOwner,
} from "@halvane/protocol";
import { platformOf } from "../host/host";
import { PLATFORM_TEXTS } from "./platform-texts";

// The hotkey labels and the effective bindings of a PC.

const MODIFIER_ORDER: KeyModifier[] = ["ctrl", "alt", "shift", "win"];
/** The modifiers as accelerator texts name them for the recorder, on every system. */
const ACCELERATOR_WORDS: Record<KeyModifier, string> = { ctrl: "Ctrl", alt: "Alt", shift: "Shift", win: "Win" };


const MOUSE_LABELS: Record<string, string> = {
  left: "Left click",
  right: "Right click",
  middle: "Middle click",
  back: "Mouse 4",
  forward: "Mouse 5",
};

const PAD_LABELS: Record<string, string> = {
  a: "A",
  b: "B",
  x: "X",
  y: "Y",
  view: "View",
  menu: "Menu",
  guide: "Guide",
  share: "Share",
  leftBumper: "LB",
  rightBumper: "RB",
  leftTrigger: "LT",
  rightTrigger: "RT",
  leftStick: "LS",
  rightStick: "RS",
  dpadUp: "Up",
  dpadDown: "Down",
  dpadLeft: "Left",
  dpadRight: "Right",
};

const CHAR_CODES: Record<string, string> = {
  " ": "Space",
  "-": "Minus",
  "=": "Equal",
  "[": "BracketLeft",
  "]": "BracketRight",
  "\\": "Backslash",
  ";": "Semicolon",
  "'": "Quote",
  "`": "Backquote",
  ",": "Comma",
  ".": "Period",
  "/": "Slash",
};

const STATIC_LABELS: Record<string, string> = {
  Space: "Space",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  IntlBackslash: "<",
  Semicolon: ";",
  Quote: "'",
  Backquote: "`",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Escape: "Esc",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  PageUp: "Page Up",
  PageDown: "Page Down",
  NumpadAdd: "Num +",
  NumpadSubtract: "Num -",
  NumpadMultiply: "Num *",
  NumpadDivide: "Num /",
  NumpadDecimal: "Num .",
  NumpadEnter: "Num Enter",
  PrintScreen: "Print Screen",
  ScrollLock: "Scroll Lock",
  CapsLock: "Caps Lock",
};

/** Code to the character this keyboard prints; key presses win over the layout map. */
const layoutMap = new Map<string, { char: string; pressed: boolean }>();
let layoutAsked = false;

function askLayoutOnce(): void {
  if (layoutAsked) return;
  layoutAsked = true;
  const keyboard = (globalThis.navigator as { keyboard?: { getLayoutMap?: () => Promise<Map<string, string>> } } | undefined)
    ?.keyboard;
  keyboard
    ?.getLayoutMap?.()
    .then((map) => {
      map.forEach((char, code) => {
        if (!layoutMap.get(code)?.pressed) layoutMap.set(code, { char, pressed: false });
      });
    })
    .catch(() => {});
}

export function rememberKeyLabel(code: string, key: string): void {
  if ([...key].length === 1 && key !== " ") layoutMap.set(code, { char: key, pressed: true });
}

export function keyCode(name: string): string {
  if (/^[a-zA-Z]$/.test(name)) return `Key${name.toUpperCase()}`;
  if (/^[0-9]$/.test(name)) return `Digit${name}`;
  if (name === "Esc") return "Escape";
  return CHAR_CODES[name] ?? name;
}

export function keyLabel(stored: string): string {
  askLayoutOnce();
  const known = layoutMap.get(keyCode(stored));
  if (known) return known.char.toUpperCase();
  let m = /^Key([A-Za-z])$/.exec(stored);
  if (m) return m[1]!.toUpperCase();
  m = /^Digit([0-9])$/.exec(stored);
  if (m) return m[1]!;
  m = /^Numpad([0-9])$/.exec(stored);
  if (m) return `Num ${m[1]!}`;
  const fixed = STATIC_LABELS[keyCode(stored)];
  if (fixed) return fixed;
  return stored;
}

export function sortModifiers(modifiers: readonly KeyModifier[]): KeyModifier[] {
  return MODIFIER_ORDER.filter((m) => modifiers.includes(m));
}

/**
 * A modifier as this system's keyboards name it: the logo key reads "Win" on Windows and "Super"
 * on Linux. The system is the one the page's user agent names, as both hosts read it.
 */
export function modifierLabel(modifier: KeyModifier): string {
  return modifier === "win" ? PLATFORM_TEXTS[platformOf(globalThis.navigator?.userAgent ?? "")].superKey : ACCELERATOR_WORDS[modifier];
}

export function padLabel(button: string): string {
  return PAD_LABELS[button] ?? button;
}

export function inputParts(input: HotkeyInput): string[] {
  switch (input.type) {
    case "keyboard":
      return [...sortModifiers(input.modifiers).map(modifierLabel), keyLabel(input.key)];
    case "mouse":
      return [...sortModifiers(input.modifiers).map(modifierLabel), MOUSE_LABELS[input.button] ?? input.button];
    case "controller":
      return input.buttons.map(padLabel);
  }
}

export function inputText(input: HotkeyInput): string {
  return inputParts(input).join(input.type === "controller" ? " + " : " ");
}

function modifierOfWord(word: string): KeyModifier | null {
  switch (word.toLowerCase()) {
    case "ctrl":
    case "control":
      return "ctrl";
    case "alt":
      return "alt";
    case "shift":
      return "shift";
    case "win":
    case "super":
    case "meta":
    case "cmd":
      return "win";
    default:
      return null;
  }
}

export function parseAccelerator(text: string): Extract<HotkeyInput, { type: "keyboard" }> | null {
  const modifiers: KeyModifier[] = [];
  let key: string | null = null;
  for (const part of text.split("+").map((p) => p.trim()).filter(Boolean)) {
    const modifier = modifierOfWord(part);
    if (modifier) {
      if (!modifiers.includes(modifier)) modifiers.push(modifier);
    } else key = part;
  }
  return key === null ? null : { type: "keyboard", modifiers: sortModifiers(modifiers), key };
}

export function acceleratorText(input: Extract<HotkeyInput, { type: "keyboard" }>): string {
  return [...sortModifiers(input.modifiers).map((m) => ACCELERATOR_WORDS[m]), input.key].join("+");
}

/** Display parts of an accelerator text: each piece through the key labels. */
export function hotkeyLabelParts(hotkey: string): string[] {
  return hotkey
    .split("+")
    .map((p) => p.trim())
    .filter(Boolean)
    .map((p) => (modifierOfWord(p) ? modifierLabel(modifierOfWord(p)!) : keyLabel(p)));
}

const MAC_SYMBOLS: Record<string, string> = { Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Win: "⌘", Cmd: "⌘" };

export function shortcutText(parts: string[], platform: string): string {
  return (platform === "macos" ? parts.map((p) => MAC_SYMBOLS[p] ?? p) : parts).join(" ");
}

export function paletteShortcut(platform: string): string {
  return platform === "macos" ? "⌘ K" : "Ctrl K";
}

// The accelerator fields of the hotkey settings, each an action's key (pushToTalk is the audio's).
const DERIVED: [Extract<keyof HotkeySettings, "saveReplay" | "bookmark" | "toggleSession" | "openLastClip" | "toggleMute"> | "pushToTalk", HotkeyAction][] = [
  ["saveReplay", "saveReplay"],
  ["bookmark", "bookmark"],
  ["toggleSession", "toggleSession"],
  ["openLastClip", "openLastClip"],
  ["toggleMute", "muteMic"],
  ["pushToTalk", "pushToTalk"],
];

/** The stored bindings, else the recorder's own derivation from the accelerators. */
export function effectiveBindings(hotkeys: HotkeySettings, audio?: { pushToTalk?: string | null } | null): HotkeyBindings {
  if (hotkeys.bindings) return hotkeys.bindings;
  const actions: HotkeyBindings["actions"] = [];
  for (const [field, action] of DERIVED) {
    const text = field === "pushToTalk" ? audio?.pushToTalk : hotkeys[field];
    if (!text) continue;
    const input = parseAccelerator(text);
    if (input) actions.push({ action, bindings: [{ input, trigger: { type: "press" } }] });
  }
  return { actions, conflicts: [] };
}

export function bindingsFor(bindings: HotkeyBindings, action: string): HotkeyBinding[] {
  return bindings.actions.find((a) => a.action === action)?.bindings ?? [];
}

/**
 * What a save-replay binding without parameters keeps, the default binding among them: the
 * default save length, as the recorder saves it and the "Default save" preference starts at.
 */
export const DEFAULT_SAVE_SECONDS = 30;

export function saveLength(binding: HotkeyBinding): ReplayLength {
  return binding.params?.action === "saveReplay" ? binding.params.length : { type: "seconds", seconds: DEFAULT_SAVE_SECONDS };
}

// ---- the bindings model: actions, keys of events, conflicts, "Change ours", defaults ----

export interface ActionInfo {
  action: HotkeyAction;
  label: string;
  group: "playing" | "app";
  holdOnly?: boolean;
}

export const ACTIONS: readonly ActionInfo[] = [
  { action: "saveReplay", label: "Save replay", group: "playing" },
  { action: "bookmark", label: "Bookmark", group: "playing" },
  { action: "toggleSession", label: "Start or stop full session", group: "playing" },
  { action: "pushToTalk", label: "Push to talk", group: "playing", holdOnly: true },
  { action: "muteMic", label: "Mute mic", group: "playing" },
  { action: "pauseBuffer", label: "Pause buffer", group: "playing" },
  { action: "commandPalette", label: "Command palette", group: "app" },
  { action: "copyForDiscord", label: "Copy clip for Discord", group: "app" },
  { action: "openLastClip", label: "Open last clip", group: "app" },
];

type KeyboardInput = Extract<HotkeyInput, { type: "keyboard" }>;

export const APP_SHORTCUTS: readonly { label: string; input: KeyboardInput }[] = [
  { label: "Command palette", input: { type: "keyboard", modifiers: ["ctrl"], key: "K" } },
  { label: "Copy clip for Discord", input: { type: "keyboard", modifiers: ["ctrl"], key: "C" } },
];

export const SAVE_LENGTHS: readonly ReplayLength[] = [
  { type: "seconds", seconds: 30 },
  { type: "seconds", seconds: 60 },
  { type: "seconds", seconds: 120 },
  { type: "wholeBuffer" },
];

export const TRIGGERS: readonly HotkeyBinding["trigger"][] = [{ type: "press" }, { type: "hold", ms: 1000 }, { type: "doublePress" }];

export const DEFAULT_HOTKEYS = { saveReplay: "Alt+F10", bookmark: "Alt+F8", toggleSession: "Alt+F9", openLastClip: "Alt+F7" } as const;

export const ALTERNATIVE_MODIFIERS: readonly KeyModifier[][] = [
  ["ctrl", "alt"],
  ["ctrl", "shift"],
  ["alt", "shift"],
  ["ctrl", "alt", "shift"],
];

export const PAD_BUTTONS: readonly ControllerButton[] = [
  "a", "b", "x", "y", "leftBumper", "rightBumper", "leftTrigger", "rightTrigger", "view", "menu",
  "leftStick", "rightStick", "dpadUp", "dpadDown", "dpadLeft", "dpadRight", "guide",
];

const MODIFIER_CODES: Record<string, KeyModifier> = {
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  AltLeft: "alt",
  AltRight: "alt",
  ShiftLeft: "shift",
  ShiftRight: "shift",
  MetaLeft: "win",
  MetaRight: "win",
  OSLeft: "win",
  OSRight: "win",
};

const MODIFIER_KEYS: Record<string, KeyModifier> = { Control: "ctrl", Alt: "alt", AltGraph: "alt", Shift: "shift", Meta: "win", OS: "win" };

/** The modifier a key event's key is, by its code first, then by its key value. */
export function modifierOf(event: Pick<KeyboardEvent, "code" | "key">): string | null {
  const m = MODIFIER_CODES[event.code] ?? MODIFIER_KEYS[event.key];
  return m ? modifierLabel(m) : null;
}

export const modifierOfLabel = (label: string): KeyModifier | null => modifierOfWord(label);

export function physicalKey(event: Pick<KeyboardEvent, "code" | "key">): string {
  return event.code && event.code !== "Unidentified" ? event.code : keyCode(event.key);
}

function identity(input: HotkeyInput): string {
  switch (input.type) {
    case "keyboard":
      return `k:${sortModifiers(input.modifiers).join("+")}+${canonicalKey(input.key)}`;
    case "mouse":
      return `m:${sortModifiers(input.modifiers).join("+")}+${input.button}`;
    case "controller":
      return `c:${[...new Set(input.buttons)].sort().join("+")}`;
  }
}

export const sameInput = (a: HotkeyInput, b: HotkeyInput): boolean => identity(a) === identity(b);

export function sameTrigger(a: HotkeyBinding["trigger"], b: HotkeyBinding["trigger"]): boolean {
  return a.type === "hold" ? b.type === "hold" && a.ms === b.ms : a.type === b.type;
}

export function saveLengthLabel(length: ReplayLength): string {
  if (length.type === "wholeBuffer") return "Buffer";
  return length.seconds < 60 ? `${length.seconds} s` : `${Math.round(length.seconds / 60)} min`;
}

export function triggerLabel(trigger: HotkeyBinding["trigger"]): string {
  if (trigger.type === "press") return "Press";
  if (trigger.type === "doublePress") return "Double press";
  return `Hold ${trigger.ms / 1000} s`;
}

export function chipParam(action: string, binding: HotkeyBinding): string | null {
  const parts: string[] = [];
  if (binding.trigger.type === "hold" && action !== "pushToTalk") parts.push("hold");
  if (binding.trigger.type === "doublePress") parts.push("double");
  if (action === "saveReplay") parts.push(saveLengthLabel(saveLength(binding)));
  return parts.length ? parts.join(" · ") : null;
}

export function actionLabel(action: string): string {
  return ACTIONS.find((a) => a.action === action)?.label ?? action;
}

/** "NVIDIA overlay" reads "NVIDIA's overlay". */
export function ownerLabel(name: string): string {
  return name.endsWith(" overlay") ? `${name.slice(0, -" overlay".length)}'s overlay` : name;
}

export type { ShortcutOwner };

const ownersIn = (bindings: HotkeyBindings): ShortcutOwner[] => bindings.owners ?? [];

export function liveOwners(bindings: HotkeyBindings): ShortcutOwner[] {
  return ownersIn(bindings).filter((o) => o.state !== "installed");
}

export function ownersOf(bindings: HotkeyBindings, input: HotkeyInput): ShortcutOwner[] {
  return liveOwners(bindings).filter((o) => o.shortcuts.some((s) => sameInput(s.input, input)));
}

export function withActionBindings(bindings: HotkeyBindings, action: HotkeyAction, list: HotkeyBinding[]): HotkeyBindings {
  const at = bindings.actions.findIndex((a) => a.action === action);
  let actions = bindings.actions.slice();
  if (at < 0) {
    if (list.length) actions.push({ action, bindings: list });
  } else if (list.length) actions[at] = { action, bindings: list };
  else actions = actions.filter((_, i) => i !== at);
  return { ...bindings, actions };
}

/**
 * A new binding of an action. Every new binding is a press: push to talk, which has no trigger
 * choice, acts from the key's press to its release whatever the trigger, and the recorder refuses
 * a hold of 0 ms as incomplete. A press also keeps the audio settings' push-to-talk key in step.
 */
export function newBinding(info: ActionInfo, input: HotkeyInput, defaultSeconds: number): HotkeyBinding {
  const binding: HotkeyBinding = { input, trigger: { type: "press" } };
  if (info.action === "saveReplay") binding.params = { action: "saveReplay", length: { type: "seconds", seconds: defaultSeconds } };
  return binding;
}

export interface ConflictLine {
  text: string;
  input: HotkeyInput;
  owner?: string;
}

const lowerLabel = (label: string) => label.toLowerCase();
const ownerLine = (owner: string, input: HotkeyInput): ConflictLine => ({ text: `${ownerLabel(owner)} also uses ${inputText(input)}`, input, owner });

export function conflictLines(bindings: HotkeyBindings, action: string): ConflictLine[] {
  const own = bindingsFor(bindings, action);
  const lines: ConflictLine[] = [];
  own.forEach((b, i) => {
    const text = inputText(b.input);
    if (own.some((o, j) => j !== i && sameInput(o.input, b.input) && sameTrigger(o.trigger, b.trigger)))
      lines.push({ text: `${text} is used twice here`, input: b.input });
    for (const other of sharingActions(bindings, action, b.input, b.trigger)) lines.push({ text: `${text} is also ${lowerLabel(actionLabel(other))}`, input: b.input });
    if (b.trigger.type === "press")
      for (const app of APP_SHORTCUTS)
        if (app.label !== actionLabel(action) && sameInput(app.input, b.input)) lines.push({ text: `${text} is also ${lowerLabel(app.label)}`, input: b.input });
    for (const owner of ownersOf(bindings, b.input)) lines.push(ownerLine(owner.name, b.input));
  });
  for (const c of bindings.conflicts) {
    if (c.action !== action || !own.some((b) => sameInput(b.input, c.binding.input))) continue;
    const reason = c.reason;
    const input = c.binding.input;
    if (reason.type === "app") lines.push(ownerLine(reason.name ?? "", input));
    else if (reason.type === "system") lines.push(ownerLine(reason.owner ?? "", input));
    else if (reason.type === "unavailable")
      lines.push({ text: reason.detail === "Taken by another app" ? `${inputText(input)} is taken by another app` : (reason.detail ?? ""), input });
  }
  return lines.filter((l, i) => lines.findIndex((o) => o.text === l.text) === i);
}

export const bindingConflicts = (bindings: HotkeyBindings, action: string): string[] => conflictLines(bindings, action).map((l) => l.text);

/**
 * The other actions that bind this input with this trigger. The recorder refuses a list in which
 * one input and trigger belong to two actions, so such a binding is never saved.
 */
export function sharingActions(bindings: HotkeyBindings, action: string, input: HotkeyInput, trigger: HotkeyBinding["trigger"]): HotkeyAction[] {
  return bindings.actions.filter((o) => o.action !== action && o.bindings.some((b) => sameInput(b.input, input) && sameTrigger(b.trigger, trigger))).map((o) => o.action);
}

/** What a captured input clashes with: `refused` when the recorder wouldn't keep it, so Enter can't keep it either. */
export interface Clash {
  text: string;
  refused: boolean;
}

/** The clash of an input about to be saved for an action with the given trigger, or none. */
export function clashBeforeSaving(bindings: HotkeyBindings, action: string, input: HotkeyInput, replaced: HotkeyInput | null, trigger: HotkeyBinding["trigger"] = { type: "press" }): Clash | null {
  const text = inputText(input);
  const shared = sharingActions(bindings, action, input, trigger)[0];
  if (shared) return { text: `${text} is also ${lowerLabel(actionLabel(shared))}`, refused: true };
  const kept = (line: string): Clash => ({ text: line, refused: false });
  const own = bindingsFor(bindings, action);
  if (own.some((b) => sameInput(b.input, input) && !(replaced && sameInput(b.input, replaced)))) return kept(`${text} is already here`);
  for (const other of bindings.actions)
    if (other.action !== action && other.bindings.some((b) => sameInput(b.input, input))) return kept(`${text} is also ${lowerLabel(actionLabel(other.action))}`);
  for (const app of APP_SHORTCUTS)
    if (app.label !== actionLabel(action) && sameInput(app.input, input)) return kept(`${text} is also ${lowerLabel(app.label)}`);
  const owner = ownersOf(bindings, input)[0];
  return owner ? kept(`${ownerLabel(owner.name)} also uses ${text}`) : null;
}

const altF = (input: HotkeyInput) =>
  input.type === "keyboard" && sortModifiers(input.modifiers).join("+") === "alt" && /^F([1-9]|1[0-2])$/i.test(input.key);

/** Moves the bindings that other programs also use onto the first free modifier set, or null. */
export function freeAlternative(bindings: HotkeyBindings): HotkeyBindings | null {
  const all = bindings.actions.flatMap((a) => a.bindings);
  const clashing = all.filter((b) => b.input.type === "keyboard" && ownersOf(bindings, b.input).length > 0);
  if (clashing.length === 0) return null;
  const family = clashing.some((b) => altF(b.input));
  const moves = (b: HotkeyBinding) => (family ? altF(b.input) : clashing.includes(b));
  const staying = all.filter((b) => !moves(b));
  for (const modifiers of ALTERNATIVE_MODIFIERS) {
    const moved = (b: HotkeyBinding): HotkeyBinding => ({ ...b, input: { ...(b.input as KeyboardInput), modifiers: [...modifiers] } });
    const free = all.filter(moves).every((b) => {
      const input = moved(b).input;
      return (
        ownersOf(bindings, input).length === 0 && !staying.some((s) => sameInput(s.input, input)) && !APP_SHORTCUTS.some((a) => sameInput(a.input, input))
      );
    });
    if (free) return { ...bindings, actions: bindings.actions.map((a) => ({ ...a, bindings: a.bindings.map((b) => (moves(b) ? moved(b) : b)) })) };
  }
  return null;
}

const ACCELERATOR_FIELDS = ["saveReplay", "bookmark", "toggleSession", "openLastClip"] as const;

/** New bindings with the accelerator fields following each action's first keyboard press. */
export function withBindings(hotkeys: HotkeySettings, bindings: HotkeyBindings): HotkeySettings {
  const next: HotkeySettings = { ...hotkeys, bindings };
  for (const field of ACCELERATOR_FIELDS) {
    const first = bindingsFor(bindings, field).find((b) => b.input.type === "keyboard" && b.trigger.type === "press");
    if (first) next[field] = acceleratorText(first.input as KeyboardInput);
  }
  return next;
}

/**
 * The hotkeys with the save hotkey, the first press of a keyboard input among the save-replay
 * bindings, keeping the last `seconds`; the same settings when there is none.
 */
export function withSaveSeconds(hotkeys: HotkeySettings, audio: { pushToTalk?: string | null } | null | undefined, seconds: number): HotkeySettings {
  const bindings = effectiveBindings(hotkeys, audio);
  const list = bindingsFor(bindings, "saveReplay");
  const at = list.findIndex((b) => b.input.type === "keyboard" && b.trigger.type === "press");
  if (at < 0) return hotkeys;
  const changed = list.map((b, i) => (i === at ? { ...b, params: { action: "saveReplay" as const, length: { type: "seconds" as const, seconds } } } : b));
  return withBindings(hotkeys, withActionBindings(bindings, "saveReplay", changed));
}

export function defaultHotkeys(current: HotkeySettings): HotkeySettings {
  const actions = ACCELERATOR_FIELDS.map((action) => ({
    action,
    bindings: [{ input: parseAccelerator(DEFAULT_HOTKEYS[action])!, trigger: { type: "press" as const } }],
  }));
  const owners = current.bindings?.owners;
  const bindings: HotkeyBindings = { actions, conflicts: [], ...(owners ? { owners } : {}) };
  return { ...current, ...DEFAULT_HOTKEYS, bindings };
}

const bindingKey = (b: HotkeyBinding) => `${identity(b.input)}|${b.trigger.type}|${JSON.stringify(b.params ?? null)}`;

/** Whether the bindings are the four defaults; order and hold times don't count. */
export function isDefault(bindings: HotkeyBindings): boolean {
  const wanted = defaultHotkeys({ ...DEFAULT_HOTKEYS }).bindings!;
  const keys = (b: HotkeyBindings) =>
    b.actions
      .filter((a) => a.bindings.length > 0)
      .map((a) => `${a.action}:${a.bindings.map(bindingKey).sort().join(",")}`)
      .sort()
      .join(";");
  return keys(bindings) === keys(wanted);
}

const WAYLAND_WAYS_OUT = "add yourself to the input group, or use a desktop whose portal offers global shortcuts (KDE).";

/**
 * The Hotkeys page's one line where no key reaches the hotkeys while a Wayland window has the
 * focus: a Wayland session heard through Xwayland only, or not at all.
 */
export function waylandFocusNotice(status: HotkeysStatus | null | undefined): string | null {
  if (!status?.waylandSession) return null;
  if (status.backend === "x11")
    return `On this Wayland desktop hotkeys work only while an X11 window (a game through Xwayland) has the focus: ${WAYLAND_WAYS_OUT}`;
  if (status.backend === "unavailable") return `On this Wayland desktop Halvane can't hear hotkeys: ${WAYLAND_WAYS_OUT}`;
  return null;
}
