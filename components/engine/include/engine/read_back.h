// Reading back a file a job wrote for a person to open, before the job says it is done: an MP4
// through the engine's own reader, compared with what the job planned to write. Called by the
// cut (clips, session downloads, stream-copy exports) and the MP4 encode of exports on their
// temporary file, before it gets its name; the GIF writer has its own reader over the same plan.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/mp4/read.h"

namespace ovist_engine::read_back {

// What a job meant the file to hold: every track, by kind in file order, and the length it shows
// (from time 0 to the latest end of any sample).
struct Plan {
  std::vector<mp4::HandlerKind> tracks;
  MediaTime length{0};
};

// What is wrong with a written file: `path` is the file the job was making, `reason` one clause
// ("track 2 (Audio) has no samples"). Shown as "reading back {path}: {reason}".
struct Mismatch {
  std::filesystem::path path;
  std::string reason;
  std::string display() const;
  std::string debug() const;
  bool operator==(const Mismatch&) const = default;
};

// The tolerance of a length: one frame of the file, the longest mean sample duration of its
// tracks (a video frame, or an audio frame where that is longer), and 1 ms of rounding.
std::int64_t frame_tolerance(const mp4::Movie& movie);

// Compares an MP4 read from `file` with the plan: it reads, it holds exactly the planned tracks
// with their kinds, none of them without samples, and its length is within one frame of the plan.
// `shown` names the file in the mismatch.
std::expected<void, Mismatch> check_mp4(const mp4::ByteSource& file, const std::filesystem::path& shown,
                                        const Plan& plan);
// The same over a movie already read.
std::expected<void, Mismatch> check_movie(const mp4::Movie& movie, const std::filesystem::path& shown,
                                          const Plan& plan);

// The length a GIF of `frames` pictures and `centiseconds` of delays shows, against the plan's
// length at `fps`: no picture, or a length more than one frame (and a centisecond of rounding) away,
// is the mismatch.
std::expected<void, Mismatch> check_gif_length(std::uint64_t frames, std::uint64_t centiseconds, std::uint32_t fps,
                                               const std::filesystem::path& shown, MediaTime planned);

}  // namespace ovist_engine::read_back
