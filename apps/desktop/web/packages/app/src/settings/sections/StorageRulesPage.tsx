import { usePrefs, useLoadedPcSettings } from "../scope";
import { useApp, useNavigation } from "../../page/context";
import { usePcs } from "../../page/account";
import { DEFAULT_VOLUME_POLICY, WHEN_FULL_LABEL, driveLetterOf, isActive, volumesOf } from "../../lib/folders";
import { ruleLabel, STORAGE_CATEGORIES, type StorageCategory } from "../../lib/storage-overview";
import type { KeepRule } from "../../lib/preferences";
import { Button, Toggle } from "../../ui/controls";
import { Select } from "../../ui/menu";
import { SettingRow, SettingsPage } from "../rows";
import { StorageTabs } from "./StoragePage";

// The Storage page's Rules tab: how long each kind of footage stays on this PC, what a full
// folder does, moving older footage between folders, and shrinking old sessions.

const RULE_DAYS = [7, 14, 30, 90];
type Column = "thisPc" | "storageBox" | "cloud";
const MOVE_DAYS = [1, 3, 7, 14, 30];

const dayWord = (d: number) => (d === 1 ? "1 day" : `${d} days`);

function keepOptions(rule: Extract<KeepRule, { type: "keep" }>, shownDays: number | null) {
  const days = shownDays !== null && !RULE_DAYS.includes(shownDays) ? [shownDays, ...RULE_DAYS] : RULE_DAYS;
  return [
    ...days.map((d) => ({ value: d, label: ruleLabel({ ...rule, keepDays: d }) })),
    { value: null as number | null, label: ruleLabel({ ...rule, keepDays: null }) },
  ];
}

export function StorageRulesPage() {
  const nav = useNavigation();
  const [settings, update] = useLoadedPcSettings();
  const [prefs, updatePrefs] = usePrefs();
  const rules = prefs.storageRules;
  const policy = settings.disk.volumePolicy ?? DEFAULT_VOLUME_POLICY;
  const active = volumesOf(settings.disk).filter(isActive);

  const pcs = usePcs();
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  const box = pcs.find((p) => p.role === "storageBox" && !p.local) ?? null;
  const columns: { id: Column; label: string }[] = [
    { id: "thisPc", label: "This PC" },
    ...(box ? [{ id: "storageBox" as const, label: box.name }] : []),
    ...(signedIn ? [{ id: "cloud" as const, label: "Cloud" }] : []),
  ];
  const setKeep = (kind: StorageCategory, column: Column, rule: KeepRule) =>
    updatePrefs((p) => ({
      ...p,
      storageRules: { ...p.storageRules, keep: { ...p.storageRules.keep, [kind]: { ...p.storageRules.keep[kind], [column]: rule } } },
    }));
  const setPolicy = (change: Partial<typeof policy>) =>
    update((s) => ({ ...s, disk: { ...s.disk, volumePolicy: { ...(s.disk.volumePolicy ?? DEFAULT_VOLUME_POLICY), ...change } } }));

  const moveChoices = (() => {
    const current = policy.moveOlder;
    const days = current && !MOVE_DAYS.includes(current.afterDays) ? [...MOVE_DAYS, current.afterDays].sort((a, b) => a - b) : MOVE_DAYS;
    const options: { value: string; label: string }[] = [{ value: "never", label: "Never" }];
    for (const folder of active.filter((v) => v.role !== "record"))
      for (const d of days) options.push({ value: `${d}:${folder.id}`, label: `After ${dayWord(d)} → ${driveLetterOf(folder.path)}` });
    return { options, value: current ? `${current.afterDays}:${current.to}` : "never" };
  })();

  const shrink = rules.shrinkOldSessions;
  const perGame = rules.perGame;

  return (
    <SettingsPage title="Storage" aside={<StorageTabs current="storageRules" />}>
      <table className="rules-table" aria-label="Storage rules">
        <thead>
          <tr>
            <th scope="col">Kind</th>
            {columns.map((col) => (
              <th key={col.id} scope="col">
                {col.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {STORAGE_CATEGORIES.map((c) => (
            <tr key={c.id}>
              <th scope="row">{c.rules}</th>
              {columns.map((col) => {
                const rule = rules.keep[c.id][col.id];
                // The recorder keeps this PC's full sessions for its own number of days.
                const sessionsCell = col.id === "thisPc" && c.id === "sessions" && rule.type === "keep";
                const shown: KeepRule = sessionsCell && rule.type === "keep" ? { ...rule, keepDays: settings.disk.keepSessionsDays } : rule;
                return (
                  <td key={col.id}>
                    {shown.type === "keep" && rule.type === "keep" ? (
                      <Select
                        label={`${c.rules} on ${col.label}`}
                        value={shown.keepDays}
                        options={keepOptions(rule, shown.keepDays)}
                        onChange={(keepDays) => {
                          setKeep(c.id, col.id, { ...rule, keepDays });
                          if (sessionsCell && keepDays !== null) update((s) => ({ ...s, disk: { ...s.disk, keepSessionsDays: keepDays } }));
                        }}
                      />
                    ) : (
                      <span className="setting-value">{ruleLabel(rule)}</span>
                    )}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <div className="setting-group-rows">
        <SettingRow label="When a place is full" detail="Recording never stops">
          <Select
            label="When a place is full"
            value={policy.whenFull}
            options={(Object.keys(WHEN_FULL_LABEL) as (keyof typeof WHEN_FULL_LABEL)[]).map((k) => ({ value: k, label: WHEN_FULL_LABEL[k] }))}
            onChange={(whenFull) => setPolicy({ whenFull })}
          />
        </SettingRow>
        {active.length > 1 ? (
          <SettingRow label="Move older footage" detail="Between this PC's folders">
            <Select
              label="Move older footage"
              value={moveChoices.value}
              options={moveChoices.options}
              onChange={(choice) => {
                if (choice === "never") return setPolicy({ moveOlder: null });
                const [days, ...to] = choice.split(":");
                setPolicy({ moveOlder: { afterDays: Number(days), to: to.join(":") } });
              }}
            />
          </SettingRow>
        ) : null}
        {box ? (
          <SettingRow label={`Move old sessions to the ${box.name}`} detail={`Full sessions after ${rules.moveOldSessions.afterDays} days`}>
            <Toggle
              checked={rules.moveOldSessions.enabled}
              label={`Move old sessions to the ${box.name}`}
              onChange={(enabled) => updatePrefs((p) => ({ ...p, storageRules: { ...p.storageRules, moveOldSessions: { ...p.storageRules.moveOldSessions, enabled } } }))}
            />
          </SettingRow>
        ) : null}
        <SettingRow label="Shrink old sessions" detail={`After ${shrink.afterDays} days to ${shrink.height}p · saves about 60%`}>
          <Toggle
            checked={shrink.enabled}
            label="Shrink old sessions"
            onChange={(enabled) => updatePrefs((p) => ({ ...p, storageRules: { ...p.storageRules, shrinkOldSessions: { ...p.storageRules.shrinkOldSessions, enabled } } }))}
          />
        </SettingRow>
        <SettingRow label="Per game" detail={perGame.length ? perGame.map((g) => g.summary).join(" · ") : "Every game follows the rules above"}>
          <Button size="sm" onClick={() => nav.go({ name: "game", gameId: perGame[0]?.game ?? "valorant" })}>
            Edit
          </Button>
        </SettingRow>
      </div>
    </SettingsPage>
  );
}
