import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Clip, Session } from "@halvane/protocol";
import { useApp, useNavigation, useStore } from "../../page/context";
import type { Navigator } from "../../page/routes";
import { inTheCloud, placeRows, placesBlocked, storedOnRows, freesHere, uploadRate, type ClipMark, type ClipStateView, type StoredOnInputs, type Viewer } from "../../lib/account/placements";
import type { PcView } from "../../lib/account/pcs";
import { freeableHere, type Library, type LibraryClip } from "../../lib/account/library";
import { defaultPreset, type ShareFormat } from "../../lib/exports";
import { formatBytes } from "../../lib/format";
import { useLibrary, useViewer } from "../../page/account";
import { linksUnavailable, useShareActions, type ShareActions } from "../../share/actions";
import { clipShareSource, shareItems, type ShareSource } from "../../share/items";
import type { PlacementActions } from "../../state/placement-actions";
import type { AppState } from "../../state/state";
import type { AppStore } from "../../state/store";
import { ContextMenu, SEPARATOR, tidyMenu, type MenuEntry, type MenuPlacement } from "../../ui/context-menu";
import { Button, ProblemIcon } from "../../ui/controls";
import { Icon } from "../../ui/icons";

// The actions, menus, marks and status line every clip shares.

export const MENU_HINTS = { open: "Enter", edit: "E", copy: "Ctrl C", link: "Ctrl Shift C", options: "X", star: "S", delete: "Del", clear: "Esc" } as const;
export type MenuHints = Partial<Record<keyof typeof MENU_HINTS, string>>;

export function placementActions(store: AppStore): PlacementActions {
  return store.placements;
}

export function editBlocked(clip: Clip, state: Pick<AppState, "sessions" | "clips">): string | null {
  if (state.sessions[clip.sessionId]) return null;
  return state.clips[clip.id] ? "Its recording was deleted" : "Its recording isn't on this PC";
}

/** What the Stored on rows of `clip` read from the store: the transfers, the recorder's upload queue and the rate it uploads at. */
export function storedOnInputs(state: AppState, clip: Clip, pcs: readonly PcView[]): StoredOnInputs {
  const tested = state.prefs.cloud.lastSpeedTest?.uploadKbps;
  return {
    clip,
    pcs,
    transfers: Object.values(state.transfers),
    uploads: state.uploads,
    cloud: state.cloud.type === "signedIn",
    uploadKbps: uploadRate(state.uploads, typeof tested === "number" ? tested : null),
    now: state.now,
  };
}

/** Copies the whole clip to the clipboard in the share format the preferences name. */
export function copyInDefaultFormat(store: AppStore, clip: Clip): Promise<void> {
  const { preset, label } = defaultPreset(store.getState().prefs.share);
  return store.shareClip(clip, preset, [clip.range], "clipboard", label);
}

/** The share source of a whole, untrimmed clip, with why this PC can't export it (`awayReason`). */
export function wholeClipSource(clip: Clip, session: Session | null, away: string | null): ShareSource {
  return clipShareSource(clip, session, clip.range, undefined, away);
}

export interface ClipActions {
  remove: () => void;
  star: () => void;
  edit: () => void;
  /** Why the editor can't open the clip, or none. */
  editBlocked: string | null;
  share: () => void;
  copy: () => void;
  open: () => void;
}

/** One clip's actions, bound to the store and the navigation; none without a clip. */
export function useClipActions(clip: Clip | null, afterRemove?: () => void): ClipActions | null {
  const store = useStore();
  const nav = useNavigation();
  const blocked = useApp((s) => (clip ? editBlocked(clip, s) : null));
  if (!clip) return null;
  return {
    remove: () => {
      afterRemove?.();
      void store.deleteClips([clip.id]);
    },
    star: () => void store.toggleStar(clip.id),
    edit: () => {
      if (!blocked) nav.go({ name: "editor", clipId: clip.id });
    },
    editBlocked: blocked,
    share: () => nav.layer({ share: clip.id }),
    copy: () => void copyInDefaultFormat(store, clip),
    open: () => nav.go({ name: "clip", clipId: clip.id }),
  };
}

