import { describe, expect, it } from "vitest";
import type { HotkeyBinding, HotkeyBindings, HotkeyInput, HotkeySettings } from "@halvane/protocol";
import {
  ACTIONS,
  bindingsFor,
  chipParam,
  clashBeforeSaving,
  conflictLines,
  defaultHotkeys,
  effectiveBindings,
  freeAlternative,
  inputText,
  isDefault,
  modifierOf,
  newBinding,
  ownerLabel,
  parseAccelerator,
  physicalKey,
  saveLength,
  sameInput,
  withActionBindings,
  withBindings,
  withSaveSeconds,
  type ShortcutOwner,
} from "@halvane/app/lib/hotkeys";
import { DEFAULT_SAVE_LENGTHS } from "@halvane/app/lib/capture";
import { DEFAULT_PREFERENCES } from "@halvane/app/lib/preferences";

const key = (text: string): HotkeyInput => parseAccelerator(text)!;
const press = (text: string, extra: Partial<HotkeyBinding> = {}): HotkeyBinding => ({ input: key(text), trigger: { type: "press" }, ...extra });
const DEFAULT_ACCELERATORS: HotkeySettings = { saveReplay: "Alt+F10", bookmark: "Alt+F8", toggleSession: "Alt+F9", openLastClip: "Alt+F7" };
const defaults = (): HotkeyBindings => effectiveBindings(DEFAULT_ACCELERATORS);
const owner = (name: string, state: ShortcutOwner["state"], ...inputs: string[]): ShortcutOwner => ({
  name,
  system: false,
  state,
  shortcuts: inputs.map((i) => ({ input: key(i), function: "Record", configured: true })),
});
const info = (action: string) => ACTIONS.find((a) => a.action === action)!;

describe("keys of events and stored texts", () => {
  it.each([
    [{ code: "ControlRight", key: "Control" }, "Ctrl"],
    [{ code: "", key: "AltGraph" }, "Alt"],
    // The logo key as a Linux keyboard names it (the test page's system).
    [{ code: "OSLeft", key: "Meta" }, "Super"],
    [{ code: "Unidentified", key: "Meta" }, "Super"],
    [{ code: "KeyA", key: "a" }, null],
  ])("modifierOf %o is %s", (event, out) => {
    expect(modifierOf(event)).toBe(out);
  });

  it.each([
    [{ code: "KeyQ", key: "a" }, "KeyQ"],
    [{ code: "", key: "ö" }, "ö"],
    [{ code: "Unidentified", key: ";" }, "Semicolon"],
    [{ code: "Unidentified", key: "e" }, "KeyE"],
  ])("physicalKey %o is %s", (event, out) => {
    expect(physicalKey(event)).toBe(out);
  });

  it("parses accelerators, and one without a key is none", () => {
    expect(parseAccelerator("ctrl+shift+E")).toEqual({ type: "keyboard", modifiers: ["ctrl", "shift"], key: "E" });
    expect(parseAccelerator("Super+Alt+KeyV")).toEqual({ type: "keyboard", modifiers: ["alt", "win"], key: "KeyV" });
    expect(parseAccelerator("Alt+")).toBeNull();
  });

  it.each([
    [key("Alt+KeyE"), key("Alt+E"), true],
    [key("Shift+Ctrl+K"), key("Ctrl+Shift+k"), true],
    [{ type: "controller", buttons: ["a", "leftBumper"] }, { type: "controller", buttons: ["leftBumper", "a"] }, true],
    [key("Alt+F10"), key("Ctrl+Alt+F10"), false],
  ] as const)("sameInput %o %o is %s", (a, b, same) => {
    expect(sameInput(a as HotkeyInput, b as HotkeyInput)).toBe(same);
  });

  it.each([
    ["saveReplay", press("Alt+F10", { params: { action: "saveReplay", length: { type: "seconds", seconds: 30 } } }), "30 s"],
    ["saveReplay", { ...press("Alt+F10"), trigger: { type: "hold", ms: 1000 }, params: { action: "saveReplay", length: { type: "seconds", seconds: 60 } } }, "hold · 1 min"],
    ["saveReplay", { ...press("Alt+F10"), trigger: { type: "doublePress" }, params: { action: "saveReplay", length: { type: "wholeBuffer" } } }, "double · Buffer"],
    ["saveReplay", press("Alt+F10"), "30 s"],
    ["bookmark", { ...press("Alt+F8"), trigger: { type: "hold", ms: 1000 } }, "hold"],
    ["pushToTalk", { ...press("Alt+V"), trigger: { type: "hold", ms: 0 } }, null],
    ["bookmark", press("Alt+F8"), null],
  ] as const)("the chip of %s reads %o", (action, binding, text) => {
    expect(chipParam(action, binding)).toBe(text);
  });

  it("owner names ending in overlay read as possessives", () => {
    expect(ownerLabel("NVIDIA overlay")).toBe("NVIDIA's overlay");
    expect(ownerLabel("Discord")).toBe("Discord");
  });
});

