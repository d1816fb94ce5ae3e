import { Fragment, useEffect, useRef, useState } from "react";
import type { ControllerButton, HotkeyBinding, HotkeyBindings, HotkeyInput, KeyModifier, MouseButton, PcSettings } from "@halvane/protocol";
import {
  ACTIONS,
  APP_SHORTCUTS,
  PAD_BUTTONS,
  SAVE_LENGTHS,
  TRIGGERS,
  bindingsFor,
  chipParam,
  clashBeforeSaving,
  conflictLines,
  defaultHotkeys,
  effectiveBindings,
  freeAlternative,
  inputParts,
  inputText,
  isDefault,
  modifierLabel,
  modifierOf,
  modifierOfLabel,
  newBinding,
  padLabel,
  physicalKey,
  rememberKeyLabel,
  saveLength,
  saveLengthLabel,
  sortModifiers,
  triggerLabel,
  waylandFocusNotice,
  withActionBindings,
  withBindings,
  type ActionInfo,
  type Clash,
  type ConflictLine,
} from "../../lib/hotkeys";
import { Button, Segmented } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { Menu, rectOf, type Rect } from "../../ui/menu";
import { CopyFromPc } from "../copy-from-pc";
import { KeyCaps } from "../hotkey-field";
import { SettingGroup, SettingRow, SettingsPage } from "../rows";
import { usePcPrefs, usePcScope, usePcSettings } from "../scope";

// The Hotkeys page: every action with its bindings as chips, capture of keys, mouse buttons and
// controller chords, conflicts in place and the "Change ours" repair.

const MOUSE_BUTTONS: Record<number, MouseButton> = { 1: "middle", 3: "back", 4: "forward" };

type Check = (input: HotkeyInput, replaced: HotkeyInput | null, trigger: HotkeyBinding["trigger"]) => Clash | null;

const bindingsOf = (s: PcSettings) => effectiveBindings(s.hotkeys, s.audio);
const withNew = (s: PcSettings, bindings: HotkeyBindings): PcSettings => ({ ...s, hotkeys: withBindings(s.hotkeys, bindings) });

export function HotkeysPage() {
  const [settings, update] = usePcSettings();
  const [prefs] = usePcPrefs();
  const focusNotice = waylandFocusNotice(usePcScope().hotkeys);
  const bindings = bindingsOf(settings);
  const fixable = freeAlternative(bindings) !== null;
  const changeOurs = () =>
    update((s) => {
      const moved = freeAlternative(bindingsOf(s));
      return moved ? withNew(s, moved) : s;
    });
  const row = (info: ActionInfo) => (
    <SettingRow
      key={info.action}
      label={info.label}
      detail={
        <>
          {conflictLines(bindings, info.action).map((line) => (
            <ConflictText key={line.text} line={line} onChangeOurs={fixable ? changeOurs : null} />
          ))}
        </>
      }
    >
      <BindingChips
        info={info}
        bindings={bindingsFor(bindings, info.action)}
        defaultSave={prefs.defaultSaveSeconds}
        builtIn={(() => {
          const app = APP_SHORTCUTS.find((a) => a.label === info.label);
          return app ? inputParts(app.input) : undefined;
        })()}
        check={(input, replaced, trigger) => clashBeforeSaving(bindings, info.action, input, replaced, trigger)}
        onChange={(list) => update((s) => withNew(s, withActionBindings(bindingsOf(s), info.action, list)))}
      />
    </SettingRow>
  );
  return (
    <SettingsPage
      title="Hotkeys"
      aside={
        <>
          <CopyFromPc part="hotkeys" label="hotkeys" />
          <Button size="sm" disabled={isDefault(bindings)} onClick={() => update((s) => ({ ...s, hotkeys: defaultHotkeys(s.hotkeys) }))}>
            Restore defaults
          </Button>
        </>
      }
    >
      {focusNotice ? (
        <p className="settings-hint" role="note">
          {focusNotice}
        </p>
      ) : null}
      <SettingGroup title="While playing">{ACTIONS.filter((a) => a.group === "playing").map(row)}</SettingGroup>
      <SettingGroup title="In the app">
        {ACTIONS.filter((a) => a.group === "app").map(row)}
        <SettingRow label="Settings">
          <FixedChips label="Settings" keys={["Ctrl", ","]} />
        </SettingRow>
      </SettingGroup>
      <p className="settings-hint">Click a shortcut for its options, or + to add a key, mouse button or controller chord.</p>
    </SettingsPage>
  );
}

export function ConflictText({ line, onChangeOurs }: { line: ConflictLine; onChangeOurs: (() => void) | null }) {
  return (
    <div className="conflict-line">
      {line.owner ? (
        <>
          {`${line.text.slice(0, line.text.indexOf(" also uses") + " also uses".length)} `}
          <KeyCaps parts={inputParts(line.input)} />
          {onChangeOurs ? (
            <>
              {" · "}
              <button type="button" className="link-btn" onClick={onChangeOurs}>
                Change ours
              </button>
            </>
          ) : null}
        </>
      ) : (
        line.text
      )}
    </div>
  );
}

