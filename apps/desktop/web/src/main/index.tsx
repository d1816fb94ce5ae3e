import "@fontsource-variable/inter";
import { createRoot } from "react-dom/client";
import { suppressNativeContextMenu } from "@halvane/app";
import { bridge, listenShell } from "./bridge";
import { closeMainWindow } from "./host";
import { Startup } from "./Startup";
import { TrayFlyoutWindow } from "./TrayFlyoutWindow";

suppressNativeContextMenu(document);
const overlay = location.hash.startsWith("#/overlay");
const tray = location.hash.startsWith("#/tray");
if (overlay) document.documentElement.dataset.surface = "overlay";
if (tray) document.documentElement.dataset.surface = "tray";

const root = document.getElementById("root");
if (!root) throw new Error("#root is missing");

if (!tray) {
  if (bridge().label === "main") listenShell("close-requested", () => void closeMainWindow());
  createRoot(root).render(<Startup />);
} else {
  // The tray flyout draws itself without a recorder client.
  createRoot(root).render(<TrayFlyoutWindow />);
}
