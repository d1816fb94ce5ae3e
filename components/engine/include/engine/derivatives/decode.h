// Derivative decoding: RGB frames at wanted times and sizes (one per time, hardware decoders
// first, falling back to the next), and every AAC track reduced to peaks. Both block the caller
// while the work runs on a lowered derivative thread of its own, its pipeline's streaming
// threads on a private pool. Called by the derivative entry points on a blocking worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/cut.h"
#include "engine/derivatives/image.h"
#include "engine/derivatives/peaks.h"
#include "engine/errors.h"
#include "engine/transcode/decode.h"

namespace ovist_engine::derivatives::decode {

using transcode::EngineError;
using transcode::decode::VideoSummary;
template <class T>
using EngineResult = std::expected<T, EngineError>;

// The file's first video track without decoding (the transcoder's reading of it).
EngineResult<VideoSummary> codec_of(const std::filesystem::path& path);

// Time limit of one decode: max(120 s, 2 s a second of source).
std::chrono::nanoseconds decode_limit(MediaTime source_duration);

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
