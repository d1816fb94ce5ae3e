// A packs folder in a fresh temporary directory, with writers for text files and PNG images.
#pragma once

#include <png.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovist_events::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "halvane-packs-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // Writes `text` at the relative path, creating folders.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) const {
    const auto full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }

 private:
  std::filesystem::path path_;
};

// Writes an RGBA PNG of width × height with libpng.
inline void write_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgba) {
  std::filesystem::create_directories(file.parent_path());
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr);
}

// An opaque black-and-white checkerboard of 1-pixel squares.
inline std::vector<std::uint8_t> checkerboard(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      px.insert(px.end(), {v, v, v, 255});
    }
  return px;
}

inline std::vector<std::uint8_t> flat(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t k = 0; k < width * height; ++k) px.insert(px.end(), {grey, grey, grey, 255});
  return px;
}

}  // namespace ovist_events::testing
