import { useEffect, useState } from "react";
import { GamesClient, type GamesClientOptions } from "@halvane/protocol";

// The cloud's game catalog: names and art by game id and by process name, read once per game for
// the whole page, and the icon file that fits a box.

export const ICON_SIZES = [64, 128, 256] as const;

export interface ArtFile {
  size: number;
  format: string;
  url: string;
}

export interface CatalogImage {
  source?: string;
  files: ArtFile[];
}

export interface CatalogGame {
  id: string;
  name: string;
  icon?: CatalogImage | null;
  logo?: CatalogImage | null;
  hero?: CatalogImage | null;
  cover?: CatalogImage | null;
}

export interface GameSummary {
  id: string;
  name: string;
  icon?: CatalogImage | null;
}

export interface GameCatalog {
  game(id: string): Promise<CatalogGame | null>;
  search(query: string, limit?: number): Promise<GameSummary[]>;
  byProcess(executable: string): Promise<CatalogGame | null>;
}

const FORMAT_ORDER: Record<string, number> = { webp: 0, png: 1 };
const formatRank = (format: string) => FORMAT_ORDER[format.toLowerCase().replace(/^image\//, "")] ?? 2;

/** The icon file for a box of `size` CSS pixels: the smallest at least as large, else the largest. */
export function pickIcon(icon: CatalogImage | null | undefined, size: number, density = 1): ArtFile | null {
  if (!icon || icon.files.length === 0) return null;
  const wanted = size * density;
  const files = [...icon.files].sort((a, b) => a.size - b.size || formatRank(a.format) - formatRank(b.format));
  const fits = files.find((f) => f.size >= wanted);
  if (fits) return fits;
  const largest = files[files.length - 1]!.size;
  return files.find((f) => f.size === largest)!;
}

/** An art address the page can load: one with a scheme stays, any other is joined to the base. */
export function loadableUrl(base: string, url: string): string {
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(url)) return url;
  const root = base.replace(/\/+$/, "");
  return url.startsWith("/") ? `${root}${url}` : `${root}/${url}`;
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

function imageOf(base: string, value: unknown): CatalogImage | null {
  if (!isRecord(value) || !Array.isArray(value.files)) return null;
  const files = value.files.flatMap((f: unknown) =>
    isRecord(f) && typeof f.url === "string" && typeof f.size === "number" ? [{ size: f.size, format: typeof f.format === "string" ? f.format : "", url: loadableUrl(base, f.url) }] : [],
  );
  return { ...(typeof value.source === "string" ? { source: value.source } : {}), files };
}

function gameOf(base: string, value: unknown): CatalogGame | null {
  if (!isRecord(value) || typeof value.id !== "string") return null;
  const art = isRecord(value.art) ? value.art : value;
  return {
    id: value.id,
    name: typeof value.name === "string" ? value.name : value.id,
    icon: imageOf(base, art.icon),
    logo: imageOf(base, art.logo),
    hero: imageOf(base, art.hero),
    cover: imageOf(base, art.cover),
  };
}

/** The catalog over HTTP through the games client, with every art address made loadable. */
export class HttpGameCatalog implements GameCatalog {
  private readonly base: string;
  private readonly client: GamesClient;

  constructor(options: GamesClientOptions) {
    this.base = options.baseUrl.replace(/\/+$/, "");
    this.client = new GamesClient({ ...options, baseUrl: this.base });
  }

  async game(id: string): Promise<CatalogGame | null> {
    return gameOf(this.base, await this.client.game(id));
  }

  async byProcess(executable: string): Promise<CatalogGame | null> {
    return gameOf(this.base, await this.client.byProcess(executable));
  }

  async search(query: string, limit = 20): Promise<GameSummary[]> {
    const body = await this.client.search(query, limit);
    const list = Array.isArray(body) ? body : isRecord(body) && Array.isArray(body.games) ? body.games : [];
    return list.flatMap((g: unknown) => {
      if (!isRecord(g) || typeof g.id !== "string") return [];
      const art = isRecord(g.art) ? g.art : g;
      return [{ id: g.id, name: typeof g.name === "string" ? g.name : g.id, icon: imageOf(this.base, art.icon) }];
    });
  }
}

/**
 * One lookup per game id for the whole page: every caller shares the first request, and its
 * answer is remembered (a failure as none, so it is asked again only on the next page load).
 */
export class CachedGameCatalog implements GameCatalog {
  private readonly pending = new Map<string, Promise<CatalogGame | null>>();
  private readonly settled = new Map<string, CatalogGame | null>();

  constructor(private readonly inner: GameCatalog) {}

  game(id: string): Promise<CatalogGame | null> {
    let request = this.pending.get(id);
    if (!request) {
      request = this.inner.game(id).then(
        (game) => (this.settled.set(id, game), game),
        () => (this.settled.set(id, null), null),
      );
      this.pending.set(id, request);
    }
    return request;
  }

  /** The remembered answer; undefined while it hasn't settled or was never asked. */
  peek(id: string): CatalogGame | null | undefined {
    return this.settled.get(id);
  }

  search(query: string, limit?: number): Promise<GameSummary[]> {
    return this.inner.search(query, limit);
  }

  byProcess(executable: string): Promise<CatalogGame | null> {
    return this.inner.byProcess(executable);
  }
}

/**
 * The catalog game for an id: null without a catalog or an id, undefined while it loads, then the
 * remembered answer. The first use of an unsettled id starts the shared lookup.
 */
export function useCatalogGame(catalog: CachedGameCatalog | null, id: string | null): CatalogGame | null | undefined {
  const known = catalog && id ? catalog.peek(id) : null;
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!catalog || !id || catalog.peek(id) !== undefined) return;
    let live = true;
    void catalog.game(id).then(() => live && redraw((n) => n + 1));
    return () => {
      live = false;
    };
  }, [catalog, id]);
  return known;
}
