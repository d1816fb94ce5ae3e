import { useEffect, useState, type ReactNode } from "react";
import { devBuildLabel, type DevBuild, type WindowButton, type WindowControls, type WindowFrame } from "../../host/host";
import { Logo, Wordmark } from "../../ui/icons";

// The framework's drag-region marker.
const DRAG = { "data-tauri-drag-region": "" };

const CAPTION_GLYPHS = { minimize: "\uE921", maximize: "\uE922", restore: "\uE923", close: "\uE8BB" };
const ROUND_PATHS = {
  minimize: "M4 8H12",
  maximize: "M4.5 4.5H11.5V11.5H4.5Z",
  restore: "M6 4.5H11.5V10M4.5 6H10V11.5H4.5Z",
  close: "M5 5L11 11M11 5L5 11",
};

function useMaximized(controls: WindowControls | null): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => (controls ? controls.watchMaximized(setMaximized) : undefined), [controls]);
  return maximized;
}

function useWindowFocused(): boolean {
  const [focused, setFocused] = useState(() => (typeof document === "undefined" ? true : document.hasFocus()));
  useEffect(() => {
    const on = () => setFocused(true);
    const off = () => setFocused(false);
    window.addEventListener("focus", on);
    window.addEventListener("blur", off);
    return () => {
      window.removeEventListener("focus", on);
      window.removeEventListener("blur", off);
    };
  }, []);
  return focused;
}

function CaptionButtons({ controls }: { controls: WindowControls }) {
  const maximized = useMaximized(controls);
  const focused = useWindowFocused();
  return (
    <div className="caption-buttons" data-blurred={focused ? undefined : ""}>
      <button type="button" className="caption-btn" aria-label="Minimize" onClick={() => void controls.minimize()}>
        {CAPTION_GLYPHS.minimize}
      </button>
      <button type="button" id="ovist-maximize" className="caption-btn" aria-label={maximized ? "Restore" : "Maximize"} onClick={() => void controls.toggleMaximize()}>
        {maximized ? CAPTION_GLYPHS.restore : CAPTION_GLYPHS.maximize}
      </button>
      <button type="button" className="caption-btn caption-close" aria-label="Close" onClick={() => void controls.close()}>
        {CAPTION_GLYPHS.close}
      </button>
    </div>
  );
}

function RoundButtons({ buttons, controls }: { buttons: WindowButton[]; controls: WindowControls }) {
  const maximized = useMaximized(controls);
  return (
    <div className="round-buttons">
      <span className="round-divider" aria-hidden="true" />
      {buttons.map((b) => {
        const glyph = b === "maximize" && maximized ? "restore" : b;
        const name = b === "minimize" ? "Minimize" : b === "close" ? "Close" : maximized ? "Restore" : "Maximize";
        const act = b === "minimize" ? controls.minimize : b === "close" ? controls.close : controls.toggleMaximize;
        return (
          <button key={b} type="button" className="round-btn" aria-label={name} onClick={() => void act()}>
            <svg width={10} height={10} viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth={1.6}>
              <path d={ROUND_PATHS[glyph]} />
            </svg>
          </button>
        );
      })}
    </div>
  );
}

/** The bar's frame: brand, the middle and the actions, and the window buttons. */
export function WindowBar({ frame, devBuild, children, actions }: { frame: WindowFrame; devBuild?: DevBuild | null; children?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="top-bar" data-frame={frame.type} {...DRAG}>
      <div className="brand" {...DRAG}>
        {frame.type === "trafficLights" ? <span className="traffic-spacer" /> : null}
        <Logo size={18} />
        <Wordmark />
        {devBuild ? (
          <span className="dev-label" title={devBuild.cloud ? `Development build · ${devBuild.cloud}` : "Development build"}>
            {devBuildLabel(devBuild)}
          </span>
        ) : null}
      </div>
      <div className="bar-middle">{children}</div>
      <div className="bar-actions" {...DRAG}>
        {actions}
      </div>
      {frame.type === "caption" ? <CaptionButtons controls={frame.controls} /> : null}
      {frame.type === "adwaita" ? <RoundButtons buttons={frame.buttons} controls={frame.controls} /> : null}
    </header>
  );
}
