import { act } from "react";
import { describe, expect, it } from "vitest";
import { AppProvider } from "@halvane/app/page/context";
import { webHost } from "@halvane/app/host/host";
import type { PcView } from "@halvane/app/lib/account/pcs";
import type { GameChoice, GameOption } from "@halvane/app/lib/filters";
import type { RecordedOnFilter } from "@halvane/app/lib/account/library";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { GameChip, RecordedOnChip } from "../../packages/app/src/components/clips/filter-chips";
import { libraryClient } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";

const dom = reactRoot();
const options: GameOption[] = [
  { choice: { type: "game", id: "cs2" }, name: "Counter-Strike 2" },
  { choice: { type: "game", id: "val" }, name: "Valorant" },
  { choice: { type: "desktop" }, name: "Desktop" },
];
const pcs = [
  { id: "a", name: "Desk", role: "recorder" },
  { id: "b", name: "Shelf", role: "storageBox" },
  { id: "c", name: "Laptop", role: "recorder" },
] as unknown as PcView[];

function render(node: React.ReactNode) {
  const store = new AppStore({ client: libraryClient(), preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
  act(() => dom.root.render(<AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: null, derivatives: null }}>{node}</AppProvider>));
}
const open = (text: string) => act(() => [...dom.container.querySelectorAll<HTMLButtonElement>(".chip .link-btn")].find((b) => b.textContent === text)!.click());
const rows = () => [...document.querySelectorAll<HTMLElement>('[role="menu"] [role^="menuitem"]')];
/** A row's text without its icon's (a game's initial). */
const rowText = (r: Element) => [...r.childNodes].filter((n) => !(n instanceof Element && n.classList.contains("menu-icon"))).map((n) => n.textContent).join("");
const pick = (label: string) => act(() => rows().find((r) => rowText(r).startsWith(label))!.click());

describe("the filter strip's menu chips", () => {
  it("the game chip starts its menu with Any game and toggles one game per pick", () => {
    const changes: GameChoice[][] = [];
    render(<GameChip value={[{ type: "game", id: "cs2" }]} options={options} onChange={(g) => changes.push(g)} />);
    expect(dom.container.textContent).toContain("Counter-Strike 2");
    open("Counter-Strike 2");
    expect(rows().map((r) => [rowText(r), r.getAttribute("aria-checked")])).toEqual([
      ["Any game", "false"],
      ["Counter-Strike 2", "true"],
      ["Valorant", "false"],
      ["Desktop", "false"],
    ]);
    pick("Valorant");
    expect(changes).toEqual([[{ type: "game", id: "cs2" }, { type: "game", id: "val" }]]);
    // A game pick leaves the menu open for the next one; Any game clears and closes it.
    expect(rows()).toHaveLength(4);
    pick("Any game");
    expect(changes.at(-1)).toEqual([]);
    expect(rows()).toHaveLength(0);
    act(() => dom.container.querySelector<HTMLButtonElement>('[aria-label="Clear game filter"]')!.click());
    expect(changes.at(-1)).toEqual([]);
  });

  it("draws each game's icon before its name in the chip's menu: the recorder's picture, else its initial; Desktop the monitor", async () => {
    const client = libraryClient().on("listInstalledGames", {
      type: "installedGames",
      games: [{ game: "cs2", catalogued: true, events: true, name: "Counter-Strike 2", launcher: "steam", installPath: "/g/cs2", exe: null, icon: { source: "steamLibrary", size: 32 } }],
      scanning: false,
    });
    Object.defineProperty(client, "media", { value: { installedGameIcon: (id: string) => `http://127.0.0.1:9/installed-games/${id}/icon` } });
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
    store.start();
    act(() => client.setConnection({ type: "open" }));
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    act(() =>
      dom.root.render(
        <AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: null, derivatives: null }}>
          <GameChip value={[]} options={options} onChange={() => {}} />
        </AppProvider>,
      ),
    );
    open("Any game");
    const icon = (label: string) => rows().find((r) => rowText(r) === label)!.querySelector(".menu-icon");
    expect(icon("Any game")).toBeNull();
    expect(icon("Counter-Strike 2")!.querySelector("img")?.getAttribute("src")).toBe("http://127.0.0.1:9/installed-games/cs2/icon");
    expect(icon("Counter-Strike 2")!.querySelector("img")?.getAttribute("width")).toBe("16");
    const fallback = icon("Valorant")!.querySelector<HTMLElement>(".game-icon-fallback")!;
    expect([fallback.textContent, fallback.style.width]).toEqual(["V", "16px"]);
    expect(icon("Desktop")!.querySelector(".game-icon-fallback path")?.getAttribute("d")).toBe("M4 5h16v11H4zM9 20h6M12 16v4");
    // The icon is for the eye: the row is named by the game alone.
    expect(icon("Valorant")!.getAttribute("aria-hidden")).toBe("true");
  });

  it("offers Any PC and the PCs that record", () => {
    const changes: RecordedOnFilter[] = [];
    render(<RecordedOnChip value={{ type: "any" }} pcs={pcs} onChange={(f) => changes.push(f)} />);
    open("Any PC");
    expect(rows().map((r) => rowText(r))).toEqual(["Any PC", "Desk", "Laptop"]);
    pick("Laptop");
    expect(changes).toEqual([{ type: "pc", pcId: "c" }]);
    expect(dom.container.querySelector('[aria-label="Clear recorded-on filter"]')).toBeNull();
  });
});
