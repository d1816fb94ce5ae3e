// Images of the vision source and the exact routines on them: the anchor box and pixel
// rectangle of a region, crops of a captured frame, grey levels of template images and the
// sample points of a template. Colour becomes grey as (77 R + 150 G + 29 B) / 256 everywhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "events/pack/vision.h"

namespace ovist_events::vision {

struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height, rows from the top
  bool operator==(const GrayImage&) const = default;
};

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // red, green, blue per pixel
  bool operator==(const RgbImage&) const = default;
};

// Bytes sized without being filled, for bytes a decoder writes before anything reads them: a
// header that claims a large image costs nothing until its data is decoded, and neither making
// nor freeing the storage walks its bytes.
class UnfilledBytes {
 public:
  UnfilledBytes() = default;
  explicit UnfilledBytes(std::size_t size) : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
  UnfilledBytes(std::initializer_list<std::uint8_t> bytes) : UnfilledBytes(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), bytes_.get());
  }
  UnfilledBytes(const UnfilledBytes& other) : UnfilledBytes(other.size_) {
    std::copy(other.begin(), other.end(), bytes_.get());
  }
  UnfilledBytes& operator=(const UnfilledBytes& other) {
    if (this != &other) *this = UnfilledBytes(other);
    return *this;
  }
  UnfilledBytes(UnfilledBytes&& other) noexcept : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  UnfilledBytes& operator=(UnfilledBytes&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  std::uint8_t* data() noexcept { return bytes_.get(); }
  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t& operator[](std::size_t k) noexcept { return bytes_[k]; }
  std::uint8_t operator[](std::size_t k) const noexcept { return bytes_[k]; }
  const std::uint8_t* begin() const noexcept { return bytes_.get(); }
  const std::uint8_t* end() const noexcept { return bytes_.get() + size_; }

  friend bool operator==(const UnfilledBytes& a, const UnfilledBytes& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// A decoded image file: red, green, blue, alpha per pixel.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  UnfilledBytes pixels;
  bool operator==(const RgbaImage&) const = default;
};

// A captured frame: blue, green, red, alpha per pixel, rows packed, top row first.
struct VisionFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
};

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct TemplatePoint {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  float value = 0;
  bool operator==(const TemplatePoint&) const = default;
};

constexpr std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((77u * r + 150u * g + 29u * b) / 256u);
}

PixelRect anchor_box(pack::Anchor anchor, std::uint32_t width, std::uint32_t height);
// Nothing when the rectangle is narrower or lower than 2 pixels.
std::optional<PixelRect> region_rect(const std::array<float, 4>& rect, pack::Anchor anchor, std::uint32_t width,
                                     std::uint32_t height);
// `r` must lie inside the frame.
RgbImage frame_crop(const VisionFrame& frame, PixelRect r);
GrayImage frame_crop_luma(const VisionFrame& frame, PixelRect r);
GrayImage template_luma(const RgbaImage& image);
GrayImage template_alpha(const RgbaImage& image);
// Row by row; with a mask, only pixels whose mask byte is at least 128.
std::vector<TemplatePoint> template_points(const GrayImage& image, const std::optional<GrayImage>& mask);
// Triangle (bilinear) resampling to the given size, each output pixel weighing the source
// pixels under its footprint.
GrayImage resize_triangle(const GrayImage& image, std::uint32_t width, std::uint32_t height);
// The same with the Catmull-Rom cubic.
GrayImage resize_catmull_rom(const GrayImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace ovist_events::vision
