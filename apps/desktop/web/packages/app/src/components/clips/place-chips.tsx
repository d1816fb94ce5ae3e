import { placedLabel, placedOptions, recordedOnLabel, type PlacedFilter, type RecordedOnFilter } from "../../lib/account/library";
import type { PcView } from "../../lib/account/pcs";
import { ContextMenu, useContextMenu, type MenuEntry } from "../../ui/context-menu";
import { IconButton } from "../../ui/controls";

// The filter strip's place chips that the Clips and Sessions pages share: where the recording was
// made, and where its copies are stored.

function PlaceChip<T>({ label, text, menuLabel, entries, clear }: { label: string; text: string; menuLabel: string; entries: MenuEntry[]; clear: { label: string; run: () => void } | null }) {
  const menu = useContextMenu<T | null>();
  return (
    <span className="chip">
      <span className="muted">{label}</span>
      <button type="button" className="link-btn" aria-haspopup="menu" onClick={(e) => menu.show(null, { x: e.clientX, y: e.clientY }, false, e.currentTarget)}>
        {text}
      </button>
      {clear ? <IconButton icon="close" size={10} label={clear.label} onClick={clear.run} /> : null}
      {menu.open ? <ContextMenu {...menu.open.placement} label={menuLabel} items={entries} /> : null}
    </span>
  );
}

export function StoredChip({ value, pcs, cloud, onChange }: { value: PlacedFilter; pcs: readonly PcView[]; cloud: boolean; onChange: (f: PlacedFilter) => void }) {
  const text = placedLabel(value, pcs);
  const entries = placedOptions(pcs, cloud).map<MenuEntry>((o) => ({ type: "action", label: o.label, checked: text === o.label, run: () => onChange(o.filter) }));
  return <PlaceChip label="Stored" text={text} menuLabel="Stored" entries={entries} clear={value.type !== "anywhere" ? { label: "Clear stored filter", run: () => onChange({ type: "anywhere" }) } : null} />;
}

/** "Any PC" and every PC that records. */
export function RecordedOnChip({ value, pcs, onChange }: { value: RecordedOnFilter; pcs: readonly PcView[]; onChange: (f: RecordedOnFilter) => void }) {
  const options: { label: string; filter: RecordedOnFilter }[] = [{ label: "Any PC", filter: { type: "any" } }, ...pcs.filter((p) => p.role === "recorder").map((p) => ({ label: p.name, filter: { type: "pc", pcId: p.id } as RecordedOnFilter }))];
  const text = recordedOnLabel(value, pcs);
  const entries = options.map<MenuEntry>((o) => ({ type: "action", label: o.label, checked: recordedOnLabel(o.filter, pcs) === text, run: () => onChange(o.filter) }));
  return <PlaceChip label="Recorded on" text={text} menuLabel="Recorded on" entries={entries} clear={value.type !== "any" ? { label: "Clear recorded-on filter", run: () => onChange({ type: "any" }) } : null} />;
}
