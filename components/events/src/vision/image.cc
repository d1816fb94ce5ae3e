#include "events/vision/image.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovist_events::vision {
namespace {

// Rounds halves away from zero and converts with saturation; NaN and negatives give 0.
std::uint32_t to_u32(float v) {
  v = std::round(v);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

PixelRect anchor_box(pack::Anchor anchor, std::uint32_t width, std::uint32_t height) {
  if (anchor == pack::Anchor::frame) return {0, 0, width, height};
  const std::uint64_t w = width, h = height;
  if (h * 16 < w * 9) {
    const auto bw = static_cast<std::uint32_t>(h * 16 / 9);
    return {(width - bw) / 2, 0, bw, height};
  }
  const auto bh = static_cast<std::uint32_t>(w * 9 / 16);
  return {0, (height - bh) / 2, width, bh};
}

std::optional<PixelRect> region_rect(const std::array<float, 4>& rect, pack::Anchor anchor, std::uint32_t width,
                                     std::uint32_t height) {
  const PixelRect box = anchor_box(anchor, width, height);
  const float bw = static_cast<float>(box.width), bh = static_cast<float>(box.height);
  const auto [x, y, w, h] = rect;
  const std::uint32_t left = to_u32(x * bw);
  const std::uint32_t right = std::min(to_u32((x + w) * bw), box.width);
  const std::uint32_t top = to_u32(y * bh);
  const std::uint32_t bottom = std::min(to_u32((y + h) * bh), box.height);
  if (right < left || right - left < 2 || bottom < top || bottom - top < 2) return std::nullopt;
  return PixelRect{box.x + left, box.y + top, right - left, bottom - top};
}

RgbImage frame_crop(const VisionFrame& frame, PixelRect r) {
  RgbImage out{r.width, r.height, {}};
  out.pixels.resize(std::size_t{r.width} * r.height * 3);
  std::uint8_t* o = out.pixels.data();
  for (std::uint32_t j = 0; j < r.height; ++j) {
    const std::uint8_t* p = frame.pixels.data() + (std::size_t{r.y + j} * frame.width + r.x) * 4;
    for (std::uint32_t i = 0; i < r.width; ++i, p += 4) {
      *o++ = p[2];
      *o++ = p[1];
      *o++ = p[0];
    }
  }
  return out;
}

GrayImage frame_crop_luma(const VisionFrame& frame, PixelRect r) {
  GrayImage out{r.width, r.height, {}};
  out.pixels.resize(std::size_t{r.width} * r.height);
  std::uint8_t* o = out.pixels.data();
  for (std::uint32_t j = 0; j < r.height; ++j) {
    const std::uint8_t* p = frame.pixels.data() + (std::size_t{r.y + j} * frame.width + r.x) * 4;
    for (std::uint32_t i = 0; i < r.width; ++i, p += 4) *o++ = luma(p[2], p[1], p[0]);
  }
  return out;
}

GrayImage template_luma(const RgbaImage& image) {
  GrayImage out{image.width, image.height, {}};
  const std::size_t n = std::size_t{image.width} * image.height;
  out.pixels.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t* p = image.pixels.data() + k * 4;
    out.pixels[k] = luma(p[0], p[1], p[2]);
  }
  return out;
}

GrayImage template_alpha(const RgbaImage& image) {
  GrayImage out{image.width, image.height, {}};
  const std::size_t n = std::size_t{image.width} * image.height;
  out.pixels.resize(n);
  for (std::size_t k = 0; k < n; ++k) out.pixels[k] = image.pixels[k * 4 + 3];
  return out;
}

std::vector<TemplatePoint> template_points(const GrayImage& image, const std::optional<GrayImage>& mask) {
  std::vector<TemplatePoint> points;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t k = std::size_t{y} * image.width + x;
      if (mask && mask->pixels[k] < 128) continue;
      points.push_back({x, y, static_cast<float>(image.pixels[k])});
    }
  return points;
}

namespace {

// Weights of a triangle filter from `in` samples to `out` samples along one axis: for each
// output sample, the first source index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  Taps taps;
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(ratio, 1.0);  // widen the filter when shrinking
  const double support = scale;
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t left = std::max<std::int64_t>(lo, 0);
    const std::int64_t right = std::min<std::int64_t>(hi, in);
    std::vector<float> w;
    double sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const double d = std::abs((i + 0.5 - centre) / scale);
      const double v = d < 1 ? 1 - d : 0;
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum > 0)
      for (auto& v : w) v = static_cast<float>(v / sum);
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

}  // namespace

GrayImage resize_triangle(const GrayImage& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return image;
  const Taps horizontal = triangle_taps(image.width, width);
  const Taps vertical = triangle_taps(image.height, height);
  std::vector<float> rows(std::size_t{width} * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc = 0;
      const auto& w = horizontal.weights[x];
      for (std::size_t k = 0; k < w.size(); ++k)
        acc += w[k] * image.pixels[std::size_t{y} * image.width + horizontal.first[x] + k];
      rows[std::size_t{y} * width + x] = acc;
    }
  GrayImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc = 0;
      const auto& w = vertical.weights[y];
      for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * rows[std::size_t{vertical.first[y] + k} * width + x];
      out.pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::clamp(std::round(acc), 0.0f, 255.0f));
    }
  return out;
}

}  // namespace ovist_events::vision
