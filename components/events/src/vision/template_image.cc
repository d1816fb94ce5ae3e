#include "events/vision/template_image.h"

#include <fmt/format.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace ovist_events::vision::templates {
namespace {

std::uint32_t scaled(std::uint32_t v, float s) {
  const float r = std::round(static_cast<float>(v) * s);
  if (!(r > 0)) return 1;
  if (r >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(r));
}

// Decoded images larger than this are refused before any pixel memory is taken.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::FILE* file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  if (std::uint64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    return std::unexpected(fmt::format("image of {}x{} pixels is too large", image.width, image.height));
  }
  image.format = PNG_FORMAT_RGBA;
  // Not filled beforehand: the decoder writes each row as its data arrives, so a file whose data
  // is missing or short touches no more than it held.
  RgbaImage out{image.width, image.height, UnfilledBytes(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return out;
}

std::optional<ImageSize> png_size(std::FILE* file) {
  // The signature, then the IHDR chunk's length and type, then its width and height.
  unsigned char head[24];
  std::size_t done = 0;
  while (done < sizeof head) {
    const ssize_t n = ::pread(fileno(file), head + done, sizeof head - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) | (std::uint32_t{head[at + 2]} << 8) |
           head[at + 3];
  };
  return ImageSize{be32(16), be32(20)};
}

LoadedTemplate from_rgba(const RgbaImage& decoded) {
  LoadedTemplate out{template_luma(decoded), std::nullopt};
  bool opaque = true;
  for (std::size_t k = 3; k < decoded.pixels.size(); k += 4)
    if (decoded.pixels[k] != 255) {
      opaque = false;
      break;
    }
  if (!opaque) out.mask = template_alpha(decoded);
  return out;
}

std::expected<PreparedTemplate, std::string> prepare(const GrayImage& image, const std::optional<GrayImage>& mask,
                                                     float scale) {
  const std::uint32_t width = scaled(image.width, scale), height = scaled(image.height, scale);
  GrayImage sized = resize_triangle(image, width, height);
  std::optional<GrayImage> sized_mask;
  if (mask) sized_mask = resize_triangle(*mask, width, height);
  PreparedTemplate out{template_points(sized, sized_mask), width, height, 0, 0, {}};
  if (out.points.size() < kMinTemplatePoints)
    return std::unexpected(fmt::format("template has fewer than {} opaque pixels", kMinTemplatePoints));
  float sum = 0;
  out.samples.reserve(out.points.size());
  for (const auto& p : out.points) {
    sum += p.value;
    out.samples.push_back(static_cast<std::uint8_t>(p.value));
  }
  const float mean = sum / static_cast<float>(out.points.size());
  float squares = 0;
  for (auto& p : out.points) {
    p.value -= mean;
    squares += p.value * p.value;
  }
  out.mean = mean;
  out.norm = std::sqrt(squares);
  if (out.norm < 1) return std::unexpected(std::string("template is a flat colour; matching needs contrast"));
  return out;
}

std::optional<std::string> refusal_at_full_size(const GrayImage& image, const std::optional<GrayImage>& mask) {
  const auto counts = [&](std::size_t k) { return !mask || mask->pixels[k] >= 128; };
  std::uint64_t n = 0, sum = 0;
  for (std::size_t k = 0; k < image.pixels.size(); ++k)
    if (counts(k)) {
      ++n;
      sum += image.pixels[k];
    }
  if (n < kMinTemplatePoints) return fmt::format("template has fewer than {} opaque pixels", kMinTemplatePoints);
  // The mean is exact for a flat template (the sum divides evenly), so its spread is exactly 0.
  const double mean = static_cast<double>(sum) / static_cast<double>(n);
  double squares = 0;
  for (std::size_t k = 0; k < image.pixels.size(); ++k)
    if (counts(k)) {
      const double d = image.pixels[k] - mean;
      squares += d * d;
    }
  if (std::sqrt(squares) < 1) return std::string("template is a flat colour; matching needs contrast");
  return std::nullopt;
}

namespace {

// The samples of one template row that lie next to each other: one contiguous stretch of the
// region's pixels for every offset. A run is at most kMaxRun long, so its products of two bytes
// sum in 32 bits.
constexpr std::size_t kMaxRun = 65536;

struct Run {
  std::size_t offset;  // into the region, from the offset's top-left pixel
  std::size_t first;   // into the sample values
  std::size_t length;
};

std::vector<Run> runs_of(const PreparedTemplate& prepared, std::uint32_t region_width) {
  std::vector<Run> runs;
  const auto& points = prepared.points;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const bool extends = k > 0 && points[k].y == points[k - 1].y && points[k].x == points[k - 1].x + 1 &&
                         runs.back().length < kMaxRun;
    if (extends) {
      ++runs.back().length;
    } else {
      runs.push_back(Run{std::size_t{points[k].y} * region_width + points[k].x, k, 1});
    }
  }
  return runs;
}

// Sums over every rectangle of the region in constant time: (width + 1) × (height + 1) prefix
// sums of the pixels and of their squares.
struct Integral {
  std::uint32_t stride = 0;
  std::vector<std::uint64_t> sum, squares;
  explicit Integral(const GrayImage& g) : stride(g.width + 1), sum(std::size_t{stride} * (g.height + 1)), squares(sum.size()) {
    for (std::uint32_t y = 0; y < g.height; ++y) {
      std::uint64_t row = 0, row_squares = 0;
      for (std::uint32_t x = 0; x < g.width; ++x) {
        const std::uint64_t v = g.pixels[std::size_t{y} * g.width + x];
        row += v;
        row_squares += v * v;
        const std::size_t at = std::size_t{y + 1} * stride + x + 1;
        sum[at] = sum[at - stride] + row;
        squares[at] = squares[at - stride] + row_squares;
      }
    }
  }
  static std::uint64_t box(const std::vector<std::uint64_t>& t, std::size_t stride, std::uint32_t x, std::uint32_t y,
                           std::uint32_t w, std::uint32_t h) {
    const std::size_t top = std::size_t{y} * stride, bottom = std::size_t{y + h} * stride;
    return t[bottom + x + w] - t[bottom + x] - t[top + x + w] + t[top + x];
  }
};

}  // namespace

