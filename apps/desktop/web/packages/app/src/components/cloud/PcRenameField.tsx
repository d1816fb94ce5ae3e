import { useStore } from "../../App/context";
import type { PcView } from "../../lib/account/pcs";

/** A PC's name edited in place: Enter or leaving the field renames the PC in the account when the
 * name changed; Escape ends the edit and goes no further. `onEnd` ends the edit either way. */
export function PcRenameField({ pc, className, onEnd }: { pc: PcView; className: string; onEnd: () => void }) {
  const store = useStore();
  return (
    <input
      className={className}
      aria-label="PC name"
      defaultValue={pc.name}
      autoFocus
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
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
