// The WAV files of the built-in packs as stored in the program.
#pragma once

#include <cstdint>
#include <span>

namespace ovist_recorder::sounds::embedded {

inline constexpr int kPacks = 3;  // subtle, tape, chime
inline constexpr int kCues = 8;   // in cue order

std::span<const std::uint8_t> wav(int pack, int cue);

}  // namespace ovist_recorder::sounds::embedded
