import type { ReactNode } from "react";
import { useApp, useNavigation } from "../page/context";
import type { SettingsSection } from "../page/routes";
import type { PcView } from "../lib/account/pcs";
import { usePcs } from "../page/account";
import { APP_VERSION, versionLine } from "../lib/updates";
import { ContextMenu, tidyMenu, useContextMenu } from "../ui/context-menu";
import { Dialog } from "../ui/dialog";
import { Icon } from "../ui/icons";
import { NEEDS_RECORDER, isPcSection, pcSections, scopedPc, settingsNav, type PcSection, type SettingsNavItem } from "./nav";
import { SettingsWaiting } from "./rows";
import { PcScopeProvider, usePcScope } from "./scope";
import { AccountPage } from "./sections/AccountPage";
import { AudioPage } from "./sections/AudioPage";
import { CloudPage } from "./sections/CloudPage";
import { PcsPage } from "./sections/PcsPage";
import { CapturePage } from "./sections/CapturePage";
import { DiagnosticsPage } from "./sections/DiagnosticsPage";
import { GamesPage } from "./sections/GamesPage";
import { HotkeysPage } from "./sections/HotkeysPage";
import { OverlayPage } from "./sections/OverlayPage";
import { PrivacyPage } from "./sections/PrivacyPage";
import { ShareLinksPage } from "./sections/ShareLinksPage";
import { SharingPage } from "./sections/SharingPage";
import { SoundsPage } from "./sections/SoundsPage";
import { StartupPage } from "./sections/StartupPage";
import { StoragePage } from "./sections/StoragePage";
import { StorageRulesPage } from "./sections/StorageRulesPage";
import "./settings.css";

// The settings layer: its navigation, the page of the open section, and the close button.

const CONNECTING = "Connecting to the recorder…";

const PC_PAGES: Record<PcSection, () => ReactNode> = {
  capture: () => <CapturePage />,
  audio: () => <AudioPage />,
  hotkeys: () => <HotkeysPage />,
  overlay: () => <OverlayPage />,
  sounds: () => <SoundsPage />,
  startup: () => <StartupPage />,
  diagnostics: () => <DiagnosticsPage />,
};

const ACCOUNT_PAGES: Partial<Record<SettingsSection, () => ReactNode>> = {
  account: () => <AccountPage />,
  cloud: () => <CloudPage />,
  pcs: () => <PcsPage />,
  shareLinks: () => <ShareLinksPage />,
  games: () => <GamesPage />,
  sharing: () => <SharingPage />,
  privacy: () => <PrivacyPage />,
  storage: () => <StoragePage />,
  storageRules: () => <StorageRulesPage />,
};

function PcContent({ section }: { section: PcSection }) {
  const scope = usePcScope();
  const pc = scope.pc;
  if (!pcSections(pc).includes(section)) return <SettingsWaiting>{`${pc.name} is a storage box, so it has no ${section} settings.`}</SettingsWaiting>;
  if (section !== "diagnostics" && scope.settings === null)
    return <SettingsWaiting>{pc.local ? CONNECTING : `No settings from ${pc.name} yet.`}</SettingsWaiting>;
  return <>{PC_PAGES[section]()}</>;
}

function AccountContent({ section }: { section: SettingsSection }) {
  const ready = useApp((s) => s.pcSettings !== null && s.accountSettings !== null);
  if (NEEDS_RECORDER.includes(section) && !ready) return <SettingsWaiting>{CONNECTING}</SettingsWaiting>;
  const page = ACCOUNT_PAGES[section];
  return page ? <>{page()}</> : null;
}

function NavEntry({ item, onOpen }: { item: SettingsNavItem; onOpen: (item: SettingsNavItem) => void }) {
  return (
    <button type="button" className="nav-row settings-nav-row" aria-current={item.current ? "page" : undefined} onClick={() => onOpen(item)}>
      {item.label}
    </button>
  );
}

