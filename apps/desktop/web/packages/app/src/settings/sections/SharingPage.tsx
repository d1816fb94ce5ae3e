import { useApp } from "../../page/context";
import { formatIsoDate } from "../../lib/format";
import { FILE_NAME_TEMPLATES, fileNameFrom } from "../../lib/sharing";
import type { Preferences } from "../../lib/preferences";
import { Select } from "../../ui/menu";
import { SettingGroup, SettingRow, SettingsPage } from "../rows";
import { usePrefs } from "../scope";
import { EXPORT_AUDIO } from "./AudioPage";

// The Sharing page: this install's defaults for sharing and exporting files.

type Share = Preferences["share"];

const FORMATS: { value: Share["format"]; label: string }[] = [
  { value: "discord", label: "Discord" },
  { value: "fullQuality", label: "Full quality" },
  { value: "vertical", label: "Vertical" },
  { value: "gif", label: "GIF" },
];
const DISCORD_LIMITS: { value: Share["discordLimit"]; label: string }[] = [
  { value: 10, label: "10 MB, free" },
  { value: 50, label: "50 MB, Nitro Basic" },
  { value: 500, label: "500 MB, Nitro" },
];
const AFTER_COPY: { value: Share["afterCopy"]; label: string }[] = [
  { value: "markReviewed", label: "Mark clip as reviewed" },
  { value: "nothing", label: "Leave it in the Inbox" },
];
const CONTAINERS: { value: Share["container"]; label: string }[] = [
  { value: "mp4", label: "MP4" },
  { value: "mkv", label: "MKV" },
];

export function SharingPage() {
  const [prefs, updatePrefs] = usePrefs();
  const now = useApp((s) => s.now);
  const share = prefs.share;
  const set = (patch: Partial<Share>) => updatePrefs((p) => ({ ...p, share: { ...p.share, ...patch } }));
  const example = fileNameFrom(share.fileName, { game: "Valorant", title: "Ace Round 14", date: formatIsoDate(now) }, share.container);
  return (
    <SettingsPage title="Sharing">
      <SettingGroup title="Defaults">
        <SettingRow label="Default format" detail="Used by Ctrl C and the tray">
          <Select label="Default format" value={share.format} options={FORMATS} onChange={(format) => set({ format })} />
        </SettingRow>
        <SettingRow label="Discord upload limit" detail="50 MB or 500 MB with Nitro">
          <Select label="Discord upload limit" value={share.discordLimit} options={DISCORD_LIMITS} onChange={(discordLimit) => set({ discordLimit })} />
        </SettingRow>
        <SettingRow label="Audio in exports">
          <Select label="Audio in exports" value={share.audio} options={EXPORT_AUDIO} onChange={(audio) => set({ audio })} />
        </SettingRow>
        <SettingRow label="After copying">
          <Select label="After copying" value={share.afterCopy} options={AFTER_COPY} onChange={(afterCopy) => set({ afterCopy })} />
        </SettingRow>
      </SettingGroup>
      <SettingGroup title="Files">
        <SettingRow label="File name" detail={example}>
          <Select label="File name" value={share.fileName} options={FILE_NAME_TEMPLATES.map((t) => ({ value: t, label: t }))} onChange={(fileName) => set({ fileName })} />
        </SettingRow>
        <SettingRow label="Container">
          <Select label="Container" value={share.container} options={CONTAINERS} onChange={(container) => set({ container })} />
        </SettingRow>
      </SettingGroup>
    </SettingsPage>
  );
}
