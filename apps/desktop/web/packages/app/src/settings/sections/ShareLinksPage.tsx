import { useApp, useHost, useNavigation, useStore } from "../../page/context";
import { DEFAULT_EXPIRY_CHOICES, expiresLabel, expiryOfKey, formatViews, keyOfDays, LINK_EXPIRY_CHOICES, sharedAgo, withoutScheme } from "../../lib/account/links";
import { accountPlan } from "../../lib/account/plan";
import type { Share } from "../../lib/account/records";
import { useLibrary } from "../../page/account";
import { formatBytes, plural } from "../../lib/format";
import { ClipThumbnail } from "../../components/clips/ClipThumbnail";
import { ContextMenu, SEPARATOR, useContextMenu, type MenuEntry } from "../../ui/context-menu";
import { Button } from "../../ui/controls";
import { EmptyState } from "../../ui/empty-state";
import { Select } from "../../ui/menu";
import { Thumbnail } from "../../ui/pictures";
import { NO_THUMBNAIL } from "../../lib/thumbnails";
import { SettingGroup, SettingRow, SettingsPage } from "../rows";
import { SignInPrompt } from "../sign-in-prompt";

// The account's public share links: their views and expiry, copied, opened, re-timed or revoked,
// and when new links expire.

export function ShareLinksPage() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const library = useLibrary();
  const shares = useApp((s) => s.shares);
  const cloud = useApp((s) => s.cloud);
  const now = useApp((s) => s.now);
  const linkExpiryDays = useApp((s) => (s.accountSettings ? (s.accountSettings.sharing?.linkExpiryDays ?? null) : undefined));
  const menu = useContextMenu<Share>();
  if (!shares)
    return (
      <SettingsPage title="Share links">
        <SignInPrompt title="Sign in to use share links" />
      </SettingsPage>
    );

  const plan = cloud.type === "signedIn" ? accountPlan(cloud.account) : null;
  const limit = plan?.limits.shareLinks ?? null;
  const linked = new Set(shares.map((s) => s.clipId));
  const bytes = [...linked].reduce((sum, id) => sum + (library.byId.get(id)?.clip.size ?? 0), 0);
  const sub = [
    plural(shares.length, "link"),
    bytes > 0 ? `${formatBytes(bytes)} in the cloud` : null,
    limit !== null ? `${limit} share links on Free: a new one expires the oldest` : null,
  ]
    .filter(Boolean)
    .join(" · ");
  const titleOf = (s: Share) => s.title ?? library.byId.get(s.clipId)?.clip.title ?? "Clip";
  const setExpiry = (s: Share, key: string) => void store.cloud.setLinkExpiry(s.id, expiryOfKey(key));
  const copy = async (s: Share) => {
    if (await host.copyText(s.url).catch(() => false)) store.toast({ title: "Link copied", detail: s.url });
    else store.toast({ title: "Couldn't copy the link", detail: s.url, tone: "problem" });
  };
  const menuItems = (s: Share): MenuEntry[] => [
    { type: "action", label: "Copy link", run: () => void copy(s) },
    { type: "action", label: "Open link", run: () => void host.openUrl(s.url).catch((error: unknown) => store.toastError("Couldn't open the link", error)) },
    { type: "submenu", label: "Expires", items: LINK_EXPIRY_CHOICES.map((c) => ({ type: "action", label: c.label, run: () => setExpiry(s, c.value) })) },
    SEPARATOR,
    { type: "action", label: "Revoke", danger: true, run: () => void store.cloud.revokeLink(s.id) },
  ];

  return (
    <SettingsPage title="Share links" sub={sub}>
      {shares.length === 0 ? (
        <EmptyState
          layout="inset"
          icon="link"
          title="No share links yet"
          line="Share a clip as a link and it shows up here."
          primary={{
            label: "Open Clips",
            accent: true,
            onClick: () => {
              nav.layer({ settings: null, pc: null });
              nav.go({ name: "clips" });
            },
          }}
        />
      ) : (
        <table className="rules-table share-links" aria-label="Share links">
          <thead>
            <tr>
              <th>Clip</th>
              <th>Views</th>
              <th>Expires</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {shares.map((s) => {
              const entry = library.byId.get(s.clipId);
              const title = titleOf(s);
              return (
                <tr key={s.id} aria-label={title} tabIndex={0} data-open={menu.open?.target.id === s.id || undefined} {...menu.trigger(s)}>
                  <td>
                    <span className="share-link-clip">
                      {entry ? <ClipThumbnail clip={entry.clip} width={56} height={32} /> : <Thumbnail source={NO_THUMBNAIL} width={56} height={32} />}
                      <span className="share-link-text">
                        <span>{title}</span>
                        <span className="muted">{`${withoutScheme(s.url)} · ${sharedAgo(s.createdAt, now)}`}</span>
                      </span>
                    </span>
                  </td>
                  <td className="tabular">{formatViews(s.views ?? 0)}</td>
                  <td>
                    <Select label={`${title} link expires`} value="" display={expiresLabel(s.expiresAt, now)} options={LINK_EXPIRY_CHOICES} onChange={(key) => setExpiry(s, key)} />
                  </td>
                  <td>
                    <Button size="xs" variant="quiet" onClick={() => void store.cloud.revokeLink(s.id)}>
                      Revoke
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {linkExpiryDays !== undefined ? (
        <SettingGroup title="New links">
          <SettingRow label="New links expire" detail="You can change it per link">
            <Select
              label="New links expire"
              value={keyOfDays(linkExpiryDays)}
              display={linkExpiryDays === null ? "Never" : `${linkExpiryDays} days`}
              options={DEFAULT_EXPIRY_CHOICES}
              onChange={(key) => void store.cloud.setNewLinksExpire(expiryOfKey(key))}
            />
          </SettingRow>
        </SettingGroup>
      ) : null}
      {menu.open ? <ContextMenu {...menu.open.placement} label={titleOf(menu.open.target)} items={menuItems(menu.open.target)} /> : null}
    </SettingsPage>
  );
}
