import { act, type ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { AppProvider } from "@halvane/app/page/context";
import { webHost } from "@halvane/app/host/host";
import { CachedGameCatalog, HttpGameCatalog, loadableUrl, pickIcon, type CatalogGame, type GameCatalog } from "@halvane/app/lib/game-catalog";
import { memoryPreferenceStorage } from "@halvane/app/lib/preferences";
import { AppStore } from "@halvane/app/state/store";
import { GameIcon } from "@halvane/app/ui/pictures";
import { libraryClient } from "../support/scripted-client";
import { reactRoot } from "../support/react-root";
import { requestUrl } from "../support/fetch";

const dom = reactRoot();
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("the icon file for a box", () => {
  const icon = {
    files: [
      { size: 256, format: "webp", url: "256.webp" },
      { size: 128, format: "png", url: "128.png" },
      { size: 64, format: "png", url: "64.png" },
      { size: 128, format: "webp", url: "128.webp" },
    ],
  };
  it.each([
    [32, 2, "64.png"],
    [32, 3, "128.webp"],
    [300, 1, "256.webp"],
    [16, 1, "64.png"],
  ])("%d px at density %d is %s", (size, density, url) => {
    expect(pickIcon(icon, size, density)?.url).toBe(url);
  });
  it("is none without an icon or files", () => {
    expect(pickIcon(null, 32)).toBeNull();
    expect(pickIcon({ files: [] }, 32)).toBeNull();
  });
});

describe("catalog addresses", () => {
  it.each([
    ["/art/a.png", "https://cloud.test/art/a.png"],
    ["art/a.png", "https://cloud.test/art/a.png"],
    ["https://cdn.test/a.png", "https://cdn.test/a.png"],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
  ])("%s loads from %s", (url, want) => {
    expect(loadableUrl("https://cloud.test//", url)).toBe(want);
  });

  it("makes the files of a fetched game loadable", async () => {
    const asked: string[] = [];
    const fetcher = (async (input: RequestInfo | URL) => {
      asked.push(requestUrl(input));
      return new Response(JSON.stringify({ id: "cs2", name: "Counter-Strike 2", icon: { source: "steam", files: [{ size: 64, format: "png", url: "/i/64.png" }] } }), { status: 200 });
    }) as typeof fetch;
    const game = await new HttpGameCatalog({ baseUrl: "https://cloud.test/", fetch: fetcher }).game("cs2");
    expect(asked).toEqual(["https://cloud.test/v1/games/cs2"]);
    expect(game?.icon?.files[0]?.url).toBe("https://cloud.test/i/64.png");
  });
});

describe("the page's catalog", () => {
  const counting = (answer: () => Promise<CatalogGame | null>) => {
    const asked: string[] = [];
    const inner: GameCatalog = { game: (id) => (asked.push(id), answer()), search: async () => [], byProcess: async () => null };
    return { asked, catalog: new CachedGameCatalog(inner) };
  };

  async function render(catalog: CachedGameCatalog, installed: unknown[] = [], icons?: ReactNode) {
    const client = libraryClient().on("listInstalledGames", { type: "installedGames", games: installed, scanning: false });
    Object.defineProperty(client, "media", { value: { installedGameIcon: (id: string) => `http://127.0.0.1:9/installed-games/${id}/icon` } });
    const store = new AppStore({ client, preferences: memoryPreferenceStorage({ firstRunDone: true }), host: webHost });
    store.start();
    act(() => client.setConnection({ type: "open" }));
    await flush();
    act(() =>
      dom.root.render(
        <AppProvider value={{ store, host: webHost, speedTest: null, remote: null, games: catalog, derivatives: null }}>
          {icons ?? (
            <>
              <GameIcon id="zz" name="Zed" size={16} />
              <GameIcon id="zz" name="Zed" size={32} />
            </>
          )}
        </AppProvider>,
      ),
    );
    await flush();
  }

  it("asks once for two icons of one game, and not again after a failure", async () => {
    const { asked, catalog } = counting(() => Promise.reject(new Error("down")));
    await render(catalog);
    expect(asked).toEqual(["zz"]);
    expect(catalog.peek("zz")).toBeNull();
    expect([...dom.container.querySelectorAll(".game-icon-fallback")].map((e) => e.textContent)).toEqual(["Z", "Z"]);
    await render(catalog);
    expect(asked).toEqual(["zz"]);
  });

  it("shows the catalog's icon, else the recorder's icon of the installed game", async () => {
    const { catalog } = counting(async () => ({ id: "zz", name: "Zed", icon: { files: [{ size: 64, format: "png", url: "https://cloud.test/64.png" }] } }));
    await render(catalog);
    expect([...dom.container.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual(["https://cloud.test/64.png", "https://cloud.test/64.png"]);

    const none = counting(async () => null);
    await render(none.catalog, [{ game: "zz", catalogued: false, events: false, name: "Zed", launcher: "added", installPath: null, exe: "C:\\zed.exe", icon: { source: "exe", size: 32 } }]);
    expect(dom.container.querySelector("img")?.getAttribute("src")).toBe("http://127.0.0.1:9/installed-games/zz/icon");
  });

  const installedZed = (size: number) => [{ game: "zz", catalogued: true, events: false, name: "Zed", launcher: "steam", installPath: "C:\\zed", exe: null, icon: { source: "steamLibrary", size } }];
  const CATALOG_64 = "https://cloud.test/64.png";
  const LOCAL = "http://127.0.0.1:9/installed-games/zz/icon";
  const sources = () => [...dom.container.querySelectorAll("img")].map((i) => i.getAttribute("src"));

  it.each([
    ["a local icon at least as large as the box goes first", 32, [LOCAL]],
    ["a blurry local icon goes after the catalog's", 16, [CATALOG_64]],
  ])("%s", async (_name, localSize, shown) => {
    const { catalog } = counting(async () => ({ id: "zz", name: "Zed", icon: { files: [{ size: 64, format: "png", url: CATALOG_64 }] } }));
    await render(catalog, installedZed(localSize), <GameIcon id="zz" name="Zed" size={32} />);
    expect(sources()).toEqual(shown);
    // When the first fails to load, the other one is tried.
    await act(async () => dom.container.querySelector("img")!.dispatchEvent(new Event("error")));
    expect(sources()).toEqual([shown[0] === LOCAL ? CATALOG_64 : LOCAL]);
  });

  it("without a picture or a name the letter is the catalog name's, and a 10 px tile has none", async () => {
    const { catalog } = counting(async () => ({ id: "zz", name: "  Alpha Strike", icon: null }));
    await render(
      catalog,
      [],
      <>
        <GameIcon id="zz" name={null} size={24} />
        <GameIcon id="zz" name="  beta" size={24} />
        <GameIcon id="zz" name={null} size={10} />
      </>,
    );
    expect([...dom.container.querySelectorAll(".game-icon-fallback")].map((e) => e.textContent)).toEqual(["A", "B", ""]);
  });
});
