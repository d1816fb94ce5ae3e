// The volume marker file, on real folders.
#include "recorder/volumes/marker.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace files = ovist_runtime::files;
using ovist_protocol::VolumeId;

std::string read_marker(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class VolumeMarkerTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tmp_.path() / "vol"; }
  fs::path marker() const { return folder() / ".ovist-volume"; }
  TempDir tmp_;
  files::PosixFileOps ops_;
  VolumeId id_ = VolumeId::generate();
};

TEST_F(VolumeMarkerTest, ReadingTrimsAndForeignTextIsNoMarker) {
  EXPECT_EQ(volumes::read_marker(ops_, folder()).value(), std::nullopt) << "no folder, no marker";
  fs::create_directories(folder());
  for (const std::string& text : {id_.to_string(), id_.to_string() + "\n", "  " + id_.to_string() + " \r\n"}) {
    write_file(marker(), text);
    EXPECT_EQ(volumes::read_marker(ops_, folder()).value(), id_) << text;
  }
  write_file(marker(), "not a volume");
  EXPECT_EQ(volumes::read_marker(ops_, folder()).value(), std::nullopt);
  write_file(marker(), "\xff\xfe");
  EXPECT_FALSE(volumes::read_marker(ops_, folder())) << "a marker that is not UTF-8 is an error";
}

TEST_F(VolumeMarkerTest, WritingMakesTheFolderAndNeverTakesAnotherVolumesFolder) {
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), id_));
  EXPECT_EQ(read_marker(marker()), id_.to_string());
  EXPECT_EQ(read_marker(marker()).size(), 36u);

  write_file(marker(), id_.to_string() + "\n");
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), id_));
  EXPECT_EQ(read_marker(marker()), id_.to_string() + "\n") << "the same id writes nothing";

  const auto other = VolumeId::generate();
  auto refused = volumes::write_marker(ops_, folder(), other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, files::IoError::Kind::already_exists);
  EXPECT_EQ(refused.error().message, folder().string() + " already belongs to volume " + id_.to_string());
  EXPECT_EQ(read_marker(marker()), id_.to_string() + "\n");

  write_file(marker(), "garbage");
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), other));
  EXPECT_EQ(read_marker(marker()), other.to_string());
}

// Each marking has a stamp of its own beside the marker, which holds the id alone as before: a
// new marking gets a new one, whatever stamp an earlier marking left; a marker an older build
// wrote gets one once; a marker of another volume names none; a removal takes both.
TEST_F(VolumeMarkerTest, EachMarkingHasAStampOfItsOwnBesideTheMarker) {
  const auto stamp_file = folder() / ".ovist-volume-stamp";
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), id_));
  EXPECT_EQ(read_marker(marker()), id_.to_string()) << "the marker older builds read is unchanged";
  const auto first = volumes::read_stamp(ops_, folder(), id_);
  ASSERT_TRUE(first);
  EXPECT_EQ(read_marker(stamp_file), first->to_string());
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), id_));
  EXPECT_EQ(volumes::read_stamp(ops_, folder(), id_), first) << "the same marking keeps its stamp";
  EXPECT_EQ(volumes::read_stamp(ops_, folder(), VolumeId::generate()), std::nullopt);

  // The marker an older build writes at a bare mount point: the volume's id alone.
  fs::remove(stamp_file);
  EXPECT_EQ(volumes::read_stamp(ops_, folder(), id_), std::nullopt);
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), id_));
  const auto added = volumes::read_stamp(ops_, folder(), id_);
  ASSERT_TRUE(added);
  EXPECT_NE(added, first);

  // A marker gone (an older build's release) and written again: a new marking.
  fs::remove(marker());
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), id_));
  const auto again = volumes::read_stamp(ops_, folder(), id_);
  ASSERT_TRUE(again);
  EXPECT_NE(again, added) << "a stamp an earlier marking left is not this one's";

  write_file(stamp_file, "not a stamp");
  EXPECT_EQ(volumes::read_stamp(ops_, folder(), id_), std::nullopt);
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), id_));
  const auto replaced = volumes::read_stamp(ops_, folder(), id_);
  ASSERT_TRUE(replaced) << "a stamp file that holds none is replaced";
  EXPECT_NE(replaced, again);

  ASSERT_TRUE(volumes::remove_marker(ops_, folder()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(stamp_file));
}

}  // namespace
}  // namespace ovist_recorder::testing
