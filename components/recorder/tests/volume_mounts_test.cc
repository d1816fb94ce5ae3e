// Removable drives: the mount table, where a volume is looked for when its drive came back at
// another mount point, and folders never made under an empty mount point. The file system is a
// temporary folder that stands in for "/" behind the file seam.
#include "recorder/volumes/mounts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "recorder/volumes/footage_folder.h"
#include "recorder/volumes/marker.h"
#include "temp_dir.h"
#include "volume_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace files = ovist_runtime::files;
namespace pl = ovist_protocol::library;
using ovist_protocol::VolumeId;

// tmp_ must stay declared before ops_: members are initialized in declaration order, and ops_ is
// built from the temporary folder's path. Tests use paths such as "/media/u/E", and ops_.at gives
// the real place of such a path for direct checks.
class RemovableDriveTest : public ::testing::Test {
 protected:
  // Passes no mount table, so the marker and its folder are written even where mounts_ lists
  // nothing. A failed ASSERT leaves this helper only; the calling test runs on.
  void mark(const std::string& folder, const VolumeId& id) {
    ASSERT_TRUE(volumes::write_marker(ops_, folder, id)) << folder;
  }
  // The volume carries id_ whatever the path, so a marker written with another id never matches
  // it.
  pl::StorageVolume listed(std::string path) {
    pl::StorageVolume v;
    v.id = id_;
    v.path = std::move(path);
    v.label = "USB";
    return v;
  }
  TempDir tmp_;
  RootedOps ops_{tmp_.path()};
  FakeMounts mounts_;
  VolumeId id_ = VolumeId::generate();
};

TEST(MountTable, MountPointsAreTheFifthFieldWithEscapesDecoded) {
  // The doubled backslashes put a literal backslash into the text, as the kernel writes it: \040
  // is octal for a space and \134 for a backslash. The line with too few fields is skipped without
  // spoiling the rest.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/u/My\\040Drive rw,nosuid - vfat /dev/sdb1 rw\n"
      "41 22 0:40 / /run/media/u/back\\134slash rw - tmpfs tmpfs rw\n"
      "short line\n";
  EXPECT_EQ(volumes::parse_mountinfo(text),
            (std::vector<std::string>{"/", "/media/u/My Drive", "/run/media/u/back\\slash"}));
}