export function SettingsDialog({ section, pc }: { section: SettingsSection; pc: string | null }) {
  const nav = useNavigation();
  const pcs = usePcs();
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  const update = useApp((s) => s.update);
  const groups = settingsNav({ signedIn, pcs, section, pc });
  const close = () => nav.layer({ settings: null, pc: null });
  const open = (item: SettingsNavItem) => nav.layer({ settings: item.section, pc: item.pc });
  const firstEntry = (p: PcView) => nav.layer({ settings: pcSections(p)[0]!, pc: p.id });
  const scoped: PcView | null = isPcSection(section) ? scopedPc(pcs, pc) : null;
  const headMenu = useContextMenu<PcView>();
  const headItems = (p: PcView) =>
    tidyMenu([
      pcSections(p).length > 0 ? { type: "action", label: "Open settings", run: () => firstEntry(p) } : null,
      p.role === "recorder" ? { type: "action", label: "Clips recorded here", run: () => nav.go({ name: "clips", recordedOn: p.id }) } : null,
      { type: "action", label: "Manage PCs", run: () => nav.layer({ settings: "pcs", pc: null }) },
    ]);

  return (
    <Dialog label="Settings" onClose={close} style={{ width: "min(960px, calc(100vw - 48px))", height: "min(680px, calc(100vh - 48px))" }}>
      <div className="settings-dialog">
        <nav className="settings-nav" aria-label="Settings sections">
          <h2 className="settings-nav-title">Settings</h2>
          <div className="settings-nav-groups">
            {groups.map((group) => (
              <div key={group.title} className="settings-nav-group" role="group" aria-label={group.title}>
                <div className="settings-nav-heading">{group.title}</div>
                {group.type === "items" ? (
                  group.items.map((item) => <NavEntry key={`${item.section}-${item.pc ?? ""}`} item={item} onOpen={open} />)
                ) : (
                  <>
                    {group.pcs.map((block) => (
                      <div key={block.pc.id} className="settings-nav-pc">
                        <button
                          type="button"
                          className="nav-row settings-nav-row settings-nav-pc-head"
                          aria-expanded={block.expanded}
                          data-open={headMenu.open?.target.id === block.pc.id || undefined}
                          onClick={() => firstEntry(block.pc)}
                          {...headMenu.trigger(block.pc)}
                        >
                          <Icon name={block.expanded ? "chevronDown" : "chevronRight"} size={10} />
                          <span>{block.pc.name}</span>
                          {block.tag ? <span className="settings-nav-tag">{block.tag}</span> : null}
                        </button>
                        {block.expanded ? (
                          <div className="settings-nav-indent">
                            {block.items.map((item) => (
                              <NavEntry key={item.section} item={item} onOpen={open} />
                            ))}
                          </div>
                        ) : null}
                      </div>
                    ))}
                    <NavEntry item={group.manage} onOpen={open} />
                  </>
                )}
              </div>
            ))}
          </div>
          <div className="settings-version">{versionLine(APP_VERSION, update)}</div>
          {headMenu.open ? <ContextMenu {...headMenu.open.placement} label={headMenu.open.target.name} items={headItems(headMenu.open.target)} /> : null}
        </nav>
        <div className="settings-content">
          <button type="button" className="settings-close" aria-label="Close settings" onClick={close}>
            <span aria-hidden="true" data-text="Esc" />
            <Icon name="close" size={12} />
          </button>
          <div className="settings-scroll" key={`${section}|${pc ?? ""}`}>
            {isPcSection(section) ? (
              scoped ? (
                <PcScopeProvider pc={scoped}>
                  <PcContent section={section} />
                </PcScopeProvider>
              ) : (
                <SettingsWaiting>{CONNECTING}</SettingsWaiting>
              )
            ) : (
              <AccountContent section={section} />
            )}
          </div>
        </div>
      </div>
    </Dialog>
  );
}
