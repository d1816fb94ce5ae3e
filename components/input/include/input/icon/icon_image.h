// Icon resources without any platform: icon groups and the choice of an entry, device-independent
// bitmaps (DIB) decoded to RGBA, 32-bit bitmap bits, and PNG encoding. Plain functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "input/icon/icon_error.h"

namespace ovist_input::icon {

struct IconGroupEntry {
  std::uint32_t width = 0;   // 1..256
  std::uint32_t height = 0;  // 1..256
  std::uint16_t bit_count = 0;
  std::uint16_t id = 0;  // of the RT_ICON resource
  bool operator==(const IconGroupEntry&) const = default;
};

// Four bytes a pixel (red, green, blue, alpha), rows from the top.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t kMaxDibEdge = 1024;

std::expected<std::vector<IconGroupEntry>, IconError> parse_icon_group(std::span<const std::uint8_t> bytes);
// The largest area, then the larger bit count, then the later entry. `entries` is not empty.
IconGroupEntry choose_icon_entry(const std::vector<IconGroupEntry>& entries);
// A PNG image as it is; a DIB decoded and encoded.
std::expected<std::vector<std::uint8_t>, IconError> icon_image_to_png(std::span<const std::uint8_t> bytes);
std::expected<RgbaImage, IconError> decode_icon_dib(std::span<const std::uint8_t> bytes);
// Alpha from the bottom-up AND mask (a set bit is transparent); without a mask every pixel is
// opaque. Colour bytes stay.
void apply_and_mask(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t rows,
                    std::optional<std::span<const std::uint8_t>> mask, std::size_t mask_stride);
// Top-down 32-bit BGRA rows (and a mask bitmap of the same shape) to RGBA.
std::expected<RgbaImage, IconError> bitmap_to_rgba(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> colour,
                                                   std::optional<std::span<const std::uint8_t>> mask);
// RGBA, 8 bits a channel, not interlaced; IHDR, IDAT and IEND only.
std::expected<std::vector<std::uint8_t>, IconError> encode_png(const RgbaImage& image);

}  // namespace ovist_input::icon
