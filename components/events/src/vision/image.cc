/*
 * Prepares pixels for vision rules: it places relative regions on a frame, cuts them out in colour
 * or grey, and turns template images into grey planes, masks and point lists. A region goes
 * through anchor_box and region_rect first, and the resulting rectangle is what the crop functions
 * take. The crops do no bounds checks, so the rectangle must lie within the frame. Resizing works
 * on grey images in two passes, with filter weights computed once per axis. Nothing here keeps
 * state between calls.
 */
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

// Other anchors get the largest centred 16:9 box. At 3440×1440, 23040 < 30960, so the box is 2560
// wide at x = 440; at 1920×1200 it is 1080 high at y = 60. The products are 64-bit because 32 bits
// could overflow.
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

// Both edges are rounded, not the size, so neighbouring regions meet without a gap. In a box 1920
// wide, x = 0.1 and w = 0.2 give edges 192 and 576, a width of 384.
std::optional<PixelRect> region_rect(const std::array<float, 4>& rect, pack::Anchor anchor, std::uint32_t width,
                                     std::uint32_t height) {
  const PixelRect box = anchor_box(anchor, width, height);
  const float bw = static_cast<float>(box.width), bh = static_cast<float>(box.height);
  const auto [x, y, w, h] = rect;
  const std::uint32_t left = to_u32(x * bw);
  const std::uint32_t right = std::min(to_u32((x + w) * bw), box.width);
  const std::uint32_t top = to_u32(y * bh);
  const std::uint32_t bottom = std::min(to_u32((y + h) * bh), box.height);
  // The order test comes before the subtraction because unsigned values would wrap when the left
  // edge lies beyond the box. Regions under 2 pixels either way are rejected.
  if (right < left || right - left < 2 || bottom < top || bottom - top < 2) return std::nullopt;
  return PixelRect{box.x + left, box.y + top, right - left, bottom - top};
}

// Frame pixels are four bytes in blue, green, red order with rows packed without padding; the
// output is RGB.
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

// Template images are stored red first, unlike frames, hence the different argument order to luma.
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

// Lists the pixels to compare, row by row. A mask must have the image's dimensions, as both share
// one index; values of 128 and up keep a pixel. The counting test and the one in the loop must
// stay the same for the reservation to fit.
std::vector<TemplatePoint> template_points(const GrayImage& image, const std::optional<GrayImage>& mask) {
  std::vector<TemplatePoint> points;
  // Sized once: a template may cover a whole screen.
  std::size_t count = image.pixels.size();
  if (mask) count = static_cast<std::size_t>(std::count_if(mask->pixels.begin(), mask->pixels.end(), [](std::uint8_t a) { return a >= 128; }));
  points.reserve(count);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t k = std::size_t{y} * image.width + x;
      if (mask && mask->pixels[k] < 128) continue;
      points.push_back({x, y, static_cast<float>(image.pixels[k])});
    }
  return points;
}

namespace {

// Weights of a resampling filter from `in` samples to `out` samples along one axis: for each
// output sample, the first source index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

struct Filter {
  float (*kernel)(float);
  float support;
};

float triangle(float x) {
  x = std::abs(x);
  return x < 1 ? 1 - x : 0;
}

// The cubic of Mitchell and Netravali with B = 0, C = 0.5.
float catmull_rom(float x) {
  const float a = std::abs(x);
  if (a < 1) return (9 * a * a * a - 15 * a * a + 6) / 6;  // (12 − 9B − 6C), (−18 + 12B + 6C), (6 − 2B)
  if (a < 2) return (-3 * a * a * a + 15 * a * a - 24 * a + 12) / 6;
  return 0;
}

// Shrinking 4 samples to 2 with the triangle filter gives ratio 2 and support 2. Output 0 has its
// centre at 1.0 and covers inputs 0 to 2 with raw weights 0.75, 0.75 and 0.25, divided by their
// sum of 1.75. Both sizes must be at least 1.
Taps taps_for(std::uint32_t in, std::uint32_t out, Filter filter) {
  Taps taps;
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  const float scale = std::max(ratio, 1.0f);  // widen the filter when shrinking
  const float support = filter.support * scale;
  for (std::uint32_t o = 0; o < out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const std::int64_t left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0,
                                                       std::int64_t{in} - 1);
    // The lower bound of left + 1 guarantees at least one tap per output sample.
    const std::int64_t right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)),
                                                        left + 1, in);
    std::vector<float> w;
    float sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const float v = filter.kernel((static_cast<float>(i) - (centre - 0.5f)) / scale);
      w.push_back(v);
      sum += v;
    }
    // Restores a total weight of 1 where the image edge cut the filter short; otherwise borders
    // would darken.
    if (sum != 0)
      for (auto& v : w) v /= sum;
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

// Separable resampling, rows first; results are rounded and clamped to 0..255.
GrayImage resample(const GrayImage& image, std::uint32_t width, std::uint32_t height, Filter filter) {
  if (width == image.width && height == image.height) return image;
  // An empty source or target gives a black image of the requested size, which also keeps zero
  // sizes away from the division in taps_for.
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0)
    return GrayImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  const Taps horizontal = taps_for(image.width, width, filter);
  const Taps vertical = taps_for(image.height, height, filter);
  // The first pass stays in float and unclamped, so overshoot and fractions carry into the second
  // pass and rounding happens once.
  std::vector<float> rows(std::size_t{width} * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.pixels.data() + std::size_t{y} * image.width;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc = 0;
      const auto& w = horizontal.weights[x];
      const std::uint8_t* p = src + horizontal.first[x];
      for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * p[k];
      rows[std::size_t{y} * width + x] = acc;
    }
  }
  GrayImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& w = vertical.weights[y];
    const float* base = rows.data() + std::size_t{vertical.first[y]} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc = 0;
      for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * base[k * width + x];
      out.pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::round(std::clamp(acc, 0.0f, 255.0f)));
    }
  }
  return out;
}

}  // namespace

GrayImage resize_triangle(const GrayImage& image, std::uint32_t width, std::uint32_t height) {
  return resample(image, width, height, Filter{&triangle, 1.0f});
}

GrayImage resize_catmull_rom(const GrayImage& image, std::uint32_t width, std::uint32_t height) {
  return resample(image, width, height, Filter{&catmull_rom, 2.0f});
}

}  // namespace ovist_events::vision