export interface BulkClipActions {
  /** More than one clip, all of the first one's session. */
  sameSession: boolean;
  /** Why `exportAll` can't run: a chosen clip is held elsewhere and would be exported here (the cloud exports its own copies); none when it can. */
  exportBlocked: string | null;
  /** Why `merge` can't run, which always exports here: a chosen clip is held elsewhere; none when it can. */
  mergeBlocked: string | null;
  allStarred: boolean;
  starAll: () => void;
  markReviewed: () => void;
  merge: () => void;
  exportAll: () => void;
  remove: () => void;
}

/** The actions on chosen clips, in list order; `done` runs after the exports, merge and delete. `away` (`awayReason` of a clip's library entry) keeps what would read a clip's file here from running. */
export function bulkClipActions(store: AppStore, chosen: readonly Clip[], done?: () => void, away: (clip: Clip) => string | null = () => null): BulkClipActions {
  const sameSession = chosen.length > 1 && chosen.every((c) => c.sessionId === chosen[0]!.sessionId);
  const allStarred = chosen.length > 0 && chosen.every((c) => c.starred);
  const firstReason = (clips: readonly Clip[]) => clips.map(away).find((r) => r !== null) ?? null;
  const mergeBlocked = firstReason(chosen);
  const exportBlocked = store.preferredExportPlace() === "cloud" ? firstReason(chosen.filter((c) => !inTheCloud(c))) : mergeBlocked;
  return {
    sameSession,
    exportBlocked,
    mergeBlocked,
    allStarred,
    starAll: () => chosen.forEach((c) => void store.patchClip(c.id, { starred: !allStarred })),
    markReviewed: () => void store.markReviewed(chosen.filter((c) => !c.reviewed).map((c) => c.id)),
    merge: () => {
      if (!sameSession || mergeBlocked) return;
      const codec = store.getState().pcSettings?.capture.codec ?? "av1";
      const ranges = [...chosen].sort((a, b) => a.range.start - b.range.start).map((c) => c.range);
      void store.shareClip(chosen[0]!, { type: "fullQuality", codec }, ranges, "file", "merged");
      done?.();
    },
    exportAll: () => {
      if (exportBlocked) return;
      const { preset, label } = defaultPreset(store.getState().prefs.share);
      for (const c of chosen) void store.exportWherePreferred(c, preset, [c.range], label);
      done?.();
    },
    remove: () => {
      void store.deleteClips(chosen.map((c) => c.id));
      done?.();
    },
  };
}

export function useBulkClipActions(chosen: readonly LibraryClip[], done?: () => void): BulkClipActions {
  const byId = new Map(chosen.map((e) => [e.clip.id, e]));
  return bulkClipActions(useStore(), chosen.map((e) => e.clip), done, (clip) => awayReason(byId.get(clip.id) ?? null));
}

interface MenuContext {
  store: AppStore;
  nav: Navigator;
  library: Library;
  viewer: Viewer;
  share: ShareActions;
  hints: MenuHints;
  afterRemove?: (() => void) | undefined;
  onClearSelection?: (() => void) | undefined;
}

const EXPORT_ROWS = new Set(["fullQuality", "vertical", "gif"]);

/** Why what reads the clip's file can't run here: its copies are elsewhere, or its save failed; none when it can. */
export function awayReason(entry: LibraryClip | null): string | null {
  const a = entry?.availability;
  const actsHere = !entry || a?.type === "here" || (a?.type === "elsewhere" && a.driven);
  return actsHere ? null : a?.type === "failed" ? "The clip couldn't be saved" : "Download it to this PC first";
}

