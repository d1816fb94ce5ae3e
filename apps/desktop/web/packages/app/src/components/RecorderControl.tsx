import { useState } from "react";
import type { HotkeyInput } from "@halvane/protocol";
import { formatDuration } from "../lib/format";
import { inputParts, shortcutText } from "../lib/hotkeys";
import type { RecorderSettings, SaveAction, SaveReady, SaveTarget } from "../lib/recorder";
import { ProblemIcon } from "../ui/controls";
import { ConfirmDialog } from "../ui/dialog";
import { Icon } from "../ui/icons";
import { GameIcon } from "../ui/pictures";
import { Menu, MenuItem, rectOf, type Rect } from "../ui/menu";

export interface RecorderControlProps {
  platform: string;
  save: SaveAction;
  onSave: (target: SaveTarget) => void;
  onStop: (target: SaveTarget) => void;
  onRecord: () => void;
  onSettings: (section: RecorderSettings) => void;
}

const onName = (target: SaveTarget) => (target.type === "pc" ? ` on ${target.name}` : "");

function SaveButton({ platform, ready, unavailable, onSave }: { platform: string; ready?: SaveReady; unavailable?: { seconds: number; hotkey: HotkeyInput | null; reason: string }; onSave: (t: SaveTarget) => void }) {
  const seconds = ready?.seconds ?? unavailable!.seconds;
  const hotkey = ready?.hotkey ?? unavailable?.hotkey ?? null;
  const keys = hotkey ? shortcutText(inputParts(hotkey), platform) : null;
  const target = ready?.target ?? ({ type: "connected" });
  const buffered = ready ? Math.max(0, Math.floor(ready.buffer / 1_000_000)) : seconds;
  const shown = Math.max(0, Math.min(seconds, buffered));
  const tooltip = ready
    ? [shown < seconds ? `The buffer is filling: ${shown} of ${seconds} s so far` : `Save the last ${seconds} seconds${onName(target)}`, keys].filter(Boolean).join(" · ")
    : unavailable!.reason;
  // The stylesheet draws the words; the name starts with them, so that they can be said to it.
  const name = `Save ${shown}s · Save last ${seconds}s${onName(target)}${keys ? ` (${keys})` : ""}`;

  return (
    <button
      type="button"
      className="btn btn-secondary recorder-save"
      aria-label={name}
      title={tooltip}
      aria-disabled={ready ? undefined : true}
      onClick={() => {
        if (ready) onSave(target);
      }}
    >
      {/* The running game's own icon; the monitor for a buffer of the desktop; none when unavailable. */}
      {ready?.game ? <GameIcon id={ready.game.id} name={ready.game.name} size={14} radius={3} /> : ready ? <Icon name="monitor" size={14} /> : null}
      <span className="recorder-save-label tabular">
        <span aria-hidden="true" className="sizer">{`Save ${seconds}s`}</span>
        <span data-text={`Save ${shown}s`} />
      </span>
    </button>
  );
}

/** The top bar's one control that stands for the recorder. */
export function RecorderControl({ platform, save, onSave, onStop, onRecord, onSettings }: RecorderControlProps) {
  const [confirming, setConfirming] = useState(false);
  const [pickAt, setPickAt] = useState<Rect | null>(null);

  switch (save.type) {
    case "hidden":
      return null;
    case "ready":
      return (
        <div className="recorder-control">
          <SaveButton platform={platform} ready={save} onSave={onSave} />
        </div>
      );
    case "unavailable":
      return (
        <div className="recorder-control">
          <SaveButton platform={platform} unavailable={save} onSave={onSave} />
        </div>
      );
    case "record": {
      const keys = save.hotkey ? shortcutText(inputParts(save.hotkey), platform) : null;
      return (
        <div className="recorder-control">
          <button
            type="button"
            className="btn btn-secondary recorder-record"
            aria-label={`Record screen${keys ? ` (${keys})` : ""}`}
            title={[save.note, "Record your screen as a full session", keys].filter(Boolean).join(" · ")}
            onClick={onRecord}
          >
            <Icon name="monitor" size={14} />
            Record screen
          </button>
        </div>
      );
    }
    case "recording": {
      const elapsed = formatDuration(save.elapsed);
      const on = onName(save.target);
      const game = save.save.game !== null;
      return (
        <div className="recorder-control">
          <button
            type="button"
            className="btn btn-quiet recorder-timer tabular"
            aria-label={`Recording${on} ${elapsed}, stop recording`}
            title={`${game ? "Recording the full session" : "Recording the screen"}${on} · click to stop`}
            onClick={() => setConfirming(true)}
          >
            <span className="record-dot" aria-hidden="true" />
            {elapsed}
          </button>
          <span className="recorder-divider" aria-hidden="true" />
          <SaveButton platform={platform} ready={save.save} onSave={onSave} />
          {confirming ? (
            <ConfirmDialog
              title="Stop recording?"
              confirm="Stop recording"
              cancel="Keep recording"
              onClose={() => setConfirming(false)}
              onConfirm={() => {
                setConfirming(false);
                onStop(save.target);
              }}
            >
              {`The session${on} ends at ${elapsed} and stays in Sessions.${game ? " The replay buffer keeps running." : ""}`}
            </ConfirmDialog>
          ) : null}
        </div>
      );
    }
    case "problem":
      return (
        <div className="recorder-control">
          <button
            type="button"
            className="btn btn-quiet recorder-problem"
            title={`${save.title} · ${save.hint}`}
            aria-label={`${save.label}: ${save.hint}${save.settings ? `. ${save.fix}` : ""}`}
            aria-disabled={save.settings ? undefined : true}
            onClick={() => {
              if (save.settings) onSettings(save.settings);
            }}
          >
            <ProblemIcon />
            {save.label}
            {save.settings ? <span className="recorder-fix">{save.fix}</span> : null}
          </button>
        </div>
      );
    case "pick":
      return (
        <div className="recorder-control">
          <button
            type="button"
            className="btn btn-secondary"
            aria-label={`Save last ${save.seconds}s on…`}
            aria-expanded={pickAt !== null}
            onClick={(e) => setPickAt(pickAt ? null : rectOf(e.currentTarget))}
          >
            {`Save ${save.seconds}s`}
            <Icon name="chevronDown" size={10} />
          </button>
          {pickAt ? (
            <Menu anchor={pickAt} align="end" label="Save on" onClose={() => setPickAt(null)}>
              {save.pcs.map((pc) => (
                <MenuItem
                  key={pc.name}
                  detail={[pc.game, pc.recording ? "recording" : null].filter(Boolean).join(" · ") || undefined}
                  onClick={() => {
                    setPickAt(null);
                    onSave(pc.target);
                  }}
                >
                  {pc.name}
                </MenuItem>
              ))}
            </Menu>
          ) : null}
        </div>
      );
  }
}
