import { useState, type ReactNode } from "react";
import type { Session } from "@halvane/protocol";
import { useApp, useHost, useNavigation, useStore } from "../page/context";
import { CLOUD_QUALITIES, downloadDetail, expiryMoment, type CloudCodec, type SessionSaveMethod } from "../lib/account/expiry";
import { accountPlan, type AccountPlan } from "../lib/account/plan";
import { usePcs } from "../page/account";
import { sessionCrumb, sessionDuration } from "../lib/clips";
import { formatBytes, formatMonthDay, formatSpan } from "../lib/format";
import { RadioCard } from "../settings/rows";
import { Button, Tag } from "../ui/controls";
import { Dialog } from "../ui/dialog";
import { Icon } from "../ui/icons";
import { Menu, MenuItem, Select, rectOf, type Rect } from "../ui/menu";

// A streamed session's cloud copy on a page: keeping it past retention, saving it to a PC, and
// the dialogs those open. One `useSessionCloud` a page; render its `dialogs` once.

type Open = { type: "overCap"; session: Session } | { type: "save"; session: Session; method: "download" | "cloudExport" } | { type: "download"; session: Session } | null;

export interface SessionCloud {
  onPc: boolean;
  pcName: string;
  keep(session: Session, keep: boolean): void;
  save(session: Session, method?: "download" | "cloudExport"): void;
  download(session: Session): void;
  bytes(sessionId: string): number;
  dialogs: ReactNode;
}

const overCap = (plan: AccountPlan | null) => plan !== null && plan.usage.storage > plan.limits.storage;
const exportMethod = (codec: CloudCodec): SessionSaveMethod => ({ type: "cloudExport", quality: { type: "fullQuality", codec } });

export function useSessionCloud(): SessionCloud {
  const store = useStore();
  const host = useHost();
  const connected = useApp((s) => s.connection.type === "open");
  const expiries = useApp((s) => s.expiries);
  const cloud = useApp((s) => s.cloud);
  const pcs = usePcs();
  const [open, setOpen] = useState<Open>(null);
  const onPc = host.kind === "desktop" && connected;
  const pcName = pcs.find((p) => p.isThisPc)?.name ?? "this PC";
  const plan = cloud.type === "signedIn" ? accountPlan(cloud.account) : null;
  const bytes = (sessionId: string) => expiries[sessionId]?.bytes ?? 0;
  const keepNow = (session: Session, keep: boolean) => void store.cloud.keepSession(session.id, keep);
  const save = (session: Session, method: "download" | "cloudExport" = "download") => setOpen(onPc ? { type: "save", session, method } : { type: "download", session });
  const close = () => setOpen(null);

  const dialogs = open ? (
    open.type === "overCap" ? (
      <OverCapDialog
        session={open.session}
        plan={plan!}
        bytes={bytes(open.session.id)}
        onKeep={() => {
          close();
          keepNow(open.session, true);
        }}
        onSave={() => save(open.session)}
        onClose={close}
      />
    ) : open.type === "save" ? (
      <SaveDialog session={open.session} method={open.method} pcName={pcName} bytes={bytes(open.session.id)} onClose={close} />
    ) : (
      <DownloadDialog session={open.session} onClose={close} />
    )
  ) : null;

  return {
    onPc,
    pcName,
    keep: (session, keep) => {
      if (keep && overCap(plan)) setOpen({ type: "overCap", session });
      else keepNow(session, keep);
    },
    save,
    download: (session) => void store.saveSessionFromCloud(session),
    bytes,
    dialogs,
  };
}

function OverCapDialog({ plan, bytes, onKeep, onSave, onClose }: { session: Session; plan: AccountPlan; bytes: number; onKeep: () => void; onSave: () => void; onClose: () => void }) {
  const nav = useNavigation();
  const used = plan.usage.storage;
  const limit = plan.limits.storage;
  const over = Math.max(0, used - limit);
  const size = bytes > 0 ? `It's ${formatBytes(bytes)}, and kept sessions count toward your storage. ` : "Kept sessions count toward your storage. ";
  return (
    <Dialog
      title="You're over your storage"
      label="You're over your storage"
      size="sm"
      variant="confirm"
      dismiss="explicit"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button onClick={onSave}>Save to PC instead</Button>
          <Button
            variant="primary"
            onClick={() => {
              onClose();
              nav.layer({ settings: "cloud", pc: null });
            }}
          >
            {plan.plan === "free" ? "See plans" : "Add 200 GB"}
          </Button>
        </>
      }
    >
      <p>{`You're using ${formatBytes(used)} of ${formatBytes(limit)}. ${size}New uploads wait until there's room.`}</p>
      <div className="over-cap-bar" aria-hidden="true">
        <span style={{ width: `${((limit / Math.max(used, 1)) * 100).toFixed(2)}%` }} />
        <span className="over" style={{ width: `${((over / Math.max(used, 1)) * 100).toFixed(2)}%` }} />
      </div>
      <div className="over-cap-legend">
        <span>{`${formatBytes(used)} of ${formatBytes(limit)}`}</span>
        <span>{`${formatBytes(over)} over`}</span>
      </div>
      <Button variant="quiet" size="sm" onClick={onKeep}>
        Keep anyway
      </Button>
    </Dialog>
  );
}

function QualitySelect({ codec, onChange }: { codec: CloudCodec; onChange: (codec: CloudCodec) => void }) {
  return (
    <Select
      label="Quality"
      value={codec}
      display={`Original resolution · ${CLOUD_QUALITIES.find((q) => q.codec === codec)!.label}`}
      options={CLOUD_QUALITIES.map((q) => ({ value: q.codec, label: q.label, detail: q.detail }))}
      onChange={onChange}
    />
  );
}

