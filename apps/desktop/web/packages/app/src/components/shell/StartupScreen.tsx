import type { DevBuild, WindowFrame } from "../../host/host";
import { Button } from "../../ui/controls";
import { WindowBar } from "./WindowBar";

/** The screen before the interface is connected. */
export function StartupScreen({ frame, devBuild, title, detail, onRetry }: { frame: WindowFrame; devBuild?: DevBuild | null; title: string; detail?: string; onRetry?: () => void }) {
  return (
    <div className="app-frame">
      <WindowBar frame={frame} devBuild={devBuild ?? null} />
      <main className="startup-panel">
        <div className="startup-message" role="status">
          <h1>{title}</h1>
          {detail ? <p>{detail}</p> : null}
          {onRetry ? (
            <Button variant="primary" onClick={onRetry}>
              Try again
            </Button>
          ) : null}
        </div>
      </main>
    </div>
  );
}
