import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useApp, useHost, useStore } from "../page/context";
import { programName } from "../lib/inbox";
import { platformTexts } from "../lib/platform-texts";
import { addProgramGroups, exeFileName, typedExe, voiceSourceGroups } from "../lib/tracks";
import { Menu, MenuItem, type Rect } from "../ui/menu";
import { Glyph, ProgramIcon } from "../player/audio/TrackIcon";

// Picks the program a track follows: from the recorder's running programs, a typed file name or
// the system's file dialog.

export type PickerMode = "add" | "voice" | "replace";
export type ProgramPick = { exe: string; name: string } | null;

const MENU_LABEL: Record<PickerMode, string> = { add: "Add a program", voice: "Voice chat source", replace: "Program" };

export function ProgramPicker({
  mode,
  anchor,
  current,
  taken,
  local,
  pcName,
  onPick,
  onClose,
}: {
  mode: PickerMode;
  anchor: Rect;
  current: string | null;
  taken: ReadonlyMap<string, string>;
  local: boolean;
  pcName: string;
  onPick: (pick: ProgramPick) => void;
  onClose: () => void;
}) {
  const store = useStore();
  const host = useHost();
  const programs = useApp((s) => (local ? s.audioPrograms : null));
  const [query, setQuery] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const linux = host.platform === "linux";
  const example = platformTexts(host.platform).programExample;

  useEffect(() => {
    if (local) store.refreshAudioPrograms();
    field.current?.focus();
  }, [local, store]);

  const pick = (choice: ProgramPick) => {
    onClose();
    onPick(choice);
  };
  const reasonFor = (exe: string) => (current !== null && exe.toLowerCase() === current.toLowerCase() ? undefined : taken.get(exe.toLowerCase()));
  const typed = typedExe(query, linux);
  const all = programs ?? [];
  const listed = (exe: string) => all.some((p) => p.exe.toLowerCase() === exe.toLowerCase());
  const groups = mode === "voice" ? voiceSourceGroups(all, query) : addProgramGroups(all, query);
  const marked = mode !== "add";
  const onFieldKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      list.current?.querySelector<HTMLElement>('[role="option"]:not([aria-disabled="true"])')?.focus();
    } else if (e.key === "Enter" && typed && !taken.has(typed.toLowerCase())) {
      e.preventDefault();
      pick({ exe: typed, name: programName(typed) });
    }
  };
  const browse = local && host.pickExe ? host.pickExe : null;
  const note = local
    ? programs === null
      ? "Looking for running programs…"
      : all.length === 0 && query.trim() === ""
        ? "No programs with sound or a window are running."
        : groups.length === 0 && !typed
          ? `No running program matches. Type its file name, like ${example}.`
          : null
    : typed
      ? null
      : `Type the program's file name, or pick it in Settings on ${pcName}.`;

  return (
    <Menu anchor={anchor} label={MENU_LABEL[mode]} onClose={onClose}>
      <input
        ref={field}
        className="field picker-search"
        value={query}
        placeholder={local ? "Search programs" : `Type a program's file name, like ${example}`}
        aria-label={local ? "Search programs" : "Program file name"}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onFieldKey}
      />
      <div ref={list}>
        {mode === "voice" ? (
          <MenuItem icon="sparkle" detail="Automatic" selected={current === null} onClick={() => pick(null)}>
            Detected chat app
          </MenuItem>
        ) : null}
        {mode !== "add" && current !== null && !listed(current) ? (
          <MenuItem detail="Not running" selected onClick={() => pick({ exe: current, name: programName(current) })}>
            <span className="program-entry">
              <Glyph name="app" size={20} />
              {programName(current)} <span className="muted">{current}</span>
            </span>
          </MenuItem>
        ) : null}
        {groups.map((group) => (
          <div key={group.label} role="group" aria-label={group.label}>
            <div className="menu-heading">{group.label}</div>
            {group.programs.map((p) => {
              const reason = reasonFor(p.exe);
              const isCurrent = current !== null && p.exe.toLowerCase() === current.toLowerCase();
              return (
                <MenuItem
                  key={p.exe}
                  disabled={reason ?? false}
                  detail={reason ?? (mode === "voice" && p.playingAudio ? "Playing" : undefined)}
                  {...(marked ? { selected: isCurrent } : {})}
                  onClick={() => pick({ exe: p.exe, name: p.name })}
                >
                  <span className="program-entry">
                    <ProgramIcon exe={p.exe} icon={p.icon} />
                    {p.name} <span className="muted">{p.exe}</span>
                  </span>
                </MenuItem>
              );
            })}
          </div>
        ))}
        {typed && !listed(typed) ? (
          <MenuItem icon="app" disabled={taken.get(typed.toLowerCase()) ?? false} detail={taken.get(typed.toLowerCase())} onClick={() => pick({ exe: typed, name: programName(typed) })}>
            Add {typed}
          </MenuItem>
        ) : null}
        {note ? <p className="menu-note">{note}</p> : null}
        {browse ? (
          <>
            <div role="separator" className="menu-sep" />
            <MenuItem
              icon="folder"
              onClick={() => {
                onClose();
                void browse({ title: mode === "voice" ? "Pick the voice chat program" : "Pick a program" }).then(
                  (path) => {
                    if (path) {
                      const file = exeFileName(path);
                      onPick({ exe: file, name: programName(file) });
                    }
                  },
                  (error: unknown) => store.toastError("Couldn't open the file dialog", error),
                );
              }}
            >
              Browse for a program…
            </MenuItem>
          </>
        ) : null}
      </div>
    </Menu>
  );
}
