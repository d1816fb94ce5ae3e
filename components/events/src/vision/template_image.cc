#include "events/vision/template_image.h"

#include <fmt/format.h>
#include <png.h>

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
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return out;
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

std::expected<LoadedTemplate, std::string> load(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  auto decoded = decode_png(file.get());
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return from_rgba(*decoded);
}

std::expected<PreparedTemplate, std::string> prepare(const GrayImage& image, const std::optional<GrayImage>& mask,
                                                     float scale) {
  const std::uint32_t width = scaled(image.width, scale), height = scaled(image.height, scale);
  GrayImage sized = resize_triangle(image, width, height);
  std::optional<GrayImage> sized_mask;
  if (mask) sized_mask = resize_triangle(*mask, width, height);
  PreparedTemplate out{template_points(sized, sized_mask), width, height, 0};
  if (out.points.size() < kMinTemplatePoints)
    return std::unexpected(fmt::format("template has fewer than {} opaque pixels", kMinTemplatePoints));
  double sum = 0;
  for (const auto& p : out.points) sum += p.value;
  const float mean = static_cast<float>(sum / static_cast<double>(out.points.size()));
  double squares = 0;
  for (auto& p : out.points) {
    p.value -= mean;
    squares += double{p.value} * p.value;
  }
  out.norm = static_cast<float>(std::sqrt(squares));
  if (out.norm < 1) return std::unexpected(std::string("template is a flat colour; matching needs contrast"));
  return out;
}

}  // namespace ovist_events::vision::templates
