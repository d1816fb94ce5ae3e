import type { AccountArchive, ArchiveState, CloudJob, PairingCode, PcSettings, PcSettingsMirror, SessionExpiry, Share, ShareExpiry, WebSession } from "@halvane/protocol";

// The cloud's own records as the interface reads them: links, signed-in sessions, archives,
// session expiries, other PCs' settings mirrors, pairing codes and cloud jobs. The protocol
// package declares the records the cloud sends; they are named here for the account pages.

export type { AccountArchive, ArchiveState, CloudJob, PairingCode, SessionExpiry, Share, ShareExpiry, WebSession };

export type { PcSettingsMirror } from "@halvane/protocol";

export const jobActive = (job: CloudJob): boolean => job.state.type === "queued" || job.state.type === "running";

/** The settings a mirror shows: the edit waiting for the PC, else what it last reported. */
export const mirrorSettings = (mirror: PcSettingsMirror | null | undefined): PcSettings | null => mirror?.pending ?? mirror?.settings ?? null;
