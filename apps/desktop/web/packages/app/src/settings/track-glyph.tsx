import type { AudioTrackSettings, GameRef } from "@halvane/protocol";
import { useApp } from "../App/context";
import type { AudioProgram } from "../lib/tracks";
import { GameIcon } from "../ui/pictures";
import { ProgramIconTile } from "./program-picker";
import { Icon } from "../ui/icons";

// The small picture of an audio track's source on the Audio page: the game's icon, the program's
// icon, or a glyph for the microphone and the rest of the sound.

export function TrackGlyph({ track, game, size = 20 }: { track: AudioTrackSettings; game: GameRef | null; size?: number }) {
  const programs = useApp((s) => s.audioPrograms as AudioProgram[] | null);
  const source = track.source;
  const tile = (name: "gamepad" | "mic" | "speaker" | "app") => (
    <span className="glyph-tile" style={{ width: size, height: size }} aria-hidden="true">
      <Icon name={name} size={Math.max(10, Math.round(size * 0.6))} />
    </span>
  );
  switch (source.type) {
    case "game":
      return game ? <GameIcon id={game.id} name={game.name} size={size} /> : tile("gamepad");
    case "microphone":
      return tile("mic");
    case "desktop":
      return tile("speaker");
    case "app": {
      const running = source.executables
        .map((exe) => programs?.find((p) => p.exe.toLowerCase() === exe.toLowerCase()))
        .find((p) => p !== undefined);
      return running ? <ProgramIconTile icon={running.icon} /> : tile("app");
    }
  }
}
