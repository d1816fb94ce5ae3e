import { createRoot } from "react-dom/client";
import { App, DesktopCloud, UrlDerivatives, webHost, type RemoteDevices } from "@halvane/app";
import { DaemonClient, probedWebSocketFactory } from "@halvane/protocol";
import { bridge } from "../../../src/main/bridge";
import { cloudFetch, cloudServices, shellCloudShell, storedSession } from "../../../src/main/cloud";

// The whole interface in the browser host, driving one PC of the account: its recorder client
// goes straight to the driven PC's recorder, the cloud through the twin shell's HTTP and
// WebSocket plug-ins, and the account's PCs stand behind the remote, each command sent to that
// PC's own recorder. The twin answers `kit_remote` with the PCs, the driven one first.

interface KitPc {
  id: string;
  name: string;
  url: string;
  token: string;
}

async function start(): Promise<void> {
  const [session, kit] = await Promise.all([storedSession(), bridge().invoke("kit_remote") as Promise<{ pcs: KitPc[]; latencyMs: number | null }>]); // cast: the kit's own shell command, which the test answers
  if (!session) throw new Error("the twin shell holds no cloud session");
  const clients = new Map(kit.pcs.map((pc) => [pc.id, new DaemonClient({ url: pc.url, token: pc.token, createWebSocket: probedWebSocketFactory() })]));
  const driven = kit.pcs[0]!;
  const client = clients.get(driven.id)!;
  const cloud = new DesktopCloud({ session, shell: shellCloudShell, recorder: client, fetch: cloudFetch });
  const services = cloudServices(cloud);
  const remote: RemoteDevices = {
    current: { id: driven.id, name: driven.name },
    devices: kit.pcs.map((pc) => ({ id: pc.id, name: pc.name, online: true })),
    switchTo: () => {},
    request: (deviceId, command) => {
      const to = clients.get(deviceId);
      return to ? to.request(command) : Promise.reject(new Error(`no PC ${deviceId}`));
    },
    latencyMs: kit.latencyMs,
  };
  createRoot(document.getElementById("root")!).render(
    <App
      client={client}
      host={{ ...webHost, frame: { type: "browser" } }}
      derivatives={new UrlDerivatives(client.media)}
      cloud={cloud}
      cloudEvents={services.cloudEvents}
      games={services.games}
      remote={remote}
    />,
  );
}

void start();
