// One JPEG picture of a clip: the frame at a time, at most a given width, aspect kept.
// Blocks on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/transcode/decode.h"
#include "runtime/files/file_ops.h"

namespace ovist_engine::transcode::thumbnail {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The source width capped at `max_width`, the height from the aspect; both even, at least 2.
Size thumbnail_size(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t max_width);

// `at` clamped to [0, the latest end of any sample − 50 ms].
MediaTime frame_time(MediaTime at, const mp4::Movie& movie);

// Writes the frame at `at` as a JPEG of quality 90 to `output` (atomically, through `files`: the
// plain calls when none); the byte count.
EngineResult<std::uint64_t> thumbnail(const std::filesystem::path& source, MediaTime at, std::uint32_t max_width,
                                      const std::filesystem::path& output,
                                      ovist_runtime::files::FileOps* files = nullptr);

// One attempt with one decoder.
EngineResult<std::uint64_t> thumbnail_chain(const std::filesystem::path& source,
                                            const decode::DecoderCandidate& decoder, MediaTime at,
                                            std::uint32_t width, std::uint32_t height,
                                            const std::filesystem::path& output,
                                            ovist_runtime::files::FileOps* files = nullptr);

}  // namespace ovist_engine::transcode::thumbnail
