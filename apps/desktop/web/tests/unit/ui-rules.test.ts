import { describe, expect, it } from "vitest";
import { placeAtPoint, placeSubmenu, SEPARATOR, tidyMenu, type MenuEntry } from "@halvane/app/ui/context-menu";
import { isEditable, typeAhead } from "@halvane/app/ui/focus";
import { placeMenu } from "@halvane/app/ui/menu";
import { comboOf } from "@halvane/app/ui/shortcuts";

const win = { width: 1000, height: 800 };

describe("menu placement", () => {
  it.each([
    ["below when it fits", { top: 100, left: 100, right: 200, bottom: 128 }, 160, 200, "start", { top: 132, left: 100 }],
    ["above near the bottom", { top: 700, left: 100, right: 200, bottom: 728 }, 160, 200, "start", { top: 496, left: 100 }],
    ["never closer than 8 px to the top", { top: 300, left: 100, right: 200, bottom: 328 }, 160, 700, "start", { top: 8, left: 100 }],
    ["pushed left to stay 8 px inside", { top: 100, left: 900, right: 990, bottom: 128 }, 300, 100, "start", { top: 132, left: 692 }],
    ["aligned to the chip's end", { top: 100, left: 300, right: 400, bottom: 128 }, 160, 100, "end", { top: 132, left: 240 }],
  ] as const)("%s", (_name, anchor, w, h, align, expected) => {
    expect(placeMenu(anchor, w, h, align, win)).toMatchObject(expected);
  });

  it("opens a context menu at the bottom-right corner up and to the left", () => {
    expect(placeAtPoint({ x: 990, y: 790 }, 200, 150, win)).toEqual({ left: 790, top: 640 });
  });

  it.each([
    ["beside its row, first row level with it", { left: 300, right: 500, top: 100 }, { left: 500, top: 93 }],
    ["flipped to the row's left edge near the window's right", { left: 700, right: 900, top: 100 }, { left: 500, top: 93 }],
    ["lifted to stay 8 px above the bottom", { left: 300, right: 500, top: 700 }, { left: 500, top: 642 }],
  ] as const)("opens a 200 × 150 submenu %s", (_name, row, expected) => {
    expect(placeSubmenu(row, 200, 150, win)).toEqual(expected);
  });
});

describe("tidyMenu", () => {
  it("keeps only what has a row", () => {
    const a: MenuEntry = { type: "action", label: "A", run: () => {} };
    const empty: MenuEntry = { type: "submenu", label: "Empty", items: [SEPARATOR] };
    expect(tidyMenu([SEPARATOR, a, SEPARATOR, SEPARATOR, empty, SEPARATOR, null, false])).toEqual([a]);
  });
});

describe("type-ahead", () => {
  const rows = ["alpha", "bravo", "beta", "blue", "charlie"];
  it.each([
    [0, "b", 1],
    [1, "b", 2],
    [3, "b", 1],
    [1, "bl", 3],
    [2, "be", 2],
    [0, "x", -1],
    [-1, "c", 4],
  ])("from row %s, %j finds row %s", (current, query, found) => expect(typeAhead(rows, current, query)).toBe(found));
});

describe("page shortcuts", () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) =>
    comboOf({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  it.each([
    [key("?", { shiftKey: true }), "?"],
    [key("K", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+k"],
    [key("k", { metaKey: true }), "Ctrl+k"],
    [key("K", { shiftKey: true }), "k"],
    [key("Delete"), "Delete"],
    [key("ArrowLeft", { shiftKey: true }), "Shift+ArrowLeft"],
    [key(",", { ctrlKey: true }), "Ctrl+,"],
  ])("%j is %j", (combo, text) => expect(combo).toBe(text));

  it("counts text fields as editable, but not checkboxes", () => {
    const input = document.createElement("input");
    const box = document.createElement("input");
    box.type = "checkbox";
    const div = document.createElement("div");
    div.setAttribute("contenteditable", "");
    expect([isEditable(input), isEditable(box), isEditable(div), isEditable(document.body)]).toEqual([true, false, true, false]);
  });
});
