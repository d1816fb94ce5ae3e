// Fixture trees for the installed-games tests: a temporary HOME (XDG folders and WINEPREFIX
// cleared for the test's length), file writers and a probe that counts its icon reads.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recorder/installed/probe.h"
#include "support/temp_dir.h"

namespace ovist_recorder::testing {

class FixtureHome {
 public:
  FixtureHome() {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "WINEPREFIX"}) {
      const char* old = ::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir_ / "no-share").c_str(), 1);
  }
  ~FixtureHome() {
    for (const auto& [name, value] : saved_)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }
  FixtureHome(const FixtureHome&) = delete;
  FixtureHome& operator=(const FixtureHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& rel) const { return dir_ / rel; }
  std::filesystem::path write(const std::string& rel, std::string_view content) const {
    const auto p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(dir_ / rel); }

 private:
  ovist_runtime::testing::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Icons as the test sets them; counts the extractions.
class FakeProbe final : public installed::ProgramProbe {
 public:
  std::optional<std::filesystem::path> process_exe(std::uint32_t, std::string_view) const override { return {}; }
  std::expected<std::vector<std::uint8_t>, ovist_input::icon::IconError> exe_icon_png(
      const std::filesystem::path& exe) const override {
    ++icon_reads;
    if (!icon) return std::unexpected(ovist_input::icon::IconError{ovist_input::icon::IconError::NoIcon{exe.string()}});
    return *icon;
  }
  installed::ExeVersionInfo exe_version_info(const std::filesystem::path&) const override { return version; }

  std::optional<std::vector<std::uint8_t>> icon;
  installed::ExeVersionInfo version;
  mutable std::atomic<int> icon_reads{0};
};

// A PNG header of the given size (no pixels).
inline std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

// A JPEG header: SOI, an APP0 segment, then a baseline frame of the given size.
inline std::string jpeg_of(std::uint16_t w, std::uint16_t h, std::uint8_t frame = 0xC0) {
  std::string b = {'\xFF', '\xD8', '\xFF', '\xE0', 0, 4, 'J', 'F', '\xFF', static_cast<char>(frame), 0, 11, 8};
  b += {static_cast<char>(h >> 8), static_cast<char>(h & 0xFF), static_cast<char>(w >> 8), static_cast<char>(w & 0xFF)};
  b += std::string(6, '\0');
  return b;
}

inline std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace ovist_recorder::testing
