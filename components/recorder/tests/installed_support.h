// Fixture trees for the installed-games tests: a temporary HOME (XDG folders and WINEPREFIX
// cleared for the test's length), file writers and a probe that counts its icon reads; the worst
// files of a source at its cap, and names that share a string hash.
#pragma once

#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "input/icon/icon_image.h"
#include "recorder/installed/probe.h"
#include "support/growth.h"
#include "support/heap_peak.h"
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

// A whole PNG of the given size, every pixel transparent black.
inline std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) {
  ovist_input::icon::RgbaImage image{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
  return ovist_input::icon::encode_png(image).value();
}

// A PNG of the given size whose pixels are noise: it compresses to little less than its pixels.
inline std::vector<std::uint8_t> noisy_png(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  ovist_input::icon::RgbaImage image{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
  std::uint64_t x = 0x9e3779b97f4a7c15ULL ^ seed;
  for (auto& b : image.pixels) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<std::uint8_t>(x >> 56);
  }
  return ovist_input::icon::encode_png(image).value();
}

// A PNG header of the given size (no pixels).
inline std::vector<std::uint8_t> png_header_of(std::uint32_t w, std::uint32_t h) {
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

// `head`, then `unit(i)` for i = 0, 1, ... while the text stays within `cap` with `tail` after it.
inline std::string filled_to(std::size_t cap, const std::string& head, const std::function<std::string(std::size_t)>& unit,
                             const std::string& tail = "") {
  std::string t = head;
  for (std::size_t i = 0;; ++i) {
    std::string next = unit(i);
    if (t.size() + next.size() + tail.size() > cap) return t + tail;
    t += next;
  }
}

// One of a source's worst files at its cap: what it is, and its text.
struct WorstFile {
  const char* name;
  std::function<std::string()> text;
};

// Writes each worst file to `file` in turn and reads it through `source` (which returns what it
// read): each run costs at most 16 times `ordinary` (the time of an ordinary file of the size) and
// adds at most 32 times the file's size plus 64 MiB to the heap at its peak. `check` looks at
// what each file gave.
template <class Source>
void expect_worst_files_cost_little(const FixtureHome& home, const std::string& file, Source source, double ordinary,
                                    const std::vector<WorstFile>& shapes,
                                    const std::function<void(const char*)>& check = {}) {
  ::testing::Test::RecordProperty("ordinary ms", static_cast<int>(ordinary * 1000));
  for (const auto& shape : shapes) {
    const std::string text = shape.text();
    home.write(file, text);
    if (check) check(shape.name);
    double seconds = 0;
    const std::size_t peak = ovist_runtime::testing::heap_peak_of([&] {
      const auto cost = ovist_runtime::testing::cost_of(source, 1);
      seconds = cost.seconds;
      return cost;
    });
    ::testing::Test::RecordProperty(std::string(shape.name) + " ms", static_cast<int>(seconds * 1000));
    ::testing::Test::RecordProperty(std::string(shape.name) + " peak MiB", static_cast<int>(peak >> 20));
    EXPECT_LT(seconds, 16 * ordinary) << shape.name << ": " << seconds << " s, an ordinary file " << ordinary;
    EXPECT_LT(peak, 32 * text.size() + (std::size_t{64} << 20))
        << shape.name << ": " << peak / (1 << 20) << " MiB at the peak for " << text.size() / (1 << 20) << " MiB";
  }
}

// `count` distinct names of one length that libstdc++'s string hash, whatever its seed, gives one
// value: its 64-bit hash mixes each 8-byte block by a bijection f and then multiplies the state by
// an odd number, so two 16-byte chunks whose blocks mix to (k1, k2) and (k1 ^ 2^63, k2 ^ 2^63)
// leave the same state, and a name is any choice of one of two such chunks in each place. Their
// bytes are printable or above 0x7F, none an upper-case letter, a backslash, a quote or a
// bracket: names a registry section or a VDF string can hold as they are, in ASCII lower case.
inline std::vector<std::string> colliding_names(std::size_t count) {
  constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL, kTop = 1ULL << 63;
  std::uint64_t inverse = kMul;  // Newton's iteration for the inverse modulo 2^64
  for (int i = 0; i < 5; ++i) inverse *= 2 - kMul * inverse;
  auto unmix = [&](std::uint64_t k) {
    std::uint64_t y = k * inverse;
    y ^= y >> 47;
    return y * inverse;
  };
  auto fits = [](std::uint64_t block) {
    for (int i = 0; i < 8; ++i) {
      const auto c = static_cast<unsigned char>(block >> (8 * i));
      if (c < 0x20 || c == 0x7F || (c >= 'A' && c <= 'Z') || c == '\\' || c == '"' || c == '[' || c == ']') return false;
    }
    return true;
  };
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;  // a fixed search, so the names are the same each run
  auto next_mixed = [&] {
    for (;;) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      if (fits(unmix(state)) && fits(unmix(state ^ kTop))) return state;
    }
  };
  auto text_of = [](std::uint64_t block) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(block >> (8 * i));
    return out;
  };
  std::size_t places = 0;
  while ((std::size_t{1} << places) < count) ++places;
  std::vector<std::array<std::string, 2>> chunks;
  for (std::size_t i = 0; i < places; ++i) {
    const std::uint64_t k1 = next_mixed(), k2 = next_mixed();
    chunks.push_back({text_of(unmix(k1)) + text_of(unmix(k2)), text_of(unmix(k1 ^ kTop)) + text_of(unmix(k2 ^ kTop))});
  }
  std::vector<std::string> out;
  for (std::size_t n = 0; n < count; ++n) {
    std::string name;
    for (std::size_t i = 0; i < places; ++i) name += chunks[i][(n >> i) & 1];
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace ovist_recorder::testing
