// Settling a volume list: the first volume from the library folder, the single-folder fields
// kept in step with the record volume.
#include "recorder/volumes/identify.h"

#include <gtest/gtest.h>

#include "protocol/settings/storage_settings.h"
#include "recorder/volumes/marker.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace pl = ovist_protocol::library;
namespace ps = ovist_protocol::settings;
namespace files = ovist_runtime::files;
using ovist_protocol::Bytes;
using ovist_protocol::VolumeId;

// GoogleTest builds a new fixture object for each test, so tests share neither folder nor id. The
// fixture names the folder "vol" without making it; write_marker does that when a test needs it on
// disk.
class VolumeIdentifyTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return tmp_.path() / "vol"; }
  TempDir tmp_;
  files::PosixFileOps ops_;
  VolumeId id_ = VolumeId::generate();
};

// Leaves state at its default, which counts as active; a test that needs a retiring volume sets
// state afterwards.
pl::StorageVolume volume(VolumeId id, std::string path, pl::VolumeRole role, std::optional<std::uint64_t> cap) {
  pl::StorageVolume v;
  v.id = id;
  v.path = std::move(path);
  v.label = "V";
  v.role = role;
  v.cap_bytes = cap;
  return v;
}

TEST_F(VolumeIdentifyTest, TheFirstVolumeIsTheLibraryFolderWithTheIdItsMarkerHolds) {
  ps::StorageSettings s;
  s.library_dir = folder().string();
  s.max_size = Bytes{500};
  // With no list and no previous settings, the list is built from the single-folder fields:
  // library_dir becomes the path and max_size, here 500, the cap.
  volumes::identify(s, nullptr, ops_);
  ASSERT_TRUE(s.volumes);
  ASSERT_EQ(s.volumes->size(), 1u);
  const auto& first = s.volumes->front();
  EXPECT_EQ(first.label, "Library");
  EXPECT_EQ(first.path, folder().string());
  EXPECT_EQ(first.cap_bytes, 500u);
  EXPECT_EQ(first.role, pl::VolumeRole::record);
  EXPECT_TRUE(first.state.active());
  EXPECT_EQ(s.volume_policy, pl::VolumePolicy{});

  // The marker is on disk before the second settling, so the id must be read from it. A newly
  // generated id would cut the folder off from the volume it is already marked for.
  ASSERT_TRUE(volumes::write_marker(ops_, folder(), id_));
  ps::StorageSettings marked;
  marked.library_dir = folder().string();
  volumes::identify(marked, nullptr, ops_);
  EXPECT_EQ(marked.volumes->front().id, id_);
}

TEST_F(VolumeIdentifyTest, TheSingleFolderFieldsMoveTheRecordVolumeOnlyWhenTheListStayed) {
  // The overflow volume stands first so that index 1 shows the record volume is picked by its
  // role, not by its position.
  const auto overflow = volume(VolumeId::generate(), "/o", pl::VolumeRole::overflow, std::nullopt);
  const auto record = volume(id_, "/r", pl::VolumeRole::record, 100);
  ps::StorageSettings previous;
  previous.library_dir = "/r";
  previous.max_size = Bytes{100};
  previous.volumes = std::vector{overflow, record};

  // The list equals the previous one and max_size alone went from 100 to 200, so the new size is
  // carried into the record volume's cap.
  auto resized = previous;
  resized.max_size = Bytes{200};
  volumes::identify(resized, &previous, ops_);
  EXPECT_EQ(resized.volumes->at(1).cap_bytes, 200u);
  EXPECT_EQ(resized.volumes->at(0), overflow);

  // A changed label is enough to make the list count as edited. Both single-folder fields are then
  // set back from the record volume: 300 returns to 100 and "/elsewhere" to "/r".
  auto edited = previous;
  edited.volumes->at(1).label = "Renamed";
  edited.max_size = Bytes{300};
  edited.library_dir = "/elsewhere";
  volumes::identify(edited, &previous, ops_);
  EXPECT_EQ(edited.volumes->at(1).cap_bytes, 100u) << "the list wins";
  EXPECT_EQ(edited.max_size, Bytes{100});
  EXPECT_EQ(edited.library_dir, "/r");

  // Settings that carry no list take over the previous one, and the single-folder fields are then
  // applied to it. max_size was left at its default here, so the old cap of 100 is cleared rather
  // than kept.
  ps::StorageSettings listless;
  listless.library_dir = "/moved";
  volumes::identify(listless, &previous, ops_);
  ASSERT_EQ(listless.volumes->size(), 2u);
  EXPECT_EQ(listless.volumes->at(1).path, "/moved");
  EXPECT_EQ(listless.volumes->at(1).cap_bytes, std::nullopt);
}

TEST(RecordVolume, IsTheFirstActiveRecordVolumeElseTheFirstActive) {
  auto retiring = volume(VolumeId::generate(), "/a", pl::VolumeRole::record, std::nullopt);
  // Retiring makes the volume inactive, so it is passed over although it comes first and has the
  // record role.
  retiring.state = pl::VolumeState{pl::RetiringVolume{pl::RetiringFootage{pl::ExpireFootage{}}, 0}};
  const auto pinned = volume(VolumeId::generate(), "/b", pl::VolumeRole::pinned, std::nullopt);
  const auto record = volume(VolumeId::generate(), "/c", pl::VolumeRole::record, std::nullopt);
  // The temporary vector lives until the end of the statement, so path is read right there instead
  // of through a stored pointer.
  EXPECT_EQ(volumes::record_volume(std::vector{retiring, pinned, record})->path, "/c");
  EXPECT_EQ(volumes::record_volume(std::vector{retiring, pinned})->path, "/b");
  EXPECT_EQ(volumes::record_volume(std::vector{retiring}), nullptr);
}

}  // namespace
}  // namespace ovist_recorder::testing