TEST(MountTable, TheOtherPlacesOfAPathOnARemovableDrive) {
  // Unsorted on purpose, with "/media/u/F" twice: the candidates must come out sorted and without
  // repeats. "/media/u" is too shallow and "/media/u/G/deep" too deep to be a drive's mount point,
  // while "/srv/F" and "/home" lie outside the removable places.
  const std::vector<std::string> mounts{"/", "/media/u/F", "/srv/F", "/media/u", "/media/u/G/deep", "/mnt/usb",
                                        "/run/media/u/E", "/media/u/E", "/media/u/F", "/home"};
  struct Case {
    const char* path;
    std::vector<std::string> candidates;
  };
  // A path splits into a drive root and a rest: two levels below /media or /run/media, one below
  // /mnt. So "/mnt/usb/a/b/" has the root "/mnt/usb" and the rest "a/b", which is appended to each
  // other root; the path's own root is left out. A path with no such root, or a relative one, has
  // no candidates.
  const std::vector<Case> cases{
      {"/media/u/E/Halvane", {"/media/u/F/Halvane", "/mnt/usb/Halvane", "/run/media/u/E/Halvane"}},
      // "." leads nowhere else: the root and the rest are those of the path without it.
      {"/media/./u/E/./Halvane", {"/media/u/F/Halvane", "/mnt/usb/Halvane", "/run/media/u/E/Halvane"}},
      {"/media/u/E", {"/media/u/F", "/mnt/usb", "/run/media/u/E"}},
      {"/mnt/usb/a/b/", {"/media/u/E/a/b", "/media/u/F/a/b", "/run/media/u/E/a/b"}},
      {"/home/u/Videos", {}},
      {"/media/u", {}},
      {"relative/media/u/E", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(volumes::other_mount_candidates(c.path, mounts), c.candidates);
  }
  // Thirty mounts less the path's own d00 leave 29 candidates; the limit of 24 keeps d01 to d24.
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back(fmt::format("/mnt/d{:02d}", i));
  const auto capped = volumes::other_mount_candidates("/mnt/d00/x", many);
  ASSERT_EQ(capped.size(), 24u);
  EXPECT_EQ(capped.front(), "/mnt/d01/x");
  EXPECT_EQ(capped.back(), "/mnt/d24/x");
}

TEST_F(RemovableDriveTest, AVolumeIsFoundAtAnotherMountPointOfTheSameShapeOnly) {
  const std::string listed_at = "/media/u/E/Halvane";
  mark("/media/u/F/Halvane", id_);
  mark("/srv/F/Halvane", id_);

  // The right marker already lies under "/media/u/F", but that mount is not in the table, so it is
  // not looked at. "/srv/F" is mounted and holds the same id, yet has the wrong shape.
  mounts_.set({"/", "/srv/F", "/media/u"});
  EXPECT_EQ(volumes::read_marker_at(ops_, mounts_, listed(listed_at)), std::nullopt)
      << "a mount of another shape is never searched";
  mounts_.set({"/", "/srv/F", "/media/u", "/media/u/F"});
  EXPECT_EQ(volumes::read_marker_at(ops_, mounts_, listed(listed_at)), "/media/u/F/Halvane");

  // The listed place is tried before the mount table is searched, so it is found although
  // "/media/u/E" is not among the mounts. The result keeps the trailing slash because it is the
  // listed path itself.
  mark(listed_at, id_);
  EXPECT_EQ(volumes::read_marker_at(ops_, mounts_, listed(listed_at + "/")), listed_at + "/")
      << "its own place first, as listed";

  const auto other = VolumeId::generate();
  mark("/media/u/G/Halvane", other);
  // G has the same shape as H and is searched, so the id in the marker is what rules it out.
  mounts_.set({"/media/u/G"});
  auto elsewhere = listed("/media/u/H/Halvane");
  EXPECT_EQ(volumes::read_marker_at(ops_, mounts_, elsewhere), std::nullopt) << "another volume's marker";
  // A folder in the marker's place makes reading fail at the listed path. That counts as not found
  // there and does not end in an error.
  fs::create_directories(ops_.at("/media/u/H/Halvane/.ovist-volume"));
  EXPECT_EQ(volumes::read_marker_at(ops_, mounts_, elsewhere), std::nullopt) << "an unreadable marker";
}

TEST_F(RemovableDriveTest, NoFolderIsMadeUnderAnEmptyMountPoint) {
  // The result is the message for the user, or nothing when the path may be used. "/home/u/Videos"
  // has no removable root, so the table does not matter for it.
  EXPECT_EQ(volumes::unmounted_root("/media/u/E/Halvane", {"/", "/media/u/F"}), "/media/u/E is not mounted");
  EXPECT_EQ(volumes::unmounted_root("/media/u/E/Halvane", {"/media/u/E"}), std::nullopt);
  EXPECT_EQ(volumes::unmounted_root("/media/u/./E/Halvane", {"/", "/media/u/F"}), "/media/u/E is not mounted");
  EXPECT_EQ(volumes::unmounted_root("/home/u/Videos", {"/"}), std::nullopt);

  mounts_.set({"/"});
  auto refused = volumes::create_footage_folder(ops_, &mounts_, "/media/u/E/Halvane");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "/media/u/E is not mounted");
  // Even "/media" must be absent: the refusal has to come before the first parent folder is made.
  // Otherwise recordings could fill the system drive under an empty mount point.
  EXPECT_FALSE(fs::exists(ops_.at("/media")));
  auto marked = volumes::write_marker(ops_, "/media/u/E/Halvane", id_, &mounts_);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message, "/media/u/E is not mounted");
  EXPECT_FALSE(fs::exists(ops_.at("/media")));

  mounts_.set({"/", "/media/u/E"});
  ASSERT_TRUE(volumes::create_footage_folder(ops_, &mounts_, "/media/u/E/Halvane"));
  EXPECT_TRUE(fs::is_directory(ops_.at("/media/u/E/Halvane")));
  // The drive is gone from the table again, but the folder exists, so nothing has to be made and
  // the mount check does not refuse it.
  mounts_.set({"/"});
  EXPECT_TRUE(volumes::create_footage_folder(ops_, &mounts_, "/media/u/E/Halvane")) << "a folder that is there is fine";
}

TEST_F(RemovableDriveTest, RemovingAMarkerThatIsNotThereSucceeds) {
  mark("/vol", id_);
  ASSERT_TRUE(volumes::remove_marker(ops_, "/vol"));
  EXPECT_FALSE(fs::exists(ops_.at("/vol/.ovist-volume")));
  EXPECT_TRUE(volumes::remove_marker(ops_, "/vol"));
  // The inner folder keeps the marker's place non-empty, so a plain remove, which would take an
  // empty folder, fails too.
  fs::create_directories(ops_.at("/dir/.ovist-volume/inside"));
  EXPECT_FALSE(volumes::remove_marker(ops_, "/dir")) << "a folder in the marker's place is not removed";
}

}  // namespace
}  // namespace ovist_recorder::testing
