import { describe, expect, it } from "vitest";
import { OvistError, type Session } from "@halvane/protocol";
import { downloadDetail, expiryMoment, expiryNotice } from "@halvane/app/lib/account/expiry";
import { boxDetail, recorderDetail, sessionDetail, type PcView } from "@halvane/app/lib/account/pcs";
import { dialFraction, formatMbps, offeredLimit, speedTestFailure, uploadCapOptions, verdict } from "@halvane/app/lib/account/speed";
import { cloudForecast, storageOverview } from "@halvane/app/lib/storage-overview";
import { parseCorvaneId } from "@halvane/app/settings/sections/AccountPage";
import { bufferWords, connectionLine } from "@halvane/app/settings/sections/CloudPage";
import { pairingMeta } from "@halvane/app/settings/sections/PcsPage";
import { remotePcNote } from "@halvane/app/settings/scope";
import { everywhereText, storedBadges } from "@halvane/app/screens/sessions/Sessions";
import type { AccountPlan } from "@halvane/app/lib/account/plan";
import { session } from "../support/scripted-client";
import { pcView } from "../support/pcs";

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const GB = 1_000_000_000;

const pc = (over: Partial<PcView> = {}): PcView => pcView("p1", { name: "Laptop", ...over });

describe("the Corvane ID", () => {
  it.each([
    [" player one#0042 ", "player one#0042"],
    ["name#1234", "name#1234"],
    ["name#12345", null],
    ["#1234", null],
    ["a#b#1234", null],
    ["name#12a4", null],
    [`${"x".repeat(32)}#0001`, `${"x".repeat(32)}#0001`],
    [`${"x".repeat(33)}#0001`, null],
    ["tab\there#1234", null],
    ["", null],
  ])("%j reads as %j", (text, id) => {
    expect(parseCorvaneId(text)).toBe(id);
  });
});

describe("the speed test's dial and words", () => {
  it.each([
    [1_000_000, 1],
    [10_000_000, 1],
    [500, 0.02],
    [0, 0],
    [1_000, 0.02],
  ])("dialFraction(%i) = %f", (kbps, fraction) => {
    expect(dialFraction(kbps)).toBe(fraction);
  });

  it("31,623 kbit/s fills about half the dial; rates read with a decimal below 100 Mbps", () => {
    expect(dialFraction(31_623)).toBeCloseTo(0.5, 3);
    expect([formatMbps(250_000), formatMbps(25_000), formatMbps(5_000), formatMbps(99_960)]).toEqual(["250", "25.0", "5.0", "100.0"]);
  });

  it.each([
    ["unauthorized", new OvistError("no", { type: "api", code: "unauthorized" }), "Sign in to test your connection."],
    ["rate limited without a time", new OvistError("slow down", { type: "api", code: "rateLimited" }), "You ran a few tests in a row. Try again in 1 min."],
    ["rate limited for 90 s", new OvistError("slow down", { type: "api", code: "rateLimited" }, 90_000), "You ran a few tests in a row. Try again in 2 min."],
    ["disconnected", new OvistError("gone", { type: "disconnected" }), "Couldn't reach cloud.test. Check your connection and try again."],
    ["refused", new OvistError("ingest is down", { type: "http", status: 503 }), "cloud.test couldn't run the test (ingest is down). Try again in a moment."],
    ["a network failure", new TypeError("Failed to fetch"), "Couldn't reach cloud.test. Check your connection and try again."],
    ["anything else", "boom", "The test didn't finish. Check your connection and try again."],
  ])("a failure: %s", (_name, error, text) => {
    expect(speedTestFailure(error, "cloud.test")).toBe(text);
  });

  it("40,000 kbit/s recommends 10.0 Mbps with a local copy; 30,000 is too slow and offers no limit", () => {
    expect(verdict({ uploadKbps: 40_000 })).toBe(
      "Enough to stream sessions while this PC keeps a copy. We cap uploads at 10.0 Mbps, so long sessions finish uploading after you play.",
    );
    expect(offeredLimit({ uploadKbps: 40_000 })).toBe(10_000);
    expect(verdict({ uploadKbps: 30_000 })).toBe("Too slow to stream sessions. Keep recordings on this PC and share clips one at a time.");
    expect(offeredLimit({ uploadKbps: 30_000 })).toBeNull();
    expect(verdict({ uploadKbps: 200_000 })).toBe("Plenty for streaming every session. We cap uploads at 50.0 Mbps so your games never notice.");
  });

  it.each([
    [null, ["10.0 Mbps", "25.0 Mbps", "50.0 Mbps", "100 Mbps", "250 Mbps", "500 Mbps", "No limit"]],
    [5_000, ["5.0 Mbps · auto", "10.0 Mbps", "25.0 Mbps", "50.0 Mbps", "100 Mbps", "250 Mbps", "500 Mbps", "No limit"]],
    [25_000, ["10.0 Mbps", "25.0 Mbps · auto", "50.0 Mbps", "100 Mbps", "250 Mbps", "500 Mbps", "No limit"]],
  ])("upload caps recommending %j", (recommended, labels) => {
    expect(uploadCapOptions(recommended).map((o) => o.label)).toEqual(labels);
  });
});

