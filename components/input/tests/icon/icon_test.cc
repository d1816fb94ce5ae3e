// Program icons: the group choice, DIB decoding, PNG pass-through and the routes of
// read_exe_icon_png, on executables the test writer builds.
// Records are written with designated initializers that name only the fields that matter here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "input/icon/exe_icon.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include "input/icon/icon_image.h"
#include "support/captured_log.h"
#include "support/pe_writer.h"
#include "support/temp_dir.h"

namespace ovist_input::testing {
namespace {

using icon::IconError;

// The decoded pixels of a PNG, through libpng.
icon::RgbaImage read_png(const Bytes& bytes) {
  // On any failure the caller gets an empty image with width and height 0, so a broken PNG shows
  // up as a failed pixel comparison in the test that asked. The version field must be set before
  // the first libpng call, which refuses the struct otherwise.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  icon::RgbaImage out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  image.format = PNG_FORMAT_RGBA;
  // The format has to be set before this, because PNG_IMAGE_SIZE works from it: a 1x1 RGBA image
  // takes 4 bytes.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

// Gives the bare reason of a malformed image, without the "malformed icon: " prefix that message()
// adds, so the tables below can list just the reason. A success reads as "decoded", so a case that
// wrongly decodes fails with a readable difference.
std::string reason(const std::expected<icon::RgbaImage, IconError>& r) {
  if (r) return "decoded";
  const auto* m = std::get_if<IconError::Malformed>(&r.error().kind);
  return m ? m->reason : r.error().message();
}

// Each group entry here is width, height, bits and resource id. The first group is decided by
// size, since 256 beats 48 and 32. The next has two equal entries, so the later id 2 wins. In the
// last, 32 bits beat 8 although the 8-bit entry comes later.
TEST(IconGroup, ChoosesTheLargestThenDeepestThenLater) {
  auto parsed = icon::parse_icon_group(icon_group({{32, 32, 32, 1}, {0, 0, 32, 2}, {48, 48, 8, 3}}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[1].width, 256u) << "a 0 byte counts as 256";
  EXPECT_EQ(icon::choose_icon_entry(*parsed).id, 2);
  EXPECT_EQ(icon::choose_icon_entry(*icon::parse_icon_group(icon_group({{0, 0, 32, 1}, {0, 0, 32, 2}}))).id, 2);
  EXPECT_EQ(icon::choose_icon_entry(*icon::parse_icon_group(icon_group({{0, 0, 32, 1}, {0, 0, 8, 2}}))).id, 1);

  // The header still promises one entry, but its last byte is gone, so the parser has to check the
  // length against the count before it reads the entry.
  auto short_entries = icon_group({{32, 32, 32, 1}});
  short_entries.pop_back();
  Bytes not_icon = icon_group({});
  // Byte 2 is the low byte of the group's type field, where 1 means icon and 2 means cursor. The
  // group has no entries, so the type alone must cause the refusal.
  not_icon[2] = 2;
  const std::vector<std::pair<Bytes, std::string>> bad = {
      {Bytes{0, 0, 1}, "short icon group"}, {not_icon, "not an icon group"}, {short_entries, "icon group entries cut short"}};
  for (const auto& [bytes, why] : bad) {
    auto r = icon::parse_icon_group(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "malformed icon: " + why);
  }
}

// The height in an icon's DIB counts the colour rows and the mask rows together, so .height = 2 is
// an image one pixel high and .height = 4 is two. Stored pixels are blue, green, red and come out
// as red, green, blue, alpha. Each stored row is padded to a multiple of 4 bytes.
TEST(IconDib, DecodesEachBitCount) {
  // 16 bits: 0x7FFF is white, a 5-bit 16 becomes 131.
  auto white = icon::decode_icon_dib(dib({.width = 2, .height = 2, .bits = 16, .colour = {0xFF, 0x7F, 0x00, 0x40}}));
  ASSERT_TRUE(white) << reason(white);
  // The second pixel is 0x4000, little endian, which sets just the top bit of red: 16 of 31. 16 *
  // 255 / 31 is 131.6, cut to 131; widening by repeating the high bits would give 132 and fail
  // here.
  EXPECT_EQ(white->pixels, (Bytes{255, 255, 255, 255, 131, 0, 0, 255}));
  // 8 bits with two palette colours: index 2 is black.
  auto pal = icon::decode_icon_dib(dib({.width = 2, .height = 2, .bits = 8, .colours_used = 2,
                                        .palette = {1, 2, 3, 0, 4, 5, 6, 0}, .colour = {1, 2, 0, 0}}));
  ASSERT_TRUE(pal) << reason(pal);
  // Index 1 is the second palette entry, {4, 5, 6}, turned round to 6, 5, 4. Index 2 lies past the
  // two colours the header declares, and the decoder gives opaque black for it instead of refusing
  // the image.
  EXPECT_EQ(pal->pixels, (Bytes{6, 5, 4, 255, 0, 0, 0, 255}));
  // 24 bits, two rows stored bottom-up, mask cut off: opaque.
  auto rows = icon::decode_icon_dib(
      dib({.width = 1, .height = 4, .bits = 24, .colour = {1, 2, 3, 0, 4, 5, 6, 0}}));
  ASSERT_TRUE(rows) << reason(rows);
  // The first stored row, {1, 2, 3}, is the bottom one, so it comes last in the output. The fourth
  // byte of each row is padding.
  EXPECT_EQ(rows->pixels, (Bytes{6, 5, 4, 255, 3, 2, 1, 255}));
  // 32 bits with zero alpha: the AND mask decides (bit set = transparent, bottom row first).
  auto masked = icon::decode_icon_dib(dib({.width = 1, .height = 4, .bits = 32, .colour = {1, 2, 3, 0, 4, 5, 6, 0},
                                           .mask = {0x80, 0, 0, 0, 0x00, 0, 0, 0}}));
  ASSERT_TRUE(masked);
  // The first mask row is 0x80, whose top bit stands for the leftmost pixel, and it belongs to the
  // bottom row. That pixel gets alpha 0 but keeps its colour, so the output ends in 3, 2, 1, 0.
  EXPECT_EQ(masked->pixels, (Bytes{6, 5, 4, 255, 3, 2, 1, 0}));
  // 32 bits with some alpha keep it and ignore the mask.
  auto kept = icon::decode_icon_dib(
      dib({.width = 1, .height = 2, .bits = 32, .colour = {1, 2, 3, 9}, .mask = {0x80, 0, 0, 0}}));
  // The mask bit is set and would make this pixel transparent, but one alpha byte other than zero
  // is enough for the stored alpha to count, so 9 survives.
  EXPECT_EQ(kept->pixels, (Bytes{3, 2, 1, 9}));
  // 1 and 4 bits.
  auto mono = icon::decode_icon_dib(dib({.width = 2, .height = 2, .bits = 1, .palette = {0, 0, 0, 0, 255, 255, 255, 0},
                                         .colour = {0x40, 0, 0, 0}}));
  // 0x40 is 01000000 in binary and the top bit is the leftmost pixel: index 0, black, then index
  // 1, white.
  EXPECT_EQ(mono->pixels, (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));
  auto nib = icon::decode_icon_dib(dib({.width = 2, .height = 2, .bits = 4, .colours_used = 2,
                                        .palette = {0, 0, 9, 0, 0, 8, 0, 0}, .colour = {0x10, 0, 0, 0}}));
  // The high half of the byte is the left pixel, so 0x10 is index 1 and then index 0. Index 1 is
  // {0, 8, 0} and index 0 is blue 0, green 0, red 9.
  EXPECT_EQ(nib->pixels, (Bytes{0, 8, 0, 255, 9, 0, 0, 255}));
}

TEST(IconDib, RefusesDamagedHeadersWithTheirReasons) {
  // Overwrites the size field that opens the header while the rest stays a valid 1x1 image, so the
  // size alone must cause the refusal.
  auto header = [](std::uint32_t size) {
    Bytes b = dib({.width = 1, .height = 2, .bits = 32, .colour = {0, 0, 0, 0}});
    put32(b, 0, size);
    return b;
  };
  // An odd height is accepted and halved downwards: 65 / 2 gives 32 rows, and the colour data
  // holds exactly 32 rows of one 4-byte pixel.
  Bytes height65 = dib({.width = 1, .height = 65, .bits = 32, .colour = Bytes(32 * 4, 1)});
  auto tall = icon::decode_icon_dib(height65);
  ASSERT_TRUE(tall) << reason(tall);
  EXPECT_EQ(tall->height, 32u);
  // Heights are judged after halving. -2 becomes -1, a top-down image, while -1 becomes 0 and is
  // out of range; 2050 becomes 1025, refused just as the width 1025 is. In the last case 4 pixels
  // by 4 rows at 4 bytes need 64 bytes and 20 are there. Missing colour rows are an error, unlike
  // a missing mask, which leaves the image opaque.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes(35, 0), "short DIB header"},
      {header(12), "unknown DIB header"},
      {dib({.width = -1, .height = 2}), "negative width"},
      {dib({.width = 1, .height = -2}), "top-down icon"},
      {dib({.width = 1, .height = -1}), "icon size out of range"},
      {dib({.width = 0, .height = 2}), "icon size out of range"},
      {dib({.width = 1025, .height = 2}), "icon size out of range"},
      {dib({.width = 1, .height = 2050}), "icon size out of range"},
      {dib({.width = 1, .height = 2, .bits = 32, .compression = 1}), "unsupported DIB format"},
      {dib({.width = 1, .height = 2, .bits = 2}), "unsupported DIB format"},
      {dib({.width = 1, .height = 2, .bits = 8, .palette = Bytes(16, 0)}), "palette cut short"},
      {dib({.width = 4, .height = 8, .bits = 32, .colour = Bytes(20, 0)}), "colour rows cut short"},
  };
  for (const auto& [bytes, why] : cases) EXPECT_EQ(reason(icon::decode_icon_dib(bytes)), why) << why;
}

TEST(IconDib, BitfieldRowsStartAfterTheMasks) {
  // Compression 3 means bit fields: three 4-byte colour masks sit between the header and the rows.
  // No colour data is passed to dib(), so the masks and the pixel can be appended in that order.
  Bytes b = dib({.width = 1, .height = 2, .bits = 32, .compression = 3});
  Bytes masks(12, 0);
  b.insert(b.end(), masks.begin(), masks.end());
  b.insert(b.end(), {10, 20, 30, 40});
  auto got = icon::decode_icon_dib(b);
  ASSERT_TRUE(got) << reason(got);
  // If the rows were read from straight after the header, the pixel would come from the zero
  // masks. The masks are all zero and the pixel still decodes, so the decoder skips their values
  // and keeps the usual blue, green, red, alpha order.
  EXPECT_EQ(got->pixels, (Bytes{30, 20, 10, 40}));
}

TEST(IconPng, EncodesAndPassesPngThrough) {
  auto image = icon::decode_icon_dib(dib({.width = 1, .height = 2, .bits = 32, .colour = {1, 2, 3, 4}}));
  auto png = icon::encode_png(*image);
  ASSERT_TRUE(png);
  auto back = read_png(*png);
  EXPECT_EQ(back.width, 1u);
  // The alpha of 4 is low on purpose: colours multiplied by alpha on the way through the PNG would
  // not come back as 3, 2, 1.
  EXPECT_EQ(back.pixels, (Bytes{3, 2, 1, 4}));
  Bytes stored = png_header(256, 256);
  // The extra byte after the PNG data would be lost if the image were decoded and encoded again,
  // so equality proves the stored bytes are handed on untouched.
  stored.push_back(0xAB);
  EXPECT_EQ(icon::icon_image_to_png(stored), stored) << "byte for byte";
  // Same rule as for a 32-bit DIB: the pixel's own alpha is 0, so the mask decides, and its set
  // bit makes the pixel transparent.
  auto rgba = icon::bitmap_to_rgba(1, 1, Bytes{1, 2, 3, 0}, Bytes{0xFF, 0, 0, 0});
  EXPECT_EQ(rgba->pixels, (Bytes{3, 2, 1, 0}));
  // A 2x1 bitmap needs 8 colour bytes and gets 4.
  EXPECT_EQ(icon::bitmap_to_rgba(2, 1, Bytes{1, 2, 3, 0}, std::nullopt).error().message(),
            "malformed icon: bitmap size mismatch");
}

// Points the home and data folders at a temporary directory, so the desktop entry and theme
// lookups see the test's files and not the icons of the machine it runs on. The environment
// belongs to the whole process, so these tests must not run side by side in one process.
class ExeIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      const char* old = ::getenv(v);
      // The value is copied at once, because the pointer from getenv may not outlive the setenv
      // calls below. An unset variable is kept as nullopt, apart from one set to an empty string.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_DIRS", (dir_ / "share").c_str(), 1);
  }
  // A variable that was unset before is unset again rather than set to an empty string, so later
  // tests in the process see the environment they would have had.
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }
  // Names are relative to the temporary directory and may contain folders. Putting a name a second
  // time replaces the file, which the desktop entry test relies on.
  std::filesystem::path put(const std::string& name, const Bytes& bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  ovist_runtime::testing::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Resource type 14 is an icon group and type 3 a single image. The group picks entry id 2, and
// that id is then the name of the type 3 resource to return.
TEST_F(ExeIcon, TheResourceRouteGivesTheLargestImage) {
  Bytes big = png_header(256, 256);
  const auto exe = put("game.exe", build_pe({{.type = 14, .data = icon_group({{32, 32, 32, 1}, {0, 0, 32, 2}, {48, 48, 8, 3}})},
                                             {.type = 3, .name = std::uint16_t{1}, .data = png_header(32, 32)},
                                             {.type = 3, .name = std::uint16_t{2}, .data = big},
                                             {.type = 3, .name = std::uint16_t{3}, .data = png_header(48, 48)}}));
  // The chosen image is already a PNG, so it comes back byte for byte; the DIB in the next program
  // has to be decoded and encoded first.
  EXPECT_EQ(icon::read_exe_icon_png(exe), big);
  const auto dib_exe = put("dib.exe", pe_with_icon(dib({.width = 1, .height = 2, .bits = 24, .colour = {1, 2, 3, 0}})));
  auto png = icon::read_exe_icon_png(dib_exe);
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(read_png(*png).pixels, (Bytes{3, 2, 1, 255}));
}

// Damage and absence read differently: a file that can't be parsed gives "can't read icons from"
// with a reason, while a sound PE without an icon gives "has no icon". The looped directory must
// end in an error and not in endless recursion.
TEST_F(ExeIcon, FailuresNameThePath) {
  const auto text = put("notes.exe", Bytes{'h', 'i'});
  EXPECT_EQ(icon::read_exe_icon_png(text).error().message(),
            "can't read icons from " + text.string() + ": not a PE file");
  const auto bare = put("bare.exe", build_pe({}));
  EXPECT_EQ(icon::read_exe_icon_png(bare).error().message(), bare.string() + " has no icon");
  const auto loop = put("loop.exe", build_pe({{.type = 14, .data = icon_group({})}}, {.root_points_at_itself = true}));
  EXPECT_EQ(icon::read_exe_icon_png(loop).error().message(),
            "can't read icons from " + loop.string() + ": resource directory loop");
}

// A bad image inside a sound PE is not the final answer: the reason goes to the debug log and the
// shell's icon is tried. No desktop entry exists here, so that route ends in "has no icon". The
// log capture has to start before the first read.
TEST_F(ExeIcon, AMalformedImageTakesTheShellRoute) {
  ovist_runtime::testing::CapturedLog log("debug");
  const auto exe = put("down.exe", pe_with_icon(dib({.width = 1, .height = -2})));
  auto got = icon::read_exe_icon_png(exe);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), exe.string() + " has no icon");
  EXPECT_EQ(log.matching({"DEBUG", "ovist_input::win32::icon", "using the shell's icon", "why=\"top-down icon\""}).size(), 1u)
      << ::testing::PrintToString(log.lines());
  const auto empty = put("empty.exe", build_pe({{.type = 14, .data = icon_group({})}}));
  EXPECT_EQ(icon::read_exe_icon_png(empty).error().message(), empty.string() + " has no icon");
  EXPECT_EQ(log.with("why=\"empty icon group\"").size(), 1u);
  // The group names image 9, but the file holds no type 3 resource at all.
  const auto missing = put("missing.exe", build_pe({{.type = 14, .data = icon_group({{32, 32, 32, 9}})}}));
  (void)icon::read_exe_icon_png(missing);
  EXPECT_EQ(log.with("why=\"icon image missing\"").size(), 1u);
}

