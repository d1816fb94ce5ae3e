import { useEffect, useRef, useState } from "react";
import type { CorvaneLink, CorvaneLinkError, SignInProvider } from "@halvane/protocol";
import { useApp, useHost, useStore } from "../../page/context";
import { PROVIDER_NAMES } from "../../components/cloud/art";
import { accountPlan, uploadRefusal } from "../../lib/account/plan";
import { currentReturnTo, usePcs } from "../../page/account";
import { formatBytes, formatMonthDay } from "../../lib/format";
import { Button, CheckMark, ProblemIcon, ToggleRow } from "../../ui/controls";
import { ConfirmDialog } from "../../ui/dialog";
import { Icon } from "../../ui/icons";
import { Avatar } from "../../ui/pictures";
import { PlanCard } from "../plan-card";
import { SettingGroup, SettingRow, SettingsPage, SettingValue } from "../rows";
import { SignInPrompt } from "../sign-in-prompt";

// The Account page: who is signed in, the linked providers, the Corvane ID, the plan and the
// account's data. Signed out it is the sign-in prompt.

const PROVIDER_DETAIL: Record<SignInProvider, string> = {
  discord: "One-click sharing to your servers",
  steam: "Detects games from your library",
};

export const CORVANE_PROBLEMS: Record<CorvaneLinkError, string> = {
  steamNotRunning: "Steam isn't running",
  gameNotOwned: "ZENTHRA isn't on the Steam account that's signed in",
  steamUnavailable: "Halvane couldn't reach Steam on this PC",
  signInRequired: "Sign in to Halvane on this PC first",
  rejected: "Corvane didn't accept the sign-in",
  offline: "Couldn't reach Corvane. Check your connection",
};

/** The trimmed text when it is a Corvane ID (1 to 32 characters without "#" or controls, "#", four digits). */
export function parseCorvaneId(text: string): string | null {
  const trimmed = text.trim();
  const at = trimmed.lastIndexOf("#");
  if (at < 1) return null;
  const name = [...trimmed.slice(0, at)];
  if (name.length > 32 || name.some((c) => c === "#" || /\p{Cc}/u.test(c))) return null;
  return /^\d{4}$/.test(trimmed.slice(at + 1)) ? trimmed : null;
}

function DevGroup() {
  const host = useHost();
  const build = host.devBuild;
  if (!build) return null;
  return (
    <SettingGroup title="Development build">
      <SettingRow label="Cloud" detail="Set with OVIST_CLOUD_URL · start a local cloud stack on this PC to sign in to it">
        <SettingValue>{build.cloud ?? "None"}</SettingValue>
      </SettingRow>
    </SettingGroup>
  );
}

function CorvaneLinkRow({ link }: { link: CorvaneLink }) {
  const store = useStore();
  const problem = "reason" in link ? (CORVANE_PROBLEMS[link.reason] ?? link.reason) : "";
  switch (link.type) {
    case "unavailable":
      return (
        <SettingRow label={<span className="setting-unavailable">Corvane ID</span>} detail="Not available right now" />
      );
    case "unlinked":
    case "linking":
      return (
        <SettingRow label="Corvane ID" detail="Link through Steam to add round stats to ZENTHRA sessions">
          <Button size="sm" disabled={link.type === "linking"} onClick={() => void store.linkCorvane()}>
            {link.type === "linking" ? "Connecting…" : "Connect with Steam"}
          </Button>
        </SettingRow>
      );
    case "waiting":
      return (
        <SettingRow label="Corvane ID" detail="Finishes linking when you start ZENTHRA">
          <Button size="sm" onClick={() => void store.unlinkCorvane()}>
            Cancel
          </Button>
        </SettingRow>
      );
    case "linked":
      return (
        <SettingRow label="Corvane ID" detail="Linked through Steam · round stats on">
          {link.corvaneId ? <SettingValue>{link.corvaneId}</SettingValue> : null}
          <Button size="sm" onClick={() => void store.unlinkCorvane()}>
            Disconnect
          </Button>
        </SettingRow>
      );
    case "expired":
      return (
        <SettingRow label="Corvane ID" detail={link.reason === "steamNotRunning" ? "Open Steam to keep round stats coming" : problem}>
          {link.corvaneId ? <span className="setting-value faded">{link.corvaneId}</span> : null}
          <Button size="sm" onClick={() => void store.linkCorvane()}>
            Reconnect
          </Button>
        </SettingRow>
      );
    case "failed":
      return (
        <SettingRow
          label="Corvane ID"
          detail={
            <span className="setting-problem">
              <ProblemIcon size={12} /> {problem}
            </span>
          }
        >
          <Button size="sm" onClick={() => void store.linkCorvane()}>
            Try again
          </Button>
        </SettingRow>
      );
    default:
      return null;
  }
}

