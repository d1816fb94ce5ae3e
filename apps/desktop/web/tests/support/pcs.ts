import type { PcView } from "@halvane/app/lib/account/pcs";

/** An online recorder of the account named by its id; `extra` changes what a test needs. */
export const pcView = (id: string, extra: Partial<PcView> = {}): PcView => ({
  id,
  name: id,
  role: "recorder",
  presence: { type: "online" },
  activity: { type: "idle" },
  gpu: null,
  disk: null,
  syncedAt: null,
  local: false,
  isThisPc: false,
  servesPlayback: false,
  ...extra,
});