// The ELF magic leads to the desktop entries instead of the "not a PE file" error that plain text
// gets.
TEST_F(ExeIcon, ANativeProgramTakesItsDesktopEntrysIcon) {
  const auto elf = put("games/spacetrip/SpaceTrip", Bytes{0x7F, 'E', 'L', 'F', 2});
  Bytes theme = png_header(128, 128);
  put("share/icons/hicolor/128x128/apps/spacetrip.png", theme);
  put("share/icons/hicolor/32x32/apps/spacetrip.png", png_header(32, 32));
  // A matching theme icon is not enough: without a desktop entry that names the program, nothing
  // links it to "spacetrip".
  EXPECT_EQ(icon::read_exe_icon_png(elf).error().message(), elf.string() + " has no icon");
  // The Exec line has a quoted path, an option and a field code, so the program must be picked out
  // of it before paths are compared.
  const std::string entry = "[Desktop Entry]\nName=Space Trip\nExec=\"" + elf.string() + "\" --fullscreen %U\nIcon=spacetrip\n";
  put(".local/share/applications/spacetrip.desktop", Bytes(entry.begin(), entry.end()));
  EXPECT_EQ(icon::read_exe_icon_png(elf), theme) << "the largest theme size";
  Bytes own = png_header(64, 64);
  put("own.png", own);
  const std::string absolute = "[Desktop Entry]\nExec=" + elf.string() + "\nIcon=" + (dir_ / "own.png").string() + "\n";
  // Replaces the entry. The next call sees it because read_exe_icon_png does not keep entries from
  // the call before, and an absolute Icon path is read directly, without a theme lookup.
  put(".local/share/applications/spacetrip.desktop", Bytes(absolute.begin(), absolute.end()));
  EXPECT_EQ(icon::read_exe_icon_png(elf), own);
}

