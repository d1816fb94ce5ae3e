import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useApp, useHost, useNavigation, useRemote, useStore } from "../../page/context";
import { BOX_KEEP_DAYS } from "../../state/store";
import { boxDetail, formatSeen, recorderDetail, sessionDetail, type PcView } from "../../lib/account/pcs";
import { mirrorSettings, type PairingCode, type WebSession } from "../../lib/account/records";
import { usePcs } from "../../page/account";
import { ContextMenu, SEPARATOR, tidyMenu, useContextMenu, type MenuEntry } from "../../ui/context-menu";
import { Button } from "../../ui/controls";
import { EmptyState } from "../../ui/empty-state";
import { Icon, type IconName } from "../../ui/icons";
import { PcRenameField } from "../../components/cloud/PcRenameField";
import { Select } from "../../ui/menu";
import { pcSections } from "../nav";
import { SettingGroup, SettingsPage } from "../rows";
import { SignInPrompt } from "../sign-in-prompt";

// Manage PCs: this PC, the other recorders, the storage boxes with what they keep, the browsers
// and apps signed in elsewhere, and the card that pairs a new device.

const KEEP_CHOICES = [
  { value: BOX_KEEP_DAYS.everything, label: "Keep everything" },
  { value: BOX_KEEP_DAYS.days90, label: "Keep 90 days" },
  { value: BOX_KEEP_DAYS.days30, label: "Keep 30 days" },
];

