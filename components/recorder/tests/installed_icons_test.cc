// The icon choice between a launcher's image and the executable's cached icon, the cache's
// freshness and image sizes.
#include "recorder/installed/icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installed_support.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace icons = installed::icons;
using ovist_protocol::games::IconSource;

// The probe hands out the icon a test sets and counts its reads, which shows whether the
// executable was looked at or the cache answered.
class InstalledIcons : public ::testing::Test {
 protected:
  fs::path exe() { return home_.write("g/game.exe", "MZ"); }
  fs::path launcher(std::uint32_t edge) { return home_.write("steam/icon.png", bytes_text(png_of(edge, edge))); }
  std::optional<icons::CachedIcon> cache(const std::optional<fs::path>& image, const std::optional<fs::path>& program) {
    return icons::cache_exe_icon("steam-730", image, program, probe_, home_ / "data/installed-icons");
  }
  FixtureHome home_;
  FakeProbe probe_;
};

TEST_F(InstalledIcons, TheLargerImageWinsAndALargeLauncherImageAtOnce) {
  // The exe icon is 256 pixels: it beats a 32 pixel launcher image, while a 64 pixel one is taken
  // without comparing, though 256 is larger.
  probe_.icon = png_of(256, 256);
  const auto program = exe();
  auto small = cache(launcher(32), program);
  ASSERT_TRUE(small);
  EXPECT_EQ(ovist_protocol::json::to_json(small->icon), R"({"source":"exe","size":256})");
  EXPECT_EQ(small->file, home_ / "data/installed-icons/steam-730.png");
  EXPECT_TRUE(fs::exists(small->file));

  // The cached file has to go first, or the check below that no file was written would find this
  // one.
  fs::remove(small->file);
  const int reads = probe_.icon_reads;
  auto big = cache(launcher(64), program);
  EXPECT_EQ(ovist_protocol::json::to_json(big->icon), R"({"source":"steamLibrary","size":64})");
  EXPECT_EQ(big->file, home_ / "steam/icon.png");
  EXPECT_EQ(probe_.icon_reads, reads) << "the executable is not looked at";
  EXPECT_FALSE(fs::exists(home_ / "data/installed-icons/steam-730.png"));

  probe_.icon = png_of(48, 48);
  fs::remove_all(home_ / "data");
  auto tie = cache(launcher(48), program);
  EXPECT_EQ(tie->icon.source, IconSource::steam_library) << "a tie keeps the launcher's image";
  EXPECT_EQ(cache(std::nullopt, std::nullopt), std::nullopt);
  probe_.icon.reset();
  // The tie may have left a 48 pixel icon in the cache, which would beat the 16 pixel launcher
  // image below.
  fs::remove_all(home_ / "data");
  EXPECT_EQ(cache(launcher(16), program)->icon.size, 16u) << "a small launcher image rather than none";
}

TEST_F(InstalledIcons, TheCacheIsReadUntilTheExecutableIsNewer) {
  probe_.icon = png_of(32, 32);
  const auto program = exe();
  const fs::path png = home_ / "data/installed-icons/x.png";
  EXPECT_EQ(icons::exe_icon_png(program, png, probe_), probe_.icon);
  EXPECT_EQ(probe_.icon_reads, 1);
  probe_.icon = png_of(64, 64);
  EXPECT_EQ(icons::exe_icon_png(program, png, probe_), png_of(32, 32)) << "from the cache";
  EXPECT_EQ(probe_.icon_reads, 1);
  // The time is set five seconds past the cached file's, since a fresh write could carry the same
  // timestamp and leave the cache looking current.
  fs::last_write_time(program, fs::last_write_time(png) + std::chrono::seconds(5));
  EXPECT_EQ(icons::exe_icon_png(program, png, probe_), png_of(64, 64)) << "the executable changed";
  EXPECT_EQ(probe_.icon_reads, 2);
  // The cached file still exists here, but an executable that is gone gets no icon from it.
  EXPECT_EQ(icons::exe_icon_png(home_ / "missing.exe", png, probe_), std::nullopt);
}

TEST_F(InstalledIcons, AnUnwritableFolderIsWarnedAbout) {
  ovist_runtime::testing::CapturedLog log("debug");
  probe_.icon = png_of(256, 256);
  const auto program = exe();
  fs::create_directories(home_ / "data/installed-icons");
  fs::permissions(home_ / "data/installed-icons", fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes into read-only folders: a file in the folder's place blocks it as well.
  if (::geteuid() == 0) {
    fs::remove(home_ / "data/installed-icons");
    home_.write("data/installed-icons", "a file");
  }
  EXPECT_EQ(cache(std::nullopt, program), std::nullopt);
  auto with_launcher = cache(launcher(16), program);
  EXPECT_EQ(with_launcher->icon.source, IconSource::steam_library);
  // One warning from each of the two calls: a failed write yields no exe icon, and the launcher's
  // image still serves where there is one.
  EXPECT_EQ(log.matching({"WARN", "cannot cache an exe icon", "steam-730.png"}).size(), 2u)
      << ::testing::PrintToString(log.lines());
  // Clears the blocked folder, or the file in its place, so the probe's lack of an icon is the one
  // cause left.
  fs::remove_all(home_ / "data");
  probe_.icon.reset();
  EXPECT_EQ(cache(std::nullopt, program), std::nullopt);
  EXPECT_EQ(log.matching({"DEBUG", "no exe icon", "has no icon"}).size(), 1u);
}

TEST(ImageSize, ReadsPngAndJpegHeadersOnly) {
  auto size = [](const std::string& b) {
    return icons::image_size(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
  };
  EXPECT_EQ(size(bytes_text(png_of(256, 128))), (icons::ImageSize{256, 128}));
  // A PNG keeps its width in bytes 16 to 19 and its height in 20 to 23, so 20 bytes end before the
  // height.
  EXPECT_EQ(size(bytes_text(png_of(256, 128)).substr(0, 20)), std::nullopt) << "a PNG cut to 20 bytes";
  EXPECT_EQ(size(jpeg_of(640, 480)), (icons::ImageSize{640, 480}));
  EXPECT_EQ(size(jpeg_of(32, 16, 0xC2)), (icons::ImageSize{32, 16})) << "progressive";
  // C4 marks a Huffman table, not a frame: it lies between the frame markers C0 and CF but holds
  // no image size.
  EXPECT_EQ(size(jpeg_of(32, 16, 0xC4).substr(0, 13)), std::nullopt) << "only a C4 segment";
  EXPECT_EQ(size("GIF89a"), std::nullopt);
  // The length is given because the text holds zero bytes. After the start marker FF D8 no FF
  // follows, so there is no segment to read.
  EXPECT_EQ(size(std::string("\xFF\xD8\x00\x00\x00\x00", 6)), std::nullopt);
}

}  // namespace
}  // namespace ovist_recorder::testing
