// The frame tap branch and its sink.
#include "capture/frames/frame_tap.h"

namespace ovist_capture::frames {

TapSize tap_size(std::uint32_t, std::uint32_t, std::uint32_t) { return {}; }
Fraction tap_fraction(float) { return {}; }
CaptureResult<void> check_tap_rate(float, std::uint32_t) { return {}; }
CaptureResult<FrameSink> frame_sink(std::uint32_t, std::uint32_t) { return std::unexpected(error::from_build_text("todo")); }
CaptureResult<FrameTap> frame_tap(GstElement*, GstElement*, float, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t) {
  return std::unexpected(error::from_build_text("todo"));
}

}  // namespace ovist_capture::frames
