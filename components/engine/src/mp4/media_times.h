// The media times that the engine computes with: their limits, the rescale that says when a
// result passes 64 bits, and a track's span on its presentation timeline. The MP4 reader and the
// segment journal hold what they read to the limits.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "engine/mp4/read.h"

namespace ovist_engine::mp4 {

// The largest media time a file may give, in µs either way: GStreamer counts positions in signed
// 64-bit nanoseconds, and a time inside a file plus the place of its segment in the session must
// still be one of them. A track whose samples start or end past it is refused ("track {} times
// out of range"), and so is a segment that a journal places past it.
inline constexpr std::int64_t kMaxMediaTime = std::numeric_limits<std::int64_t>::max() / 2000;

constexpr bool within_media_time(std::int64_t us) { return us >= -kMaxMediaTime && us <= kMaxMediaTime; }

// value × to / from in 128 bits, rounded as `rescale` does, or nothing when the result is no
// 64-bit number (or `from` is 0): for values that a file or a caller gives, where `rescale` wraps.
std::optional<std::int64_t> checked_rescale(std::int64_t value, std::uint32_t from, std::uint32_t to);

// A track's samples on its presentation timeline, edit shift included, in µs: the earliest start,
// the latest start (the last frame shown) and the largest end. Nothing for a track of no samples.
// The reader has held each of them within kMaxMediaTime.
struct PresentationSpan {
  std::int64_t start = 0;
  std::int64_t last = 0;
  std::int64_t end = 0;
};
std::optional<PresentationSpan> presentation_span(const Track& track);

}  // namespace ovist_engine::mp4