describe("the PCs page's words", () => {
  const now = Date.UTC(2026, 2, 4, 12);

  it.each([
    [{ code: "AB-CD", expiresAt: now + 9 * MIN + 58_200 }, "Expires in 9:59"],
    [{ code: "AB-CD", expiresAt: now + 400 }, "Expires in 0:01"],
    [{ code: "AB-CD", expiresAt: now }, "Expired"],
    [null, "Creating a code"],
  ])("the pairing code %j", (code, text) => {
    expect(pairingMeta(code, now)).toBe(text);
  });

  it("recorders, boxes and signed-in sessions", () => {
    const disk = { path: "E:\\Halvane", free: 120 * GB, total: 500 * GB };
    expect(recorderDetail(pc({ gpu: "RTX 4080", disk }), now)).toBe("Recorder · RTX 4080 · 120 GB free on E:");
    expect(recorderDetail(pc({ disk: { ...disk, path: "/data" } }), now)).toBe("Recorder · 120 GB free on /data");
    expect(recorderDetail(pc({ presence: { type: "offline", lastSeen: now - 2 * HOUR } }), now)).toBe("Recorder · offline · seen 2 h ago");
    expect(recorderDetail(pc({ presence: { type: "offline", lastSeen: null } }), now)).toBe("Recorder · never connected");
    expect(boxDetail(pc({ role: "storageBox", disk }), now)).toBe("On your network · 120 GB free");
    expect(boxDetail(pc({ role: "storageBox", presence: { type: "offline", lastSeen: null } }), now)).toBe("Offline · never connected");
    expect(sessionDetail({ client: "browser", lastSeen: now - 5 * MIN }, now)).toBe("Browser · active 5 min ago");
    expect(sessionDetail({ client: "desktopApp", lastSeen: now }, now)).toBe("Desktop app · active just now");
  });

  it.each([
    ["online", pc(), null, "Editing Laptop"],
    ["offline with a report", pc({ presence: { type: "offline", lastSeen: null } }), { reportedAt: now - 2 * HOUR, pending: null }, "Laptop is offline · showing its last report from 2 h ago. Changes apply when it reconnects."],
    ["offline with an edit waiting", pc({ presence: { type: "offline", lastSeen: null } }), { reportedAt: now - 2 * HOUR, pending: {} }, "Laptop is offline · showing its last report from 2 h ago. Your changes apply when it reconnects."],
    ["offline without a report time", pc({ presence: { type: "offline", lastSeen: null } }), { reportedAt: null, pending: null }, "Laptop is offline · showing its last report. Changes apply when it reconnects."],
    ["the connected recorder", pc({ local: true }), null, null],
  ])("the note of another PC's page: %s", (_name, scopePc, report, note) => {
    expect(remotePcNote({ pc: scopePc, report: report as never }, now)).toBe(note);
  });
});

describe("the Cloud page's words", () => {
  it.each([
    [120_000_000, "2 minute"],
    [90_000_000, "1:30"],
    [60_000_000, "1 minute"],
  ])("a %i µs buffer reads %s", (us, text) => {
    expect(bufferWords(us)).toBe(text);
  });

  it("the connection line of the last test", () => {
    const at = new Date(2026, 2, 4, 9, 30).getTime();
    expect(connectionLine(null, at)).toBe("Not tested yet");
    expect(connectionLine({ uploadKbps: 40_000, downloadKbps: 250_000, latencyMs: 18.4, jitterMs: 2, testedAt: at }, at + MIN)).toBe("40.0 Mbps up · 250 Mbps down · 18 ms · tested today 09:30");
  });
});