/** The countdown of a pairing code: "Expires in 9:58", "Expired", "Creating a code". */
export function pairingMeta(code: PairingCode | null, now: number): string {
  if (!code) return "Creating a code";
  if (code.expiresAt <= now) return "Expired";
  const seconds = Math.max(0, Math.ceil((code.expiresAt - now) / 1000));
  return `Expires in ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function PairCard() {
  const store = useStore();
  const now = useApp((s) => s.now);
  const [code, setCode] = useState<PairingCode | null>(null);
  const live = useRef(true);
  // Asked once when the card shows (the store stays the same); New code asks again.
  const ask = useCallback(() => {
    setCode(null);
    void store.cloud.createPairingCode().then((made) => {
      if (live.current) setCode(made);
    });
  }, [store]);
  useEffect(() => {
    live.current = true;
    ask();
    return () => {
      live.current = false;
    };
  }, [ask]);
  const host = store.cloudApi?.host;
  return (
    <div className="pair-card" role="group" aria-label="Pair a device">
      <b>Pair a device</b>
      <p>{`Enter this code in Halvane on the other PC, or at ${host ? `${host}/pair` : "/pair"} in a browser.`}</p>
      <div className="pair-code tabular">{code?.code ?? "····-····"}</div>
      <div className="setting-detail">
        {pairingMeta(code, now)}
        {" · "}
        <Button size="xs" variant="quiet" onClick={ask}>
          New code
        </Button>
      </div>
    </div>
  );
}

function Row({ pc, icon, name, detail, children, menu, open }: { pc?: string; icon: IconName; name: ReactNode; detail: string; children?: ReactNode; menu: object; open: boolean }) {
  return (
    <div className="setting-row pc-row" tabIndex={0} data-pc={pc} data-open={open || undefined} {...menu}>
      <Icon name={icon} size={16} />
      <div className="setting-text">
        <div className="setting-label">{name}</div>
        <div className="setting-detail">{detail}</div>
      </div>
      {children ? <div className="setting-control">{children}</div> : null}
    </div>
  );
}

type Target = { type: "pc"; pc: PcView } | { type: "session"; session: WebSession };

export function PcsPage() {
  const store = useStore();
  const nav = useNavigation();
  const host = useHost();
  // A browser driving a PC lists the other recorders as PCs of their own; the recorder's own PC
  // lists them with the places signed in elsewhere.
  const driving = useRemote() !== null;
  const ownPc = !driving && host.kind === "desktop";
  const pcs = usePcs();
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  const devices = useApp((s) => s.devices);
  const webSessions = useApp((s) => s.webSessions);
  const mirrors = useApp((s) => s.mirrors);
  const now = useApp((s) => s.now);
  const [renaming, setRenaming] = useState<string | null>(null);
  // Where the rename was opened from: the row's Rename button, or the row (through its menu).
  const renamedFrom = useRef<"button" | "row">("row");
  const rename = (pc: PcView, from: "button" | "row") => {
    renamedFrom.current = from;
    setRenaming(pc.id);
  };
  const renameReturn = (pc: PcView) => () => {
    const row = document.querySelector<HTMLElement>(`.pc-row[data-pc="${CSS.escape(pc.id)}"]`);
    if (renamedFrom.current === "row") return row;
    return [...(row?.querySelectorAll<HTMLElement>("button") ?? [])].find((b) => b.textContent === "Rename") ?? row;
  };
  const [pairing, setPairing] = useState(false);
  const menu = useContextMenu<Target>();

  // A browser is no PC: there every recorder, the one it drives too, is one of the others.
  const thisPc = pcs.find((p) => p.role === "recorder" && p.isThisPc) ?? pcs.find((p) => p.isThisPc) ?? null;
  const others = pcs.filter((p) => p.role === "recorder" && p !== thisPc);
  const boxes = pcs.filter((p) => p.role === "storageBox" && p !== thisPc);
  const sessions = (webSessions ?? []).filter((w) => !w.current);
  const alone = others.length === 0 && boxes.length === 0;
  const isDevice = (pc: PcView) => devices.some((d) => d.id === pc.id);
  const boxIds = boxes.map((b) => b.id).join(",");

  useEffect(() => {
    if (!signedIn) return;
    for (const id of boxIds ? boxIds.split(",") : []) void store.cloud.loadMirror(id);
  }, [boxIds, signedIn, store]);

  const name = (pc: PcView) =>
    renaming === pc.id ? (
      <PcRenameField pc={pc} className="field" onEnd={() => setRenaming(null)} returnFocus={renameReturn(pc)} />
    ) : (
      pc.name
    );
  const canRemove = (pc: PcView) =>
    isDevice(pc) && !pc.isThisPc && (pc.role === "storageBox" ? !mirrors[pc.id] : pc.presence.type === "offline");
  const renameButton = (pc: PcView) =>
    isDevice(pc) && renaming !== pc.id ? (
      <Button size="xs" variant="quiet" onClick={() => rename(pc, "button")}>
        Rename
      </Button>
    ) : null;
  const removeButton = (pc: PcView) => (
    <Button size="xs" variant="quiet" onClick={() => void store.cloud.removeDevice(pc)}>
      Remove
    </Button>
  );
  const pcMenu = (pc: PcView) => menu.trigger({ type: "pc", pc });
  const openFor = (pc: PcView) => menu.open?.target.type === "pc" && menu.open.target.pc.id === pc.id;
  const recorderRow = (pc: PcView, icon: IconName) => (
    <Row key={pc.id} pc={pc.id} icon={icon} name={name(pc)} detail={recorderDetail(pc, now)} menu={pcMenu(pc)} open={openFor(pc)}>
      {pc.presence.type === "offline" && canRemove(pc) ? removeButton(pc) : renameButton(pc)}
    </Row>
  );

  const menuItems = (target: Target): MenuEntry[] => {
    if (target.type === "session") return [{ type: "action", label: "Sign out", run: () => void store.cloud.signOutSession(target.session.id) }];
    const pc = target.pc;
    return tidyMenu([
      { type: "action", label: "Settings", run: () => nav.layer({ settings: pcSections(pc)[0]!, pc: pc.local ? null : pc.id }) },
      pc.role === "recorder" ? { type: "action", label: "Clips recorded here", run: () => nav.go({ name: "clips", recordedOn: pc.id }) } : null,
      isDevice(pc) && renaming !== pc.id ? { type: "action", label: "Rename", run: () => rename(pc, "row") } : null,
      SEPARATOR,
      canRemove(pc) ? { type: "action", label: "Remove", danger: true, run: () => void store.cloud.removeDevice(pc) } : null,
    ]);
  };

  return (
    <SettingsPage title="PCs">
      {thisPc ? (
        <SettingGroup title="This PC">
          <Row pc={thisPc.id} icon="monitor" name={name(thisPc)} detail={recorderDetail(thisPc, now)} menu={pcMenu(thisPc)} open={openFor(thisPc)}>
            {renameButton(thisPc)}
          </Row>
        </SettingGroup>
      ) : null}
      {!signedIn ? (
        <SignInPrompt title="Sign in to pair PCs" />
      ) : (
        <>
          {driving && others.length > 0 ? <SettingGroup title="Recorders">{others.map((pc) => recorderRow(pc, pc.presence.type === "offline" ? "laptop" : "monitor"))}</SettingGroup> : null}
          {boxes.length > 0 ? (
            <SettingGroup title="Storage boxes">
              {boxes.map((box) => {
                const settings = mirrorSettings(mirrors[box.id]);
                const keep: number = Math.min(settings?.disk.keepSessionsDays ?? BOX_KEEP_DAYS.everything, BOX_KEEP_DAYS.everything);
                return (
                  <Row key={box.id} pc={box.id} icon="server" name={name(box)} detail={boxDetail(box, now)} menu={pcMenu(box)} open={openFor(box)}>
                    {box.presence.type === "online" && box.syncedAt !== null ? <span className="setting-detail">{`Synced ${formatSeen(box.syncedAt, now)}`}</span> : null}
                    {settings ? (
                      <Select
                        label={`What ${box.name} keeps`}
                        value={keep}
                        options={KEEP_CHOICES}
                        onChange={(days) => void store.cloud.updateRemotePcSettings(box.id, (s) => ({ ...s, disk: { ...s.disk, keepSessionsDays: days } }))}
                      />
                    ) : (
                      removeButton(box)
                    )}
                  </Row>
                );
              })}
            </SettingGroup>
          ) : null}
          {sessions.length > 0 || (ownPc && others.length > 0) ? (
            <SettingGroup title="Signed in elsewhere">
              {sessions.map((w) => (
                <Row
                  key={w.id}
                  icon={w.client === "desktopApp" ? "monitor" : "globe"}
                  name={w.label}
                  detail={sessionDetail(w, now)}
                  menu={menu.trigger({ type: "session", session: w })}
                  open={menu.open?.target.type === "session" && menu.open.target.session.id === w.id}
                >
                  <Button size="xs" variant="quiet" onClick={() => void store.cloud.signOutSession(w.id)}>
                    Sign out
                  </Button>
                </Row>
              ))}
              {ownPc ? others.map((pc) => recorderRow(pc, "laptop")) : null}
            </SettingGroup>
          ) : null}
          {alone && !pairing ? (
            <SettingGroup title="Other PCs">
              <EmptyState
                layout="inset"
                icon="monitor"
                title="No other PCs yet"
                line="Pair a storage box or another gaming PC."
                primary={{ label: "Pair a device", onClick: () => setPairing(true), accent: true }}
              />
            </SettingGroup>
          ) : (
            <PairCard />
          )}
        </>
      )}
      {menu.open ? (
        <ContextMenu
          {...menu.open.placement}
          label={menu.open.target.type === "pc" ? menu.open.target.pc.name : menu.open.target.session.label}
          items={menuItems(menu.open.target)}
        />
      ) : null}
    </SettingsPage>
  );
}
