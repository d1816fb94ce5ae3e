import { randomUUID } from "node:crypto";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { PairingCode, wire, type DiagnosticsReport, type PcSettings } from "@halvane/protocol";
import { Peer, until } from "./peer";
import { Recorder } from "./recorder";
import type { StandInCloudProgram } from "./stand-in";

// Another PC of the signed-in account: a second `run --simulated` with its own data and library
// folders, paired with the stand-in cloud the way Halvane pairs a PC (a code the user makes,
// then the recorder's `linkCloud`), and what it would have sent the cloud by now: its device
// record, its settings mirror and its diagnostics report, for the account's fixture.

type Json = Record<string, unknown>;

/** Pairs the recorder behind `peer` with the account that `userToken` signs in; answers its device id. */
export async function pairWithAccount(peer: Peer, cloud: StandInCloudProgram, userToken: string, name: string): Promise<string> {
  const response = await fetch(`${cloud.url}/v1/devices/pairing-codes`, { method: "POST", headers: { authorization: `Bearer ${userToken}` } });
  if (!response.ok) throw new Error(`no pairing code: ${response.status} ${await response.text()}`);
  const pairing = wire.decode(PairingCode, await response.json());
  if (!pairing.ok) throw new Error(`the cloud's pairing code is of another shape: ${wire.describeIssues(pairing.issues)}`);
  const { link } = await peer.ask({ type: "linkCloud", url: cloud.url, code: pairing.value.code, name });
  if (link.type !== "linked") throw new Error(`${name} didn't link: ${JSON.stringify(link)}`);
  return link.deviceId;
}

export class SecondPc {
  readonly recorder = new Recorder();
  private peerOf: Peer | null = null;
  deviceId = "";

  constructor(readonly name: string) {}

  get peer(): Peer {
    if (!this.peerOf) throw new Error(`${this.name} has not started`);
    return this.peerOf;
  }

  async start(cloud: StandInCloudProgram, userToken: string): Promise<void> {
    await this.recorder.start();
    this.peerOf = await Peer.open(this.recorder.url, this.recorder.token);
    this.deviceId = await pairWithAccount(this.peerOf, cloud, userToken, this.name);
  }

  /**
   * Adds a storage folder named `label` and then takes its folder away, as when a USB drive is
   * pulled; resolves once the recorder reports it not connected. Answers the folder's volume.
   */
  async unpluggedFolder(label: string): Promise<{ id: string; path: string }> {
    const path = join(this.recorder.root, "usb");
    mkdirSync(path);
    const id = randomUUID();
    const { settings } = await this.peer.ask({ type: "getPcSettings" });
    const volumes = [...(settings.disk.volumes ?? []), { id, path, label, capBytes: null, role: "overflow" as const }];
    await this.peer.request({ type: "updatePcSettings", settings: { ...settings, disk: { ...settings.disk, volumes } } });
    rmSync(path, { recursive: true, force: true });
    await until(
      `${label} reported not connected`,
      async () => {
        const { volumes: statuses } = await this.peer.ask({ type: "listVolumes" });
        return statuses.some((v) => v.id === id && !v.connected);
      },
    );
    return { id, path };
  }

  /** Its device record, settings mirror and diagnostics report as the account's cloud holds them. */
  async fixture(): Promise<{ device: Json; mirror: Json & { settings: PcSettings }; diagnostics: DiagnosticsReport }> {
    const { settings } = await this.peer.ask({ type: "getPcSettings" });
    const { report } = await this.peer.ask({ type: "getDiagnostics" });
    return {
      device: { id: this.deviceId, name: this.name, role: "recorder", lastSeen: -5_000, online: true, syncClipList: false, capabilities: [] },
      mirror: { deviceId: this.deviceId, settings, reportedAt: -5_000, pending: null, pendingSince: null },
      diagnostics: report,
    };
  }

  async dispose(): Promise<void> {
    this.peerOf?.close();
    await this.recorder.dispose();
  }
}
