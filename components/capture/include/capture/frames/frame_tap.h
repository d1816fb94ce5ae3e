// The frame tap: a second branch from the capture's "frame-tee" that reduces the rate, scales to
// BGRA and hands pictures to a consumer without ever holding the recording back (leaky queue,
// drop-only rate, a sink that keeps one buffer and does not sync, a one-frame slot). Built by
// the capture graph when the configuration asks for a tap.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/error.h"
#include "capture/frames/captured_frame.h"

namespace ovist_capture::frames {

struct TapSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TapSize&) const = default;
};
// The tap's picture size: never upscaled, the source's aspect ratio, even sides of at least 2.
TapSize tap_size(std::uint32_t max_height, std::uint32_t source_width, std::uint32_t source_height);

struct Fraction {
  int num = 1;
  int den = 1;
  bool operator==(const Fraction&) const = default;
};
// The tap rate as a reduced fraction over 1000 (29.97 -> 2997/100, 0.5 -> 1/2).
Fraction tap_fraction(float rate);

// The rate must be finite and within (0, capture fps]: `InvalidConfig` otherwise.
CaptureResult<void> check_tap_rate(float rate, std::uint32_t capture_fps);

// Copies a mapped BGRA plane row by row into width × 4 × height bytes; none for a negative
// stride or a row that would reach past the plane.
std::optional<std::vector<std::uint8_t>> copy_rows(const std::uint8_t* plane, std::size_t plane_size, int stride,
                                                   std::uint32_t width, std::uint32_t height);

struct FrameSink {
  GstElement* sink = nullptr;  // the appsink "frame-sink", floating until added to a bin
  FrameReceiver frames;
};
// The appsink "frame-sink" for BGRA pictures of width × height and the receiver of its frames.
CaptureResult<FrameSink> frame_sink(std::uint32_t width, std::uint32_t height);

struct FrameTap {
  GstElement* sink = nullptr;  // owned by the pipeline
  FrameReceiver frames;
};
// Builds the tap branch in `pipeline` and links `frame_tee` to it. A source that changes size
// while it records gets the tap's size rule applied to its new size.
CaptureResult<FrameTap> frame_tap(GstElement* pipeline, GstElement* frame_tee, float rate, std::uint32_t max_height,
                                  std::uint32_t source_width, std::uint32_t source_height, std::uint32_t capture_fps);

}  // namespace ovist_capture::frames
