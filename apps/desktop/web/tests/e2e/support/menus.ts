import type { Locator } from "playwright-core";

/** What a menu row draws before its name: its icon's box, its glyph or picture, and where. */
export const menuIcon = (row: Locator) =>
  row.evaluate((el) => {
    const icon = el.querySelector(".menu-icon > *");
    const label = [...el.children].find((c) => !c.classList.contains("menu-icon") && !c.classList.contains("check"));
    if (!icon || !label) return null;
    // Sizes as laid out: the menu may still be growing in.
    const box = icon.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    const size = icon instanceof HTMLElement ? [icon.offsetWidth, icon.offsetHeight] : [box.width, box.height];
    const img = icon instanceof HTMLImageElement ? icon : null;
    return {
      box: size,
      glyph: icon.querySelector("svg path")?.getAttribute("d") ?? null,
      picture: img ? { loaded: img.complete && img.naturalWidth > 0 } : null,
      letter: img ? "" : (icon.textContent ?? ""),
      beforeLabel: box.right <= label.getBoundingClientRect().left,
      inRow: box.top >= r.top && box.bottom <= r.bottom,
    };
  });
