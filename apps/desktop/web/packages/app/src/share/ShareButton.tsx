import { useRef, useState } from "react";
import { useApp } from "../App/context";
import { linksUnavailable } from "../components/clips/clip-actions";
import { ContextMenu, type MenuEntry } from "../ui/context-menu";
import { Button } from "../ui/controls";
import { Icon } from "../ui/icons";
import { useShortcuts } from "../ui/shortcuts";
import { useShareActions } from "./actions";
import { ExportDialog } from "./ExportDialog";
import { shareItems, type ShareItemId, type ShareSource } from "./items";

/** The one Share button: a menu of one-click shares and the export options dialog. */
export function ShareButton({ source, primary = false, keys = true, hint }: { source: ShareSource | null; primary?: boolean; keys?: boolean; hint?: string }) {
  const actions = useShareActions();
  const cloud = useApp((s) => s.cloud);
  const limit = useApp((s) => s.prefs.share.discordLimit);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [dialog, setDialog] = useState(false);
  const button = useRef<HTMLElement | null>(null);
  const reason = linksUnavailable(cloud);

  const run = (id: ShareItemId) => {
    if (!source) return;
    if (id === "discord") void actions.copyForDiscord(source);
    else if (id === "link") void actions.copyLink(source);
    else if (id === "options") setDialog(true);
    else void actions.exportAs(source, id, "file");
  };
  useShortcuts(
    {
      "Ctrl+c": () => run("discord"),
      "Ctrl+Shift+c": () => reason === null && run("link"),
      x: () => run("options"),
    },
    keys && source !== null && !dialog,
  );

  const items: MenuEntry[] = source
    ? shareItems(source, reason, limit).flatMap<MenuEntry>((item) => [
        ...(item.group ? [{ type: "separator" as const }] : []),
        { type: "action", label: item.label, detail: item.detail, ...(item.key ? { hint: item.key } : {}), disabled: item.disabled ?? false, run: () => run(item.id) },
      ])
    : [];
  return (
    <>
      <Button
        size="sm"
        variant={primary ? "primary" : "secondary"}
        disabled={!source}
        aria-haspopup="menu"
        hint={hint ?? (primary ? "Ctrl C" : undefined)}
        onClick={(e) => {
          button.current = e.currentTarget;
          const r = e.currentTarget.getBoundingClientRect();
          setMenu({ x: r.right, y: r.bottom });
        }}
      >
        Share
        {hint ?? primary ? null : <Icon name="chevronDown" size={10} />}
      </Button>
      {menu && source ? <ContextMenu at={menu} keyboard={false} onClose={() => setMenu(null)} returnFocus={button.current} label="Share" items={items} /> : null}
      {dialog && source ? <ExportDialog source={source} actions={actions} onClose={() => setDialog(false)} /> : null}
    </>
  );
}
