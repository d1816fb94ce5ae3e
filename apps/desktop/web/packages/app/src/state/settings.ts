import type { AccountSettings, PcSettings, SoundPack } from "@halvane/protocol";
import { newFolderId, withLibraryFolder } from "../lib/folders";
import { errorText, type StoreCore } from "./core";

// The connected recorder's settings, this PC's role and queues, and the Corvane link.

export const BOX_KEEP_DAYS = { everything: 3650, days90: 90, days30: 30 } as const;

export class StoreSettings {
  constructor(private readonly core: StoreCore) {}

  async updatePcSettings(change: (settings: PcSettings) => PcSettings): Promise<void> {
    const before = this.core.getState().pcSettings;
    if (!before) return;
    const next = change(before);
    this.core.change({ pcSettings: next });
    const reply = await this.core.run({ type: "updatePcSettings", settings: next }, "Couldn't save settings");
    this.core.change({ pcSettings: reply ? reply.settings : before });
  }

  async tryUpdatePcSettings(change: (settings: PcSettings) => PcSettings): Promise<string | null> {
    const before = this.core.getState().pcSettings;
    if (!before) return null;
    try {
      const reply = await this.core.client.request({ type: "updatePcSettings", settings: change(before) });
      this.core.change({ pcSettings: reply.settings });
      return null;
    } catch (error) {
      return errorText(error);
    }
  }

  async updateAccountSettings(change: (settings: AccountSettings) => AccountSettings): Promise<void> {
    const before = this.core.getState().accountSettings;
    if (!before) return;
    const next = change(before);
    this.core.change({ accountSettings: next });
    const reply = await this.core.run({ type: "updateAccountSettings", settings: next }, "Couldn't save settings");
    this.core.change({ accountSettings: reply ? reply.settings : before });
  }

  async previewSound(pack: SoundPack, volume: number): Promise<void> {
    await this.core.run({ type: "previewSound", pack, volume }, "Couldn't play the sound");
  }

  /** A failed command puts back the link it had before. */
  async linkCorvane(): Promise<void> {
    const before = this.core.getState().corvaneLink;
    this.core.change({ corvaneLink: { type: "linking", platform: "steam" } });
    const reply = await this.core.run({ type: "linkCorvane", platform: "steam" }, "Couldn't connect your Corvane account");
    if (reply) this.core.change({ corvaneLink: reply.link });
    else this.core.change((s) => (s.corvaneLink?.type === "linking" ? { corvaneLink: before } : null));
  }

  async unlinkCorvane(): Promise<void> {
    const reply = await this.core.run({ type: "unlinkCorvane" }, "Couldn't disconnect your Corvane account");
    if (reply) this.core.change({ corvaneLink: reply.link });
  }

  // ---- storage box and queues ----

  async becomeStorageBox(dir: string | null, keep: keyof typeof BOX_KEEP_DAYS): Promise<boolean> {
    const failure = "Couldn't make this PC a storage box";
    const settings = this.core.getState().pcSettings;
    if (settings) {
      const pointed = dir ? withLibraryFolder(settings.disk, dir, newFolderId()) : settings.disk;
      const disk = { ...pointed, keepSessionsDays: BOX_KEEP_DAYS[keep] };
      const reply = await this.core.run({ type: "updatePcSettings", settings: { ...settings, disk } }, failure);
      if (!reply) return false;
      this.core.change({ pcSettings: reply.settings });
    }
    const role = await this.core.run({ type: "setRole", role: "storageBox" }, failure);
    if (!role) return false;
    this.core.change({ status: role.status });
    return true;
  }

  async setReceiving(paused: boolean): Promise<void> {
    await this.core.run({ type: paused ? "pauseReceiving" : "resumeReceiving" }, paused ? "Couldn't pause receiving" : "Couldn't resume receiving");
  }

  async setUploadsPaused(paused: boolean): Promise<void> {
    await this.core.run({ type: paused ? "pauseUploads" : "resumeUploads" }, paused ? "Couldn't pause uploads" : "Couldn't resume uploads");
  }
}
