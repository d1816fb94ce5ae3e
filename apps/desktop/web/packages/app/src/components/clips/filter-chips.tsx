import { placedLabel, placedOptions, recordedOnLabel, type PlacedFilter, type RecordedOnFilter } from "../../lib/account/library";
import type { PcView } from "../../lib/account/pcs";
import { ContextMenu, useContextMenu, type MenuEntry } from "../../ui/context-menu";
import type { ReactNode } from "react";
import { gameChoicesLabel, sameGameChoice, toggleGameChoice, type GameChoice, type GameOption } from "../../lib/filters";
import { IconButton } from "../../ui/controls";
import { GameIcon } from "../../ui/pictures";

// Filter strip chips with a menu of their values: the game, where the recording was made, and
// where its copies are stored.

function MenuChip({ label, text, menuLabel, entries, clear, icon }: { label: string; text: string; menuLabel: string; entries: MenuEntry[]; clear: { label: string; run: () => void } | null; icon?: ReactNode }) {
  const menu = useContextMenu<null>();
  return (
    <span className="chip">
      <span className="muted">{label}</span>
      {icon}
      <button type="button" className="link-btn" aria-haspopup="menu" onClick={(e) => menu.showUnder(null, e)}>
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
  return <MenuChip label="Stored" text={text} menuLabel="Stored" entries={entries} clear={value.type !== "anywhere" ? { label: "Clear stored filter", run: () => onChange({ type: "anywhere" }) } : null} />;
}

/** "Any PC" and every PC that records. */
export function RecordedOnChip({ value, pcs, onChange }: { value: RecordedOnFilter; pcs: readonly PcView[]; onChange: (f: RecordedOnFilter) => void }) {
  const options: { label: string; filter: RecordedOnFilter }[] = [{ label: "Any PC", filter: { type: "any" } }, ...pcs.filter((p) => p.role === "recorder").map((p) => ({ label: p.name, filter: { type: "pc" as const, pcId: p.id } }))];
  const text = recordedOnLabel(value, pcs);
  const entries = options.map<MenuEntry>((o) => ({ type: "action", label: o.label, checked: recordedOnLabel(o.filter, pcs) === text, run: () => onChange(o.filter) }));
  return <MenuChip label="Recorded on" text={text} menuLabel="Recorded on" entries={entries} clear={value.type !== "any" ? { label: "Clear recorded-on filter", run: () => onChange({ type: "any" }) } : null} />;
}

/** A game choice's picture in a menu: the game's icon (its initial without one), Desktop's monitor. */
export function GameChoiceIcon({ option, size = 16 }: { option: GameOption; size?: number }) {
  const game = option.choice.type === "game" ? option.choice : null;
  return <GameIcon id={game?.id ?? null} name={game ? option.name : null} size={size} />;
}

/** The menu row of a game choice, with its icon. */
export const gameOptionEntry = (option: GameOption, checked: boolean, run: () => void, stay = false): MenuEntry => ({
  type: "action",
  label: option.name,
  icon: <GameChoiceIcon option={option} />,
  checked,
  ...(stay ? { stay } : {}),
  run,
});

/** The chosen games, with "Any game" first in its menu; each pick toggles one game and leaves the
 * menu open, so several can be ticked in a row. */
export function GameChip({ value, options, onChange }: { value: readonly GameChoice[]; options: readonly GameOption[]; onChange: (f: GameChoice[]) => void }) {
  const only = value.length === 1 ? value[0]! : null;
  const icon = only ? <GameIcon id={only.type === "game" ? only.id : null} name={only.type === "game" ? (options.find((o) => sameGameChoice(o.choice, only))?.name ?? null) : null} size={14} /> : undefined;
  const entries: MenuEntry[] = [
    { type: "action", label: "Any game", checked: value.length === 0, run: () => onChange([]) },
    ...options.map((o) => gameOptionEntry(o, value.some((c) => sameGameChoice(c, o.choice)), () => onChange(toggleGameChoice(value, o.choice)), true)),
  ];
  return <MenuChip label="Game" text={gameChoicesLabel(value, options)} menuLabel="Game" entries={entries} icon={icon} clear={value.length ? { label: "Clear game filter", run: () => onChange([]) } : null} />;
}
