import { useLayoutEffect, type ReactNode, type RefObject } from "react";
import { ControlButton, PlayerIcon } from "./chrome";
import type { PlayerCore } from "./core";
import { FilmstripFrame } from "./filmstrip";
import type { ChromeState } from "./use-chrome-state";
import type { Pictures } from "./use-pictures";
import type { Playback } from "./use-playback";
import type { Seeking } from "./use-seeking";

// The player's stage: its two video elements, the filmstrip's picture where no piece covers the
// playhead, the saving overlay or the surface a click plays and pauses, the screen's notice, how
// far behind live it plays, the title bar outside inline, and the bar (its children). Also the
// height under the stage, which the page lays itself out by. Laid out by `Player.tsx`.

export interface StageProps {
  stage: RefObject<HTMLDivElement | null>;
  core: Pick<PlayerCore, "live" | "saving" | "framed" | "view" | "setView" | "toggleView" | "overlays">;
  playback: Pick<Playback, "following" | "state" | "bind" | "playhead">;
  pictures: Pick<Pictures, "aspect" | "picture" | "origin">;
  seeking: Pick<Seeking, "toggle">;
  chrome: Pick<ChromeState, "idle" | "chromeEvents">;
  behind: string | null;
  children: ReactNode;
}

export function PlayerStage({ stage, core, playback, pictures, seeking, chrome, behind, children }: StageProps) {
  const { live, saving, framed, view, setView, toggleView, overlays } = core;
  const { following, state, bind, playhead } = playback;
  const { aspect, picture, origin } = pictures;
  const { toggle } = seeking;
  const { chromeEvents } = chrome;
  const chromeShown = chrome.idle.shown;
  const covered = state.covered;
  const savingPct = saving ? Math.round(Math.min(1, Math.max(0, saving.progress ?? 0)) * 100) : 0;
  return (
    <div
      ref={stage}
      className="player-stage"
      style={{ aspectRatio: String(aspect) }}
      data-live={live ? (following ? "following" : "behind") : undefined}
      data-saving={saving ? "" : undefined}
    >
      {[0, 1].map((i) => (
        <video
          key={i}
          ref={bind[i as 0 | 1]}
          className="player-video"
          playsInline
          preload="auto"
          style={{ opacity: covered ? 1 : 0 }}
          data-active={state.active === i || undefined}
        />
      ))}
      {!covered ? (
        <div className="player-fallback">
          <FilmstripFrame filmstrip={picture} time={playhead - origin} />
        </div>
      ) : null}
      {saving ? (
        <div className="player-saving" role="status">
          <span>{saving.progress === null ? "Saving" : `Saving · ${savingPct}%`}</span>
          <span className="player-saving-bar" style={{ width: `${savingPct}%` }} />
        </div>
      ) : (
        <div className="player-hit" onClick={toggle} onDoubleClick={() => toggleView("fullscreen")} />
      )}
      {!covered && !saving && overlays.notice ? <div className="player-notice">{overlays.notice}</div> : null}
      {behind ? <span className="player-behind">{behind}</span> : null}
      {framed ? (
        <div className="player-top" data-shown={chromeShown || undefined} {...chromeEvents}>
          <span className="player-title">
            {overlays.title ? <strong>{overlays.title}</strong> : null}
            {overlays.subtitle ? <span>{overlays.subtitle}</span> : null}
          </span>
          <ControlButton label={view === "cinema" ? "Exit cinema" : "Exit fullscreen"} keys={[view === "cinema" ? "C" : "Esc"]} align="end" onClick={() => setView("inline")}>
            <PlayerIcon name={view === "cinema" ? "cinemaExit" : "fullscreenExit"} />
          </ControlButton>
        </div>
      ) : null}
      {!saving ? children : null}
    </div>
  );
}

/** Keeps `--player-below` on the root, inline, at the height of what lies under the stage. */
export function useBelowStage(root: RefObject<HTMLDivElement | null>, stage: RefObject<HTMLDivElement | null>, view: PlayerCore["view"]): void {
  useLayoutEffect(() => {
    const el = root.current;
    const st = stage.current;
    if (!el || !st || typeof ResizeObserver !== "function") return;
    const measure = () => {
      if (view !== "inline") return el.style.removeProperty("--player-below");
      el.style.setProperty("--player-below", `${Math.max(0, Math.round(el.getBoundingClientRect().height - st.getBoundingClientRect().height))}px`);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [view]); // eslint-disable-line react-hooks/exhaustive-deps
}
