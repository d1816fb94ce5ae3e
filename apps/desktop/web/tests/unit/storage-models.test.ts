import { describe, expect, it } from "vitest";
import type { Clip, Session, StorageSettings, StorageVolume, VolumeStatus } from "@halvane/protocol";
import {
  canStop,
  capOptions,
  drivesOf,
  driveRoleText,
  newVolume,
  withChangedFolder,
  withLibraryFolder,
  withStoppedFolder,
  withStoppedMove,
  type Drive,
} from "@halvane/app/lib/folders";
import { ruleLabel, storageOverview, thisPcCapacity, usageSummary } from "@halvane/app/lib/storage-overview";
import { clip, session } from "../support/scripted-client";

const GB = 1_000_000_000;
const vol = (id: string, path: string, extra: Partial<StorageVolume> = {}): StorageVolume => ({ id, path, label: path.slice(0, 2), capBytes: null, role: "overflow", ...extra });
const report = (id: string, extra: Partial<VolumeStatus> = {}): VolumeStatus => ({
  id,
  path: "",
  connected: true,
  lastSeen: null,
  used: 10 * GB,
  free: 90 * GB,
  total: 2000 * GB,
  clips: 3,
  ...extra,
});
const disk = (volumes?: StorageVolume[], extra: Partial<StorageSettings> = {}): StorageSettings => ({ libraryDir: "D:\\Halvane", keepSessionsDays: 14, maxSize: null, placement: { type: "local" }, memoryOnly: false, ...(volumes ? { volumes } : {}), ...extra });

describe("folders", () => {
  it("a PC from before folders has one folder at its library path", () => {
    expect(drivesOf(disk(undefined, { maxSize: 500 * GB }), null)).toEqual([
      { volume: { id: "library", path: "D:\\Halvane", label: "D:", capBytes: 500 * GB, role: "record" }, status: null },
    ]);
  });

  it("a 2 TB drive offers caps up to 1 TB, then All; an unknown drive every step", () => {
    expect(capOptions(2000 * GB).map((o) => o.label)).toEqual(["50 GB", "100 GB", "250 GB", "400 GB", "500 GB", "1 TB", "All"]);
    expect(capOptions(null)).toHaveLength(13);
    expect(capOptions(null).at(-1)).toEqual({ value: null, label: "All" });
  });

  it("the only active folder can't be stopped", () => {
    const list = [vol("a", "D:\\H", { role: "record" }), vol("b", "E:\\H", { state: { type: "retiring", footage: { type: "expire" }, startedWith: 0 } })];
    expect(canStop(list, "a")).toBe(false);
    expect(canStop([...list, vol("c", "F:\\H")], "a")).toBe(true);
  });

  it("stopping the recording folder makes the target record and the folder retire as overflow", () => {
    const list = [vol("a", "D:\\H", { role: "record" }), vol("b", "E:\\H")];
    expect(withStoppedFolder(list, "a", "move")).toEqual([
      vol("a", "D:\\H", { role: "overflow", state: { type: "retiring", footage: { type: "moveTo", to: "b" }, startedWith: 0 } }),
      vol("b", "E:\\H", { role: "record" }),
    ]);
    expect(withStoppedFolder([vol("a", "D:\\H")], "a", "move")).toEqual([vol("a", "D:\\H")]);
  });

  it("changing a folder puts the new one in its place and moves the old one there", () => {
    const out = withChangedFolder([vol("a", "D:\\H", { role: "record", capBytes: 5 }), vol("b", "E:\\H")], "a", "G:\\New", "n");
    expect(out.map((v) => [v.id, v.role, v.capBytes, v.state?.type ?? "active"])).toEqual([
      ["n", "record", 5, "active"],
      ["a", "overflow", 5, "retiring"],
      ["b", "overflow", null, "active"],
    ]);
  });

  it("pointing recording at a path: the same path in other case changes nothing, another folder records", () => {
    const list = [vol("a", "D:\\Halvane", { role: "record" }), vol("b", "E:\\Clips")];
    expect(withLibraryFolder(disk(list), "d:\\halvane", "n")).toEqual(disk(list));
    expect(withLibraryFolder(disk(list), "e:\\clips", "n").volumes!.map((v) => v.role)).toEqual(["overflow", "record"]);
    expect(withLibraryFolder(disk(list), "F:\\New", "n").volumes!.map((v) => v.id)).toEqual(["n", "a", "b"]);
  });

  it("Keep using it makes a leaving folder active again", () => {
    const list = [vol("a", "D:\\H", { state: { type: "retiring", footage: { type: "expire" }, startedWith: 0 } })];
    expect(withStoppedMove(list, "a")).toEqual([vol("a", "D:\\H")]);
  });

  it.each([
    ["a move to a full target", { state: { type: "retiring", footage: { type: "moveTo", to: "b" }, startedWith: 0 } }, { retiring: { done: 0, total: 5, stalled: "targetFull" } }, "Moving paused · E:\\H is full"],
    ["a move in progress", { state: { type: "retiring", footage: { type: "moveTo", to: "b" }, startedWith: 0 } }, { retiring: { done: GB, total: 4 * GB } }, "Moving to E:\\H · 1 GB of 4 GB · clips keep playing"],
    ["leaving by expiry", { state: { type: "retiring", footage: { type: "expire" }, startedWith: 0 } }, { used: 3 * GB }, "Leaving once its clips expire · 3 GB left"],
    ["an unplugged folder", {}, { connected: false, lastSeen: 0 }, "Older footage moves here · seen 2 h ago"],
    ["a reported folder", { role: "record" }, {}, "Records here · 10 GB used · 90 GB free"],
  ] as const)("second line of %s", (_, volume, status, text) => {
    const drives: Drive[] = [
      { volume: vol("a", "D:\\H", volume), status: report("a", status as Partial<VolumeStatus>) },
      { volume: vol("b", "E:\\H"), status: null },
    ];
    expect(driveRoleText(drives[0]!, 2 * 3_600_000, drives)).toBe(text);
  });

  it("a new folder overflows on its drive", () => {
    expect(newVolume("/media/usb/Halvane", "x")).toEqual({ id: "x", path: "/media/usb/Halvane", label: "/media/usb/Halvane", capBytes: null, role: "overflow" });
  });
});

