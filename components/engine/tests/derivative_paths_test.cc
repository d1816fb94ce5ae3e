// Derivative folder names and the reading back of a level folder's strip records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/derivatives/paths.h"
#include "protocol/json.h"

namespace ovist_engine::derivatives::paths {
namespace {

namespace fs = std::filesystem;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;

// Checks the path names built for derivatives, and `read_index` against real files in a fresh
// temporary directory. `write` creates the level folder along with the file, and `record` supplies
// valid JSON, so a test can vary the file name or the content separately. `read_index` gets the
// root, not the level folder, and finds the subfolder from the level.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "halvane-paths-XXXXXX").string();
    // `mkdtemp` replaces the X's in place, so `pattern` holds the real name only after success; on
    // failure `path_` stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // The `error_code` overload reports failure without throwing, since an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // reads it back.
  std::ofstream(p) << text;
}

std::string record(std::uint32_t seq) {
  SegmentStrip s;
  s.seq = SegmentSeq{seq};
  s.range = {MediaTime{0}, MediaTime{1}};
  return ovist_protocol::json::to_json(s);
}

TEST(DerivativePathsTest, Names) {
  const fs::path f = "/d";
  EXPECT_EQ(kind_dir(f, FilmstripLevel::strip), fs::path("/d/filmstrip"));
  EXPECT_EQ(kind_dir(f, FilmstripLevel::storyboard), fs::path("/d/storyboard"));
  EXPECT_EQ(poster(f), fs::path("/d/poster.jpg"));
  EXPECT_EQ(sheet_name(3), "sheet-003.jpg");
  EXPECT_EQ(strip_jpg(f, FilmstripLevel::strip, 42), fs::path("/d/filmstrip/00000042.jpg"));
  EXPECT_EQ(strip_json(f, FilmstripLevel::storyboard, 42), fs::path("/d/storyboard/00000042.json"));
  EXPECT_EQ(peaks_file(f, 1, 100), fs::path("/d/peaks/1-100.dat"));
  EXPECT_EQ(index_json(f, FilmstripLevel::strip), fs::path("/d/filmstrip/index.json"));
}

TEST(DerivativePathsTest, ReadIndexKeepsParsedDigitRecordsInSeqOrder) {
  TempFolder t;
  const auto dir = t.path() / "filmstrip";
  write(dir / "00000003.json", record(3));
  // Trailing whitespace still parses, whereas the trailing " x" on record 6 makes it damaged.
  write(dir / "00000001.json", record(1) + " \n");
  write(dir / "00000002.json", "{damaged");
  // The stem needs digits but not the zero padding that `strip_json` writes.
  write(dir / "7.json", record(7));
  // Valid JSON, so only the non-digit stem can keep seq 9 out.
  write(dir / "notes.json", record(9));
  write(dir / "00000001.jpg", "JPEG");
  write(dir / "00000005.JSON", record(5));
  write(dir / "00000006.json", record(6) + " x");
  // A record naming anything but a bare strip image is skipped like a damaged one.
  SegmentStrip escaping;
  escaping.seq = SegmentSeq{8};
  // The name and JSON are both acceptable here, leaving the `file` value as the sole reason for
  // seq 8 to be dropped; seq 4 below passes with a bare name.
  escaping.file = "../../../etc/passwd";
  write(dir / "00000008.json", ovist_protocol::json::to_json(escaping));
  escaping.seq = SegmentSeq{4};
  escaping.file = "00000004.jpg";
  write(dir / "00000004.json", ovist_protocol::json::to_json(escaping));
  auto got = read_index(t.path(), FilmstripLevel::strip);
  ASSERT_TRUE(got.has_value());
  std::vector<std::uint32_t> seqs;
  for (const auto& s : *got) seqs.push_back(s.seq.value);
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{1, 3, 4, 7}));
}

TEST(DerivativePathsTest, BareNames) {
  for (const char* ok : {"00000042.jpg", "99999999.jpg"}) EXPECT_TRUE(is_strip_name(ok)) << ok;
  // Exactly eight digits are required: seven, nine, a letter among them, an upper-case extension
  // or a path prefix all fail.
  for (const char* bad : {"0000042.jpg", "000000042.jpg", "0000004a.jpg", "00000042.JPG", "/00000042.jpg",
                          "../0000042.jpg", ""}) {
    EXPECT_FALSE(is_strip_name(bad)) << bad;
  }
  // Three digits are a minimum for sheets, so numbers past 999 keep working.
  for (const char* ok : {"sheet-000.jpg", "sheet-1234.jpg"}) EXPECT_TRUE(is_sheet_name(ok)) << ok;
  for (const char* bad : {"sheet-00.jpg", "sheet-.jpg", "sheet-00a.jpg", "../sheet-000.jpg", "sheet-000.jpg/x"}) {
    EXPECT_FALSE(is_sheet_name(bad)) << bad;
  }
}

TEST(DerivativePathsTest, AMissingFolderIsEmptyAndAnUnlistableOneAnError) {
  TempFolder t;
  auto missing = read_index(t.path(), FilmstripLevel::storyboard);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());
  // The path now exists but is no directory, which must surface as an error rather than as an
  // empty index.
  write(t.path() / "storyboard", "a file where the folder should be");
  auto broken = read_index(t.path(), FilmstripLevel::storyboard);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().display(), "i/o on " + (t.path() / "storyboard").string());
}

}  // namespace
}  // namespace ovist_engine::derivatives::paths