export function FixedChips({ label, keys }: { label: string; keys: string[] }) {
  return (
    <div className="chips">
      <span className="chip" data-fixed="" role="img" aria-label={`${label}: ${keys.join(" ")}`}>
        <KeyCaps parts={keys} />
      </span>
      <span className="chip-slot" />
    </div>
  );
}

function Chip({ action, binding, onClick }: { action: string; binding: HotkeyBinding; onClick: (anchor: Rect) => void }) {
  const param = chipParam(action, binding);
  const text = inputText(binding.input);
  return (
    <button type="button" className="chip" aria-label={param ? `${text} · ${param}` : text} onClick={(e) => onClick(rectOf(e.currentTarget))}>
      {binding.input.type === "mouse" ? <Icon name="mouse" size={12} /> : binding.input.type === "controller" ? <Icon name="gamepad" size={12} /> : null}
      {binding.input.type === "keyboard" ? <KeyCaps parts={inputParts(binding.input)} /> : <span>{text}</span>}
      {param ? <span className="chip-param">{param}</span> : null}
    </button>
  );
}

export function BindingChips({
  info,
  bindings,
  defaultSave,
  builtIn,
  onChange,
  check,
}: {
  info: ActionInfo;
  bindings: HotkeyBinding[];
  defaultSave: number;
  builtIn?: string[] | undefined;
  onChange: (list: HotkeyBinding[]) => void;
  check?: Check;
}) {
  const [capturing, setCapturing] = useState<number | "new" | null>(null);
  const [open, setOpen] = useState<{ index: number; anchor: Rect } | null>(null);
  const finish = (input: HotkeyInput) => {
    if (capturing === "new") onChange([...bindings, newBinding(info, input, defaultSave)]);
    else if (capturing !== null) onChange(bindings.map((b, i) => (i === capturing ? { ...b, input } : b)));
    setCapturing(null);
  };
  const replaced = typeof capturing === "number" ? (bindings[capturing]?.input ?? null) : null;
  // A change keeps its binding's trigger; a new binding gets the one it will be saved with.
  const triggerOf = (input: HotkeyInput) => (typeof capturing === "number" ? bindings[capturing]?.trigger : undefined) ?? newBinding(info, input, defaultSave).trigger;
  const clashOf = (input: HotkeyInput) => (check ? check(input, replaced, triggerOf(input)) : null);
  const field = <CaptureField check={clashOf} onDone={finish} onCancel={() => setCapturing(null)} />;
  const openBinding = open ? bindings[open.index] : undefined;
  const set = (index: number, binding: HotkeyBinding) => onChange(bindings.map((b, i) => (i === index ? binding : b)));
  return (
    <div className="chips">
      {builtIn ? (
        <span className="chip" data-fixed="" role="img" aria-label={`${info.label}: ${builtIn.join(" ")}`}>
          <KeyCaps parts={builtIn} />
        </span>
      ) : null}
      {bindings.map((b, i) => (
        <Fragment key={`${inputText(b.input)}-${i}`}>
          {capturing === i ? field : <Chip action={info.action} binding={b} onClick={(anchor) => setOpen({ index: i, anchor })} />}
        </Fragment>
      ))}
      {capturing === "new" ? field : null}
      <button type="button" className="chip chip-add" aria-label={`Add a shortcut for ${info.label.toLowerCase()}`} onClick={() => setCapturing("new")}>
        <Icon name="plus" size={12} />
      </button>
      {open && openBinding ? (
        <Menu anchor={open.anchor} align="end" role="dialog" label={info.label} onClose={() => setOpen(null)}>
          <div role="group" aria-label={`${inputText(openBinding.input)} options`} className="chip-options">
            <div className="chip-options-head">
              <b>{inputText(openBinding.input)}</b>
              <button
                type="button"
                className="link-btn"
                onClick={() => {
                  setOpen(null);
                  setCapturing(open.index);
                }}
              >
                Change keys
              </button>
            </div>
            {info.action === "saveReplay" ? (
              <div className="chip-option">
                <span>Saves</span>
                <Segmented
                  label="Saves"
                  value={saveLengthLabel(saveLength(openBinding))}
                  options={SAVE_LENGTHS.map((l) => ({ value: saveLengthLabel(l), label: saveLengthLabel(l) }))}
                  onChange={(label) => {
                    const length = SAVE_LENGTHS.find((l) => saveLengthLabel(l) === label)!;
                    set(open.index, { ...openBinding, params: { action: "saveReplay", length } });
                  }}
                />
              </div>
            ) : null}
            {info.holdOnly ? null : (
              <div className="chip-option">
                <span>Trigger</span>
                <Segmented
                  label="Trigger"
                  value={TRIGGERS.map(triggerLabel).includes(triggerLabel(openBinding.trigger)) ? triggerLabel(openBinding.trigger) : null}
                  options={TRIGGERS.map((t) => ({ value: triggerLabel(t), label: triggerLabel(t) }))}
                  onChange={(label) => set(open.index, { ...openBinding, trigger: TRIGGERS.find((t) => triggerLabel(t) === label)! })}
                />
              </div>
            )}
            <Button
              size="sm"
              variant="quiet"
              onClick={() => {
                setOpen(null);
                onChange(bindings.filter((_, i) => i !== open.index));
              }}
            >
              Remove shortcut
            </Button>
          </div>
        </Menu>
      ) : null}
    </div>
  );
}