function singleMenu(clip: Clip, ctx: MenuContext): MenuEntry[] {
  const { store, nav, library, hints, share } = ctx;
  const state = store.getState();
  const entry = library.byId.get(clip.id) ?? null;
  const a = entry?.availability;
  const away = awayReason(entry);
  const fetchable = a?.type === "cloudOnly" || (a?.type === "elsewhere" && !a.driven);
  const inCloud = clip.placements.some((p) => p.location.type === "cloud" && p.state === "present");
  const pcs = library.pcs;
  const rows = entry ? storedOnRows(storedOnInputs(state, clip, pcs)) : [];
  const actions = placementActions(store);
  const connected = pcs.find((p) => p.local);
  const source = wholeClipSource(clip, entry?.session ?? state.sessions[clip.sessionId] ?? null, away);
  const linkReason = linksUnavailable(state.cloud);
  const exportRows = shareItems(source, linkReason, state.prefs.share.discordLimit).filter((i) => EXPORT_ROWS.has(i.id));
  return tidyMenu([
    { type: "action", label: "Open", hint: hints.open, run: () => nav.go({ name: "clip", clipId: clip.id }) },
    { type: "action", label: "Edit", hint: hints.edit, disabled: away ?? editBlocked(clip, state) ?? false, run: () => nav.go({ name: "editor", clipId: clip.id }) },
    a?.type === "failed"
      ? { type: "action", label: "Retry", run: () => void store.retryClip(clip) }
      : entry && fetchable
        ? { type: "action", label: "Download", run: () => void (connected ? actions.downloadClip(entry, { type: "device", deviceId: connected.id }, pcs) : undefined) }
        : null,
    SEPARATOR,
    { type: "action", label: "Copy for Discord", hint: hints.copy, disabled: away ?? false, run: () => void share.copyForDiscord(source) },
    { type: "action", label: inCloud ? "Copy link" : "Upload and copy link", hint: hints.link, disabled: linkReason ?? false, run: () => void share.copyLink(source) },
    {
      type: "submenu",
      label: "Export",
      disabled: away ?? false,
      items: [
        ...exportRows.map<MenuEntry>((i) => ({ type: "action", label: i.label, detail: i.detail, disabled: i.disabled ?? false, run: () => void share.exportAs(source, i.id as ShareFormat, "file") })),
        SEPARATOR,
        { type: "action", label: "Export options…", hint: hints.options, run: () => nav.layer({ share: clip.id }) },
      ],
    },
    SEPARATOR,
    { type: "action", label: clip.starred ? "Unstar" : "Star", hint: hints.star, run: () => void store.toggleStar(clip.id) },
    clip.reviewed ? null : { type: "action", label: "Mark reviewed", run: () => void store.markReviewed([clip.id]) },
    entry && rows.length > 1
      ? {
          type: "submenu",
          label: "Stored on",
          items: tidyMenu([
            ...rows.map<MenuEntry>((r) => ({
              type: "action",
              label: r.name,
              detail: r.detail,
              checked: r.checked,
              disabled: r.locked ? "The last copy can't be removed; move it instead" : false,
              run: () => void actions.setStoredOn(entry, r.location, !r.checked, pcs),
            })),
            SEPARATOR,
            state.cloud.type === "signedIn" && !clip.placements.every((p) => p.location.type === "cloud")
              ? { type: "action", label: "Move to cloud only", detail: freesHere(clip, ctx.viewer) ?? undefined, run: () => void actions.moveClipsTo([entry], { type: "cloud" }, "Halvane Cloud", pcs) }
              : null,
          ]),
        }
      : null,
    SEPARATOR,
    {
      type: "action",
      label: "Delete",
      hint: hints.delete,
      danger: true,
      run: () => {
        ctx.afterRemove?.();
        void store.deleteClips([clip.id]);
      },
    },
  ]);
}

