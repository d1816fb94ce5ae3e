// The built-in sound packs: subtle, tape and chime, one sound per cue, decoded from the WAV files
// stored in the program on first use and kept until the process ends. Any thread.
#pragma once

#include "recorder/sounds/cue_player.h"
#include "recorder/sounds/wav.h"

namespace ovist_recorder::sounds {

// The sound of `cue` in `pack`; none for pack `none`.
const CueSound* pack_sound(SoundPack pack, SoundCue cue);

}  // namespace ovist_recorder::sounds