describe("bindings and the accelerator fields", () => {
  it("derives push to talk from the audio settings' accelerator", () => {
    expect(bindingsFor(effectiveBindings(DEFAULT_ACCELERATORS, { pushToTalk: "Alt+V" }), "pushToTalk")).toEqual([press("Alt+V")]);
  });

  it("replaces an action in place, drops an emptied one and appends a new one", () => {
    const b = defaults();
    expect(withActionBindings(b, "bookmark", [press("F6")]).actions.map((a) => a.action)).toEqual(b.actions.map((a) => a.action));
    expect(withActionBindings(b, "bookmark", []).actions.some((a) => a.action === "bookmark")).toBe(false);
    expect(withActionBindings(b, "muteMic", [press("F4")]).actions.at(-1)!.action).toBe("muteMic");
  });

  it("new bindings: a press for push to talk too, the default length for save replay", () => {
    expect(newBinding(info("pushToTalk"), key("Alt+V"), 30).trigger).toEqual({ type: "press" });
    expect(newBinding(info("saveReplay"), key("Ctrl+Shift+KeyS"), 60)).toEqual({
      input: key("Ctrl+Shift+KeyS"),
      trigger: { type: "press" },
      params: { action: "saveReplay", length: { type: "seconds", seconds: 60 } },
    });
  });

  it("the accelerator fields follow each action's first keyboard press", () => {
    const b = withActionBindings(defaults(), "bookmark", [{ ...press("F6"), trigger: { type: "hold", ms: 1000 } }, press("Ctrl+Shift+KeyB")]);
    const next = withBindings(DEFAULT_ACCELERATORS, withActionBindings(b, "toggleSession", []));
    expect(next.bookmark).toBe("Ctrl+Shift+KeyB");
    expect(next.toggleSession).toBe("Alt+F9");
    expect(next.bindings).toBeTruthy();
  });

  it("restores the four defaults, keeps the owners, and knows them as the defaults", () => {
    const nvidia = owner("NVIDIA overlay", "running", "Alt+F10");
    const extra = withActionBindings(withActionBindings(defaults(), "pushToTalk", [press("Alt+V")]), "muteMic", [press("F4")]);
    const restored = defaultHotkeys({ ...DEFAULT_ACCELERATORS, saveReplay: "F2", bindings: { ...extra, owners: [nvidia] } });
    expect(restored).toMatchObject(DEFAULT_ACCELERATORS);
    expect(restored.bindings!.actions.map((a) => a.action)).toEqual(["saveReplay", "bookmark", "toggleSession", "openLastClip"]);
    expect(restored.bindings!.owners).toEqual([nvidia]);
    expect(isDefault(restored.bindings!)).toBe(true);
    expect(isDefault(extra)).toBe(false);
    const reordered = { ...defaults(), actions: [...defaults().actions].reverse() };
    expect(isDefault(reordered)).toBe(true);
  });
});

