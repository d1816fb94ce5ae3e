// The derivative frame decoder: RGB pictures of one size at wanted times, hardware decoders
// first, falling back to the next. It blocks the caller while the work runs on a lowered
// derivative thread of its own, its pipeline's streaming threads on a private pool. Called by the
// derivative entry points (thumbnails, posters, strips and storyboards) on a blocking worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/cut.h"
#include "engine/derivatives/decode.h"
#include "engine/derivatives/image.h"

namespace ovist_engine::derivatives::decode {

// One picture of width × height per wanted time (any order, repeats allowed), in the order of
// `times`; times are clamped to the first and last frame. `candidates` replaces the installed
// decoders of the codec (tests).
EngineResult<std::vector<image::RgbImage>> frames(const std::filesystem::path& path, const VideoSummary& summary,
                                                  std::span<const MediaTime> times, std::uint32_t width,
                                                  std::uint32_t height, const cut::Progress& progress,
                                                  const cut::CancelFlag& cancel);
EngineResult<std::vector<image::RgbImage>> frames(const std::filesystem::path& path, const VideoSummary& summary,
                                                  std::span<const MediaTime> times, std::uint32_t width,
                                                  std::uint32_t height, const cut::Progress& progress,
                                                  const cut::CancelFlag& cancel,
                                                  std::span<const transcode::decode::DecoderCandidate> candidates);

}  // namespace ovist_engine::derivatives::decode
