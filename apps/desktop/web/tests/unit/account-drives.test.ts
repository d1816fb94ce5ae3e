import { describe, expect, it } from "vitest";
import type { Clip, PcSettings, PcSettingsMirror, StorageVolume, VolumeStatus } from "@halvane/protocol";
import { accountDrives, type DriveInputs } from "@halvane/app/lib/account/drives";
import { availability, clipNotice, clipStatus, type Viewer } from "@halvane/app/lib/account/placements";
import { pcView } from "../support/pcs";
import { clip, PC_SETTINGS } from "../support/scripted-client";

// Which drive of which PC a copy lies on: this recorder's drives live, another PC's from the
// settings mirror it last reported and its diagnostics, and the name the clip's line gives it.

const here = pcView("here", { name: "Gaming PC", local: true, isThisPc: true });
const den = pcView("den", { name: "Den PC" });
const volume = (id: string, path: string, label: string, role: StorageVolume["role"] = "overflow"): StorageVolume => ({ id, path, label, capBytes: null, role });
const status = (id: string, path: string, connected: boolean): VolumeStatus => ({ id, path, connected, lastSeen: null, used: 0, free: 0, total: 0, clips: 0 });
const settingsWith = (libraryDir: string, volumes?: StorageVolume[]) =>
  ({ ...PC_SETTINGS, disk: { libraryDir, keepSessionsDays: 7, maxSize: null, placement: { type: "local" }, memoryOnly: false, ...(volumes ? { volumes } : {}) } }) as unknown as PcSettings;
const mirror = (settings: PcSettings | null, pending: PcSettings | null = null): PcSettingsMirror => ({ deviceId: "den", settings, reportedAt: 1, pending, pendingSince: null });

const DEN_DISK = settingsWith("/srv/clips", [volume("library", "/srv/clips", "Samsung 980", "record"), volume("usb", "/media/usb", "USB stick")]);
const DEN_REPORT = [status("library", "/srv/clips", true), status("usb", "/media/usb", false)];
const none: DriveInputs = { pcs: [here, den], pcSettings: null, volumes: null, mirrors: {}, diagnostics: {} };

describe("accountDrives", () => {
  it.each<[string, Partial<DriveInputs>, unknown]>([
    ["nothing known: no entry for any PC", {}, {}],
    [
      "this recorder once its settings are known, from a PC before folders: one library drive",
      { pcSettings: settingsWith("D:\\Clips") },
      { here: [{ id: "library", connected: true, label: "D:", path: "D:\\Clips" }] },
    ],
    [
      "this recorder's folders with their live statuses",
      { pcSettings: DEN_DISK, volumes: DEN_REPORT },
      { here: [{ id: "library", connected: true, label: "Samsung 980" }, { id: "usb", connected: false, label: "USB stick" }] },
    ],
    [
      "another PC's mirror with its reported statuses",
      { mirrors: { den: mirror(DEN_DISK) }, diagnostics: { den: { volumes: DEN_REPORT } } },
      { den: [{ id: "library", connected: true, label: "Samsung 980" }, { id: "usb", connected: false, label: "USB stick", path: "/media/usb" }] },
    ],
    ["another PC's mirror without a report: its folders count as connected", { mirrors: { den: mirror(DEN_DISK) } }, { den: [{ id: "library", connected: true }, { id: "usb", connected: true }] }],
    ["a mirror that holds only an edit waiting for the PC", { mirrors: { den: mirror(null, DEN_DISK) } }, { den: [{ id: "library" }, { id: "usb" }] }],
    [
      "another PC known only by its report: one drive per volume, named by its path",
      { diagnostics: { den: { volumes: DEN_REPORT } } },
      { den: [{ id: "library", connected: true, label: "/srv/clips" }, { id: "usb", connected: false, label: "/media/usb" }] },
    ],
  ])("%s", (_name, over, drives) => {
    const out = accountDrives({ ...none, ...over });
    expect(Object.keys(out).sort()).toEqual(Object.keys(drives as object).sort());
    expect(out).toMatchObject(drives as object);
  });

  it("this recorder's report never stands in for its settings", () => {
    expect(accountDrives({ ...none, volumes: DEN_REPORT, diagnostics: { here: { volumes: DEN_REPORT } } })).toEqual({});
  });
});

describe("a copy on another PC's drive", () => {
  // The same volume id on both PCs: the copy's PC decides whose drive it is.
  const onDen = clip("c1", { recordedOn: "den", placements: [{ location: { type: "device", deviceId: "den", volumeId: "usb" }, state: "present", bytes: 1, updatedAt: 1 }] }) as unknown as Clip;
  const viewer: Viewer = { type: "pc", pcId: "here" };
  const line = (over: Partial<DriveInputs>) => {
    const drives = accountDrives({ ...none, pcSettings: settingsWith("C:\\Clips", [volume("usb", "E:\\", "Local USB")]), volumes: [status("usb", "E:\\", true)], ...over });
    const avail = availability(onDen, [here, den], viewer, [], drives);
    return { avail: avail.type, line: clipStatus(onDen, avail, { transfers: [], pcs: [here, den], viewer }), notice: clipNotice(avail, 0, null)?.title ?? null };
  };

  it.each<[string, Partial<DriveInputs>, unknown]>([
    [
      "is named by the label in that PC's settings when its drive is unplugged",
      { mirrors: { den: mirror(DEN_DISK) }, diagnostics: { den: { volumes: DEN_REPORT } } },
      { avail: "driveOffline", line: { type: "offline", text: "On USB stick · not connected" }, notice: "On USB stick · not connected" },
    ],
    [
      "is named by the reported path when only the PC's diagnostics are known",
      { diagnostics: { den: { volumes: DEN_REPORT } } },
      { avail: "driveOffline", line: { type: "offline", text: "On /media/usb · not connected" }, notice: "On /media/usb · not connected" },
    ],
    ["plays on that PC while its drive is connected", { mirrors: { den: mirror(DEN_DISK) }, diagnostics: { den: { volumes: [status("usb", "/media/usb", true)] } } }, { avail: "elsewhere", line: null }],
    ["plays on that PC while nothing is known of its drives", {}, { avail: "elsewhere", line: null }],
  ])("%s", (_name, over, expected) => expect(line(over)).toMatchObject(expected as object));
});
