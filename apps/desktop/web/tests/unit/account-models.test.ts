import { describe, expect, it } from "vitest";
import {
  grantedLine,
  planLimitMessage,
  planName,
  refusalLine,
  retentionLine,
  shareLinksLine,
  storageLine,
  storageUsed,
  streamingLine,
  uploadRefusal,
  type AccountPlan,
  type UploadStatus,
} from "@halvane/app/lib/account/plan";
import { syncView, type SyncInputs } from "@halvane/app/lib/account/sync";
import type { Transfer } from "@halvane/app/lib/account/placements";

const GB = 1_000_000_000;
const plan = (over: Partial<AccountPlan> = {}, limits: Partial<AccountPlan["limits"]> = {}, usage: Partial<AccountPlan["usage"]> = {}): AccountPlan => ({
  plan: "free",
  limits: { storage: 5 * GB, streamingPcs: 0, shareLinks: 20, sessionRetentionDays: 7, ...limits },
  usage: { storage: 1.2 * GB, streamingPcs: 0, shareLinks: 1, ...usage },
  storageAddOn: 0,
  granted: null,
  ...over,
});

describe("plan texts", () => {
  it.each([
    ["the name", planName(plan()), "Halvane Cloud Free"],
    ["a Pro name", planName(plan({ plan: "pro" })), "Halvane Cloud Pro"],
    ["storage", storageLine(plan()), "1.2 GB of 5 GB stored"],
    ["storage with an add-on", storageLine(plan({ storageAddOn: 200 * GB })), "1.2 GB of 5 GB stored (200 GB add-on)"],
    ["no streaming", streamingLine(plan()), "No streaming on Free"],
    ["one streaming PC", streamingLine(plan({ plan: "plus" }, { streamingPcs: 1 }, { streamingPcs: 1 })), "1 of 1 PC streaming"],
    ["over the streaming limit", streamingLine(plan({ plan: "plus" }, { streamingPcs: 2 }, { streamingPcs: 3 })), "2 of 2 PCs streaming"],
    ["retention", retentionLine(plan()), "Sessions kept 7 days, clips until you delete them"],
    ["a day of retention", retentionLine(plan({}, { sessionRetentionDays: 1 })), "Sessions kept 1 day, clips until you delete them"],
    ["no retention", retentionLine(plan({}, { sessionRetentionDays: null })), "Clips until you delete them"],
    ["share links", shareLinksLine(plan()), "1 of 20 share links"],
    ["unlimited share links", shareLinksLine(plan({}, { shareLinks: null }, { shareLinks: 1 })), "1 share link"],
    ["a paid plan", grantedLine(plan()), null],
    ["a grant", grantedLine(plan({ plan: "plus", granted: { endsAt: new Date(2027, 0, 7).getTime() } })), "Plus · from Halvane until 7 Jan 2027"],
    ["a grant without end", grantedLine(plan({ plan: "plus", granted: { endsAt: null } })), "Plus · from Halvane"],
  ])("%s", (_name, text, expected) => {
    expect(text).toBe(expected);
  });

  it.each([
    [{ type: "storageFull", used: 5 * GB, limit: 5 * GB } as const, "Cloud storage full", "Uploads paused · Cloud storage full. Recording continues on this PC."],
    [{ type: "streamingNotIncluded" } as const, "Streaming sessions needs Halvane Cloud Plus", "Streaming paused · Streaming sessions needs Halvane Cloud Plus. Recording continues on this PC."],
    [{ type: "streamingPcs", limit: 1 } as const, "1 PC is already streaming", null],
    [{ type: "streamingPcs", limit: 3 } as const, "3 PCs are already streaming", null],
    [{ type: "shareLinks", limit: 20 } as const, "Free keeps your newest 20 share links", null],
  ])("the limit %j", (limit, message, refusal) => {
    expect(planLimitMessage(limit)).toBe(message);
    if (refusal) expect(refusalLine(limit)).toBe(refusal);
  });

  it("storage use: a limit of 0 is full; the refusal is only a plan-limit pause", () => {
    expect(storageUsed(plan({}, { storage: 0 }))).toBe(1);
    expect(storageUsed(plan({}, {}, { storage: 10 * GB }))).toBe(1);
    const full = { type: "storageFull", used: 5 * GB, limit: 5 * GB } as const;
    expect(uploadRefusal(queue({ state: { type: "paused", reason: { type: "planLimit", limit: full } } }))).toEqual(full);
    expect(uploadRefusal(queue({ state: { type: "paused", reason: { type: "user" } } }))).toBeNull();
    expect(uploadRefusal(null)).toBeNull();
  });
});

const NOW = Date.UTC(2026, 2, 4, 12);
const MIN = 60_000;
const inputs = (over: Partial<SyncInputs> = {}): SyncInputs => ({
  transfers: [],
  uploads: null,
  clips: { c1: { title: "Ace" }, c2: { title: "Clutch" } },
  sessions: {},
  devices: [{ id: "box", name: "Basement PC", online: false }],
  signedIn: false,
  plan: null,
  now: NOW,
  ...over,
});
const transfer = (id: string, state: Transfer["state"], over: Partial<Transfer> = {}): Transfer => ({
  id,
  clipId: "c1",
  kind: "copy",
  from: { type: "device", deviceId: "me" },
  to: { type: "cloud" },
  state,
  bytes: 100,
  createdAt: NOW - 120 * MIN,
  updatedAt: NOW,
  ...over,
});
const queue = (over: Partial<UploadStatus> = {}): UploadStatus => ({ state: { type: "uploading" }, queuedBytes: 0, bytesPerSecond: 0, capKbps: null, sessions: [], clips: [], ...over });

