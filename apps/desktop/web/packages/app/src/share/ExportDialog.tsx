import { useState } from "react";
import { useApp } from "../page/context";
import { linksUnavailable } from "./actions";
import { useLibrary, usePcs } from "../page/account";
import { awayReason, wholeClipSource } from "../components/clips/clip-actions";
import { audioChoices, estimateEncodeSeconds, formatDetail, formatSize, FORMAT_NAMES, SHARE_FORMATS, sharePreset, type ShareFormat } from "../lib/exports";
import { formatBytes } from "../lib/format";
import { Button } from "../ui/controls";
import { Dialog } from "../ui/dialog";
import { Icon } from "../ui/icons";
import { useShortcuts } from "../ui/shortcuts";
import { useShareActions, type ExportWhere, type ShareActions } from "./actions";
import type { ShareSource } from "./items";

/** "Export options": format, audio tracks and the delivery of one share. */
export function ExportDialog({ source, actions, onClose }: { source: ShareSource; actions: ShareActions; onClose: () => void }) {
  const prefs = useApp((s) => s.prefs.share);
  const cloud = useApp((s) => s.cloud);
  const [format, setFormat] = useState<ShareFormat>(prefs.format);
  const [audio, setAudio] = useState(() => audioChoices(source.tracks));
  const signedIn = cloud.type === "signedIn";
  const processOn = useApp((s) => s.prefs.cloud.processExportsOn);
  const [where, setWhere] = useState<ExportWhere>(() => (processOn === "cloud" && signedIn ? "cloud" : "here"));
  const inCloud = where === "cloud" && signedIn;
  const limit = prefs.discordLimit;
  const preset = sharePreset(format, source.tracks, limit);
  const seconds = estimateEncodeSeconds(preset, source.duration / 1_000_000);
  // The recorder this window drives does the work: named when it is another PC.
  const connected = usePcs().find((p) => p.local) ?? null;
  const pc = connected && !connected.isThisPc ? connected.name : "this PC";
  const text = inCloud ? "Exports in Halvane Cloud · shows up under Exports" : `Exports on ${pc} · ${seconds === 0 ? "copies the original, no re-encode" : `about ${seconds} s`}`;
  const note = signedIn ? (
    <>
      {`${text} · `}
      <button type="button" className="link-btn" onClick={() => setWhere(inCloud ? "here" : "cloud")}>
        Change
      </button>
    </>
  ) : (
    text
  );
  // What this PC would export reads the clip's file: not while it is held elsewhere. The cloud
  // exports its own copy, so "Change" still offers that.
  const blocked = inCloud ? null : (source.away ?? null);
  const run = (delivery: "clipboard" | "file") => {
    if (blocked) return;
    onClose();
    void actions.exportAs(source, format, delivery, audio, inCloud ? "cloud" : "here");
  };
  useShortcuts({ "Ctrl+c": () => run("clipboard") });
  return (
    <Dialog
      title="Export options"
      subject={source.title}
      size="md"
      note={note}
      onClose={onClose}
      footer={
        <>
          {linksUnavailable(cloud) === null ? (
            <Button
              variant="quiet"
              onClick={() => {
                onClose();
                void actions.copyLink(source);
              }}
            >
              Copy link
            </Button>
          ) : null}
          <Button disabled={blocked !== null} title={blocked ?? undefined} onClick={() => run("file")}>
            Save file…
          </Button>
          <Button variant="primary" hint="Ctrl C" disabled={blocked !== null} title={blocked ?? undefined} onClick={() => run("clipboard")}>
            Copy to clipboard
          </Button>
        </>
      }
    >
      <div role="radiogroup" aria-label="Format" className="export-formats">
        <h4>Format</h4>
        {SHARE_FORMATS.map((f) => (
          <label key={f} className="export-format">
            <input type="radio" name="export-format" checked={f === format} onChange={() => setFormat(f)} />
            <span className="export-format-name">{FORMAT_NAMES[f]}</span>
            <span className="muted">{formatDetail(f, source.tracks, source.duration, limit)}</span>
            <span className="tabular">{formatBytes(formatSize(sharePreset(f, source.tracks, limit), source.duration, source.originalBytes, source.kept))}</span>
          </label>
        ))}
      </div>
      {audio.length ? (
        <div className="export-audio" role="group" aria-label="Audio">
          <h4>Audio</h4>
          {audio.map((a, i) => (
            <button key={a.trackId} type="button" className="chip" aria-pressed={a.on} onClick={() => setAudio(audio.map((c, j) => (j === i ? { ...c, on: !c.on } : c)))}>
              <Icon name={a.on ? "check" : "close"} size={10} />
              {a.label}
              {a.on ? "" : " muted"}
            </button>
          ))}
        </div>
      ) : null}
    </Dialog>
  );
}

/** The route's `share` layer: export options for a whole clip; nothing while the clip isn't in the store. */
export function ExportDialogForClip({ clipId, onClose }: { clipId: string; onClose: () => void }) {
  const clip = useApp((s) => s.clips[clipId]);
  const session = useApp((s) => (clip ? s.sessions[clip.sessionId] : undefined));
  const entry = useLibrary().byId.get(clipId) ?? null;
  const actions = useShareActions();
  if (!clip) return null;
  return <ExportDialog source={wholeClipSource(clip, session ?? null, awayReason(entry))} actions={actions} onClose={onClose} />;
}
