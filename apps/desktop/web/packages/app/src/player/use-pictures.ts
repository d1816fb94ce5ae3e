import { useMemo } from "react";
import type { Filmstrip } from "../lib/derivatives";
import type { PlayerCore } from "./core";
import type { MediaPiece } from "./engine";
import { useFilmstrip } from "./filmstrip";
import { stageAspect } from "./timeline";
import type { Playback } from "./use-playback";

// The pictures beside the video: the owner's strip and storyboard (the track's tiles, the hover
// preview, and the stage's stand-in where no piece covers the playhead), the local pieces the
// preview takes exact frames from, and the stage's aspect. Called by `Player.tsx`.

export interface Pictures {
  strip: Filmstrip | null;
  /** The finest filmstrip there is: the storyboard, else the strip. */
  picture: Filmstrip | null;
  /** Where the filmstrip's time 0 lies: a clip's own filmstrip starts at the clip. */
  origin: number;
  localPieces: readonly MediaPiece[];
  aspect: number;
}

export function usePictures({ owner, extent, pieces, source }: Pick<PlayerCore, "owner" | "extent" | "pieces" | "source">, { state }: Pick<Playback, "state">): Pictures {
  const strip = useFilmstrip(owner, "strip");
  const storyboard = useFilmstrip(owner, "storyboard");
  const picture = storyboard ?? strip;
  const origin = owner?.type === "clip" ? extent.start : 0;
  const localPieces = useMemo(() => pieces.filter((p) => p.local), [pieces]);
  const tileAspect = picture ? picture.index.tileWidth / picture.index.tileHeight : null;
  const aspect = stageAspect(state.aspect, source.aspect, tileAspect);
  return { strip, picture, origin, localPieces, aspect };
}
