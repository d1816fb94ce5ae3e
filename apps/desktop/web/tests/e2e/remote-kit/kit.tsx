import { createRoot } from "react-dom/client";
import { App, DesktopCloud } from "@halvane/app";
import type { RemoteDevices } from "@halvane/app/page/context";
import { DaemonClient, probedWebSocketFactory, type MediaUrls, type OvistClient } from "@halvane/protocol";
import { cloudFetch, cloudServices, shellCloudShell, storedSession } from "../../../src/main/cloud";
import { daemonConnection, desktopHost, windowFrame, withCloudSignIn } from "../../../src/main/host";

// The interface as it is while it drives a recorder on another PC through the cloud: the
// application root gets the account's PCs (the query's `remote`: the PC driven and the account's
// devices), and "switching" to another PC is recorded in `window.switched`, each sign-out the
// root reports in `window.signedOut`. The recorder and the
// cloud are reached as the desktop window reaches them, through the shell's twin. With `relay=1`
// the recorder's client serves no media, as the client through the cloud's relay serves none.

type Given = { current: RemoteDevices["current"]; devices: RemoteDevices["devices"] };
const given = JSON.parse(new URLSearchParams(location.search).get("remote") ?? "null") as Given | null; // cast: the kit's own parameters, which the test writes
if (!given) throw new Error("the kit wants ?remote={current, devices}");
const switched: string[] = [];
const seen = window as unknown as { switched: string[]; signedOut: number }; // cast: a global this test or its kit puts on the page
seen.switched = switched;
seen.signedOut = 0;
// Commands to other PCs are not relayed here: the kit's pages read the account's PCs only.
const remote: RemoteDevices = {
  ...given,
  switchTo: (pcId) => void switched.push(pcId),
  request: () => Promise.reject(new Error("this page relays no commands")),
  latencyMs: null,
  signedOut: () => void (seen.signedOut += 1),
};

const NO_MEDIA = new Proxy({} as MediaUrls, { get: (_, key) => (key === "served" ? false : () => null) }); // cast: the proxy answers every member

/** The client with every media address none. */
function withoutMedia(inner: OvistClient): OvistClient {
  return {
    media: NO_MEDIA,
    get connection() {
      return inner.connection;
    },
    request: (command, options) => inner.request(command, options),
    subscribe: (listener) => inner.subscribe(listener),
    onConnectionChange: (listener) => inner.onConnectionChange(listener),
    close: () => inner.close(),
  };
}

async function start() {
  const [connection, session, frame] = await Promise.all([daemonConnection(), storedSession(), windowFrame()]);
  if (!session) throw new Error("the kit wants a signed-in cloud session");
  const daemon = new DaemonClient({ url: connection.url, token: connection.token, createWebSocket: probedWebSocketFactory() });
  const client = new URLSearchParams(location.search).get("relay") === "1" ? withoutMedia(daemon) : daemon;
  const cloud = new DesktopCloud({ session, shell: shellCloudShell, recorder: client, fetch: cloudFetch });
  const host = { ...withCloudSignIn(desktopHost(null), cloud), frame };
  createRoot(document.getElementById("root")!).render(<App client={client} host={host} cloud={cloud} {...cloudServices(cloud)} remote={remote} />);
}

void start();
