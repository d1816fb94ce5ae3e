// How far a capture is lowered for the CPU encoder and for the desktop between games, and the
// video bitrate an encoder is given.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/settings/capture_settings.h"
#include "protocol/settings/video_codec.h"

namespace ovist_protocol::settings {

struct CaptureLimits {
  std::uint32_t fps = 0;
  // No value: the source's own height.
  std::optional<std::uint32_t> height;
  bool operator==(const CaptureLimits&) const = default;
};

// With `cpu` the frame rate is capped at 30 and the 1080-line rule applies; else unchanged.
CaptureLimits limit_for_cpu_encoder(bool cpu, std::uint32_t fps, std::optional<std::uint32_t> height,
                                    std::optional<std::uint32_t> source_height);

// `light` caps at 30 fps, `smooth` at 60, both with the 1080-line rule; `sameAsGames` changes nothing.
CaptureLimits limit_capture_by_smoothness(Smoothness smoothness, std::uint32_t fps,
                                          std::optional<std::uint32_t> height,
                                          std::optional<std::uint32_t> source_height);

// Kilobits per second: a multiple of 100 from 1500 to 150000.
std::uint32_t video_bitrate_kbps(std::uint32_t width, std::uint32_t height, std::uint32_t fps, VideoCodec codec,
                                 CaptureQuality quality);

}  // namespace ovist_protocol::settings
