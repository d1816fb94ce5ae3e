// The exit motion every floating layer shares.

export const EXIT_EASING = "cubic-bezier(0.4, 0, 1, 1)";

export function prefersReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** A duration token of the visual system in milliseconds ("90ms" or ".12s"). */
export function motionToken(element: Element, name: string, fallback: number): number {
  const text = getComputedStyle(element).getPropertyValue(name).trim();
  const m = /^(\d*\.?\d+)(ms|s)$/.exec(text);
  if (!m) return fallback;
  const value = Number(m[1]);
  return m[2] === "s" ? value * 1000 : value;
}

export function exitOptions(element: Element, token: string, fallback: number): KeyframeAnimationOptions {
  return { duration: motionToken(element, token, fallback), easing: EXIT_EASING, fill: "forwards" };
}

/** Plays a layer's exit on an inert copy, so its owner can remove it at once. */
export function playExit(element: HTMLElement, play: (ghost: HTMLElement) => Animation[] | Animation | void): void {
  const parent = element.parentNode;
  if (typeof element.animate !== "function" || !parent) return;
  const ghost = element.cloneNode(true) as HTMLElement;
  for (const node of [ghost, ...Array.from(ghost.querySelectorAll<HTMLElement>("[role], [id]"))]) {
    node.removeAttribute("role");
    node.removeAttribute("id");
  }
  ghost.setAttribute("aria-hidden", "true");
  ghost.inert = true;
  ghost.setAttribute("data-closing", "");
  ghost.style.animation = "none";
  const next = element.nextSibling;
  const scrollTop = element.scrollTop;
  queueMicrotask(() => {
    if (element.isConnected) return;
    if (next && next.parentNode === parent) parent.insertBefore(ghost, next);
    else parent.appendChild(ghost);
    ghost.scrollTop = scrollTop;
    const out = play(ghost);
    const animations = out ? (Array.isArray(out) ? out : [out]) : ghost.getAnimations({ subtree: true });
    if (animations.length === 0) {
      ghost.remove();
      return;
    }
    void Promise.allSettled(animations.map((a) => a.finished)).then(() => ghost.remove());
  });
}
