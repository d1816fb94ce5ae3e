// A captured frame as the vision side reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "events/vision/image.h"

namespace ovist_events::vision {

// Blue, green, red, alpha per pixel, rows packed, top row first; the pixels are shared read-only
// with the capture side.
struct Frame {
  std::chrono::steady_clock::time_point captured_at{};
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VisionFrame view() const { return VisionFrame{width, height, *pixels}; }
};

// Refuses a buffer that is not width × height × 4 bytes, or an empty frame. Inline: the media
// module checks its frames with it too.
inline std::expected<void, std::string> check_frame(std::size_t bytes, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || bytes != std::size_t{width} * height * 4)
    return std::unexpected(fmt::format("frame buffer of {} bytes does not match {}x{} BGRA", bytes, width, height));
  return {};
}

}  // namespace ovist_events::vision
