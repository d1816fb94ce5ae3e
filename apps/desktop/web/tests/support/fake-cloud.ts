import { OvistError } from "@halvane/protocol";
import type { CloudApi, CloudEvent, CloudEvents } from "@halvane/app/state/cloud";

type Handler = (...args: unknown[]) => unknown;

const OPERATIONS = [
  "account",
  "signOut",
  "getPlan",
  "listDevices",
  "renameDevice",
  "revokeDevice",
  "createPairingCode",
  "listShares",
  "createShare",
  "setShareExpiry",
  "revokeShare",
  "listWebSessions",
  "revokeWebSession",
  "listArchives",
  "requestArchive",
  "archiveDownload",
  "deleteCloudData",
  "listJobs",
  "createJob",
  "cancelJob",
  "listSessions",
  "listClips",
  "deleteSession",
  "getSessionExpiries",
  "keepSession",
  "releaseSession",
  "getClip",
  "patchClip",
  "deleteClip",
  "searchLibrary",
  "removePlacement",
  "createTransfer",
  "listTransfers",
  "createPlayback",
  "stopPlayback",
  "playbackIce",
  "signalPlayback",
  "relayPlayback",
  "listSegments",
  "getDeviceSettings",
  "updateDeviceSettings",
  "getDeviceDiagnostics",
  "getDeviceLogs",
  "collectDeviceLogs",
] as const;
type Operation = (typeof OPERATIONS)[number];

export const ACCOUNT = {
  user: { id: "u1", displayName: "Player One" },
  identities: ["discord"],
  plan: {
    plan: "free",
    limits: { storage: 5_000_000_000, streamingPcs: 0, shareLinks: 20, sessionRetentionDays: 7 },
    usage: { storage: 1_000_000_000, streamingPcs: 0, shareLinks: 1 },
    storageAddOn: 0,
    granted: null,
  },
};

/** A cloud API whose answers the test scripts, operation by operation; the rest reject. */
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging -- the operations are set by name in the constructor; the interface below types them
export class FakeCloud implements CloudApi {
  readonly host = "cloud.test";
  readonly base = "https://cloud.test";
  readonly calls: { op: Operation; args: unknown[] }[] = [];
  private readonly handlers = new Map<Operation, Handler>();

  constructor() {
    for (const op of OPERATIONS)
      (this as unknown as Record<string, Handler>)[op] = (...args: unknown[]) => {
        this.calls.push({ op, args });
        const handler = this.handlers.get(op);
        if (!handler) return Promise.reject(new OvistError(`${op} is not scripted`, { type: "api", code: "internal" }));
        try {
          const out = handler(...args);
          return out instanceof Error ? Promise.reject(out) : Promise.resolve(out);
        } catch (error) {
          return Promise.reject(error);
        }
      };
    // An account with nothing in it, unless the test says otherwise.
    this.on("account", ACCOUNT)
      .on("listDevices", [])
      .on("listJobs", [])
      .on("listSessions", { sessions: [], nextCursor: null })
      .on("listClips", { clips: [], nextCursor: null })
      .on("listShares", [])
      .on("listTransfers", [])
      .on("listWebSessions", [])
      .on("listArchives", [])
      .on("getSessionExpiries", [])
      .on("listSegments", []);
  }

  on(op: Operation, answer: unknown): this {
    this.handlers.set(op, typeof answer === "function" ? (answer as Handler) : () => answer);
    return this;
  }

  signInUrl(provider: string, returnTo: string): string {
    return `https://cloud.test/v1/auth/${provider}/login?returnTo=${encodeURIComponent(returnTo)}`;
  }

  filmstripSheetUrl(owner: { type: string; sessionId?: string; clipId?: string }, sheet: string): string {
    return `https://cloud.test/v1/sessions/${owner.sessionId ?? owner.clipId}/filmstrip/${sheet}`;
  }

  playbackPieceUrl(playbackId: string, seq: number): string {
    return `https://cloud.test/v1/playbacks/${playbackId}/pieces/${seq}`;
  }

  segmentUrl(sessionId: string, seq: number): string {
    return `https://cloud.test/v1/sessions/${sessionId}/segments/${seq}`;
  }

  clipVideoUrl(clipId: string): string {
    return `https://cloud.test/v1/clips/${clipId}/video`;
  }

  clipThumbnailUrl(clipId: string): string {
    return `https://cloud.test/v1/clips/${clipId}/thumbnail`;
  }

  called(op: Operation): unknown[][] {
    return this.calls.filter((c) => c.op === op).map((c) => c.args);
  }
}
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging, @typescript-eslint/no-empty-object-type -- types the operations the constructor sets
export interface FakeCloud extends Omit<CloudApi, "host" | "signInUrl" | "filmstripSheetUrl" | "playbackPieceUrl" | "segmentUrl" | "clipVideoUrl" | "clipThumbnailUrl"> {}

/** The account's event source: subscriptions counted, events emitted by the test. */
export function fakeEvents() {
  const listeners = new Set<(event: CloudEvent) => void>();
  let subscriptions = 0;
  const source: CloudEvents = (listener) => {
    subscriptions += 1;
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  return {
    source,
    /** An event of a type this build does not know passes as it would from a newer cloud. */
    emit: (event: CloudEvent | { type: string; [key: string]: unknown }) => {
      for (const l of [...listeners]) l(event as CloudEvent);
    },
    get subscriptions() {
      return subscriptions;
    },
    get listening() {
      return listeners.size;
    },
  };
}

export const notFound = (message = "no such thing") => new OvistError(message, { type: "api", code: "notFound" });
export const refusal = (message: string) => new OvistError(message, { type: "api", code: "conflict" });
