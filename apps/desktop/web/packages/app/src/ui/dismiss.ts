import { useEffect, type RefObject } from "react";

/** While open: a press outside `root`, or Escape, closes; Escape also hands focus back to `opener`. */
export function useDismiss(open: boolean, root: RefObject<HTMLElement | null>, close: () => void, opener?: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!open) return;
    const down = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      close();
      opener?.current?.focus();
    };
    window.addEventListener("pointerdown", down);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("pointerdown", down);
      window.removeEventListener("keydown", key);
    };
  }, [open, root, close, opener]);
}