/** "Cancel" and the primary button, which closes the dialog and then saves. */
function SaveFooter({ label, onClose, onSave }: { label: string; onClose: () => void; onSave: () => void }) {
  return (
    <>
      <Button onClick={onClose}>Cancel</Button>
      <Button
        variant="primary"
        onClick={() => {
          onClose();
          onSave();
        }}
      >
        {label}
      </Button>
    </>
  );
}

function SaveDialog({ session, method, pcName, bytes, onClose }: { session: Session; method: "download" | "cloudExport"; pcName: string; bytes: number; onClose: () => void }) {
  const store = useStore();
  const now = useApp((s) => s.now);
  const expiry = useApp((s) => s.expiries[session.id]);
  const free = useApp((s) => s.status?.disk?.free ?? null);
  const [how, setHow] = useState(method);
  const [codec, setCodec] = useState<CloudCodec>("h264");
  const note = expiry?.kept ? "You keep the cloud copy too." : expiry ? `The cloud copy still goes ${formatMonthDay(expiry.expiresAt)} unless you keep it.` : null;
  return (
    <Dialog
      title="Save session to a PC"
      label="Save session to a PC"
      subject={`${sessionCrumb(session, now)} · ${formatSpan(sessionDuration(session))}`}
      size="md"
      note={note}
      onClose={onClose}
      footer={<SaveFooter label="Save to PC" onClose={onClose} onSave={() => void store.saveSessionFromCloud(session, how === "download" ? { type: "download" } : exportMethod(codec))} />}
    >
      <div className="setting-row">
        <span className="setting-label">Save to</span>
        <span className="setting-value">{`${pcName} (this PC)${free !== null ? ` · ${formatBytes(free)} free` : ""}`}</span>
      </div>
      <div role="radiogroup" aria-label="How to save it" className="radio-cards">
        <RadioCard
          checked={how === "download"}
          title={
            <>
              Download <Tag>Recommended</Tag>
            </>
          }
          detail={`Original quality, no re-encode${bytes > 0 ? ` · ${formatBytes(bytes)}` : ""}`}
          onChoose={() => setHow("download")}
        />
        <RadioCard checked={how === "cloudExport"} title="Cloud export" detail="Smaller file, made in the cloud · download it from Exports" onChoose={() => setHow("cloudExport")} />
      </div>
      {how === "cloudExport" ? <QualitySelect codec={codec} onChange={setCodec} /> : null}
    </Dialog>
  );
}

function DownloadDialog({ session, onClose }: { session: Session; onClose: () => void }) {
  const store = useStore();
  const now = useApp((s) => s.now);
  const [codec, setCodec] = useState<CloudCodec>("h264");
  return (
    <Dialog
      title="Download session"
      label="Download session"
      subject={sessionCrumb(session, now)}
      size="sm"
      onClose={onClose}
      footer={<SaveFooter label="Export and download" onClose={onClose} onSave={() => void store.saveSessionFromCloud(session, exportMethod(codec))} />}
    >
      <p>Download it from Exports when it's ready.</p>
      <div role="radiogroup" aria-label="Format" className="radio-cards">
        {CLOUD_QUALITIES.map((q) => (
          <RadioCard key={q.codec} checked={codec === q.codec} title={q.label} detail={q.detail} onChoose={() => setCodec(q.codec)} />
        ))}
      </div>
      <p className="setting-detail">For the original quality with no re-encode, use Save to PC in the Halvane app.</p>
    </Dialog>
  );
}

/** "Download session", or on a PC "Save to PC" with its menu: download at once, or a cloud export. */
export function SaveToPcMenu({ session, cloud, size = "sm" }: { session: Session; cloud: SessionCloud; size?: "xs" | "sm" }) {
  const [anchor, setAnchor] = useState<Rect | null>(null);
  if (!cloud.onPc)
    return (
      <Button size={size} onClick={() => cloud.save(session)}>
        Download session
      </Button>
    );
  return (
    <>
      <Button size={size} aria-haspopup="menu" aria-expanded={anchor !== null} onClick={(e) => setAnchor(anchor ? null : rectOf(e.currentTarget))}>
        Save to PC
        <Icon name="chevronDown" size={10} />
      </Button>
      {anchor ? (
        <Menu anchor={anchor} align="end" label="Save to PC" onClose={() => setAnchor(null)}>
          <MenuItem
            detail={downloadDetail(cloud.bytes(session.id))}
            onClick={() => {
              setAnchor(null);
              cloud.download(session);
            }}
          >
            {`Download to ${cloud.pcName}`}
          </MenuItem>
          <MenuItem
            detail="Pick a quality · runs in the cloud"
            onClick={() => {
              setAnchor(null);
              cloud.save(session, "cloudExport");
            }}
          >
            Cloud export…
          </MenuItem>
        </Menu>
      ) : null}
    </>
  );
}

/** The notice over a session only the cloud still holds, while its three-day notice runs. */
export function ExpiryBanner({ session, cloud }: { session: Session; cloud: SessionCloud }) {
  const now = useApp((s) => s.now);
  const expiry = useApp((s) => s.expiries[session.id]);
  if (!expiry) return null;
  return (
    <div className="expiry-banner" role="status">
      <span className="setting-text">
        <span className="setting-label">{`This session is only in the cloud and goes ${expiryMoment(expiry.expiresAt, now)}`}</span>
        <span className="setting-detail">Keep it or save it to a PC.</span>
      </span>
      <Button size="sm" onClick={() => cloud.save(session)}>
        {cloud.onPc ? "Save to PC" : "Download session"}
      </Button>
      <Button size="sm" variant="primary" onClick={() => cloud.keep(session, true)}>
        Keep
      </Button>
    </div>
  );
}
