import { useEffect, useState } from "react";
import type { GameSettings } from "@halvane/protocol";
import { useApp, useHost, useStore } from "../../page/context";
import { formatSeen, pcLongName } from "../../lib/account/pcs";
import { diagnosticChecks, droppedShare } from "../../lib/checks";
import { platformTexts } from "../../lib/platform-texts";
import { formatBytes, formatClock, formatMonthDay } from "../../lib/format";
import { APP_VERSION } from "../../lib/updates";
import { Button, ProblemIcon } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { SectionTitle, SettingsPage } from "../rows";
import { usePcScope } from "../scope";

// The Diagnostics page: whether the PC has everything it needs to record, its capture numbers,
// its recent failures, and the report and logs to hand on.

const NO_GAMES: readonly GameSettings[] = [];

function Cells({ cells }: { cells: [string, string][] }) {
  return (
    <div className="stat-cells">
      {cells.map(([value, label]) => (
        <div key={label} className="stat-cell">
          <b className="tabular">{value}</b>
          <span className="setting-detail">{label}</span>
        </div>
      ))}
    </div>
  );
}

export function DiagnosticsPage() {
  const store = useStore();
  const host = useHost();
  const scope = usePcScope();
  const pc = scope.pc;
  const local = pc.local;
  const liveStatus = useApp((s) => s.status);
  const devices = useApp((s) => (local ? s.captureDevices : null));
  const games = useApp((s) => s.accountSettings?.games ?? null) ?? NO_GAMES;
  const report = useApp((s) => (s.diagnostics[pc.id] ?? (local && s.deviceId ? s.diagnostics[s.deviceId] : undefined))) ?? null;
  const now = useApp((s) => s.now);
  const [copied, setCopied] = useState(false);
  const [fetchingLogs, setFetchingLogs] = useState(false);

  useEffect(() => {
    if (local) store.ensureCaptureDevices();
    void store.cloud.loadDiagnostics(local ? (store.getState().deviceId ?? pc.id) : pc.id);
  }, [local, pc.id, store]);

  const online = pc.presence.type === "online";
  const downloadLogs = async () => {
    setFetchingLogs(true);
    await store.cloud.downloadDeviceLogs(pc.id, pc.name, online);
    setFetchingLogs(false);
  };

  const status = local ? liveStatus : (report?.status ?? null);
  const reportAt = local ? now : (report?.generatedAt ?? null);
  const offline = pc.presence.type === "offline";
  const sub =
    reportAt === null
      ? `${pc.name} hasn't sent a report yet.`
      : offline && !local
        ? `${pc.name} · offline, showing its last report from ${formatSeen(reportAt, now)}. Checks run again when it comes back.`
        : `${pcLongName(pc)} · everything Halvane needs to record, checked ${formatSeen(reportAt, now)}.`;

  const checks =
    local || report
      ? diagnosticChecks({
          status,
          tracks: scope.settings?.audio.tracks ?? null,
          games,
          devices,
          volumes: local ? scope.volumes : (report?.volumes ?? null),
          texts: platformTexts(host.platform),
        })
      : [];
  const stats = status?.stats ?? null;
  const last = report?.lastSession ?? null;
  const failures = (report?.recentFailures ?? []).slice(0, 5);
  const showLast = last !== null && !(local && stats);

  const copy = async () => {
    const text = JSON.stringify({ app: APP_VERSION, pc: pc.name, report, status, settings: scope.settings }, null, 2);
    if (await host.copyText(text)) setCopied(true);
  };

  return (
    <SettingsPage title="Diagnostics" sub={sub} note={null}>
      {checks.length ? (
        <div className="settings-block" role="group" aria-label="Checks">
          <SectionTitle>Checks</SectionTitle>
          <ul className="check-list">
            {checks.map((c) => (
              <li key={c.label} className="check-item" data-state={c.state}>
                <span role="img" aria-label={c.state === "ok" ? "Ready" : "Needs attention"} className="check-state">
                  {c.state === "ok" ? <Icon name="check" size={14} className="ok-icon" /> : <ProblemIcon />}
                </span>
                <span className="setting-label">{c.label}</span>
                <span className="setting-detail">{c.detail}</span>
                {c.more ? <span className="setting-detail check-more">{c.more}</span> : null}
              </li>
            ))}
          </ul>
        </div>
      ) : null}

      {stats ? (
        <div className="settings-block" role="group" aria-label={local ? "Current capture" : `Capture on ${pc.name} at its last report`}>
          <SectionTitle>{local ? "Current capture" : `Capture on ${pc.name} at its last report`}</SectionTitle>
          <Cells
            cells={[
              [String(stats.droppedFrames), "dropped frames"],
              [`${stats.encodeMsPerFrame.toFixed(1)} ms`, "encode time per frame"],
              [String(Math.round(stats.fps)), "frames per second"],
              [`${Math.round(stats.bitrateKbps / 1000)} Mbps`, "bitrate"],
            ]}
          />
        </div>
      ) : local && !last ? (
        <p className="settings-note">Numbers show up while the buffer or a session is running.</p>
      ) : null}

      {showLast && last ? (
        <div className="settings-block" role="group" aria-label="Last session">
          <SectionTitle>
            Last session on {pc.name} · {formatMonthDay(last.endedAt)}
          </SectionTitle>
          <Cells
            cells={[
              [droppedShare(last), "dropped frames"],
              [`${last.encodeMsPerFrame.toFixed(1)} ms`, "encode time per frame"],
              ...(last.gpuPercent != null ? [[`${Math.round(last.gpuPercent)}%`, "GPU used by Halvane"] as [string, string]] : []),
              ...(last.peakMemory != null ? [[formatBytes(last.peakMemory), "memory"] as [string, string]] : []),
            ]}
          />
        </div>
      ) : null}

      {failures.length ? (
        <div className="settings-block" role="group" aria-label="Recent failures">
          <SectionTitle>Recent failures</SectionTitle>
          <ul className="failure-list">
            {failures.map((f, i) => (
              <li key={`${f.at}-${i}`}>
                <ProblemIcon />
                <span>
                  <span className="setting-label">{f.message}</span>
                  <span className="setting-detail">{[f.source, formatClock(f.at)].join(" · ")}</span>
                </span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}

      {report?.apiPort != null ? (
        // Another user of the PC may hold the usual port; the recorder then listens on another.
        <p className="settings-note">
          {local ? "The recorder" : `${pc.name}'s recorder`} listens on 127.0.0.1:{report.apiPort}
        </p>
      ) : null}

      <div className="settings-actions">
        <Button size="sm" onClick={() => void copy()}>
          {copied ? "Copied" : local ? "Copy report" : "Copy last report"}
        </Button>
        {pc.isThisPc && host.logsDir ? (
          <Button size="sm" onClick={() => void host.openFolder(host.logsDir!).catch((error: unknown) => store.toastError("Couldn't open the log folder", error))}>
            Open log folder
          </Button>
        ) : null}
        {!pc.isThisPc ? (
          <Button size="sm" disabled={fetchingLogs} onClick={() => void downloadLogs()}>
            {fetchingLogs ? (online ? `Asking ${pc.name}…` : "Getting logs…") : "Download logs"}
          </Button>
        ) : null}
        {local ? (
          <Button size="sm" variant="primary" onClick={() => void store.refresh()}>
            Run all checks
          </Button>
        ) : null}
      </div>
    </SettingsPage>
  );
}
