import { trayModel, type TrayModel } from "@halvane/app/lib/tray";
import type { PcSettings } from "@halvane/protocol";
import { PC_SETTINGS, STATUS } from "../../support/scripted-client";

// Tray models the flyout page is shown with.

// The shell's model before the main window has reported one.
export const STARTING: TrayModel = trayModel({ status: null, settings: null, defaultSaveSeconds: 30, unreviewed: 0, upload: null, pcs: [], now: 0 });
export const BUFFERING: TrayModel = trayModel({
  status: { ...STATUS, state: { type: "buffering", sessionId: "s", game: { id: "dota2", name: "Dota 2" }, window: 60_000_000 } },
  // eslint-disable-next-line record-reads/no-record-cast -- the scripted client's settings, built by the tests with only the members the pages read; the tray reads its hotkeys
  settings: PC_SETTINGS as unknown as PcSettings,
  defaultSaveSeconds: 30,
  unreviewed: 2,
  upload: null,
  pcs: [],
  now: 0,
});

// A recorder whose disk is full: its header offers the fix among the rows.
export const FULL: TrayModel = {
  ...(BUFFERING as Extract<TrayModel, { role: "recorder" }>), // cast: the model built above is a recorder's
  header: { ...(BUFFERING as Extract<TrayModel, { role: "recorder" }>).header, tone: "problem", status: "Disk full", problem: "The disk is full", fix: "Free space" }, // cast: the model built above is a recorder's
};
// A storage box: information rows between the rows that can be chosen.
export const BOX: TrayModel = {
  role: "storageBox",
  icon: "buffering",
  tooltip: "Halvane · storage box",
  header: { label: "Storage box", detail: "Receiving", enabled: true },
  receiving: { label: "Receiving from 2 PCs", detail: null, enabled: true },
  pcs: [
    { label: "Den PC", detail: "2 clips", enabled: true },
    { label: "Laptop", detail: "idle", enabled: true },
  ],
  pause: { label: "Pause receiving", detail: null, enabled: true },
  folder: { label: "Open storage folder", detail: null, enabled: true },
};