describe("conflicts", () => {
  it("one input on two actions shows on both", () => {
    const b = withActionBindings(defaults(), "bookmark", [press("Alt+F10")]);
    expect(conflictLines(b, "saveReplay").map((l) => l.text)).toEqual(["Alt F10 is also bookmark"]);
    expect(conflictLines(b, "bookmark").map((l) => l.text)).toEqual(["Alt F10 is also save replay"]);
  });

  it("a press of Ctrl K clashes with the palette; a hold doesn't", () => {
    const pressed = withActionBindings(defaults(), "saveReplay", [press("Ctrl+K")]);
    expect(conflictLines(pressed, "saveReplay").map((l) => l.text)).toEqual(["Ctrl K is also command palette"]);
    const held = withActionBindings(defaults(), "saveReplay", [{ ...press("Ctrl+K"), trigger: { type: "hold", ms: 1000 } }]);
    expect(conflictLines(held, "saveReplay")).toEqual([]);
    expect(conflictLines(withActionBindings(defaults(), "commandPalette", [press("Ctrl+K")]), "commandPalette")).toEqual([]);
  });

  it("lists live owners, and the recorder's reported conflicts once each", () => {
    const b: HotkeyBindings = {
      ...defaults(),
      owners: [owner("NVIDIA overlay", "running", "Alt+F10"), owner("Steam", "installed", "Alt+F10")],
      conflicts: [
        { action: "saveReplay", binding: press("Alt+F10"), reason: { type: "app", name: "NVIDIA overlay" } },
        { action: "saveReplay", binding: press("Alt+F10"), reason: { type: "unavailable", detail: "Taken by another app" } },
        { action: "bookmark", binding: press("Alt+F8"), reason: { type: "unavailable", detail: "Grabbed by the X server" } },
      ],
    };
    expect(conflictLines(b, "saveReplay")).toEqual([
      { text: "NVIDIA's overlay also uses Alt F10", input: key("Alt+F10"), owner: "NVIDIA overlay" },
      { text: "Alt F10 is taken by another app", input: key("Alt+F10") },
    ]);
    expect(conflictLines(b, "bookmark").map((l) => l.text)).toEqual(["Grabbed by the X server"]);
  });

  // Refused: the recorder's check turns down one input and trigger on two actions, so Enter can't keep it.
  const hold = { type: "hold", ms: 1000 } as const;
  it.each([
    ["its own input, not the one replaced", "saveReplay", "Alt+F10", null, undefined, "Alt F10 is already here", false],
    ["the binding being replaced", "saveReplay", "Alt+F10", "Alt+F10", undefined, null, false],
    ["another action's, with its trigger", "saveReplay", "Alt+F8", null, undefined, "Alt F8 is also bookmark", true],
    ["another action's, replacing one of its own", "saveReplay", "Alt+F8", "Alt+F10", undefined, "Alt F8 is also bookmark", true],
    ["another action's, with another trigger", "saveReplay", "Alt+F8", null, hold, "Alt F8 is also bookmark", false],
    ["another action's hold, held too", "toggleSession", "Alt+F6", null, hold, "Alt F6 is also mute mic", true],
    ["an app shortcut, whatever the trigger", "bookmark", "Ctrl+C", null, undefined, "Ctrl C is also copy clip for discord", false],
    ["a live owner's", "bookmark", "Ctrl+Alt+R", null, undefined, "Radeon's overlay also uses Ctrl Alt R", false],
    ["a free one", "bookmark", "F6", null, undefined, null, false],
  ] as const)("before saving, %s", (_, action, input, replaced, trigger, text, refused) => {
    const b = { ...withActionBindings(defaults(), "muteMic", [{ ...press("Alt+F6"), trigger: hold }]), owners: [owner("Radeon overlay", "enabled", "Ctrl+Alt+R")] };
    expect(clashBeforeSaving(b, action, key(input), replaced ? key(replaced) : null, trigger)).toEqual(text === null ? null : { text, refused });
  });
});