describe("the storage overview's box and cloud", () => {
  const plan = (use: number, limit: number): AccountPlan => ({
    plan: "free",
    limits: { storage: limit, streamingPcs: 0, shareLinks: 20, sessionRetentionDays: 7 },
    usage: { storage: use, streamingPcs: 0, shareLinks: 0 },
    storageAddOn: 0,
    granted: null,
  });
  const now = Date.UTC(2026, 2, 4, 12);
  const inCloud = (id: string, size: number, startedAt: number) =>
    session(id, { size, startedAt, placements: [{ location: { type: "cloud" }, state: "present", bytes: size }] }) as unknown as Session;

  it("70 GB streamed in the last week with 35 of 100 GB used: full in about 7 days", () => {
    expect(cloudForecast(plan(35 * GB, 100 * GB), [inCloud("a", 40 * GB, now - DAY), inCloud("b", 30 * GB, now - 3 * DAY), inCloud("old", 900 * GB, now - 8 * DAY)], now)).toBe(7);
    expect(cloudForecast(plan(100 * GB, 100 * GB), [inCloud("a", GB, now)], now)).toBeNull();
    expect(cloudForecast(plan(GB, 100 * GB), [], now)).toBeNull();
  });

  it("a box card with its note and a cloud card named by the plan", () => {
    const box = session("onBox", { size: 3 * GB, placements: [{ location: { type: "device", deviceId: "box" }, state: "present", bytes: 3 * GB }] }) as unknown as Session;
    const overview = storageOverview({
      disk: { libraryDir: "/data", keepSessionsDays: 7, maxSize: null, placement: { type: "local" }, memoryOnly: false },
      pcName: "Gaming PC",
      volumes: null,
      deviceId: "here",
      diskReport: null,
      sessions: [box, inCloud("c", 2 * GB, now - DAY)],
      clips: [],
      boxes: [{ id: "box", name: "Basement PC" }],
      plan: plan(5 * GB, 100 * GB),
      moveOldSessions: { enabled: true, afterDays: 7 },
      now,
    });
    expect(overview.places.map((p) => [p.name, p.detail, p.used, p.other, p.capacity, p.note])).toEqual([
      ["This PC", "Gaming PC", 0, 0, null, null],
      ["Basement PC", "storage box", 3 * GB, 0, null, "archive of everything older than 7 days"],
      ["Halvane Cloud", "Free", 5 * GB, 3 * GB, 100 * GB, "at your pace, full in about 333 days"],
    ]);
  });
});

describe("session cloud copies", () => {
  const at = (d: number, h: number, m = 0) => new Date(2026, 2, d, h, m).getTime();
  const expiry = (expiresAt: number, over: Record<string, unknown> = {}) => ({ sessionId: "s", expiresAt, noticeFrom: expiresAt - 3 * DAY, onlyInCloud: true, kept: false, bytes: 0, ...over });
  const now = at(4, 12);

  it.each([
    ["kept", expiry(at(4, 10), { kept: true }), { label: "Kept", close: false, kept: true }],
    ["held whole by a PC", expiry(at(9, 10), { onlyInCloud: false }), null],
    ["none", null, null],
    ["passed earlier today", expiry(at(4, 10)), { label: "Expires soon", close: true, kept: false }],
    ["later today", expiry(at(4, 23)), { label: "Expires today", close: true, kept: false }],
    ["at 00:30 tomorrow", expiry(at(5, 0, 30)), { label: "Expires tomorrow", close: true, kept: false }],
    ["in 5 days", expiry(at(9, 12)), { label: "Expires in 5 days", close: false, kept: false }],
  ])("an expiry %s", (_name, e, notice) => {
    expect(expiryNotice(e, now)).toEqual(notice);
  });

  it("moments and the download detail", () => {
    expect(expiryMoment(at(5, 22, 47), now)).toBe("tomorrow at 22:47");
    expect(expiryMoment(at(9, 22, 47), now)).toBe("Mar 9 at 22:47");
    expect(downloadDetail(2_400_000_000)).toBe("Original quality · 2.4 GB · no re-encode");
    expect(downloadDetail(0)).toBe("Original quality · no re-encode");
  });

  it.each([
    [1, 0, "The copies in Halvane Cloud and on your PCs go too. This can't be undone."],
    [1, 1, "Its clip stays in your library. The copies in Halvane Cloud and on your PCs go too. This can't be undone."],
    [2, 3, "Their 3 clips stay in your library. The copies in Halvane Cloud and on your PCs go too. This can't be undone."],
    [1, 2, "Its 2 clips stay in your library. The copies in Halvane Cloud and on your PCs go too. This can't be undone."],
  ])("deleting %i sessions everywhere with %i clips", (sessions, clips, text) => {
    expect(everywhereText(sessions, clips)).toBe(text);
  });

  it("the stored badges leave out the recording PC, this PC and PCs the account doesn't list", () => {
    const s = session("s", {
      deviceId: "rec",
      placements: [
        { location: { type: "device", deviceId: "rec" }, state: "present" },
        { location: { type: "device", deviceId: "here" }, state: "present" },
        { location: { type: "device", deviceId: "box" }, state: "present" },
        { location: { type: "device", deviceId: "gone" }, state: "present" },
        { location: { type: "cloud" }, state: "present" },
        { location: { type: "device", deviceId: "box2" }, state: "copying" },
      ],
    }) as unknown as Session;
    expect(storedBadges(s, [pc({ id: "box", name: "Basement PC" }), pc({ id: "box2", name: "Attic" })], "here")).toEqual(["Basement PC", "Cloud"]);
  });
});
