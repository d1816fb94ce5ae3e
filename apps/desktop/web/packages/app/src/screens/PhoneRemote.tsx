import { useMemo } from "react";
import type { Clip } from "@halvane/protocol";
import { useApp, useAppContext, useNavigation, useStore } from "../page/context";
import { usePcs } from "../page/account";
import { clipDuration, originShort } from "../lib/clips";
import { connectionText } from "../lib/connection";
import { formatClock, formatDuration } from "../lib/format";
import { remoteBar, remoteMatchLine } from "../lib/phone-remote";
import { saveSeconds, statusView } from "../lib/recorder";
import { useSessionEvents } from "../page/session-data";
import { ClipThumbnail } from "../components/clips/ClipThumbnail";
import { Button } from "../ui/controls";
import { Icon } from "../ui/icons";
import "./phone-remote.css";

// The live page at phone widths: a remote control for the recording PC.

export function PhoneRemote({ liveSessionId }: { liveSessionId: string | null }) {
  const store = useStore();
  const nav = useNavigation();
  const remote = useAppContext().remote;
  const pcs = usePcs();
  const status = useApp((s) => s.status);
  const settings = useApp((s) => s.pcSettings);
  const connection = useApp((s) => s.connection);
  const seconds = saveSeconds(settings);
  const session = useApp((s) => (liveSessionId ? s.sessions[liveSessionId] : undefined)) ?? null;
  const events = useSessionEvents(liveSessionId);
  const allClips = useApp((s) => s.clips);
  const clips = useMemo(
    () => (liveSessionId ? Object.values(allClips).filter((c) => c.sessionId === liveSessionId && !c.deletedAt).sort((a, b) => b.createdAt - a.createdAt) : []),
    [allClips, liveSessionId],
  );

  const pcName = remote?.current.name ?? pcs.find((p) => p.local)?.name ?? "This PC";
  const view = statusView(status, settings, remote ? { remoteName: remote.current.name } : {});
  const recording = status?.state.type === "recording";
  const live = liveSessionId !== null && (status?.state.type === "buffering" || recording);
  const notice = connectionText(connection, remote?.current.name ?? null);
  const bar = session ? remoteBar(session, clips, events) : null;

  return (
    <section className="phone-remote" aria-label="Phone remote">
      <header className="phone-head">
        <div className="phone-pc">
          <div className="phone-pc-name">
            <b>{pcName}</b>
            {remote && remote.devices.length > 1 ? (
              <span className="phone-pc-switch">
                <Icon name="chevronDown" size={10} />
                <select aria-label="Recording PC" value={remote.current.id} onChange={(e) => remote.switchTo(e.target.value)}>
                  {remote.devices.map((d) => (
                    <option key={d.id} value={d.id}>
                      {d.online ? d.name : `${d.name} (offline)`}
                    </option>
                  ))}
                </select>
              </span>
            ) : null}
          </div>
          <div className="phone-sub muted">{session ? remoteMatchLine(session, events) : view.hint.text}</div>
        </div>
        <div className="phone-state">
          {recording ? (
            <>
              <Icon name="record" size={12} />
              <span className="tabular">{view.time}</span>
            </>
          ) : (
            <span className="tabular">{[view.title, view.time].filter(Boolean).join(" ")}</span>
          )}
        </div>
      </header>
      {notice ? (
        <div className="connection-notice" role="status">
          {notice}
        </div>
      ) : null}
      {session && bar ? (
        <div className="phone-window" role="group" aria-label="Last 10 minutes">
          <div className="phone-window-head">
            <span>Last 10 minutes</span>
            {bar.round !== null ? <span className="muted">{`Round ${bar.round}`}</span> : null}
          </div>
          <div className="phone-bar">
            {bar.clips.map((c) => (
              <span key={c.id} className="phone-bar-clip" style={{ left: `${c.from}%`, width: `${Math.max(0, c.to - c.from)}%` }} />
            ))}
            {bar.ticks.map((t, i) => (
              <span key={i} className="phone-bar-tick" data-kind={t.kind} style={{ left: `${t.at}%` }} />
            ))}
            <span className="phone-bar-now" style={{ left: "100%" }} />
          </div>
          <div className="phone-window-foot muted">
            <span>{formatClock(session.startedAt + bar.start / 1000)}</span>
            <span>Now</span>
          </div>
        </div>
      ) : null}
      <div className="phone-actions">
        <button type="button" className="phone-clip" disabled={!live} onClick={() => void store.saveReplay(seconds)}>
          <span className="phone-clip-title">Clip it</span>
          <span className="phone-clip-sub">{`Last ${seconds} s`}</span>
        </button>
        <div className="phone-cuts">
          <Button disabled={!live} onClick={() => void store.bookmark()}>
            Bookmark
          </Button>
          <Button disabled={!live} onClick={() => void store.quickCut({ type: "lastSeconds", seconds: 120 })}>
            Last 2 min
          </Button>
          <Button disabled={!live} onClick={() => void store.quickCut({ type: "thisRound" })}>
            This round
          </Button>
        </div>
      </div>
      {liveSessionId ? (
        clips.length === 0 ? (
          <p className="phone-empty muted">Clips you save show up here.</p>
        ) : (
          <div className="phone-saved" role="list" aria-label="Saved this session">
            <h2>Saved this session</h2>
            {clips.map((c) => (
              <SavedRow key={c.id} clip={c} hotkeys={settings?.hotkeys} open={() => nav.go({ name: "clip", clipId: c.id })} />
            ))}
          </div>
        )
      ) : (
        <p className="phone-empty muted">{`Nothing is buffering on ${pcName}.`}</p>
      )}
    </section>
  );
}

function SavedRow({ clip, hotkeys, open }: { clip: Clip; hotkeys: Parameters<typeof originShort>[1]; open: () => void }) {
  const savedHere = useApp((s) => s.savedHere[clip.id] === true);
  const how = clip.state.type === "pending" ? "saving…" : originShort(clip.origin, hotkeys, savedHere);
  return (
    <button type="button" role="listitem" className="phone-saved-row" onClick={open}>
      <ClipThumbnail clip={clip} width={64} height={36} />
      <span className="phone-saved-text">
        <span>{clip.title}</span>
        <span className="muted">{[formatClock(clip.createdAt), how, formatDuration(clipDuration(clip))].join(" · ")}</span>
      </span>
    </button>
  );
}
