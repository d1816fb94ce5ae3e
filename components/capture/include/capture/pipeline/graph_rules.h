// The arithmetic of the capture graph, apart from GStreamer: the checks of a configuration, the
// encoded size, the keyframe interval and the encoder queue. The graph
// builder applies them in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/error.h"
#include "protocol/quantities.h"

namespace ovist_capture::pipeline {

struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const OutputSize&) const = default;
};

// Frame rate 1 to 240, then a segment length of at least 0.5 s.
CaptureResult<void> check_rate_and_length(std::uint32_t fps, ovist_protocol::MediaTime segment_length);

// The encoded size: the source's aspect ratio, never upscaled, even sides from 2 to 4096.
OutputSize output_size(std::int64_t source_width, std::int64_t source_height, std::optional<std::uint32_t> max_height);

// Frames of one segment, at least 1, so every segment of nominal length starts on a keyframe.
std::uint32_t keyframe_interval(std::uint32_t fps, ovist_protocol::MediaTime segment_length);

// Half a second of frames, at least 4.
std::uint32_t encoder_queue_buffers(std::uint32_t fps);

// Nanoseconds per frame; fps must not be 0.
std::uint64_t frame_period_ns(std::uint32_t fps);

}  // namespace ovist_capture::pipeline
