// A packs folder in a fresh temporary directory, with writers for text files and PNG images.
#pragma once

#include <png.h>
#include <stdlib.h>
#include <zlib.h>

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

// Writes a PNG of width × height in libpng's `format` from rows packed in that format.
inline void write_png_as(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                         std::uint32_t format, const std::vector<std::uint8_t>& pixels, std::uint32_t flags = 0) {
  std::filesystem::create_directories(file.parent_path());
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.flags = flags;
  png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr);
}

// Writes an RGBA PNG of width × height with libpng.
inline void write_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgba) {
  write_png_as(file, width, height, PNG_FORMAT_RGBA, rgba);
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

// The first bytes of a PNG file of width × height: its signature and a whole header chunk, and no
// pixels.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string chunk = "IHDR";
  for (const std::uint32_t v : {width, height})
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>(v >> (8 * i)));
  chunk += std::string("\x08\x06\0\0\0", 5);  // 8-bit RGBA, not interlaced
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  std::string b = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12) + chunk;
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(crc >> (8 * i)));
  return b;
}

// A PNG file of width × height whose image data is empty: its signature, header, one IDAT chunk
// of no bytes and the end, each chunk with its checksum.
inline std::string png_without_pixels(std::uint32_t width, std::uint32_t height) {
  auto chunk = [](const std::string& type_and_data) {
    std::string out;
    const auto length = static_cast<std::uint32_t>(type_and_data.size() - 4);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(length >> (8 * i)));
    out += type_and_data;
    const auto crc = static_cast<std::uint32_t>(::crc32(
        ::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(type_and_data.data()), static_cast<uInt>(type_and_data.size())));
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(crc >> (8 * i)));
    return out;
  };
  return png_header_only(width, height) + chunk("IDAT") + chunk("IEND");
}

// Writes a grey PNG of width × height in vertical stripes of black and white, compressed fast.
inline void write_striped_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> grey(std::size_t{width} * height);
  for (std::size_t k = 0; k < grey.size(); ++k) grey[k] = (k % width) % 2 ? 255 : 0;
  write_png_as(file, width, height, PNG_FORMAT_GRAY, grey, PNG_IMAGE_FLAG_FAST);
}

// A games.toml of `games` games, each with its own id, executable and Steam app.
inline std::string games_toml(std::size_t games) {
  std::string out = "schema = 1\n";
  for (std::size_t n = 0; n < games; ++n) {
    const std::string k = std::to_string(n);
    out += "[[game]]\nid = \"g" + k + "\"\nname = \"Game " + k + "\"\ndetection = { processes = [\"g" + k +
           ".exe\"], steam_app_id = " + std::to_string(n + 1) + " }\n";
  }
  return out;
}

// A pack.toml for pack `id` whose vision section names one image file `templates` times, on a
// reference of width x height, with one rule matching the first template over the whole frame.
inline std::string image_pack_toml(const std::string& id, const std::string& file, std::size_t templates,
                                   std::uint32_t width, std::uint32_t height) {
  std::string out = "schema = 1\n[game]\nid = \"" + id + "\"\nname = \"N\"\n[detection]\nprocesses = [\"" + id +
                    ".exe\"]\n[vision]\nreference = { width = " + std::to_string(width) +
                    ", height = " + std::to_string(height) + " }\n[[vision.regions]]\nid = \"all\"\nrect = [0, 0, 1, 1]\n";
  for (std::size_t n = 0; n < templates; ++n)
    out += "[[vision.templates]]\nid = \"t" + std::to_string(n) + "\"\nfile = \"" + file + "\"\n";
  return out + "[[vision.rules]]\nid = \"r\"\nregion = \"all\"\nemit = [{ type = \"kill\" }]\n"
               "detector = { type = \"template\", template = \"t0\" }\n";
}

}  // namespace ovist_events::testing