// One ShellIcons serves many programs from one read of the desktop entries: the first entry
// naming a program wins, by its file name or by its path, across the folders in their order; an
// icon named by many entries is read once; entries written after the first lookup are not read.
TEST_F(ExeIcon, ShellIconsReadTheDesktopEntriesOnceForManyPrograms) {
  auto entry = [&](const std::string& file, const std::string& exec, const std::string& icon) {
    const std::string text = "[Desktop Entry]\nExec=" + exec + "\nIcon=" + icon + "\n";
    put(file, Bytes(text.begin(), text.end()));
  };
  const auto a = put("g/a/run", Bytes{0x7F, 'E', 'L', 'F', 2});
  const auto b = put("g/b/play", Bytes{0x7F, 'E', 'L', 'F', 2});
  const Bytes shared = png_header(48, 48), other = png_header(16, 16);
  put("shared.png", shared);
  put("other.png", other);
  entry(".local/share/applications/1.desktop", a.string() + " %U", (dir_ / "shared.png").string());
  entry(".local/share/applications/2.desktop", "play", (dir_ / "shared.png").string());
  // This entry also names a, with another icon, from the XDG_DATA_DIRS folder. Its file name sorts
  // before 1.desktop, so an order by file name across folders would give the wrong icon.
  entry("share/applications/0.desktop", a.string(), (dir_ / "other.png").string());
  icon::ShellIcons shell;
  EXPECT_EQ(shell.icon_png(a), shared) << "the user's folder comes first";
  EXPECT_EQ(shell.icon_png(b), shared) << "by its file name";
  std::filesystem::remove(dir_ / "shared.png");
  EXPECT_EQ(shell.icon_png(a), shared) << "the icon was read once";
  // The new entry names b by its path. The same ShellIcons must not notice it, but a fresh one
  // must: shared.png is gone by then, so the old entry has no icon left to give.
  entry(".local/share/applications/0.desktop", b.string(), (dir_ / "other.png").string());
  EXPECT_EQ(shell.icon_png(b), shared) << "the entries were read once";
  EXPECT_EQ(icon::ShellIcons().icon_png(b), other) << "a new pass reads them again";
  EXPECT_EQ(shell.icon_png(dir_ / "g/none").error().message(), (dir_ / "g/none").string() + " has no icon");
}

}  // namespace
}  // namespace ovist_input::testing
