import { useCallback, useEffect, useState } from "react";
import { TrayFlyout, type TrayFlyoutAction, type TrayModel } from "@halvane/app";
import { bridge, listenShell } from "./bridge";

// The flyout window's page: draws the model the shell hands it and sends the chosen rows back.
// It talks to the shell only, so it opens at once and never waits for the recorder.

export function TrayFlyoutWindow() {
  const [model, setModel] = useState<TrayModel | null>(null);
  const [opening, setOpening] = useState(0);

  useEffect(() => {
    let pushed = false;
    const stopModel = listenShell("tray-model", (payload) => {
      pushed = true;
      setModel(payload as TrayModel);
    });
    const stopOpened = listenShell("tray-flyout-opened", () => setOpening((n) => n + 1));
    bridge()
      .invoke("tray_model")
      .then(
        (reply) => {
          if (!pushed && reply) setModel(reply as TrayModel);
        },
        (e: unknown) => console.error("tray model unavailable", e),
      );
    return () => {
      stopModel();
      stopOpened();
    };
  }, []);

  const onAction = useCallback((action: TrayFlyoutAction) => void bridge().invoke("tray_action", { action }).catch(() => {}), []);
  const onHide = useCallback(() => void bridge().invoke("tray_flyout_hide").catch(() => {}), []);
  const onSize = useCallback((width: number, height: number) => void bridge().invoke("tray_flyout_fit", { width, height }).catch(() => {}), []);

  if (!model) return null;
  return <TrayFlyout key={opening} model={model} onAction={onAction} onHide={onHide} onSize={onSize} />;
}