function bulkMenu(clips: Clip[], ctx: MenuContext): MenuEntry[] {
  const { store, library, hints } = ctx;
  const n = clips.length;
  const entries = clips.map((c) => library.byId.get(c.id)).filter((e): e is LibraryClip => Boolean(e));
  const bulk = bulkClipActions(store, clips, ctx.afterRemove, (clip) => awayReason(library.byId.get(clip.id) ?? null));
  const pcs = library.pcs;
  const signedIn = store.getState().cloud.type === "signedIn";
  const actions = placementActions(store);
  const blocked = placesBlocked(entries);
  const places = placeRows(entries, pcs, signedIn);
  const freeable = freeableHere({ ...library, clips: entries });
  return tidyMenu([
    { type: "action", label: `${bulk.allStarred ? "Unstar" : "Star"} ${n}`, run: bulk.starAll },
    clips.some((c) => !c.reviewed) ? { type: "action", label: `Mark ${n} reviewed`, run: bulk.markReviewed } : null,
    SEPARATOR,
    { type: "action", label: `Export ${n}`, disabled: bulk.exportBlocked ?? false, run: bulk.exportAll },
    { type: "action", label: "Merge", disabled: bulk.mergeBlocked ?? (bulk.sameSession ? false : "Pick clips from the same session to merge"), run: bulk.merge },
    SEPARATOR,
    places.length > 1
      ? { type: "submenu", label: "Copy to", disabled: blocked ?? false, items: places.map<MenuEntry>((p) => ({ type: "action", label: p.name, detail: p.copy.detail ?? undefined, disabled: p.copy.disabled ?? false, run: () => void actions.copyClipsTo(entries, p.location, p.name, pcs) })) }
      : null,
    places.length > 1
      ? { type: "submenu", label: "Move to", disabled: blocked ?? false, items: places.map<MenuEntry>((p) => ({ type: "action", label: p.name, detail: p.move.detail ?? undefined, disabled: p.move.disabled ?? false, run: () => void actions.moveClipsTo(entries, p.location, p.name, pcs) })) }
      : null,
    freeable.clips.length && freeable.pcId ? { type: "action", label: "Free up this PC", detail: formatBytes(freeable.bytes), run: () => void actions.freeUpThisPc(freeable.clips, freeable.pcId!) } : null,
    SEPARATOR,
    ctx.onClearSelection ? { type: "action", label: "Clear selection", hint: hints.clear, run: ctx.onClearSelection } : null,
    SEPARATOR,
    { type: "action", label: `Delete ${n} clips`, hint: hints.delete, danger: true, run: bulk.remove },
  ]);
}

export function ClipContextMenu({
  clips,
  placement,
  library,
  viewer,
  hints = MENU_HINTS,
  afterRemove,
  onClearSelection,
  container,
}: {
  clips: Clip[];
  placement: MenuPlacement;
  library: Library;
  viewer: Viewer;
  hints?: MenuHints;
  afterRemove?: () => void;
  onClearSelection?: () => void;
  /** Where the menu renders when not on the page's body (a player in cinema or fullscreen). */
  container?: HTMLElement | null;
}) {
  const store = useStore();
  const nav = useNavigation();
  const share = useShareActions();
  useApp((s) => s.clips);
  if (clips.length === 0) return null;
  const ctx = { store, nav, library, viewer, share, hints, afterRemove, onClearSelection };
  if (clips.length > 1) return <ContextMenu {...placement} label={`${clips.length} clips`} items={bulkMenu(clips, ctx)} container={container} />;
  return <ContextMenu {...placement} label={clips[0]!.title} items={singleMenu(clips[0]!, ctx)} container={container} />;
}

/** The single-clip menu, without hints, for a clip known by its id (a chip on a player's track). */
export function ClipIdContextMenu({ clipId, placement, container }: { clipId: string; placement: MenuPlacement; container?: HTMLElement | null }) {
  const library = useLibrary();
  const viewer = useViewer();
  const own = useApp((s) => s.clips[clipId] ?? null);
  const clip = library.byId.get(clipId)?.clip ?? own;
  if (!clip) return null;
  return <ClipContextMenu clips={[clip]} placement={placement} library={library} viewer={viewer} hints={{}} container={container} />;
}

