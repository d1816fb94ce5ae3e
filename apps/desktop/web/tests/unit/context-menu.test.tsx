import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { ContextMenu, useContextMenu, type MenuEntry } from "@halvane/app/ui/context-menu";
import { reactRoot } from "../support/react-root";

const dom = reactRoot(() => vi.restoreAllMocks());

function Probe() {
  const menu = useContextMenu<string>();
  return (
    <>
      <div className="item" tabIndex={0} {...menu.trigger("a")}>
        a
      </div>
      {menu.open ? <ContextMenu {...menu.open.placement} label={`Menu of ${menu.open.target}`} items={[{ type: "action", label: "Open", run: () => {} }]} /> : null}
    </>
  );
}

const item = () => dom.container.querySelector<HTMLElement>(".item")!;
const menus = () => document.querySelectorAll('[role="menu"]').length;
const rightClick = () => act(() => void item().dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 })));

describe("useContextMenu", () => {
  it("opens on a right-click made just after the page loaded", () => {
    vi.spyOn(performance, "now").mockReturnValue(120);
    act(() => dom.root.render(<Probe />));
    rightClick();
    expect(menus()).toBe(1);
  });

  it("takes the contextmenu event that follows the menu key as the same opening", () => {
    const now = vi.spyOn(performance, "now").mockReturnValue(5_000);
    act(() => dom.root.render(<Probe />));
    act(() => void item().dispatchEvent(new KeyboardEvent("keydown", { key: "F10", shiftKey: true, bubbles: true, cancelable: true })));
    expect(menus()).toBe(1);
    const menu = document.querySelector('[role="menu"]');
    now.mockReturnValue(5_100);
    rightClick();
    expect(document.querySelector('[role="menu"]')).toBe(menu);
  });
});

