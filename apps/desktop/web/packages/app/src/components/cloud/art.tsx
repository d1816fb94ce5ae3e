import type { SignInProvider } from "@halvane/protocol";
import { Icon } from "../../ui/icons";
import "./art.css";

// The sign-in's decorative art, the provider marks and the spinner. The capsules are placeholder
// tiles of the stated sizes, drawn in CSS, until shippable game art exists.

export const PROVIDER_NAMES: Record<SignInProvider, string> = { discord: "Discord", steam: "Steam" };
export const PROVIDERS: readonly SignInProvider[] = ["discord", "steam"];
export const CAPSULES = 8;
export const WALL_OFFSETS = [-60, -140, -20, -110, -70, -150, -30, -100];
export const CLIP_FRAMES = 6;

export function ProviderMark({ provider, size = 16 }: { provider: SignInProvider; size?: number }) {
  return <Icon name={provider} size={size} />;
}

/** A ring that turns while something happens elsewhere; it keeps turning under reduced motion. */
export function Spinner({ size = 14 }: { size?: number }) {
  return (
    <svg className="spinner" width={size} height={size} viewBox="0 0 16 16" fill="none" aria-hidden="true">
      <circle cx={8} cy={8} r={6} stroke="currentColor" strokeOpacity={0.25} strokeWidth={2} />
      <path d="M8 2a6 6 0 0 1 6 6" stroke="currentColor" strokeWidth={2} strokeLinecap="round" />
    </svg>
  );
}

const Capsule = ({ n, kind }: { n: number; kind: "wall" | "strip" }) => <span className={`capsule capsule-${kind}`} data-capsule={n % CAPSULES} />;

export function CapsuleStrip({ count = 7 }: { count?: number }) {
  return (
    <div className="capsule-strip" aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <Capsule key={i} n={i} kind="strip" />
      ))}
    </div>
  );
}

/** Eight columns of eight capsules, column c and row r showing capsule (c × 3 + r) mod 8. */
export function CapsuleWall() {
  return (
    <div className="capsule-wall" aria-hidden="true">
      {WALL_OFFSETS.map((offset, c) => (
        <div key={c} className="capsule-column" style={{ marginTop: offset }}>
          {Array.from({ length: 8 }, (_, r) => (
            <Capsule key={r} n={c * 3 + r} kind="wall" />
          ))}
        </div>
      ))}
    </div>
  );
}

/** A saved clip as the app shows it, for the sign-in screen. */
export function ClipFrame() {
  return (
    <div className="clip-frame" aria-hidden="true">
      <div className="clip-frame-picture">
        <span className="clip-frame-chip">
          <span className="clip-frame-mark" />
          Save 30s
        </span>
        <span className="clip-frame-length">0:30</span>
      </div>
      <div className="clip-frame-strip">
        {Array.from({ length: 10 }, (_, i) => (
          <span key={i} data-frame={i % CLIP_FRAMES} />
        ))}
        <span className="clip-frame-shade" />
        <span className="clip-frame-selection" style={{ left: "26.8%", right: "30.3%" }} />
        <span className="clip-frame-handle" style={{ left: "calc(26.8% - 3px)" }} />
        <span className="clip-frame-handle" style={{ left: "calc(69.7% - 3px)" }} />
        <span className="clip-frame-playhead" />
      </div>
      <div className="clip-frame-caption">
        <span>
          <b>Ace · Round 14</b>
          <span>Counter-Strike 2 · Mirage · saved 22:38</span>
        </span>
        <span className="tabular">0:04 → 0:34</span>
      </div>
    </div>
  );
}
