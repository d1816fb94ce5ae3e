import { useEffect, useState } from "react";
import { recommendedUploadCap, type SpeedTestResult } from "@halvane/protocol";
import { useApp, useStore } from "../../page/context";
import { accountPlan, retentionLine, uploadRefusal } from "../../lib/account/plan";
import { formatMbps, uploadCapOptions } from "../../lib/account/speed";
import { currentReturnTo, usePcs } from "../../page/account";
import { formatBytes, formatClock, formatDuration, formatRelativeDay } from "../../lib/format";
import type { Preferences } from "../../lib/preferences";
import { Button, Toggle } from "../../ui/controls";
import { Select } from "../../ui/menu";
import { PlanCard } from "../plan-card";
import { SettingGroup, SettingRow, SettingsPage } from "../rows";
import { useLoadedPcSettings, usePrefs } from "../scope";
import { SignInPrompt } from "../sign-in-prompt";
import { SpeedTestDialog } from "../speed-test";

// The Cloud page: where this PC keeps its recordings, the connection test and upload limit,
// where exports are processed, and the plan.

type ProcessOn = Preferences["cloud"]["processExportsOn"];
const PROCESS_ON: { value: ProcessOn; label: string; detail: string }[] = [
  { value: "fastest", label: "Fastest available", detail: "The cloud while you play, this PC otherwise" },
  { value: "thisPc", label: "This PC", detail: "Always this PC's GPU" },
  { value: "cloud", label: "Halvane Cloud", detail: "Keeps this PC free for games" },
];

/** "2 minute", "1:30": the memory buffer as the streaming row words it. */
export function bufferWords(us: number): string {
  const text = formatDuration(us);
  const whole = /^(\d+):00$/.exec(text);
  return whole ? `${whole[1]} minute` : text;
}

export function connectionLine(test: SpeedTestResult | null, now: number): string {
  if (!test) return "Not tested yet";
  return `${formatMbps(test.uploadKbps)} Mbps up · ${formatMbps(test.downloadKbps)} Mbps down · ${Math.round(test.latencyMs)} ms · tested ${formatRelativeDay(test.testedAt, now)} ${formatClock(test.testedAt)}`;
}

function SignedOut() {
  const store = useStore();
  const host = store.cloudApi?.host ?? "the web app";
  const [testing, setTesting] = useState(false);
  return (
    <SettingsPage title="Cloud">
      <SettingGroup title="With an account">
        <SettingRow label="Share links" detail="20 share links on Free · they play in any browser and in Discord" />
        <SettingRow label="Control this PC from a browser or phone" detail={`Free · clips, live sessions and settings at ${host}`} />
        <SettingRow label="Stream, store and process in the cloud" detail="Plus · 250 GB, 2 PCs streaming, sessions kept 7 days" />
      </SettingGroup>
      <div className="settings-actions">
        <Button variant="primary" onClick={() => void store.cloud.signIn("discord", currentReturnTo())}>
          Continue with Discord
        </Button>
        <Button onClick={() => void store.cloud.signIn("steam", currentReturnTo())}>Continue with Steam</Button>
        <Button variant="quiet" onClick={() => setTesting(true)}>
          Test connection
        </Button>
      </div>
      {testing ? <SpeedTestDialog onClose={() => setTesting(false)} /> : null}
    </SettingsPage>
  );
}

