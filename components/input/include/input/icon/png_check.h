// Whether PNG bytes from outside are an icon worth keeping: a PNG that decodes whole, no larger
// than an icon may be, before anything is written from it. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "input/icon/icon_error.h"

namespace ovist_input::icon {

// The largest edge a kept icon may have (as large as a decoded DIB), and its largest file.
inline constexpr std::uint32_t kMaxIconEdge = 1024;
inline constexpr std::size_t kMaxIconPngBytes = std::size_t{8} << 20;

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PngSize&) const = default;
};

// The image's size once all of it decoded; a Malformed error ("icon PNG larger than {} bytes",
// "icon PNG of {}x{} pixels", or the decoder's text) otherwise. The header is checked before
// anything is decoded, so a claimed size costs nothing.
std::expected<PngSize, IconError> check_png(std::span<const std::uint8_t> bytes);

}  // namespace ovist_input::icon
