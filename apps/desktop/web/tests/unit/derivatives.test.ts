import { describe, expect, it } from "vitest";
import { derivativesPath, filmstripDir, windowQuery, type DerivativeOwner, type FilmstripIndex } from "@halvane/protocol";
import { bandTiles, errorUrl, mergeFilmstrip, newestTileBefore, parseFilmstripIndex, sheetSizes, UrlDerivatives } from "../../packages/app/src/lib/derivatives";
import { requestUrl } from "../support/fetch";

const TOKEN = "s3cret-token";
const base = "http://127.0.0.1:1234";
const urls = {
  filmstripIndex: (owner: DerivativeOwner, window?: { from: number; to?: number }, level?: "strip" | "storyboard") => {
    const w = windowQuery(window);
    return `${base}${derivativesPath(owner)}/${filmstripDir(level)}/index.json${w ? `${w}&` : "?"}token=${TOKEN}`;
  },
  filmstripSheet: (owner: DerivativeOwner, sheet: string) => `${base}${derivativesPath(owner)}/filmstrip/${sheet}?token=${TOKEN}`,
  peaks: (owner: DerivativeOwner, track: string, pps: number) => `${base}${derivativesPath(owner)}/peaks/${track}-${pps}.dat?token=${TOKEN}`,
};

const index = (tiles: [number, number, number][], sheets = ["a.jpg", "b.jpg"]) => ({
  tileWidth: 160,
  tileHeight: 90,
  sheets,
  tiles: tiles.map(([start, end, sheet], i) => ({ start, end, sheet, x: (i % 4) * 160, y: 0 })),
});

describe("filmstrip indexes", () => {
  it.each([
    [null, "filmstrip index: not an object"],
    [{ ...index([]), tileWidth: -1 }, "filmstrip index: tileWidth is not a non-negative number"],
    [{ ...index([]), tileHeight: 0 }, "filmstrip index: empty tile size"],
    [{ ...index([]), sheets: [3] }, "filmstrip index: sheets are not file names"],
    [{ ...index([]), tiles: undefined }, "filmstrip index: tiles missing"],
    [index([[0, 10, 2]]), "filmstrip index: tile 0 names sheet 2 of 2"],
    [index([[0, 10, 0], [20, 10, 0]]), "filmstrip index: tile 1 ends before it starts"],
  ])("refuses %j", (body, text) => {
    expect(() => parseFilmstripIndex(body)).toThrow(text);
  });

  it("sorts tiles by start and finds the newest one at or before a time", () => {
    const parsed = parseFilmstripIndex(index([[2_000_000, 3_000_000, 1], [0, 1_000_000, 0], [1_000_000, 2_000_000, 0]]));
    expect(parsed.tiles.map((t) => t.start)).toEqual([0, 1_000_000, 2_000_000]);
    expect(newestTileBefore(parsed, 9_000_000)?.start).toBe(2_000_000);
    expect(newestTileBefore(parsed, 1_500_000)?.start).toBe(1_000_000);
    expect(newestTileBefore({ ...parsed, tiles: parsed.tiles.slice(1) }, 500_000)).toBeNull();
  });

  it("lays a later fetch over a growing index from its first tile, renumbering its sheets", () => {
    const before: FilmstripIndex = index([[0, 1, 0], [1, 2, 0], [2, 3, 1]]);
    const update: FilmstripIndex = { ...index([[2, 3, 0], [3, 4, 1]]), sheets: ["b.jpg", "c.jpg"] };
    const merged = mergeFilmstrip(before, update);
    expect(merged.sheets).toEqual(["a.jpg", "b.jpg", "c.jpg"]);
    expect(merged.tiles.map((t) => [t.start, t.sheet])).toEqual([[0, 0], [1, 0], [2, 1], [3, 2]]);
  });

  it("sizes each sheet to its furthest tile", () => {
    expect(sheetSizes(index([[0, 1, 0], [1, 2, 0], [2, 3, 0]]))).toEqual([{ width: 480, height: 90 }, { width: 160, height: 90 }]);
  });

  it.each([
    [250, 96, 3],
    [192, 96, 2],
    [1, 96, 1],
    [0, 96, 0],
    // An index of 1 × 4,000,000,000 px tiles in a 30 px band: a pixel a slot, not billions.
    [200, 30 / 4_000_000_000, 200],
  ])("a band of %d px with %d px tiles has %d slots, each at its middle's time", (width, tile, slots) => {
    const out = bandTiles(width, tile, { start: 0, end: 1_000_000 });
    expect(out).toHaveLength(slots);
    if (width === 250) expect(out.map((s) => Math.round(s.time))).toEqual([192_000, 576_000, 884_000]);
  });
});

