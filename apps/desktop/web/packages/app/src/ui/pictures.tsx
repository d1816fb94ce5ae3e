import { useCallback, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { useOptionalAppContext } from "../page/context";
import { pickIcon, useCatalogGame } from "../lib/game-catalog";
import type { ThumbnailSource } from "../lib/thumbnails";
import { Icon } from "./icons";

/** Remembers failed URLs per source; a new source tries them again. */
function useFailed(key: unknown): [Set<string>, (url: string) => void] {
  const [state, setState] = useState<{ key: unknown; failed: Set<string> }>({ key, failed: new Set() });
  const current = state.key === key ? state.failed : new Set<string>();
  return [
    current,
    (url) => setState((s) => ({ key, failed: new Set([...(s.key === key ? s.failed : []), url]) })),
  ];
}

/**
 * An image address that carries the recorder's token is fetched with the token as a bearer
 * header and shown from a blob, so the token never sits in the page.
 */
function useImageSource(url: string | undefined, fail: (url: string) => void): string | undefined {
  const token = url ? tokenOf(url) : null;
  const [blob, setBlob] = useState<{ url: string; src: string } | null>(null);
  useEffect(() => {
    if (!url || !token) return;
    let live = true;
    let made: string | null = null;
    const bare = new URL(url);
    bare.searchParams.delete("token");
    fetch(bare.toString(), { headers: { authorization: `Bearer ${token}` } })
      .then((res) => (res.ok ? res.blob() : Promise.reject(new Error(String(res.status)))))
      .then(
        (b) => {
          if (!live) return;
          made = URL.createObjectURL(b);
          setBlob({ url, src: made });
        },
        () => live && fail(url),
      );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [url, token]);
  if (!url) return undefined;
  if (!token) return url;
  return blob?.url === url ? blob.src : undefined;
}

function tokenOf(url: string): string | null {
  try {
    return new URL(url).searchParams.get("token");
  } catch {
    return null;
  }
}

export function Thumbnail({ source, width, height, badge, children }: { source: ThumbnailSource; width?: number | string; height?: number | string; badge?: ReactNode; children?: ReactNode }) {
  const [failed, fail] = useFailed(source);
  const url = source.type === "image" ? source.urls.find((u) => !failed.has(u)) : undefined;
  const src = useImageSource(url, fail);
  const kind = source.type === "deleted" ? "deleted" : url ? "image" : "none";
  return (
    <div className="thumb" data-thumbnail={kind} style={{ width, height }}>
      {url && src ? <img src={src} alt="" loading="lazy" draggable={false} onError={() => fail(url)} /> : url ? null : <Icon name={kind === "deleted" ? "trash" : "clips"} size={18} />}
      {badge ? <span className="badge thumb-badge">{badge}</span> : null}
      {children}
    </div>
  );
}

/**
 * A game's icon addresses, best first, and the catalog's name for it. The recorder's icon of the
 * game installed on its PC goes first when it is sharp at this box's size (or there is no catalog
 * icon); otherwise the catalog's file for the box goes first.
 */
function useGameIcon(id: string | null, size: number): { urls: string[]; catalogName: string | null } {
  const context = useOptionalAppContext();
  const catalogGame = useCatalogGame(context?.games ?? null, id);
  const installed = useInstalledIcon(id);
  const density = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
  const picked = catalogGame ? pickIcon(catalogGame.icon, size, density) : null;
  const sharp = installed !== null && installed.size >= size * density;
  const order = sharp || !picked ? [installed?.url, picked?.url] : [picked.url, installed?.url];
  return { urls: order.filter((u): u is string => Boolean(u)), catalogName: catalogGame?.name ?? null };
}

/** The recorder's icon of the installed game with this id, with its reported pixel size. */
function useInstalledIcon(id: string | null): { url: string; size: number } | null {
  const context = useOptionalAppContext();
  const store = context?.store ?? null;
  const subscribe = useCallback((change: () => void) => (store ? store.subscribe(change) : () => {}), [store]);
  // The icon's address is built again when the recorder's connection opens or drops.
  const connection = useCallback((change: () => void) => (store ? store.client.onConnectionChange(() => change()) : () => {}), [store]);
  const media = useSyncExternalStore(connection, () => store?.client.media ?? null);
  const size = useSyncExternalStore(subscribe, () => {
    if (!store || !id) return null;
    const games = store.getState().installedGames;
    const icon = games?.find((g) => g.game === id && g.icon)?.icon;
    return icon ? (typeof icon.size === "number" ? icon.size : 0) : null;
  });
  const url = size !== null && media && id ? media.installedGameIcon(id) : null;
  return url && size !== null ? { url, size } : null;
}

/** A game's square icon; without a picture its grey initial, or the desktop glyph without a game. */
export function GameIcon({ id, name, size = 16, radius, urls: given }: { id: string | null; name?: string | null; size?: number; radius?: number; urls?: string[] }) {
  const found = useGameIcon(given ? null : id, size);
  const urls = given ?? found.urls;
  const [failed, fail] = useFailed(urls.join("\n"));
  const url = urls.find((u) => !failed.has(u));
  const src = useImageSource(url, fail);
  const r = radius ?? Math.round(size / 4);
  if (url && src) return <img src={src} alt="" width={size} height={size} style={{ borderRadius: r }} draggable={false} onError={() => fail(url)} />;
  if (url) return <span className="game-icon-fallback" style={{ width: size, height: size, borderRadius: r }} aria-hidden="true" />;
  const box = { width: size, height: size, borderRadius: r };
  if (!id && !name)
    return (
      <span className="game-icon-fallback" style={box} aria-hidden="true">
        <Icon name="monitor" size={Math.max(10, Math.round(size * 0.6))} />
      </span>
    );
  const letter = size < 12 ? "" : (name?.trim() || found.catalogName?.trim() || id || "").charAt(0).toUpperCase();
  return (
    <span className="game-icon-fallback" style={{ ...box, fontSize: Math.max(8, Math.round(size * 0.45)) }} aria-hidden="true">
      {letter}
    </span>
  );
}

export function Avatar({ user, size = 20 }: { user: { avatarUrl?: string | null; name?: string | null }; size?: number }) {
  const [failed, fail] = useFailed(user.avatarUrl ?? null);
  const url = user.avatarUrl && !failed.has(user.avatarUrl) ? user.avatarUrl : null;
  return (
    <span className="avatar" style={{ width: size, height: size }}>
      {url ? <img src={url} alt="" width={size} height={size} onError={() => fail(url)} /> : null}
    </span>
  );
}