/** Captures one input: keys with held modifiers, a side or middle mouse button, or a controller chord. */
function CaptureField({ check, onDone, onCancel }: { check: (input: HotkeyInput) => Clash | null; onDone: (input: HotkeyInput) => void; onCancel: () => void }) {
  const [held, setHeld] = useState<KeyModifier[]>([]);
  const [chord, setChord] = useState<ControllerButton[]>([]);
  const [pending, setPending] = useState<{ input: HotkeyInput; clash: Clash } | null>(null);
  const live = useRef({ held: [] as KeyModifier[], chord: [] as ControllerButton[], pending: null as { input: HotkeyInput; clash: Clash } | null, check, onDone, onCancel });
  live.current = { ...live.current, check, onDone, onCancel };

  useEffect(() => {
    const setHeldBoth = (next: KeyModifier[]) => {
      live.current.held = next;
      setHeld(next);
    };
    const setPendingBoth = (next: typeof live.current.pending) => {
      live.current.pending = next;
      setPending(next);
    };
    const finish = (input: HotkeyInput) => {
      const clash = live.current.check(input);
      if (!clash) {
        live.current.onDone(input);
        return;
      }
      setPendingBoth({ input, clash });
      setHeldBoth([]);
    };
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") return live.current.onCancel();
      const waiting = live.current.pending;
      // Enter keeps a pending input the recorder would keep; one it refuses waits for another.
      if (e.key === "Enter" && waiting) return waiting.clash.refused ? undefined : live.current.onDone(waiting.input);
      if (waiting) setPendingBoth(null);
      if (e.key === "Backspace") return setHeldBoth([]);
      const modifier = modifierOf(e);
      if (modifier) {
        const m = modifierOfLabel(modifier)!;
        if (!live.current.held.includes(m)) setHeldBoth(sortModifiers([...live.current.held, m]));
        return;
      }
      rememberKeyLabel(e.code, e.key);
      finish({ type: "keyboard", modifiers: live.current.held, key: physicalKey(e) });
    };
    const onKeyUp = (e: KeyboardEvent) => {
      const modifier = modifierOf(e);
      if (!modifier) return;
      const m = modifierOfLabel(modifier)!;
      setHeldBoth(live.current.held.filter((h) => h !== m));
    };
    const onMouseDown = (e: MouseEvent) => {
      const button = MOUSE_BUTTONS[e.button];
      if (!button) return;
      e.preventDefault();
      e.stopPropagation();
      finish({ type: "mouse", modifiers: live.current.held, button });
    };
    let frame = 0;
    const poll = () => {
      const pads = typeof navigator.getGamepads === "function" ? navigator.getGamepads() : [];
      const pressed = new Set<ControllerButton>();
      for (const pad of pads) pad?.buttons.forEach((b, i) => b.pressed && PAD_BUTTONS[i] && pressed.add(PAD_BUTTONS[i]));
      const gathered = live.current.chord;
      if (pressed.size > 0) {
        const next = [...gathered, ...[...pressed].filter((p) => !gathered.includes(p))];
        if (next.length !== gathered.length) {
          live.current.chord = next;
          setChord(next);
        }
      } else if (gathered.length > 0) {
        live.current.chord = [];
        setChord([]);
        finish({ type: "controller", buttons: gathered });
      }
      frame = requestAnimationFrame(poll);
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("mousedown", onMouseDown, true);
    if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(poll);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("mousedown", onMouseDown, true);
      if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
    };
  }, []);

  const shown = chord.length ? chord.map(padLabel) : held.map(modifierLabel);
  return (
    <span className="chip capture-field" aria-live="polite">
      {pending ? (
        <>
          <KeyCaps parts={inputParts(pending.input)} />
          <span className="conflict-line">{pending.clash.text}</span>
          <span className="chip-param">{pending.clash.refused ? "Press another" : "Enter keeps it"}</span>
        </>
      ) : (
        <>
          {shown.length ? <KeyCaps parts={shown} /> : null}
          <span className="chip-param">Press a key…</span>
        </>
      )}
    </span>
  );
}
