import type { PcSettings } from "@halvane/protocol";

// The cloud's own records as the interface reads them: links, signed-in sessions, archives,
// session expiries, other PCs' settings mirrors, pairing codes and cloud jobs.

export type ShareExpiry = { type: "never" } | { type: "days"; days: number };

export interface Share {
  id: string;
  clipId: string;
  url: string;
  title: string | null;
  views: number;
  createdAt: number;
  expiresAt: number | null;
}

export interface WebSession {
  id: string;
  label: string;
  client: string;
  lastSeen: number;
  current: boolean;
}

export type ArchiveState =
  | { type: "queued" }
  | { type: "building" }
  | { type: "ready"; bytes: number; expiresAt: number }
  | { type: "failed"; message?: string };

export interface AccountArchive {
  id: string;
  state: ArchiveState;
  createdAt?: number;
}

export interface SessionExpiry {
  sessionId: string;
  expiresAt: number;
  noticeFrom: number;
  onlyInCloud: boolean;
  kept: boolean;
  bytes: number;
}

export interface PcSettingsMirror {
  deviceId: string;
  settings: PcSettings | null;
  reportedAt: number | null;
  pending: PcSettings | null;
  pendingSince: number | null;
}

export interface PairingCode {
  code: string;
  expiresAt: number;
}

export interface CloudJob {
  id: string;
  spec: { type: string; [key: string]: unknown };
  state: { type: string; [key: string]: unknown };
  [key: string]: unknown;
}

export const jobActive = (job: CloudJob): boolean => job.state.type === "queued" || job.state.type === "running";

/** The settings a mirror shows: the edit waiting for the PC, else what it last reported. */
export const mirrorSettings = (mirror: PcSettingsMirror | null | undefined): PcSettings | null => mirror?.pending ?? mirror?.settings ?? null;