describe("the storage overview", () => {
  const here = (bytes: number) => [{ location: { type: "device" as const, deviceId: "d1" }, state: "present", bytes }];
  const inputs = (sessions: Session[], clips: Clip[], usedByOvist = 0) => ({
    disk: disk([vol("a", "D:\\H", { role: "record" })]),
    pcName: "Gaming PC",
    volumes: [report("a")],
    deviceId: "d1",
    diskReport: { path: "D:\\", total: 2000 * GB, free: 500 * GB, usedByOvist },
    sessions,
    clips,
  });

  it("counts starred and deleted clips, sessions, and the disk's other use", () => {
    const sessions = [session("s1", { size: 60 * GB, placements: here(60 * GB) }) as unknown as Session];
    const clips = [
      clip("c1", { size: 10 * GB, starred: true, placements: here(0) }),
      clip("c2", { size: 20 * GB, starred: true, deletedAt: 5, placements: here(0) }),
      clip("c3", { size: 10 * GB, placements: here(0) }),
    ] as unknown as Clip[];
    const usage = storageOverview(inputs(sessions, clips, 120 * GB)).places[0]!;
    expect(usage.bytes).toMatchObject({ starred: 10 * GB, trash: 20 * GB, clips: 10 * GB, sessions: 60 * GB });
    expect(usage).toMatchObject({ name: "This PC", detail: "Gaming PC", used: 120 * GB, other: 20 * GB, capacity: 2000 * GB, capped: false });
    expect(usageSummary(usage)).toBe("Starred 10 GB · clips 10 GB · sessions 60 GB · trash 20 GB · other 20 GB");
  });

  it("sessions without clips are offered for review, with where they are", () => {
    const sessions = [session("s1", { size: GB, placements: here(GB) }), session("s2", { size: 2 * GB, placements: here(2 * GB) })] as unknown as Session[];
    const clips = [clip("c1", { sessionId: "s2", placements: here(0) })] as unknown as Clip[];
    expect(storageOverview(inputs(sessions, clips)).unclipped).toEqual({ count: 1, bytes: GB, where: "On this PC" });
  });

  it.each([
    ["one capped folder and one uncapped on a 2 TB drive", [vol("a", "D:\\H", { capBytes: 500 * GB }), vol("b", "E:\\H")], [report("a"), report("b")], 2500 * GB, false],
    ["two uncapped folders on one drive count it once", [vol("a", "/data/a", { label: "/" }), vol("b", "/data/b", { label: "/" })], [report("a"), report("b")], 2000 * GB, false],
    ["every folder capped", [vol("a", "D:\\H", { capBytes: 50 * GB }), vol("b", "E:\\H", { capBytes: 60 * GB })], [report("a"), report("b")], 110 * GB, true],
    ["unknown reports fall back to maxSize", [vol("a", "D:\\H")], null, 300 * GB, true],
  ] as const)("capacity: %s", (_, volumes, reports, capacity, capped) => {
    expect(thisPcCapacity(disk([...volumes], { maxSize: 300 * GB }), reports ? [...reports] : null, null)).toEqual({ capacity, capped });
  });

  it.each([
    [{ type: "notStored" }, "—"],
    [{ type: "untilRevoked" }, "Until revoked"],
    [{ type: "keep", keepDays: null, maxBytes: null }, "Forever"],
    [{ type: "keep", keepDays: 7, maxBytes: 200 * GB }, "7 days · 200 GB"],
  ] as const)("rule %o reads %s", (rule, text) => {
    expect(ruleLabel(rule)).toBe(text);
  });
});
