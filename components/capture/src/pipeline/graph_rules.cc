// The capture graph's size, interval and handle rules.
#include "capture/pipeline/graph_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ovist_capture::pipeline {

// Both fps bounds are inclusive, so 1 and 240 pass. The length counts microseconds: 500000 is the
// 0.5 s minimum.
CaptureResult<void> check_rate_and_length(std::uint32_t fps, ovist_protocol::MediaTime segment_length) {
  if (fps < 1 || fps > 240) return std::unexpected(CaptureError(InvalidConfig{fmt::format("{} fps is out of range", fps)}));
  if (segment_length.value < 500000)
    return std::unexpected(CaptureError(InvalidConfig{"segments must be at least 0.5 s"}));
  return {};
}

// Scales by height, never up, and the width follows the aspect ratio: 2560x1440 with a 1080 limit
// gives 1920x1080.
OutputSize output_size(std::int64_t source_width, std::int64_t source_height, std::optional<std::uint32_t> max_height) {
  double sw = source_width < 3 ? 2.0 : static_cast<double>(source_width);
  double sh = source_height < 3 ? 2.0 : static_cast<double>(source_height);
  double h = max_height ? std::min(static_cast<double>(*max_height), sh) : sh;
  double w = sw * h / sh;
  // One factor for both sides keeps the shape: 7680x4320 without a limit becomes 4096x2304.
  if (h > 4096.0 || w > 4096.0) {
    double f = std::min(4096.0 / h, 4096.0 / w);
    h *= f;
    w *= f;
  }
  auto finish = [](double v) {
    double r = std::round(v);  // halves away from zero
    r = std::clamp(r, 0.0, 4294967295.0);
    // Clearing the low bit makes the side even: 1366x768 limited to 720 gives a width of 1280.625,
    // rounded to 1281, then 1280.
    auto n = static_cast<std::uint32_t>(r) & ~1u;
    return n < 3 ? 2u : n;
  };
  return OutputSize{finish(w), finish(h)};
}

std::uint32_t keyframe_interval(std::uint32_t fps, ovist_protocol::MediaTime segment_length) {
  auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(segment_length.value, 0));
  // The added half rounds to the nearest frame: 25 fps over 0.5 s is 12.5, so 13.
  std::uint64_t frames = (static_cast<std::uint64_t>(fps) * length + 500000) / 1000000;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(frames, 1, UINT32_MAX));
}

std::uint32_t encoder_queue_buffers(std::uint32_t fps) { return std::max<std::uint32_t>(4, fps / 2); }

// fps must not be 0, as it divides here.
std::uint64_t frame_period_ns(std::uint32_t fps) { return 1000000000ull / fps; }

}  // namespace ovist_capture::pipeline
