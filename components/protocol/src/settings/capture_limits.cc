/*
 * Lowers frame rate and height to what a CPU encoder or the chosen smoothness allows, and computes
 * a video bitrate from size, frame rate, codec and quality. The two limits share one height rule
 * and only ever lower the frame rate.
 */
#include "protocol/settings/capture_limits.h"

#include <algorithm>
#include <cmath>

namespace ovist_protocol::settings {

namespace {

constexpr std::uint32_t kHeightCap = 1080;

// A chosen or known source height of at most 1080 lines stays; otherwise 1080.
std::optional<std::uint32_t> height_rule(std::optional<std::uint32_t> height,
                                         std::optional<std::uint32_t> source_height) {
  std::optional<std::uint32_t> in_force = height ? height : source_height;
  // Returns `height`, not the height in force, so an unset choice stays unset for a 720-line
  // source. With a 1440-line source, or none known, it becomes 1080.
  if (in_force && *in_force <= kHeightCap) return height;
  return kHeightCap;
}

}  // namespace

CaptureLimits limit_for_cpu_encoder(bool cpu, std::uint32_t fps, std::optional<std::uint32_t> height,
                                    std::optional<std::uint32_t> source_height) {
  if (!cpu) return {fps, height};
  return {std::min<std::uint32_t>(fps, 30), height_rule(height, source_height)};
}

CaptureLimits limit_capture_by_smoothness(Smoothness smoothness, std::uint32_t fps,
                                          std::optional<std::uint32_t> height,
                                          std::optional<std::uint32_t> source_height) {
  switch (smoothness) {
    case Smoothness::light:
      return {std::min<std::uint32_t>(fps, 30), height_rule(height, source_height)};
    case Smoothness::smooth:
      return {std::min<std::uint32_t>(fps, 60), height_rule(height, source_height)};
    case Smoothness::same_as_games:
      // Neither the frame rate nor the height is limited.
      break;
  }
  return {fps, height};
}

std::uint32_t video_bitrate_kbps(std::uint32_t width, std::uint32_t height, std::uint32_t fps, VideoCodec codec,
                                 CaptureQuality quality) {
  // Both tables are indexed by enum value, so their order and size must follow CaptureQuality and
  // VideoCodec.
  static constexpr double kQuality[] = {20000.0, 25000.0, 30000.0};
  static constexpr double kCodec[] = {1.0, 0.65, 0.55};
  double pixels = static_cast<double>(width) * static_cast<double>(height) / 2073600.0;
  // The rate is 1 at 60 fps and 1.5 at 120 fps, so doubling the frames does not double the
  // bitrate.
  double rate = (static_cast<double>(fps) + 60.0) / 120.0;
  double q = kQuality[static_cast<std::size_t>(quality)];
  double c = kCodec[static_cast<std::size_t>(codec)];
  // Rounds to steps of 100 kbps: 2560x1440 at 60 fps with factors 25000 and 0.65 gives about
  // 28889, so 28900. A width or height of zero ends at the lower bound of 1500.
  double x = std::round(pixels * q * rate * c / 100.0);
  if (!(x > 0.0)) x = 0.0;
  double kbps = x * 100.0;
  if (kbps <= 1500.0) return 1500;
  if (kbps > 150000.0) return 150000;
  return static_cast<std::uint32_t>(kbps);
}

}  // namespace ovist_protocol::settings
