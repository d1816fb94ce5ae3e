import { createRoot } from "react-dom/client";
import { App, DesktopCloud } from "@halvane/app";
import type { RemoteDevices } from "@halvane/app/App/context";
import { DaemonClient, probedWebSocketFactory } from "@halvane/protocol";
import { cloudFetch, cloudServices, shellCloudShell, storedSession } from "../../../src/main/cloud";
import { daemonConnection, desktopHost, windowFrame, withCloudSignIn } from "../../../src/main/host";

// The interface as it is while it drives a recorder on another PC through the cloud: the
// application root gets the account's PCs (the query's `remote`: the PC driven and the account's
// devices), and "switching" to another PC is recorded in `window.switched`. The recorder and the
// cloud are reached as the desktop window reaches them, through the shell's twin.

type Given = { current: RemoteDevices["current"]; devices: RemoteDevices["devices"] };
const given = JSON.parse(new URLSearchParams(location.search).get("remote") ?? "null") as Given | null;
if (!given) throw new Error("the kit wants ?remote={current, devices}");
const switched: string[] = [];
(window as unknown as { switched: string[] }).switched = switched;
// Commands to other PCs are not relayed here: the kit's pages read the account's PCs only.
const remote: RemoteDevices = {
  ...given,
  switchTo: (pcId) => void switched.push(pcId),
  request: () => Promise.reject(new Error("this page relays no commands")),
  latencyMs: null,
};

async function start() {
  const [connection, session, frame] = await Promise.all([daemonConnection(), storedSession(), windowFrame()]);
  if (!session) throw new Error("the kit wants a signed-in cloud session");
  const client = new DaemonClient({ url: connection.url, token: connection.token, createWebSocket: probedWebSocketFactory() });
  const cloud = new DesktopCloud({ session, shell: shellCloudShell, recorder: client, fetch: cloudFetch });
  const host = { ...withCloudSignIn(desktopHost(null), cloud), frame };
  createRoot(document.getElementById("root")!).render(<App client={client} host={host} cloud={cloud} {...cloudServices(cloud)} remote={remote} />);
}

void start();