function fetcher(answer: (url: string, init: RequestInit) => Response) {
  const calls: { url: string; init: RequestInit }[] = [];
  const f = (async (input: RequestInfo | URL, init?: RequestInit) => {
    calls.push({ url: requestUrl(input), init: init ?? {} });
    return answer(requestUrl(input), init ?? {});
  }) as typeof fetch;
  return { f, calls };
}

describe("derivatives over URLs", () => {
  const session: DerivativeOwner = { type: "session", sessionId: "s1" };
  const clip: DerivativeOwner = { type: "clip", clipId: "c1" };

  it("asks a session's index for the window and a clip's whole; a 404 is none", async () => {
    const { f, calls } = fetcher((url) => (url.includes("/clips/") ? new Response("", { status: 404 }) : Response.json(index([[0, 1_000_000, 0]]))));
    const d = new UrlDerivatives(urls, { fetch: f });
    const strip = await d.filmstrip(session, { start: 1_000_000.4, end: 5_000_000.2 });
    expect(strip?.index.tiles).toHaveLength(1);
    expect(strip?.sheetUrl("a.jpg")).toContain("/filmstrip/a.jpg");
    expect(calls[0]!.url).toContain("from=1000000");
    expect(calls[0]!.url).toContain("to=5000001");
    expect(new Headers(calls[0]!.init.headers).get("accept")).toBe("application/json");
    expect(await d.filmstrip(clip, { start: 0, end: 10 })).toBeNull();
    expect(calls[1]!.url).not.toContain("from=");
  });

  it("says which derivative failed without the token", async () => {
    const { f } = fetcher(() => new Response("", { status: 500 }));
    const d = new UrlDerivatives(urls, { fetch: f });
    const error = await d.filmstrip(session).catch((e: Error) => e);
    expect((error as Error).message).toBe(`derivatives: HTTP 500 for ${base}/sessions/s1/filmstrip/index.json`);
    const peaks = await d.peakBytes(clip, 1, 100, { start: 0, end: 99 }).catch((e: Error) => e);
    expect((peaks as Error).message).not.toContain(TOKEN);
    expect(errorUrl(`${base}/${"x".repeat(200)}?token=${TOKEN}`)).toHaveLength(120);
  });

  it.each([
    ["206 with its range", () => new Response(new Uint8Array([1, 2, 3]), { status: 206, headers: { "content-range": "bytes 30-32/100" } }), { offset: 30, length: 3 }],
    ["a whole-file 200", () => new Response(new Uint8Array(100), { status: 200 }), { offset: 0, length: 100 }],
    ["416 past the end", () => new Response("", { status: 416 }), { offset: 30, length: 0 }],
  ])("reads peaks bytes from %s", async (_, answer, want) => {
    const { f, calls } = fetcher(answer);
    const got = await new UrlDerivatives(urls, { fetch: f }).peakBytes(session, 1, 1000, { start: 30, end: 60 });
    expect({ offset: got!.offset, length: got!.bytes.length }).toEqual(want);
    expect(new Headers(calls[0]!.init.headers).get("range")).toBe("bytes=30-60");
    expect(calls[0]!.init.cache).toBe("no-store");
    expect(calls[0]!.url).toContain("/peaks/1-1000.dat");
  });

  it("takes a missing peaks file as none", async () => {
    const { f } = fetcher(() => new Response("", { status: 404 }));
    expect(await new UrlDerivatives(urls, { fetch: f }).peakBytes(session, 1, 100, { start: 0, end: 10 })).toBeNull();
  });

  // A recorder that is away has no address: that is a failure, tried again later, never "none",
  // which a page keeps for as long as it lives.
  it("fetches nothing while its recorder is away, and says so as a failure rather than none", async () => {
    const { f, calls } = fetcher(() => new Response("", { status: 404 }));
    const away = { served: true, filmstripIndex: () => null, filmstripSheet: () => null, peaks: () => null };
    const d = new UrlDerivatives(away, { fetch: f });
    await expect(d.filmstrip(session)).rejects.toThrow("derivatives: the recorder's address isn't confirmed");
    await expect(d.peakBytes(session, 1, 100, { start: 0, end: 10 })).rejects.toThrow("derivatives: the recorder's address isn't confirmed");
    expect(await new UrlDerivatives({ ...away, served: false }, { fetch: f }).filmstrip(session)).toBeNull();
    expect(calls).toEqual([]);
  });
});
