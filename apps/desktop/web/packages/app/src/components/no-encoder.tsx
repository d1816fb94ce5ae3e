import type { RecorderStatus } from "@halvane/protocol";
import { useStore } from "../page/context";
import { Button } from "../ui/controls";

// What a PC without a working hardware encoder is told, and its way to record meanwhile: on the
// Inbox's no-encoder page and in the welcome.

export const NO_ENCODER_TITLE = "No hardware encoder found";
export const NO_ENCODER_CAUSE =
  "We couldn't find a hardware encoder on this PC. Update your graphics driver to fix it. Recording on the CPU works meanwhile but costs frames in game.";

/** Turns the PC to the CPU encoder; only where the install has one. */
export function UseCpuForNow({ status }: { status: RecorderStatus | null }) {
  const store = useStore();
  return (
    <Button size="sm" disabled={!status?.cpuEncoder} onClick={() => void store.updatePcSettings((s) => ({ ...s, capture: { ...s.capture, encoder: "cpu" } }))}>
      Use for now
    </Button>
  );
}
