// Where media lies and where media work runs: a copy's location (a device's volume or the cloud)
// and a job's or footage's placement. The library, the settings and the cloud all name them.

import * as w from "./wire/schema";

export const PlacementLocation = w.tagged("PlacementLocation", {
  device: { deviceId: w.string, volumeId: w.optional(w.string) },
  cloud: w.unit,
});
export type PlacementLocation = w.Infer<typeof PlacementLocation>;

/** Where media work is carried out or footage goes: this PC, a storage box, or the cloud. */
export const Placement = w.tagged("Placement", {
  local: w.unit,
  storageBox: { deviceId: w.string },
  cloud: w.unit,
});
export type Placement = w.Infer<typeof Placement>;
