// The playback work folders: private folders by mkdtemp under a private root, and removals that
// never follow a link out of them.
#include "recorder/cloud/playback/work_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace cp = cloud::playback;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "bytes";
}

TEST(PlaybackWorkFolder, EachServeGetsAPrivateFolderOfItsOwnUnderAPrivateRoot) {
  TempDir dir;
  const auto root = dir.path() / "playback";
  const auto id = ovist_protocol::PlaybackId::generate();
  const auto first = cp::make_work_folder(root, id);
  const auto second = cp::make_work_folder(root, id);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), root);
  EXPECT_TRUE(first->filename().string().starts_with(id.to_string() + "-"));
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(*first), 0700u);

  // A root left open to others is closed again; one that is a link is refused.
  ::chmod(root.c_str(), 0755);
  ASSERT_TRUE(cp::make_work_folder(root, id));
  EXPECT_EQ(mode_of(root), 0700u);
  const auto elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const auto linked = dir.path() / "linked";
  fs::create_directory_symlink(elsewhere, linked);
  EXPECT_FALSE(cp::make_work_folder(linked, id));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(cp::make_work_folder({}, id));
}

TEST(PlaybackWorkFolder, RemovalTakesLinksAwayWithoutFollowingThem) {
  TempDir dir;
  const auto outside = dir.path() / "outside";
  touch(outside / "keep.mp4");
  const auto root = dir.path() / "playback";
  const auto folder = *cp::make_work_folder(root, ovist_protocol::PlaybackId::generate());
  touch(folder / "piece-0000.mp4");
  touch(folder / "nested" / "deeper" / "piece-0001.mp4");
  fs::create_directory_symlink(outside, folder / "to-outside");
  fs::create_symlink(outside / "keep.mp4", folder / "nested" / "file-link");

  ASSERT_TRUE(cp::remove_work_folder(folder));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(outside / "keep.mp4"));
  EXPECT_TRUE(cp::remove_work_folder(folder)) << "a folder gone already is no fault";

  // A link in the folder's place goes itself.
  const auto in_place = root / "swapped";
  fs::create_directory_symlink(outside, in_place);
  ASSERT_TRUE(cp::remove_work_folder(in_place));
  EXPECT_FALSE(fs::exists(fs::symlink_status(in_place)));
  EXPECT_TRUE(fs::exists(outside / "keep.mp4"));

  // Clearing the root at start-up empties it; a missing root is no fault.
  touch(*cp::make_work_folder(root, ovist_protocol::PlaybackId::generate()) / "piece-0000.mp4");
  fs::create_directory_symlink(outside, root / "another-link");
  ASSERT_TRUE(cp::clear_work_folders(root));
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_TRUE(fs::exists(outside / "keep.mp4"));
  EXPECT_TRUE(cp::clear_work_folders(dir.path() / "missing"));
}

}  // namespace
}  // namespace ovist_recorder::testing
