import { useMemo, type ReactNode } from "react";
import { useApp, useNavigation, useStore } from "../../page/context";
import type { SettingsSection } from "../../page/routes";
import { freeableHere } from "../../lib/account/library";
import { accountPlan } from "../../lib/account/plan";
import { useLibrary, usePcs } from "../../page/account";
import { placementActions } from "../../components/clips/clip-actions";
import { formatBytes } from "../../lib/format";
import { CATEGORY_COLOR, STORAGE_CATEGORIES, segmentWidth, storageOverview, usageSummary, type PlaceUsage } from "../../lib/storage-overview";
import { Button, Segmented } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { SettingsPage } from "../rows";
import { PcScopeProvider, useLoadedPcSettings } from "../scope";
import { StorageFolders } from "../storage-folders";

// The Storage page's Overview tab: where the footage lives and how much room it takes, with this
// PC's folders and the clean-ups.

export function StorageTabs({ current }: { current: Extract<SettingsSection, "storage" | "storageRules"> }) {
  const nav = useNavigation();
  return (
    <Segmented
      label="Storage view"
      value={current}
      options={[
        { value: "storage" as const, label: "Overview" },
        { value: "storageRules" as const, label: "Rules" },
      ]}
      onChange={(settings) => nav.layer({ settings })}
    />
  );
}

function PlaceCard({ usage, children }: { usage: PlaceUsage; children?: ReactNode }) {
  const used = formatBytes(usage.used);
  const total = usage.capacity !== null ? `${used} of ${formatBytes(usage.capacity)}${usage.capped ? " cap" : ""}` : `${used} used`;
  const capacity = usage.capacity;
  return (
    <div className="storage-card" role="group" aria-label={usage.name}>
      <div className="storage-card-head">
        <span>
          <b>{usage.name}</b> {usage.detail ? <span className="setting-detail">{usage.detail}</span> : null}
        </span>
        <span className="tabular">{total}</span>
      </div>
      {capacity ? (
        <div className="usage-bar" role="img" aria-label={`${usage.name}: ${used} of ${formatBytes(capacity)} used`}>
          {STORAGE_CATEGORIES.filter((c) => usage.bytes[c.id] > 0).map((c) => (
            <span key={c.id} style={{ width: segmentWidth(usage.bytes[c.id], capacity), background: CATEGORY_COLOR[c.id] }} />
          ))}
          {usage.other > 0 ? <span style={{ width: segmentWidth(usage.other, capacity), background: CATEGORY_COLOR.other }} /> : null}
        </div>
      ) : null}
      <div className="setting-detail">{usageSummary(usage)}</div>
      {children}
    </div>
  );
}

const HOUR = 3_600_000;

/** A storage box's folders, from its settings mirror and last report. */
function BoxFolders({ deviceId }: { deviceId: string }) {
  const pcs = usePcs();
  const box = pcs.find((p) => p.id === deviceId);
  if (!box) return null;
  return (
    <PcScopeProvider pc={box}>
      <StorageFolders />
    </PcScopeProvider>
  );
}

export function StoragePage() {
  const nav = useNavigation();
  const store = useStore();
  const [settings] = useLoadedPcSettings();
  const pcs = usePcs();
  const library = useLibrary();
  const here = pcs.find((p) => p.local) ?? pcs.find((p) => p.isThisPc) ?? null;
  const volumes = useApp((s) => s.volumes);
  const deviceId = useApp((s) => s.deviceId);
  const disk = useApp((s) => (s.status?.disk ?? null));
  const cloud = useApp((s) => s.cloud);
  const moveOldSessions = useApp((s) => s.prefs.storageRules.moveOldSessions);
  const hour = useApp((s) => Math.floor(s.now / HOUR) * HOUR);
  const signedIn = cloud.type === "signedIn";
  const plan = signedIn ? accountPlan(cloud.account) : null;
  const boxes = useMemo(() => pcs.filter((p) => p.role === "storageBox" && !p.local), [pcs]);
  const overview = useMemo(
    () =>
      storageOverview({
        disk: settings.disk,
        pcName: here?.name ?? "This PC",
        volumes: volumes,
        deviceId,
        diskReport: disk,
        sessions: Object.values(library.sessions),
        clips: library.clips.map((e) => e.clip),
        boxes,
        boxName: (id) => boxes.find((b) => b.id === id)?.name ?? null,
        plan,
        moveOldSessions,
        now: hour,
      }),
    [settings.disk, here?.name, volumes, deviceId, disk, library, boxes, plan, moveOldSessions, hour],
  );
  const freeable = useMemo(() => freeableHere(library), [library]);
  const freeBytes = Math.max(overview.freeable, freeable.bytes);
  const unclipped = overview.unclipped;

  return (
    <SettingsPage title="Storage" aside={<StorageTabs current="storage" />}>
      <div className="storage-legend" aria-hidden="true">
        {STORAGE_CATEGORIES.map((c) => (
          <span key={c.id}>
            <i style={{ background: CATEGORY_COLOR[c.id] }} />
            {c.legend}
          </span>
        ))}
      </div>
      {overview.places.map((usage) => (
        <PlaceCard key={usage.place.type === "storageBox" ? `storageBox:${usage.place.deviceId}` : usage.place.type} usage={usage}>
          {usage.place.type === "thisPc" && here ? (
            <PcScopeProvider pc={here}>
              <StorageFolders />
            </PcScopeProvider>
          ) : null}
          {usage.place.type === "storageBox" ? <BoxFolders deviceId={usage.place.deviceId} /> : null}
        </PlaceCard>
      ))}
      {unclipped ? (
        <div className="storage-card storage-tidy">
          <Icon name="trash" size={16} />
          <span className="setting-text">
            <span className="setting-label">
              {unclipped.count === 1
                ? `1 session with no clips takes ${formatBytes(unclipped.bytes)}`
                : `${unclipped.count} sessions with no clips take ${formatBytes(unclipped.bytes)}`}
            </span>
            <span className="setting-detail">{unclipped.where.charAt(0).toUpperCase() + unclipped.where.slice(1)}</span>
          </span>
          <Button size="sm" onClick={() => nav.go({ name: "sessions" })}>
            Review
          </Button>
        </div>
      ) : null}
      {freeBytes > 0 ? (
        <div className="storage-card storage-tidy">
          <Icon name="download" size={16} />
          <span className="setting-text">
            <span className="setting-label">Free up {formatBytes(freeBytes)} on this PC</span>
            <span className="setting-detail">Already on another PC or in the cloud</span>
          </span>
          <span title={signedIn ? undefined : "Sign in to free up space"}>
            <Button
              size="sm"
              disabled={!signedIn || freeable.clips.length === 0 || freeable.pcId === null}
              onClick={() => void placementActions(store).freeUpThisPc(freeable.clips, freeable.pcId!)}
            >
              Free up
            </Button>
          </span>
        </div>
      ) : null}
    </SettingsPage>
  );
}