describe("a context menu's submenu", () => {
  const picked: string[] = [];
  const items: MenuEntry[] = [
    { type: "action", label: "Open", run: () => picked.push("open") },
    { type: "submenu", label: "Move to", items: [{ type: "action", label: "Left pile", run: () => picked.push("left") }, { type: "action", label: "Right pile", run: () => picked.push("right") }] },
    { type: "action", label: "Delete", run: () => picked.push("delete") },
  ];
  function Menu() {
    const menu = useContextMenu<string>();
    return (
      <>
        <div className="item" tabIndex={0} {...menu.trigger("a")}>
          a
        </div>
        {menu.open ? <ContextMenu {...menu.open.placement} label="Clip" items={items} /> : null}
      </>
    );
  }
  const menu = (name: string) => document.querySelector<HTMLElement>(`[role="menu"][aria-label="${name}"]`);
  const row = (label: string) => [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((r) => r.textContent === label)!;
  const focused = () => document.activeElement?.textContent ?? null;
  const press = (key: string, extra: KeyboardEventInit = {}) =>
    act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...extra })));
  const hover = (el: HTMLElement) => act(() => void el.dispatchEvent(new PointerEvent("pointermove", { bubbles: true })));
  const enter = (el: HTMLElement) => act(() => void el.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, relatedTarget: document.body })));
  const openFromKeyboard = () => {
    act(() => dom.root.render(<Menu />));
    item().focus();
    press("F10", { shiftKey: true });
    press("ArrowDown");
    expect(focused()).toBe("Move to");
  };

  it.each([
    ["Escape", {}],
    ["ArrowLeft", {}],
    ["Tab", {}],
    ["ContextMenu", {}],
    ["F10", { shiftKey: true }],
  ] as const)("%s closes the submenu alone and puts focus back on its row", (key, extra) => {
    openFromKeyboard();
    press("ArrowRight");
    expect(menu("Move to")).not.toBeNull();
    expect(focused()).toBe("Left pile");
    press(key, extra);
    expect(menu("Move to")).toBeNull();
    expect(menu("Clip")).not.toBeNull();
    expect(focused()).toBe("Move to");
    expect(row("Move to").getAttribute("aria-expanded")).toBe("false");
  });

  it("Escape on the menu itself then closes it and focus goes back to the item", () => {
    openFromKeyboard();
    press("Enter");
    press("Escape");
    press("Escape");
    expect(menus()).toBe(0);
    expect(document.activeElement).toBe(item());
  });

  it("opened by the pointer, leaves focus on its row; another row closes it after 200 ms", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      act(() => dom.root.render(<Menu />));
      rightClick();
      hover(row("Move to"));
      expect(menu("Move to")).not.toBeNull();
      expect(focused()).toBe("Move to");
      hover(row("Delete"));
      hover(row("Open"));
      act(() => void vi.advanceTimersByTime(199));
      expect(menu("Move to")).not.toBeNull();
      act(() => void vi.advanceTimersByTime(1));
      expect(menu("Move to")).toBeNull();
      expect(menu("Clip")).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a scroll inside the open submenu keeps the whole menu; one outside closes it", () => {
    const now = vi.spyOn(performance, "now").mockReturnValue(1_000);
    act(() => dom.root.render(<Menu />));
    rightClick();
    hover(row("Move to"));
    now.mockReturnValue(2_000);
    act(() => void menu("Move to")!.dispatchEvent(new Event("scroll")));
    expect(menu("Clip")).not.toBeNull();
    expect(menu("Move to")).not.toBeNull();
    act(() => void document.dispatchEvent(new Event("scroll")));
    expect(menus()).toBe(0);
  });

  it("stays open when the pointer crosses another row on its way into the submenu, or comes back to its row", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      act(() => dom.root.render(<Menu />));
      rightClick();
      hover(row("Move to"));
      hover(row("Delete"));
      enter(menu("Move to")!);
      act(() => void vi.advanceTimersByTime(500));
      expect(menu("Move to")).not.toBeNull();
      hover(row("Open"));
      hover(row("Move to"));
      act(() => void vi.advanceTimersByTime(500));
      expect(menu("Move to")).not.toBeNull();
      act(() => row("Right pile").click());
      expect(menus()).toBe(0);
      expect(picked).toContain("right");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a menu of steps", () => {
  const picked: string[] = [];
  const items: MenuEntry[] = [
    { type: "submenu", label: "Kind", inPlace: true, items: [{ type: "action", label: "Hotkey", checked: false, run: () => picked.push("hotkey") }, { type: "action", label: "Bookmark", checked: true, run: () => picked.push("bookmark") }] },
    { type: "submenu", label: "Date", inPlace: true, items: [{ type: "action", label: "Today", run: () => picked.push("today") }] },
    { type: "action", label: "Starred", checked: false, run: () => picked.push("starred") },
  ];
  function Menu() {
    const menu = useContextMenu<string>();
    return (
      <>
        <div className="item" tabIndex={0} {...menu.trigger("a")}>
          a
        </div>
        {menu.open ? <ContextMenu {...menu.open.placement} label="Add a filter" items={items} /> : null}
      </>
    );
  }
  const rows = () => [...document.querySelectorAll<HTMLElement>('[role="menu"] .menu-row')].map((r) => r.textContent);
  const row = (label: string) => [...document.querySelectorAll<HTMLElement>('[role="menu"] .menu-row')].find((r) => r.textContent === label)!;
  const press = (key: string, extra: KeyboardEventInit = {}) =>
    act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...extra })));
  const click = (el: HTMLElement) => act(() => void el.click());
  const hover = (el: HTMLElement) => act(() => void el.dispatchEvent(new PointerEvent("pointermove", { bubbles: true })));

  it("shows a step's rows in the same menu, with a chevron on each step row and no submenu beside it", () => {
    picked.length = 0;
    act(() => dom.root.render(<Menu />));
    rightClick();
    expect(rows()).toEqual(["Kind", "Date", "Starred"]);
    expect(row("Kind").querySelector("svg")).not.toBeNull();
    expect(row("Kind").getAttribute("aria-haspopup")).toBeNull();
    // Passing over a step row opens nothing: only a pick turns the step.
    hover(row("Kind"));
    expect(rows()).toEqual(["Kind", "Date", "Starred"]);
    const menu = document.querySelector('[role="menu"]');
    click(row("Kind"));
    expect(menus()).toBe(1);
    expect(document.querySelector('[role="menu"]')).toBe(menu);
    expect(menu!.getAttribute("aria-label")).toBe("Add a filter");
    expect(rows()).toEqual(["Hotkey", "Bookmark"]);
    expect(row("Bookmark").getAttribute("aria-checked")).toBe("true");
    click(row("Hotkey"));
    expect(picked).toEqual(["hotkey"]);
    expect(menus()).toBe(0);
  });

  it.each([
    ["an option picked", () => click(row("Today"))],
    ["Escape", () => press("Escape")],
    ["a press outside", () => act(() => void document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })))],
  ] as const)("opens again at its first step after %s", (_, close) => {
    act(() => dom.root.render(<Menu />));
    rightClick();
    click(row("Date"));
    expect(rows()).toEqual(["Today"]);
    close();
    expect(menus()).toBe(0);
    rightClick();
    expect(rows()).toEqual(["Kind", "Date", "Starred"]);
  });

  it("from the keyboard, Enter on a step row moves focus to the step's first row", () => {
    picked.length = 0;
    act(() => dom.root.render(<Menu />));
    item().focus();
    press("F10", { shiftKey: true });
    expect(document.activeElement?.textContent).toBe("Kind");
    press("Enter");
    expect(rows()).toEqual(["Hotkey", "Bookmark"]);
    expect(document.activeElement?.textContent).toBe("Hotkey");
    press("ArrowDown");
    press("Enter");
    expect(picked).toEqual(["bookmark"]);
    expect(menus()).toBe(0);
    expect(document.activeElement).toBe(item());
  });
});
