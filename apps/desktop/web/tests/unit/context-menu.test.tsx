import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { ContextMenu, useContextMenu } from "@halvane/app/ui/context-menu";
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
