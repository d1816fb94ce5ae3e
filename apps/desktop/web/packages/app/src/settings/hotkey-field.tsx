import { useEffect, useRef, useState } from "react";
import { formatHotkey, hotkeyParts } from "../lib/format";
import { modifierOf, physicalKey, rememberKeyLabel } from "../lib/hotkeys";
import { Kbd } from "../ui/controls";

// One accelerator in a button: click it, then press the new keys.

/** The accelerator a key press makes: at least one modifier, or a function key alone. */
export function acceleratorOf(event: Pick<KeyboardEvent, "code" | "key" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">): string | null {
  if (modifierOf(event)) return null;
  const key = physicalKey(event);
  rememberKeyLabel(event.code, event.key);
  const parts = [event.ctrlKey && "Ctrl", event.altKey && "Alt", event.shiftKey && "Shift", event.metaKey && "Win"].filter((p): p is string => Boolean(p));
  if (parts.length === 0 && !/^F\d{1,2}$/.test(key)) return null;
  return [...parts, key].join("+");
}

export function KeyCaps({ parts }: { parts: readonly string[] }) {
  return (
    <span className="key-caps">
      {parts.map((p, i) => (
        <Kbd key={`${p}-${i}`}>{p}</Kbd>
      ))}
    </span>
  );
}

export function HotkeyField({ value, onChange, label, fixed = false }: { value: string; onChange?: (accelerator: string) => void; label: string; fixed?: boolean }) {
  const [recording, setRecording] = useState(false);
  const change = useRef(onChange);
  change.current = onChange;
  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") {
        setRecording(false);
        return;
      }
      const accelerator = acceleratorOf(e);
      if (!accelerator) return;
      setRecording(false);
      change.current?.(accelerator);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording]);
  return (
    <button
      type="button"
      className="hotkey-field"
      data-recording={recording ? "" : undefined}
      disabled={fixed}
      aria-label={fixed ? `${label}: ${formatHotkey(value)}` : `${label}: ${formatHotkey(value)}, click to change`}
      onClick={() => setRecording(true)}
      onBlur={() => setRecording(false)}
    >
      {recording ? <span className="hotkey-waiting">Press keys…</span> : <KeyCaps parts={hotkeyParts(value)} />}
    </button>
  );
}
