import { useEffect, useRef } from "react";
import { useStore } from "../../page/context";
import type { PcView } from "../../lib/account/pcs";

/** A PC's name edited in place: Enter or leaving the field renames the PC in the account when the
 * name changed; Escape ends the edit and goes no further. `onEnd` ends the edit either way. Once
 * the field has gone, focus goes back to what `returnFocus` gives (the row or button the edit was
 * opened from, drawn again), unless the user put it somewhere else meanwhile. */
export function PcRenameField({ pc, className, onEnd, returnFocus }: { pc: PcView; className: string; onEnd: () => void; returnFocus: () => HTMLElement | null | undefined }) {
  const store = useStore();
  const back = useRef(returnFocus);
  back.current = returnFocus;
  useEffect(
    () => () => {
      const now = document.activeElement;
      if (now && now !== document.body) return;
      const target = back.current();
      if (target?.isConnected) target.focus({ preventScroll: true });
    },
    [],
  );
  return (
    <input
      className={className}
      aria-label="PC name"
      defaultValue={pc.name}
      autoFocus
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          // The key ends here: focus goes back to the row or button the edit came from, and the
          // rest of this press would click it.
          e.preventDefault();
          e.currentTarget.blur();
        }
        else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          onEnd();
        }
      }}
      onBlur={(e) => {
        onEnd();
        const next = e.currentTarget.value.trim();
        if (next && next !== pc.name) void store.cloud.renameDevice(pc.id, next);
      }}
    />
  );
}