function CorvaneIdRow({ underLink }: { underLink: boolean }) {
  const store = useStore();
  const saved = useApp((s) => s.accountSettings?.corvaneId ?? "");
  const [edit, setEdit] = useState<string | null>(null);
  const text = edit ?? saved;
  const invalid = text.trim() !== "" && parseCorvaneId(text) === null;
  const detail = invalid
    ? "A Corvane ID looks like name#1234"
    : underLink
      ? "Playing on Xbox, PlayStation or Epic? Type your Corvane ID for leaderboard rank"
      : "From ZENTHRA › Social. Adds your rank to its matches";
  const commit = () => {
    if (edit === null) return;
    const parsed = edit.trim() === "" ? "" : parseCorvaneId(edit);
    if (parsed === null) return;
    setEdit(null);
    if (parsed === saved) return;
    void store.updateAccountSettings((a) => {
      const { corvaneId: _drop, ...rest } = a;
      return parsed === "" ? rest : { ...rest, corvaneId: parsed };
    });
  };
  return (
    <SettingRow label={underLink ? "" : "Corvane ID"} detail={detail}>
      <input
        className="field"
        aria-label="Corvane ID"
        placeholder="name#1234"
        spellCheck={false}
        autoComplete="off"
        aria-invalid={invalid || undefined}
        value={text}
        onChange={(e) => setEdit(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
          else if (e.key === "Escape" && edit !== null) {
            e.preventDefault();
            e.stopPropagation();
            setEdit(null);
          }
        }}
      />
    </SettingRow>
  );
}

function YourData() {
  const store = useStore();
  const archives = useApp((s) => s.archives);
  const [confirming, setConfirming] = useState(false);
  const [account, setAccount] = useState(false);
  const [busy, setBusy] = useState(false);
  const latest = archives?.[0] ?? null;
  const state = latest?.state;
  const preparing = state?.type === "queued" || state?.type === "building";
  const detail = preparing
    ? "Preparing · you'll get a notice here"
    : state?.type === "ready"
      ? `Ready · ${formatBytes(state.bytes)} · until ${formatMonthDay(state.expiresAt)}`
      : state?.type === "failed"
        ? "The last archive couldn't be made"
        : "Your account and cloud files in one zip";
  const close = () => {
    if (busy) return;
    setConfirming(false);
    setAccount(false);
  };
  const confirm = async () => {
    setBusy(true);
    const done = await store.cloud.deleteCloudData(account ? "account" : "cloudData");
    setBusy(false);
    if (done) {
      setConfirming(false);
      setAccount(false);
    }
  };
  return (
    <SettingGroup title="Your data">
      <SettingRow label="Download everything" detail={detail}>
        {preparing ? (
          <SettingValue>Preparing…</SettingValue>
        ) : state?.type === "ready" ? (
          <Button size="sm" onClick={() => void store.cloud.downloadArchive(latest!.id)}>
            Download
          </Button>
        ) : (
          <Button size="sm" onClick={() => void store.cloud.requestArchive()}>
            {state?.type === "failed" ? "Try again" : "Request archive"}
          </Button>
        )}
      </SettingRow>
      <SettingRow label="Delete cloud data" detail="Your PCs keep their copies">
        <Button size="sm" variant="quiet" onClick={() => setConfirming(true)}>
          Delete…
        </Button>
      </SettingRow>
      {confirming ? (
        <ConfirmDialog
          title={account ? "Delete your account?" : "Delete your cloud data?"}
          confirm={account ? "Delete account" : "Delete cloud data"}
          danger
          typeToConfirm="delete"
          busy={busy}
          onClose={close}
          onConfirm={() => void confirm()}
          options={
            <ToggleRow role="checkbox" checked={account} onChange={setAccount} label="Also delete my Halvane account">
              <CheckMark checked={account} />
              <span>Also delete my Halvane account</span>
            </ToggleRow>
          }
        >
          {account
            ? "Streamed sessions, uploaded clips, share links, cloud exports, archives and the account itself are deleted for good. Your PCs are signed out and unpaired. Recordings and clips on your PCs stay where they are."
            : "Streamed sessions, uploaded clips, share links, cloud exports and archives are deleted for good. Your account and PCs stay signed in. Recordings and clips on your PCs stay where they are."}
        </ConfirmDialog>
      ) : null}
    </SettingGroup>
  );
}

