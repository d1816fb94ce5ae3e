import { useEffect, useState } from "react";
import type { AudioSource, GameRef } from "@halvane/protocol";
import { useApp, useMedia, useStore } from "../../page/context";
import { Icon, type IconName } from "../../ui/icons";
import { GameIcon } from "../../ui/pictures";

// The small pictures of an audio track's source wherever tracks are listed: the mixer panel, the
// audio lanes, the editor's lanes and the audio settings.

export function Glyph({ name, size }: { name: IconName; size: number }) {
  return (
    <span className="glyph-tile" style={{ width: size, height: size, borderRadius: Math.round(size / 4) }} aria-hidden="true">
      <Icon name={name} size={Math.max(10, Math.round(size * 0.6))} />
    </span>
  );
}

const failedIcons = new Set<string>();

/** One program's icon by file name; the "app" glyph without a key, an address, or after it failed once. */
export function ProgramIcon({ exe, icon, size = 20 }: { exe: string; icon?: string | null; size?: number }) {
  const store = useStore();
  const media = useMedia();
  const programs = useApp((s) => s.audioPrograms);
  useEffect(() => {
    if (!icon && !programs) store.ensureAudioPrograms();
  }, [store, icon, programs]);
  const key = icon ?? programs?.find((p) => p.exe?.toLowerCase() === exe.toLowerCase())?.icon ?? null;
  const url = key ? media.audioProgramIcon(key) : null;
  const [, setFailures] = useState(0);
  if (!url || failedIcons.has(url)) return <Glyph name="app" size={size} />;
  return (
    <img
      className="program-icon"
      src={url}
      alt=""
      width={size}
      height={size}
      style={{ borderRadius: size / 4 }}
      draggable={false}
      onError={() => {
        failedIcons.add(url);
        setFailures((n) => n + 1);
      }}
    />
  );
}

/** The icon of an audio track's source. */
export function TrackIcon({ source, game, size = 20 }: { source: AudioSource; game?: GameRef | null; size?: number }) {
  const store = useStore();
  const programs = useApp((s) => s.audioPrograms);
  // A track of several programs shows the one that runs, so it needs the running list too.
  const several = source.type === "app" && source.executables.length > 1;
  useEffect(() => {
    if (several && !programs) store.ensureAudioPrograms();
  }, [store, several, programs]);
  switch (source.type) {
    case "game":
      return game ? <GameIcon id={game.id} name={game.name} size={size} /> : <Glyph name="gamepad" size={size} />;
    case "microphone":
      return <Glyph name="mic" size={size} />;
    case "desktop":
      return <Glyph name="speaker" size={size} />;
    case "app": {
      const [only, ...more] = source.executables;
      if (only && more.length === 0) return <ProgramIcon exe={only} size={size} />;
      const running = source.executables.find((exe) => programs?.some((p) => p.exe?.toLowerCase() === exe.toLowerCase()));
      return running ? <ProgramIcon exe={running} size={size} /> : <Glyph name="app" size={size} />;
    }
  }
}
