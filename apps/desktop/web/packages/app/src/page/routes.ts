import type { MediaRange } from "@halvane/protocol";
import { FIRST_RUN_STEPS, type FirstRunStep } from "../lib/first-run";

// The hash route model: parsing and writing fragments, and navigation.

export const SETTINGS_SECTIONS = [
  "account",
  "cloud",
  "shareLinks",
  "games",
  "sharing",
  "privacy",
  "storage",
  "storageRules",
  "capture",
  "audio",
  "hotkeys",
  "overlay",
  "sounds",
  "startup",
  "diagnostics",
  "pcs",
] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

export type Page =
  | { name: "inbox"; clipId: string | null }
  | { name: "session"; sessionId: string; select?: MediaRange; frame?: MediaRange; from?: Page }
  | { name: "clip"; clipId: string; from?: Page }
  | { name: "editor"; clipId: string; from?: Page }
  | { name: "clips"; recordedOn?: string; query?: string; desktop?: boolean; sessions?: string[] }
  | { name: "sessions"; recordedOn?: string; query?: string }
  | { name: "game"; gameId: string }
  | { name: "exports" }
  | { name: "welcome"; step: FirstRunStep; then?: string }
  | { name: "overlay" }
  | { name: "shared"; shareId: string };

export interface Route {
  page: Page;
  settings: SettingsSection | null;
  pc: string | null;
  share: string | null;
}

const INBOX: Page = { name: "inbox", clipId: null };

function parseRange(text: string | null): MediaRange | undefined {
  if (!text) return undefined;
  const m = /^(\d+)-(\d+)$/.exec(text);
  if (!m) return undefined;
  const start = Number(m[1]);
  const end = Number(m[2]);
  return end > start ? { start, end } : undefined;
}

const canBeOrigin = (page: Page) => page.name !== "welcome" && page.name !== "overlay" && page.name !== "shared";

function parseOrigin(text: string | null): Page | undefined {
  if (!text) return undefined;
  const page = parseRoute(text).page;
  return canBeOrigin(page) ? page : undefined;
}

const decode = (piece: string) => {
  try {
    return decodeURIComponent(piece);
  } catch {
    return piece;
  }
};

export function parseRoute(fragment: string): Route {
  const text = fragment.startsWith("#") ? fragment.slice(1) : fragment;
  const q = text.indexOf("?");
  const path = q < 0 ? text : text.slice(0, q);
  const params = new URLSearchParams(q < 0 ? "" : text.slice(q + 1));
  const parts = path.split("/").filter(Boolean).map(decode);
  const [head, id, ...restParts] = parts;
  const rest = restParts.length ? restParts.join("/") : undefined;

  const settingsParam = params.get("settings");
  const settings = settingsParam && (SETTINGS_SECTIONS as readonly string[]).includes(settingsParam) ? (settingsParam as SettingsSection) : null;
  const share = params.get("share");
  const pc = settings ? params.get("pc") : null;
  const layers = { settings, pc, share };
  const page = (p: Page): Route => ({ page: p, ...layers });

  switch (head) {
    case undefined:
    case "inbox":
      return page({ name: "inbox", clipId: id ?? null });
    case "session": {
      if (!id) break;
      const p: Extract<Page, { name: "session" }> = { name: "session", sessionId: id };
      const select = parseRange(params.get("select"));
      const frame = parseRange(params.get("frame"));
      const from = parseOrigin(params.get("from"));
      if (select) p.select = select;
      if (frame) p.frame = frame;
      if (from) p.from = from;
      return page(p);
    }
    case "clip":
    case "edit": {
      if (!id) break;
      const p: Extract<Page, { name: "clip" | "editor" }> = { name: head === "clip" ? "clip" : "editor", clipId: id };
      const from = parseOrigin(params.get("from"));
      if (from) p.from = from;
      return page(p);
    }
    case "clips": {
      const p: Extract<Page, { name: "clips" }> = { name: "clips" };
      if (id === "on" && rest) p.recordedOn = rest;
      else if (id === "desktop") p.desktop = true;
      const query = params.get("q");
      if (query) p.query = query;
      const sessions = (params.get("sessions") ?? "").split(",").filter(Boolean);
      if (sessions.length) p.sessions = sessions;
      return page(p);
    }
    case "sessions": {
      const p: Extract<Page, { name: "sessions" }> = { name: "sessions" };
      if (id === "on" && rest) p.recordedOn = rest;
      const query = params.get("q");
      if (query) p.query = query;
      return page(p);
    }
    case "games":
      if (!id) break;
      return page({ name: "game", gameId: id });
    case "exports":
      return page({ name: "exports" });
    case "welcome": {
      const step = id && (FIRST_RUN_STEPS as readonly string[]).includes(id) ? (id as FirstRunStep) : "games";
      const p: Extract<Page, { name: "welcome" }> = { name: "welcome", step };
      const then = params.get("then");
      if (then !== null && parseRoute(then).page.name !== "welcome") p.then = then;
      return page(p);
    }
    case "overlay":
      return page({ name: "overlay" });
    case "c":
      if (!id) break;
      return page({ name: "shared", shareId: id });
  }
  return page(INBOX);
}