export function CloudPage() {
  const store = useStore();
  const cloud = useApp((s) => s.cloud);
  const [settings, update] = useLoadedPcSettings();
  const [prefs, updatePrefs] = usePrefs();
  const disk = useApp((s) => s.status?.disk ?? null);
  const uploads = useApp((s) => s.uploads);
  const now = useApp((s) => s.now);
  const pcs = usePcs();
  const [testing, setTesting] = useState(false);
  const signedIn = cloud.type === "signedIn";

  useEffect(() => {
    if (signedIn) void store.cloud.refreshPlan();
    // Fresh usage once on entry.
  }, [signedIn, store]);

  if (cloud.type === "signedOut") return <SignedOut />;

  const plan = signedIn ? accountPlan(cloud.account) : null;
  const placement = settings.disk.placement ?? { type: "local" };
  const boxes = pcs.filter((p) => p.role === "storageBox" && !p.local);
  const memoryOnly = Boolean(settings.disk.memoryOnly);
  const cloudSettings = settings.cloud;
  const lastTest = prefs.cloud.lastSpeedTest;
  const recommended = lastTest ? recommendedUploadCap(lastTest.uploadKbps) : null;
  const setDisk = (change: Record<string, unknown>) => update((s) => ({ ...s, disk: { ...s.disk, ...change } }));
  const setCloud = (change: Record<string, unknown>) => update((s) => ({ ...s, cloud: { ...s.cloud, ...change } }));
  const thisPcDetail = [settings.disk.libraryDir, disk ? `${formatBytes(disk.free)} free` : null].filter(Boolean).join(" · ");

  return (
    <SettingsPage title="Cloud">
      {plan ? (
        <SettingGroup title="Plan">
          <PlanCard plan={plan} refusal={uploadRefusal(uploads)} />
        </SettingGroup>
      ) : null}
      <SettingGroup title="Keep recordings on">
        <SettingRow label="This PC" detail={thisPcDetail}>
          <Toggle label="Keep recordings on this PC" checked={!memoryOnly} onChange={(on) => setDisk({ memoryOnly: !on })} />
        </SettingRow>
        {boxes.map((box) => (
          <SettingRow key={box.id} label={box.name} detail={box.presence.type === "online" ? "Storage box on your network" : "Storage box · offline"}>
            <Toggle
              label={`Keep recordings on ${box.name}`}
              checked={placement.type === "storageBox" && placement.deviceId === box.id}
              onChange={(on) => setDisk({ placement: on ? { type: "storageBox", deviceId: box.id } : { type: "local" } })}
            />
          </SettingRow>
        ))}
        {signedIn ? (
          <SettingRow label="Halvane Cloud" detail={plan && plan.limits.streamingPcs === 0 ? "Streaming sessions needs Plus · clips still upload" : plan ? retentionLine(plan) : undefined}>
            <Toggle label="Stream recordings to Halvane Cloud" checked={Boolean(cloudSettings.streamSessions)} onChange={(streamSessions) => setCloud({ streamSessions })} />
          </SettingRow>
        ) : null}
      </SettingGroup>
      {!signedIn ? <SignInPrompt title="Sign in to use Halvane Cloud" /> : null}
      <SettingGroup title="Streaming">
        {signedIn ? (
          <SettingRow label="Keep nothing on this PC" detail={`Only a ${bufferWords(settings.capture.buffer)} memory buffer stays here`}>
            <Toggle label="Keep nothing on this PC" checked={memoryOnly} onChange={(on) => setDisk({ memoryOnly: on })} />
          </SettingRow>
        ) : null}
        <SettingRow label="Connection" detail={connectionLine(lastTest, now)}>
          <Button size="sm" onClick={() => setTesting(true)}>
            Run speed test
          </Button>
        </SettingRow>
        <SettingRow label="Upload limit" detail="A quarter of your upload keeps games smooth">
          <Select
            label="Upload limit"
            value={cloudSettings.uploadCapKbps ?? null}
            options={uploadCapOptions(recommended)}
            onChange={(uploadCapKbps) => setCloud({ uploadCapKbps })}
          />
        </SettingRow>
      </SettingGroup>
      {signedIn ? (
        <SettingGroup title="Processing">
          <SettingRow label="Process exports on" detail={PROCESS_ON.find((p) => p.value === prefs.cloud.processExportsOn)?.detail}>
            <Select
              label="Process exports on"
              value={prefs.cloud.processExportsOn}
              options={PROCESS_ON.map(({ value, label, detail }) => ({ value, label, detail }))}
              onChange={(processExportsOn) => updatePrefs((p) => ({ ...p, cloud: { ...p.cloud, processExportsOn } }))}
            />
          </SettingRow>
          <SettingRow label="Find highlights in full sessions" detail="After each session ends">
            <Toggle
              label="Find highlights in full sessions"
              checked={prefs.cloud.findHighlights}
              onChange={(findHighlights) => updatePrefs((p) => ({ ...p, cloud: { ...p.cloud, findHighlights } }))}
            />
          </SettingRow>
        </SettingGroup>
      ) : null}
      {testing ? <SpeedTestDialog onClose={() => setTesting(false)} onUseLimit={(uploadCapKbps) => setCloud({ uploadCapKbps })} /> : null}
    </SettingsPage>
  );
}
