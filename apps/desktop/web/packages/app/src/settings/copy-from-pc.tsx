import { useEffect } from "react";
import type { PcSettings } from "@halvane/protocol";
import { useApp, useStore } from "../page/context";
import { mirrorSettings } from "../lib/account/records";
import { usePcs } from "../page/account";
import { Select } from "../ui/menu";
import { usePcScope } from "./scope";

// Takes one part of another recorder's settings onto the PC whose page is open.

export function CopyFromPc({ part, label }: { part: keyof PcSettings; label: string }) {
  const store = useStore();
  const scope = usePcScope();
  const pcs = usePcs();
  const live = useApp((s) => s.pcSettings);
  const mirrors = useApp((s) => s.mirrors);
  const target = scope.pc;
  const recorders = pcs.filter((p) => p.role === "recorder" && p.id !== target.id);
  const remote = recorders.filter((p) => !p.local).map((p) => p.id).join(",");
  useEffect(() => {
    for (const id of remote ? remote.split(",") : []) void store.cloud.loadMirror(id);
  }, [remote, store]);
  const sources = recorders
    .map((pc) => ({ pc, settings: pc.local ? live : mirrorSettings(mirrors[pc.id]) }))
    .filter((s): s is { pc: typeof s.pc; settings: PcSettings } => s.settings !== null);
  if (sources.length === 0) return null;
  return (
    <Select
      label={`Copy ${label} from another PC`}
      value={null as string | null}
      display={`Copy from ${sources[0]!.pc.name}`}
      options={sources.map((s) => ({ value: s.pc.id, label: s.pc.name }))}
      onChange={(id) => {
        const source = sources.find((s) => s.pc.id === id);
        if (!source) return;
        scope.update((current) => ({ ...current, [part]: source.settings[part] }));
        store.toast({
          title: `Copied ${label} from ${source.pc.name}`,
          ...(target.presence.type === "offline" ? { detail: `${target.name} gets them when it reconnects` } : {}),
        });
      }}
    />
  );
}