std::optional<TemplateMatch> best_match(const PreparedTemplate& prepared, const GrayImage& region) {
  if (region.width < prepared.width || region.height < prepared.height) return std::nullopt;
  const std::size_t n = prepared.points.size();
  const std::vector<Run> runs = runs_of(prepared, region.width);
  const std::uint8_t* samples = prepared.samples.data();
  // Without a mask the samples fill the template's rectangle, whose sums come from the prefix
  // sums; otherwise they are summed sample by sample. Integer sums are exact, so a flat patch
  // has no variance at all. The correlation with the centred template is the byte products'
  // exact sum less the mean times the pixels' sum.
  const bool dense = n == std::size_t{prepared.width} * prepared.height;
  std::optional<Integral> integral;
  if (dense) integral.emplace(region);
  const double count = static_cast<double>(n);
  const double mean = prepared.mean;
  TemplateMatch best{-1.0f, 0, 0};
  for (std::uint32_t y = 0; y + prepared.height <= region.height; ++y) {
    for (std::uint32_t x = 0; x + prepared.width <= region.width; ++x) {
      const std::uint8_t* base = region.pixels.data() + std::size_t{y} * region.width + x;
      std::uint64_t s = 0, q = 0, products = 0;
      for (const Run& run : runs) {
        const std::uint8_t* p = base + run.offset;
        const std::uint8_t* v = samples + run.first;
        std::uint32_t row = 0;
        for (std::size_t i = 0; i < run.length; ++i) row += std::uint32_t{p[i]} * v[i];
        products += row;
        if (!dense) {
          std::uint32_t row_sum = 0, row_squares = 0;
          for (std::size_t i = 0; i < run.length; ++i) {
            row_sum += p[i];
            row_squares += std::uint32_t{p[i]} * p[i];
          }
          s += row_sum;
          q += row_squares;
        }
      }
      if (dense) {
        s = Integral::box(integral->sum, integral->stride, x, y, prepared.width, prepared.height);
        q = Integral::box(integral->squares, integral->stride, x, y, prepared.width, prepared.height);
      }
      const double sd = static_cast<double>(s);
      const double c = static_cast<double>(products) - mean * sd;
      const double variance = static_cast<double>(q) - sd * sd / count;
      const float score =
          variance > 1 ? static_cast<float>(std::clamp(c / (std::sqrt(variance) * prepared.norm), -1.0, 1.0)) : 0.0f;
      if (score > best.score) best = TemplateMatch{score, x, y};
    }
  }
  return best;
}

}  // namespace ovist_events::vision::templates
