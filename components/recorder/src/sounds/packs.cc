// The decoded packs: all 24 sounds are decoded once, in pack order, on first use.
#include "recorder/sounds/packs.h"

#include <array>
#include <cstdlib>

#include "embedded_sounds.h"
#include "runtime/log.h"

namespace ovist_recorder::sounds {
namespace {

using Packs = std::array<std::array<CueSound, embedded::kCues>, embedded::kPacks>;

Packs decode_all() {
  Packs packs;
  for (int p = 0; p < embedded::kPacks; ++p) {
    for (int c = 0; c < embedded::kCues; ++c) {
      auto sound = decode_wav(embedded::wav(p, c));
      // The files are fixed at build time; one that does not decode is a broken build.
      if (!sound) {
        OVIST_LOG_ERROR("ovist_recorder::sounds", "a built-in cue sound does not decode", {"pack", p}, {"cue", c},
                        {"err", wav_error_name(sound.error())});
        std::abort();
      }
      packs[p][c] = std::move(*sound);
    }
  }
  return packs;
}

}  // namespace

const CueSound* pack_sound(SoundPack pack, SoundCue cue) {
  static const Packs packs = decode_all();
  int p = 0;
  switch (pack) {
    case SoundPack::subtle: p = 0; break;
    case SoundPack::tape: p = 1; break;
    case SoundPack::chime: p = 2; break;
    case SoundPack::none: return nullptr;
  }
  return &packs[p][static_cast<int>(cue)];
}

}  // namespace ovist_recorder::sounds
