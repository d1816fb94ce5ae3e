// PNG bytes decoded whole through libpng's simplified reader, after their header is checked.
#include "input/icon/png_check.h"

#include <png.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace ovist_input::icon {

std::expected<PngSize, IconError> check_png(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxIconPngBytes)
    return std::unexpected(IconError::malformed(fmt::format("icon PNG larger than {} bytes", kMaxIconPngBytes)));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  auto failed = [&image]() {
    std::string why = image.message[0] ? image.message : "not a PNG";
    png_image_free(&image);
    return std::unexpected(IconError::malformed("icon PNG: " + why));
  };
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return failed();
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconEdge || image.height > kMaxIconEdge) {
    const auto w = image.width, h = image.height;
    png_image_free(&image);
    return std::unexpected(IconError::malformed(fmt::format("icon PNG of {}x{} pixels", w, h)));
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return failed();
  return PngSize{image.width, image.height};
}

}  // namespace ovist_input::icon
