import { useRef, useState } from "react";
import { useApp, useNavigation } from "../page/context";
import { linksUnavailable } from "./actions";
import { linkLimitNotice, linkLimitReached } from "../lib/account/links";
import { transferProgress, transferTo, CLOUD } from "../lib/account/placements";
import { accountPlan } from "../lib/account/plan";
import { ContextMenu, type MenuEntry } from "../ui/context-menu";
import { Button } from "../ui/controls";
import { Icon } from "../ui/icons";
import { useShortcuts } from "../ui/shortcuts";
import { useShareActions } from "./actions";
import { ExportDialog } from "./ExportDialog";
import { shareItems, type ShareItemId, type ShareSource } from "./items";
import "./share.css";

/** The clip's upload to the cloud while its link waits on it, in percent (0 until it runs). */
function useLinkProgress(clipId: string | null): number | null {
  const linking = useApp((s) => (clipId ? s.linking.includes(clipId) : false));
  const transfers = useApp((s) => s.transfers);
  if (!clipId || !linking) return null;
  const upload = transferTo(Object.values(transfers), clipId, CLOUD);
  return Math.round((upload ? transferProgress(upload) : 0) * 100);
}

/** The one Share button: a menu of one-click shares and the export options dialog. */
export function ShareButton({ source, primary = false, keys = true, hint }: { source: ShareSource | null; primary?: boolean; keys?: boolean; hint?: string }) {
  const actions = useShareActions();
  const nav = useNavigation();
  const cloud = useApp((s) => s.cloud);
  const shares = useApp((s) => s.shares);
  const now = useApp((s) => s.now);
  const limit = useApp((s) => s.prefs.share.discordLimit);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [notice, setNotice] = useState(false);
  const [dialog, setDialog] = useState(false);
  const button = useRef<HTMLButtonElement | null>(null);
  const reason = linksUnavailable(cloud);
  const atLimit = cloud.type === "signedIn" ? linkLimitReached(accountPlan(cloud.account), shares, now) : null;
  const progress = useLinkProgress(source?.saved?.id ?? null);

  const openMenu = (withNotice: boolean) => {
    const el = button.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setNotice(withNotice);
    setMenu({ x: r.right, y: r.bottom });
  };
  const closeMenu = () => {
    setMenu(null);
    setNotice(false);
  };
  const run = (id: ShareItemId) => {
    if (!source) return;
    if (id === "discord") void actions.copyForDiscord(source);
    else if (id === "link") void actions.copyLink(source);
    else if (id === "options") setDialog(true);
    else void actions.exportAs(source, id, "file");
  };
  useShortcuts(
    {
      "Ctrl+c": () => {
        if (!source?.away) run("discord");
      },
      // At the limit a new link replaces the oldest one: the key asks first, as the menu does.
      "Ctrl+Shift+c": () => {
        if (reason !== null) return;
        if (atLimit) openMenu(true);
        else run("link");
      },
      x: () => run("options"),
    },
    keys && source !== null && !dialog,
  );

  const exportDialog = dialog && source ? <ExportDialog source={source} actions={actions} onClose={() => setDialog(false)} /> : null;
  if (progress !== null)
    return (
      <>
        <div className="share-linking" role="status">
          <span className="tabular">{`Getting a link · ${progress}%`}</span>
          <div className="progress" role="progressbar" aria-label="Uploading for the link" aria-valuenow={progress}>
            <div style={{ width: `${progress}%` }} />
          </div>
        </div>
        {exportDialog}
      </>
    );

  const items: MenuEntry[] = source
    ? shareItems(source, reason, limit).flatMap<MenuEntry>((item) => {
        const rows: MenuEntry[] = item.group ? [{ type: "separator" }] : [];
        if (item.id === "link" && atLimit && notice)
          rows.push({
            type: "notice",
            label: item.label,
            hint: `${atLimit.limit} of ${atLimit.limit}`,
            text: linkLimitNotice(atLimit),
            actions: [
              { label: "Replace oldest", run: () => run("link") },
              { label: "Get unlimited", primary: true, run: () => nav.layer({ settings: "cloud", pc: null }) },
            ],
          });
        else
          rows.push({
            type: "action",
            label: item.label,
            detail: item.detail,
            ...(item.key ? { hint: item.key } : {}),
            disabled: item.disabled ?? false,
            ...(item.id === "link" && atLimit ? { stay: true, run: () => setNotice(true) } : { run: () => run(item.id) }),
          });
        return rows;
      })
    : [];
  return (
    <>
      <Button
        ref={button}
        size="sm"
        variant={primary ? "primary" : "secondary"}
        disabled={!source}
        aria-haspopup="menu"
        hint={hint ?? (primary ? "Ctrl C" : undefined)}
        onClick={() => openMenu(false)}
      >
        Share
        {hint ?? primary ? null : <Icon name="chevronDown" size={10} />}
      </Button>
      {menu && source ? <ContextMenu at={menu} keyboard={false} onClose={closeMenu} returnFocus={button.current} label="Share" items={items} /> : null}
      {exportDialog}
    </>
  );
}
