import { Segment, SegmentGroup } from "../ui/controls";
import { sameRange, type PlayerCore } from "./core";
import type { Seeking } from "./use-seeking";

// The player's footer, when the screen gives it presets or actions: the select presets at the
// playhead, the selection's range line, and the screen's own actions. Laid out by `Player.tsx`.

export interface FooterProps {
  core: Pick<PlayerCore, "selection" | "onSelect" | "selecting" | "overlays">;
  seeking: Pick<Seeking, "presetOf">;
  rangeText: string | null;
}

export function PlayerFooter({ core, seeking, rangeText }: FooterProps) {
  const { selection, onSelect, selecting, overlays } = core;
  const { presetOf } = seeking;
  if (!(selecting.presets?.length || overlays.actions)) return null;
  return (
    <div className="player-footer">
      {selecting.presets?.length ? (
        <>
          <span className="player-footer-label">Select</span>
          <SegmentGroup label="Select">
            {selecting.presets.map((p) => {
              const r = presetOf(p.preset);
              return (
                <Segment key={p.label} pressed={r !== null && sameRange(r, selection)} disabled={!r} title={p.hint} onClick={() => r && onSelect(r)}>
                  {p.label}
                </Segment>
              );
            })}
          </SegmentGroup>
        </>
      ) : null}
      {rangeText ? <span className="player-range tabular">{rangeText}</span> : null}
      {overlays.actions}
    </div>
  );
}