const enc = encodeURIComponent;
const rangeText = (r: MediaRange) => `${r.start}-${r.end}`;

export function formatPage(page: Page): string {
  switch (page.name) {
    case "inbox":
      return page.clipId ? `/inbox/${enc(page.clipId)}` : "/inbox";
    case "session":
      return `/session/${enc(page.sessionId)}`;
    case "clip":
      return `/clip/${enc(page.clipId)}`;
    case "editor":
      return `/edit/${enc(page.clipId)}`;
    case "clips":
      return page.recordedOn ? `/clips/on/${enc(page.recordedOn)}` : page.desktop ? "/clips/desktop" : "/clips";
    case "sessions":
      return page.recordedOn ? `/sessions/on/${enc(page.recordedOn)}` : "/sessions";
    case "game":
      return `/games/${enc(page.gameId)}`;
    case "exports":
      return "/exports";
    case "welcome":
      return `/welcome/${enc(page.step)}`;
    case "overlay":
      return "/overlay";
    case "shared":
      return `/c/${enc(page.shareId)}`;
  }
}

export function formatRoute(route: Route): string {
  const params = new URLSearchParams();
  const page = route.page;
  if (route.settings) {
    params.set("settings", route.settings);
    if (route.pc) params.set("pc", route.pc);
  }
  if (route.share) params.set("share", route.share);
  if ((page.name === "clips" || page.name === "sessions") && page.query) params.set("q", page.query);
  if (page.name === "clips" && page.sessions?.length) params.set("sessions", page.sessions.join(","));
  if (page.name === "welcome" && page.then !== undefined) params.set("then", page.then);
  if (page.name === "session") {
    if (page.select) params.set("select", rangeText(page.select));
    if (page.frame) params.set("frame", rangeText(page.frame));
  }
  if ((page.name === "clip" || page.name === "editor" || page.name === "session") && page.from)
    params.set("from", formatRoute({ page: page.from, settings: null, pc: null, share: null }).slice(1));
  const query = params.toString();
  return `#${formatPage(page)}${query ? `?${query}` : ""}`;
}

/** Clip and editor pages remember where they were opened from. */
export function withOrigin(page: Page, current: Page): Page {
  if ((page.name !== "clip" && page.name !== "editor") || page.from) return page;
  if (current.name === page.name) return current.from ? { ...page, from: current.from } : page;
  return canBeOrigin(current) ? { ...page, from: current } : page;
}

/** The first-run redirect of a route, or null when none is due. */
/**
 * The welcome a route is sent to while first run is needed: only where the interface sets up the
 * PC it runs on, never while it drives a recorder on another PC through the cloud.
 */
export function firstRunRedirect(route: Route, firstRunDone: boolean, desktop: boolean, fragment: string, drivesRemote = false): Route | null {
  if (firstRunDone || drivesRemote) return null;
  if (route.page.name === "welcome" || route.page.name === "overlay" || route.page.name === "shared") return null;
  const current = fragment.startsWith("#") ? fragment.slice(1) : fragment;
  const page: Extract<Page, { name: "welcome" }> = { name: "welcome", step: desktop ? "role" : "games" };
  if (current !== "/inbox") page.then = current;
  return { page, settings: null, pc: null, share: null };
}

export interface Navigator {
  route: () => Route;
  set: (route: Route, replace: boolean) => void;
  go: (page: Page, replace?: boolean) => void;
  layer: (change: Partial<Pick<Route, "settings" | "pc" | "share">>) => void;
  back: () => void;
}

/** Navigation over the window's location fragment and history. */
export function hashNavigator(win: Window = window): Navigator {
  const route = () => parseRoute(win.location.hash);
  const set = (next: Route, replace: boolean) => {
    const text = formatRoute(next);
    if (text === (win.location.hash || "#")) return;
    if (replace) {
      win.history.replaceState(win.history.state, "", text);
      win.dispatchEvent(new HashChangeEvent("hashchange"));
    } else {
      win.location.hash = text;
    }
  };
  return {
    route,
    set,
    go: (page, replace = false) =>
      set({ page: withOrigin(page, route().page), settings: null, pc: null, share: null }, replace),
    layer: (change) => set({ ...route(), ...change }, true),
    back: () => win.history.back(),
  };
}
