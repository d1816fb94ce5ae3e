import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** A React root in a fresh container for every test of the file, unmounted after it; `after` runs then too. */
export function reactRoot(after?: () => void): { readonly root: Root; readonly container: HTMLElement } {
  let root: Root | null = null;
  let container: HTMLElement | null = null;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root!.unmount());
    container!.remove();
    after?.();
  });
  return {
    get root() {
      return root!;
    },
    get container() {
      return container!;
    },
  };
}