/** Seen a sign-in wait for the browser end while signed in: confirmed for the page's life. */
function useSignedInNotice(): boolean {
  const host = useHost();
  const signingIn = useApp((s) => s.signingIn);
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  const saw = useRef(false);
  const [confirmed, setConfirmed] = useState(false);
  useEffect(() => {
    if (signingIn !== null) saw.current = true;
    else if (saw.current && signedIn) setConfirmed(true);
  }, [signingIn, signedIn]);
  return confirmed && host.kind === "desktop";
}

export function AccountPage() {
  const store = useStore();
  const cloud = useApp((s) => s.cloud);
  const link = useApp((s) => s.corvaneLink);
  const accountLoaded = useApp((s) => s.accountSettings !== null);
  const uploads = useApp((s) => s.uploads);
  const pcs = usePcs();
  const notice = useSignedInNotice();

  if (cloud.type !== "signedIn")
    return (
      <SettingsPage title="Account">
        <SignInPrompt title="Sign in to Halvane" />
        <DevGroup />
      </SettingsPage>
    );

  const user = cloud.account.user;
  const name = user.displayName ?? user.name ?? "Your account";
  const identities = cloud.account.identities;
  const plan = accountPlan(cloud.account);
  const thisPc = pcs.find((p) => p.isThisPc)?.name ?? "This PC";
  const verified = link?.type === "linked" || link?.type === "expired";
  const first = identities?.[0];

  return (
    <SettingsPage title="Account">
      {notice ? (
        <div className="signed-in-notice" role="status">
          <Icon name="check" size={16} />
          <span>
            <b>{`You're signed in as ${name}`}</b>
            <span>{`${thisPc} is now linked to your account.`}</span>
          </span>
        </div>
      ) : null}
      <div className="account-row">
        <Avatar user={{ avatarUrl: user.avatarUrl ?? null, name }} size={40} />
        <span className="setting-text">
          <span className="setting-label">{name}</span>
          <span className="setting-detail">{first && PROVIDER_NAMES[first] ? `Signed in with ${PROVIDER_NAMES[first]}` : "Signed in"}</span>
        </span>
        <Button size="sm" onClick={() => void store.cloud.signOut()}>
          Sign out
        </Button>
      </div>
      <DevGroup />
      <SettingGroup title="Linked accounts">
        {(["discord", "steam"] as const).map((provider) => (
          <SettingRow key={provider} label={PROVIDER_NAMES[provider]} detail={PROVIDER_DETAIL[provider]}>
            {identities?.includes(provider) ? (
              <SettingValue>Connected</SettingValue>
            ) : (
              <Button size="sm" onClick={() => void store.cloud.signIn(provider, currentReturnTo())}>
                {identities === null ? "Link" : "Connect"}
              </Button>
            )}
          </SettingRow>
        ))}
        {link ? <CorvaneLinkRow link={link} /> : null}
        {accountLoaded && !verified ? <CorvaneIdRow underLink={link !== null} /> : null}
      </SettingGroup>
      {plan ? (
        <SettingGroup title="Plan">
          <PlanCard plan={plan} refusal={uploadRefusal(uploads)} />
        </SettingGroup>
      ) : null}
      <YourData />
    </SettingsPage>
  );
}
