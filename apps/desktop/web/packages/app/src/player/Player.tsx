import { useRef } from "react";
import { useContextMenu } from "../ui/context-menu";
import { PlayerBar } from "./bar";
import { usePlayerCore } from "./core";
import { PlayerFooter } from "./footer";
import { LanesArea, useLaneFold } from "./lanes-area";
import { PlayerPopovers } from "./popovers";
import type { PlayerProps } from "./props";
import { PlayerStage, useBelowStage } from "./stage";
import { playerTexts } from "./texts";
import { TrackArea } from "./track-area";
import type { TrackMenuTarget } from "./Track";
import { useChromeState } from "./use-chrome-state";
import { useMixing } from "./use-mixing";
import { usePictures } from "./use-pictures";
import { usePlayback } from "./use-playback";
import { usePlayerKeys } from "./use-player-keys";
import { useSeeking } from "./use-seeking";
import { useSound } from "./use-sound";
import { useTimeWindow } from "./use-time-window";
import { LoneMinimap, ZoomBar } from "./zoom-bar";
import "./player.css";

// The one player of every screen that shows footage: the picture on top with the bar, the zoom
// bar and the thumbnail track below, optional audio lanes, and a footer of select presets and the
// screen's actions. This puts the pieces together over `core.ts`, in the order their effects run:
// the sound, the engine, the mixing, the pictures, the window, the seeking, the chrome and the
// keys; each piece's file says what it holds. The screens build the props (`props.ts`) once per
// kind of caller.

export function Player(props: PlayerProps) {
  const core = usePlayerCore(props);
  const sound = useSound(core);
  const playback = usePlayback(core, sound);
  const mixing = useMixing(core, sound, playback);
  const pictures = usePictures(core, playback);
  const time = useTimeWindow(core, playback);
  const seeking = useSeeking(core, playback, sound, time);
  const chrome = useChromeState(core, playback);
  const fold = useLaneFold(core.controls.lanes);
  usePlayerKeys(core, { playback, sound, time, seeking, chrome, lanes: fold });
  const stage = useRef<HTMLDivElement>(null);
  useBelowStage(core.root, stage, core.view);
  const texts = playerTexts(core, playback, time.window, chrome.remaining);
  const menu = useContextMenu<TrackMenuTarget>();
  const popoverContainer = core.framed ? core.root.current : null;

  return (
    <div
      ref={core.root}
      className={["player", props.className].filter(Boolean).join(" ")}
      data-view={core.view}
      data-chrome={chrome.idle.shown ? "shown" : "hidden"}
      onPointerMove={() => core.framed && chrome.idle.poke()}
    >
      <PlayerStage stage={stage} core={core} playback={playback} pictures={pictures} seeking={seeking} chrome={chrome} behind={texts.behind}>
        <PlayerBar core={core} playback={playback} seeking={seeking} sound={sound} chrome={chrome} texts={texts} />
      </PlayerStage>
      <PlayerPopovers core={core} container={popoverContainer} chrome={chrome} sound={sound} mixing={mixing} playback={playback} label={texts.label} />
      <ZoomBar core={core} time={time} playback={playback} chrome={chrome} />
      <TrackArea core={core} menu={menu} container={popoverContainer} playback={playback} pictures={pictures} time={time} seeking={seeking} chrome={chrome} texts={texts} />
      <LoneMinimap core={core} time={time} />
      <LanesArea core={core} fold={fold} trackMutes={sound.trackMutes} pictures={pictures} time={time} playback={playback} seeking={seeking} />
      <PlayerFooter core={core} seeking={seeking} rangeText={texts.rangeText} />
    </div>
  );
}