export function ClipMarks({ marks }: { marks: ClipMark[] }) {
  if (marks.length === 0) return null;
  return (
    <span className="clip-marks">
      {marks.map((m, i) => (
        <span key={i} className="clip-mark" title={m.label} aria-label={m.label} data-offline={m.offline || undefined}>
          <Icon name={m.kind === "cloud" ? "cloud" : m.kind === "box" ? "server" : "monitor"} size={11} />
        </span>
      ))}
    </span>
  );
}

export function ClipStatusLine({ entry, view, fallback, withAction = true }: { entry: LibraryClip; view: ClipStateView; fallback: React.ReactNode; withAction?: boolean }) {
  const store = useStore();
  if (!view.line) return <>{fallback}</>;
  const action = view.action;
  return (
    <span className="clip-status">
      {view.problem ? <ProblemIcon size={11} /> : null}
      {view.line}
      {withAction && action ? (
        <>
          {" · "}
          <button
            type="button"
            className="link-btn"
            aria-label={`Try again: ${entry.clip.title}`}
            onClick={(e) => {
              e.stopPropagation();
              if (action.type === "retryClip") void store.retryClip(entry.clip);
              else void placementActions(store).retryTransfer(entry, action.transfer);
            }}
          >
            Try again
          </button>
        </>
      ) : null}
    </span>
  );
}

/** Where a clip's copies are, with a tick per place, and moving it to the cloud alone. */
export function StoredOnPopover({ entry, anchor, pcs, onClose }: { entry: LibraryClip; anchor: HTMLElement; pcs: readonly PcView[]; onClose: () => void }) {
  const store = useStore();
  const state = useApp((s) => s);
  const viewer = useViewer();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: 0, top: 0 });
  const clip = state.clips[entry.clip.id] ?? state.account?.clips.find((c) => c.id === entry.clip.id) ?? entry.clip;
  const rows = storedOnRows(storedOnInputs(state, clip, pcs));
  const cloudOnly = state.cloud.type === "signedIn" && !clip.placements.every((p) => p.location.type === "cloud");
  const frees = freesHere(clip, viewer);
  useLayoutEffect(() => {
    const r = anchor.getBoundingClientRect();
    setPos({ left: r.left, top: r.bottom + 4 });
  }, [anchor]);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node) && !anchor.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener("pointerdown", down);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("pointerdown", down);
      window.removeEventListener("keydown", key);
    };
  }, [anchor, onClose]);
  return (
    <div ref={ref} className="popover stored-on" role="dialog" aria-label={`Stored on · ${clip.title}`} style={{ position: "fixed", left: pos.left, top: pos.top }}>
      <div className="stored-head">
        <span className="stored-title">{clip.title}</span>
        {typeof clip.size === "number" ? <span className="muted tabular">{formatBytes(clip.size)}</span> : null}
      </div>
      {rows.map((r) => (
        <label key={r.name} className="stored-row" data-quiet={r.quiet || undefined} title={r.locked ? "The last copy can't be removed; move it instead" : undefined}>
          <input type="checkbox" aria-label={r.name} checked={r.checked} aria-disabled={r.locked || undefined} onChange={() => void placementActions(store).setStoredOn({ ...entry, clip }, r.location, !r.checked, pcs)} />
          <span className="stored-name">{r.name}</span>
          <span className="stored-detail">{r.detail}</span>
        </label>
      ))}
      {cloudOnly ? (
        <div className="stored-foot">
          <Button
            size="sm"
            onClick={() => {
              void placementActions(store).moveClipsTo([{ ...entry, clip }], { type: "cloud" }, "Halvane Cloud", pcs);
              onClose();
            }}
          >
            Move to cloud only
          </Button>
          {frees ? <span className="muted">{frees}</span> : null}
        </div>
      ) : null}
    </div>
  );
}
