// The derivative audio-peak decoder: every AAC track of a file decoded and reduced to peaks at the
// wanted levels. It blocks the caller while the work runs on a lowered derivative thread of its
// own, its pipeline's streaming threads on a private pool. Called by the derivative entry points
// (a clip's or a session segment's peaks) on a blocking worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/cut.h"
#include "engine/derivatives/decode.h"
#include "engine/derivatives/peaks.h"

namespace ovist_engine::derivatives::decode {

struct TrackPeaks {
  std::uint32_t track = 0;  // position among all the file's tracks
  std::vector<peaks::LevelPeaks> levels;
};

// Every AAC track's peaks at the levels, the file's time 0 placed at `offset` on the owner's
// timeline. Tracks that delivered nothing are left out; no audio track gives an empty list.
EngineResult<std::vector<TrackPeaks>> audio(const std::filesystem::path& path, std::span<const std::uint32_t> levels,
                                            MediaTime offset, const cut::Progress& progress,
                                            const cut::CancelFlag& cancel);

}  // namespace ovist_engine::derivatives::decode
