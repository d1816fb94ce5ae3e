import type { SettingsSection } from "../page/routes";
import { pcTag, type PcView } from "../lib/account/pcs";

// The settings navigation as pure tables: which sections a PC has, which PC a page edits, and
// the groups of entries the dialog draws.

export const PC_SECTIONS = ["capture", "audio", "hotkeys", "overlay", "sounds", "startup", "diagnostics"] as const;
export type PcSection = (typeof PC_SECTIONS)[number];

const BOX_SECTIONS: readonly PcSection[] = ["startup", "diagnostics"];

export const SECTION_LABEL: Record<Exclude<SettingsSection, "account" | "storageRules">, string> = {
  cloud: "Cloud & plan",
  shareLinks: "Share links",
  games: "Games & auto-clip",
  sharing: "Sharing",
  privacy: "Privacy",
  storage: "Storage",
  capture: "Capture & encoding",
  audio: "Audio",
  hotkeys: "Hotkeys",
  overlay: "Overlay",
  sounds: "Sounds",
  startup: "Startup & tray",
  diagnostics: "Diagnostics",
  pcs: "Manage PCs",
};

/** The account sections that wait for the connected recorder's settings. */
export const NEEDS_RECORDER: readonly SettingsSection[] = ["cloud", "storage", "storageRules", "games"];

export interface SettingsNavItem {
  section: SettingsSection;
  label: string;
  pc: string | null;
  current: boolean;
}

export interface SettingsNavPc {
  pc: PcView;
  tag: string;
  expanded: boolean;
  items: SettingsNavItem[];
}

export type SettingsNavGroup =
  | { type: "items"; title: string; items: SettingsNavItem[] }
  | { type: "pcs"; title: string; pcs: SettingsNavPc[]; manage: SettingsNavItem };

export const isPcSection = (section: SettingsSection | null): section is PcSection => (PC_SECTIONS as readonly string[]).includes(section ?? "");

export function pcSections(pc: Pick<PcView, "role">): readonly PcSection[] {
  return pc.role === "storageBox" ? BOX_SECTIONS : PC_SECTIONS;
}

export function scopedPc(pcs: readonly PcView[], pc: string | null): PcView | null {
  return pcs.find((p) => p.id === pc) ?? pcs.find((p) => p.local) ?? pcs[0] ?? null;
}

export interface NavInputs {
  signedIn: boolean;
  pcs: readonly PcView[];
  section: SettingsSection;
  pc: string | null;
}

export function settingsNav({ signedIn, pcs, section, pc }: NavInputs): SettingsNavGroup[] {
  const open = isPcSection(section) ? scopedPc(pcs, pc) : null;
  const item = (s: SettingsSection, label: string, current = s === section || (s === "storage" && section === "storageRules")): SettingsNavItem => ({
    section: s,
    label,
    pc: null,
    current,
  });
  const pcItems = (p: PcView): SettingsNavItem[] =>
    pcSections(p).map((s) => ({ section: s, label: SECTION_LABEL[s], pc: p.id, current: open?.id === p.id && s === section }));
  const account: SettingsNavGroup = {
    type: "items",
    title: "Account",
    items: [item("account", signedIn ? "Account" : "Sign in"), item("cloud", SECTION_LABEL.cloud), item("shareLinks", SECTION_LABEL.shareLinks)],
  };
  const clips: SettingsNavGroup = {
    type: "items",
    title: "Your clips",
    items: (["games", "sharing", "privacy", "storage"] as const).map((s) => item(s, SECTION_LABEL[s])),
  };
  if (!signedIn) {
    const local = pcs.find((p) => p.local) ?? pcs[0];
    return [account, clips, { type: "items", title: "This PC", items: local ? pcItems(local) : [] }];
  }
  const expandedId = open?.id ?? (pcs.find((p) => p.local) ?? pcs[0])?.id;
  return [
    account,
    clips,
    {
      type: "pcs",
      title: "PCs",
      pcs: pcs.map((p) => ({ pc: p, tag: pcTag(p), expanded: p.id === expandedId, items: pcItems(p) })),
      manage: item("pcs", SECTION_LABEL.pcs),
    },
  ];
}