describe("sync view", () => {
  it("signed out with nothing known it is hidden; signed in it is idle and synced", () => {
    expect(syncView(inputs()).state).toBe("hidden");
    const idle = syncView(inputs({ signedIn: true, plan: plan() }));
    expect([idle.state, idle.summary, idle.usage, idle.progress]).toEqual(["idle", "Everything is synced", "Cloud: 1.2 GB of 5 GB used", null]);
  });

  it.each([
    [59, "problem", 1],
    [60, "idle", 0],
  ])("a transfer that failed %i minutes ago: %s", (minutes, state, items) => {
    const failed = transfer("t1", { type: "failed", error: "disk full" }, { updatedAt: NOW - minutes * MIN });
    const view = syncView(inputs({ signedIn: true, transfers: [failed] }));
    expect(view.state).toBe(state);
    expect(view.items).toHaveLength(items);
    if (items) expect([view.summary, view.items[0]!.waiting]).toEqual(["Failed · disk full", "Failed · disk full"]);
  });

  it("a running transfer and one waiting for an offline box: progress counts their bytes", () => {
    const view = syncView(
      inputs({
        transfers: [
          transfer("t1", { type: "running", progress: 0.5, bytesDone: 50 }),
          transfer("t2", { type: "queued" }, { clipId: "c2", to: { type: "device", deviceId: "box" } }),
          transfer("t3", { type: "done" }),
        ],
      }),
    );
    expect(view.items.map((i) => [i.name, i.destination, i.progress, i.waiting])).toEqual([
      ["Ace", "To Halvane Cloud", 0.5, null],
      ["Clutch", "To Basement PC", null, "Waiting for Basement PC"],
    ]);
    expect([view.state, view.progress, view.summary]).toEqual(["active", 0.25, "Syncing 2 items · 25%"]);
  });

  it("uploads paused by hand: queued clips read Paused, the state stays active and the summary says paused", () => {
    const uploads = queue({ state: { type: "paused", reason: { type: "user" } }, clips: [{ clipId: "c1", bytes: 10, uploadedBytes: 5 }] });
    const view = syncView(inputs({ uploads }));
    expect(view.items[0]).toMatchObject({ waiting: "Paused", progress: null });
    expect([view.state, view.paused, view.pausable, view.summary]).toEqual(["active", true, true, "Syncing 1 item · paused"]);
  });

  it("uploads paused on a plan limit are a problem named by the plan's message", () => {
    const uploads = queue({ state: { type: "paused", reason: { type: "planLimit", limit: { type: "storageFull", used: 5 * GB, limit: 5 * GB } } }, clips: [{ clipId: "c1", bytes: 10, uploadedBytes: 0 }] });
    const view = syncView(inputs({ uploads, signedIn: true }));
    expect([view.state, view.summary]).toEqual(["problem", "Cloud storage full"]);
  });

  it.each([
    ["offline", { type: "offline", retryAt: new Date(2026, 2, 4, 14, 5).getTime() }, "Offline · retrying at 14:05"],
    ["signed out", { type: "signedOut" }, "Sign in to upload"],
  ] as const)("the upload wait while %s", (_name, reason, text) => {
    const view = syncView(inputs({ uploads: queue({ state: { type: "paused", reason }, clips: [{ clipId: "c1", bytes: 1, uploadedBytes: 0 }] }) }));
    expect(view.items[0]!.waiting).toBe(text);
  });

  it("sessions: a live one with every segment up streams without moving the ring; one behind says by how much; failures are problems", () => {
    const started = new Date(2026, 2, 4, 9, 30).getTime();
    const base = { segments: 4, uploadedSegments: 4, failedSegments: 0, bytes: 4_000_000, uploadedBytes: 4_000_000, live: true };
    const streaming = syncView(inputs({ uploads: queue({ sessions: [{ sessionId: "s1", ...base }] }), sessions: { s1: { startedAt: started } }, now: new Date(2026, 2, 4, 10).getTime() }));
    expect(streaming.items[0]).toMatchObject({ name: "Session · Today 09:30", waiting: "Streams while it records", progress: null });
    expect(streaming.progress).toBeNull();
    const behind = syncView(inputs({ uploads: queue({ sessions: [{ sessionId: "s2", ...base, uploadedSegments: 2, uploadedBytes: 1_500_000 }] }) }));
    expect(behind.items[0]).toMatchObject({ name: "Session", waiting: "2.5 MB behind" });
    const failed = syncView(inputs({ uploads: queue({ sessions: [{ sessionId: "s3", ...base, live: false, uploadedSegments: 2, failedSegments: 1, uploadedBytes: 2 }] }) }));
    expect([failed.state, failed.items[0]!.waiting]).toEqual(["problem", "1 part didn't upload"]);
    const done = syncView(inputs({ uploads: queue({ sessions: [{ sessionId: "s4", ...base, live: false }] }) }));
    expect([done.state, done.items]).toEqual(["idle", []]);
  });
});
