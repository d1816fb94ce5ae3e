import type { HotkeyBinding, HotkeyBindings, HotkeyInput, HotkeySettings, KeyModifier, ReplayLength } from "@halvane/protocol";

// The hotkey labels and the effective bindings of a PC.

const MODIFIER_ORDER: KeyModifier[] = ["ctrl", "alt", "shift", "win"];
const MODIFIER_LABELS: Record<KeyModifier, string> = { ctrl: "Ctrl", alt: "Alt", shift: "Shift", win: "Win" };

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

export function modifierLabel(modifier: KeyModifier): string {
  return MODIFIER_LABELS[modifier];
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
  return [...sortModifiers(input.modifiers).map(modifierLabel), input.key].join("+");
}

/** Display parts of an accelerator text: each piece through the key labels. */
export function hotkeyLabelParts(hotkey: string): string[] {
  return hotkey
    .split("+")
    .map((p) => p.trim())
    .filter(Boolean)
    .map((p) => (modifierOfWord(p) ? MODIFIER_LABELS[modifierOfWord(p)!] : keyLabel(p)));
}

const MAC_SYMBOLS: Record<string, string> = { Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Win: "⌘" };

export function shortcutText(parts: string[], platform: string): string {
  return (platform === "macos" ? parts.map((p) => MAC_SYMBOLS[p] ?? p) : parts).join(" ");
}

export function paletteShortcut(platform: string): string {
  return platform === "macos" ? "⌘ K" : "Ctrl K";
}

const DERIVED: [keyof HotkeySettings | "pushToTalk", string][] = [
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
    const text = field === "pushToTalk" ? audio?.pushToTalk : (hotkeys[field] as string | null | undefined);
    if (!text) continue;
    const input = parseAccelerator(text);
    if (input) actions.push({ action, bindings: [{ input, trigger: { type: "press" } }] });
  }
  return { actions, conflicts: [] };
}

export function bindingsFor(bindings: HotkeyBindings, action: string): HotkeyBinding[] {
  return bindings.actions.find((a) => a.action === action)?.bindings ?? [];
}

export function saveLength(binding: HotkeyBinding): ReplayLength {
  return binding.params?.action === "saveReplay" ? binding.params.length : { type: "wholeBuffer" };
}