describe("Change ours", () => {
  const accelerators = (b: HotkeyBindings) => b.actions.map((a) => a.bindings.map((x) => inputText(x.input)).join(","));

  it("moves the whole Alt F-key family to Ctrl Alt", () => {
    const b = { ...defaults(), owners: [owner("NVIDIA overlay", "running", "Alt+F10")] };
    expect(accelerators(freeAlternative(b)!)).toEqual(["Ctrl Alt F10", "Ctrl Alt F8", "Ctrl Alt F9", "Ctrl Alt F7"]);
  });

  it("takes the next set when Ctrl Alt is used, and none when every set is", () => {
    const b = { ...defaults(), owners: [owner("NVIDIA overlay", "running", "Alt+F10", "Ctrl+Alt+F9")] };
    expect(accelerators(freeAlternative(b)!)).toEqual(["Ctrl Shift F10", "Ctrl Shift F8", "Ctrl Shift F9", "Ctrl Shift F7"]);
    const all = { ...defaults(), owners: [owner("Busy", "running", "Alt+F10", "Ctrl+Alt+F7", "Ctrl+Shift+F7", "Alt+Shift+F7", "Ctrl+Alt+Shift+F7")] };
    expect(freeAlternative(all)).toBeNull();
  });

  it("moves only the clashing binding outside the family, and nothing for an installed owner", () => {
    const b = { ...withActionBindings(defaults(), "muteMic", [press("Ctrl+M")]), owners: [owner("Discord", "running", "Ctrl+M")] };
    expect(accelerators(freeAlternative(b)!)).toEqual(["Alt F10", "Alt F8", "Alt F9", "Alt F7", "Ctrl Alt M"]);
    expect(freeAlternative({ ...defaults(), owners: [owner("NVIDIA overlay", "installed", "Alt+F10")] })).toBeNull();
  });
});

describe("what the save hotkey keeps", () => {
  // The Capture page's "Default save" row reads "What Alt F10 keeps" beside the preference's label.
  const defaultSaveLabel = (seconds: number) => DEFAULT_SAVE_LENGTHS.find((o) => o.value === seconds)!.label;

  it("the default save binding keeps the default save the settings name", () => {
    const save = bindingsFor(defaults(), "saveReplay")[0]!;
    expect(save.params).toBeUndefined();
    expect(defaultSaveLabel(DEFAULT_PREFERENCES.defaultSaveSeconds)).toBe("Last 30 seconds");
    expect(saveLength(save)).toEqual({ type: "seconds", seconds: DEFAULT_PREFERENCES.defaultSaveSeconds });
  });

  it("picking another default save makes the save hotkey keep it, and nothing else", () => {
    const hotkeys = withSaveSeconds(DEFAULT_ACCELERATORS, null, 60);
    const bindings = effectiveBindings(hotkeys);
    expect(bindingsFor(bindings, "saveReplay")).toEqual([press("Alt+F10", { params: { action: "saveReplay", length: { type: "seconds", seconds: 60 } } })]);
    expect(hotkeys.saveReplay).toBe("Alt+F10");
    for (const action of ["bookmark", "toggleSession", "openLastClip"]) expect(bindingsFor(bindings, action)).toEqual(bindingsFor(defaults(), action));

    // Only the first keyboard press is the save hotkey; a controller binding keeps its own length.
    const pad: HotkeyBinding = { input: { type: "controller", buttons: ["a", "leftBumper"] }, trigger: { type: "press" }, params: { action: "saveReplay", length: { type: "wholeBuffer" } } };
    const mixed = withBindings(DEFAULT_ACCELERATORS, withActionBindings(defaults(), "saveReplay", [pad, press("Alt+F10"), press("Alt+F11")]));
    const saves = bindingsFor(effectiveBindings(withSaveSeconds(mixed, null, 15)), "saveReplay");
    expect(saves.map((b) => saveLength(b))).toEqual([{ type: "wholeBuffer" }, { type: "seconds", seconds: 15 }, { type: "seconds", seconds: 30 }]);
  });

  it("a PC without a keyboard save hotkey is left as it is", () => {
    const none = withBindings(DEFAULT_ACCELERATORS, withActionBindings(defaults(), "saveReplay", []));
    expect(withSaveSeconds(none, null, 60)).toBe(none);
  });
});
