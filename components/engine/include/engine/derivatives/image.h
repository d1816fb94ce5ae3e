// The picture value of the derivatives engine (RGB, 3 bytes a pixel, no row padding) and the
// few operations on it: from a decoded RGBA frame, one colour, copying onto a canvas, a strip of
// frames, and baseline JPEG. Pure; any thread. Frames arrive at the size they are used at, so
// nothing here scales.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/derivatives/errors.h"

namespace ovist_engine::derivatives::image {

struct RgbImage {
  std::vector<std::uint8_t> pixels;  // R, G, B; rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const RgbImage&) const = default;
};

struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// The RGB bytes of an RGBA frame whose rows lie `stride` bytes apart; `Size` when the bytes
// cannot hold it (the last row needs no padding).
std::expected<RgbImage, ImageError> from_frame(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                               std::span<const std::uint8_t> frame);

RgbImage filled(std::uint32_t width, std::uint32_t height, Colour colour);

// Copies `image` onto `canvas` with its top-left corner at (x, y), clipped at the canvas edges.
void blit(RgbImage& canvas, std::uint32_t x, std::uint32_t y, const RgbImage& image);

// The frames side by side on a black strip as high as the first, each in a slot as wide as the
// first, encoded. No frames is a 0x0 canvas: "encoding JPEG".
std::expected<std::string, ImageError> encode_jpeg(std::span<const RgbImage> frames, std::uint8_t quality);

// Baseline JFIF with 4:2:0 chroma at `quality` (0 as 1, above 100 as 100). "{}x{} is too large
// for JPEG" at a side of 65,536 or more; "encoding JPEG" for anything the encoder refuses
// (libjpeg-turbo's own limit is 65,500 pixels a side).
std::expected<std::string, ImageError> to_jpeg(const RgbImage& image, std::uint8_t quality);

}  // namespace ovist_engine::derivatives::image
