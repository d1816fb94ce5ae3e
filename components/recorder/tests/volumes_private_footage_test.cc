// The walk that brings an older library to footage's modes, at its edges: the cap stops it
// where it is and says so, another user's entries and special bits, and a root that is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "recorder/volumes/private_footage.h"
#include "temp_dir.h"

namespace ovist_recorder::volumes::private_footage_walk {
namespace {

namespace fs = std::filesystem;
using ovist_recorder::testing::mode_of;
using ovist_recorder::testing::TempDir;

TEST(PrivateFootage, TheCapStopsTheWalkAndIsReported) {
  TempDir tmp;
  const fs::path root = tmp.path() / "lib";
  fs::create_directories(root / "clips");
  for (int i = 0; i < 6; ++i) std::ofstream(root / "clips" / (std::to_string(i) + ".mp4")) << "x";
  for (auto& e : fs::recursive_directory_iterator(root)) fs::permissions(e.path(), fs::perms(0644));
  fs::permissions(root / "clips", fs::perms(0755));

  const auto capped = make_footage_private(root, 3);
  EXPECT_TRUE(capped.capped);
  EXPECT_TRUE(capped.reached);
  EXPECT_EQ(capped.seen, 3u);
  // The root, the clips folder and two of its files.
  EXPECT_EQ(capped.changed, 4u);

  const auto whole = make_footage_private(root, 100);
  EXPECT_FALSE(whole.capped);
  EXPECT_EQ(whole.seen, 7u);
  EXPECT_EQ(whole.changed, 4u);
  EXPECT_EQ(whole.failed, 0u);
  for (auto& e : fs::recursive_directory_iterator(root)) EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700u : 0600u);
}

TEST(PrivateFootage, AnotherUsersEntriesAndAMissingRoot) {
  TempDir tmp;
  const fs::path root = tmp.path() / "lib";
  fs::create_directories(root);
  std::ofstream(root / "setid") << "x";
  fs::permissions(root / "setid", fs::perms(06755));
  std::ofstream(root / "theirs") << "x";
  fs::permissions(root / "theirs", fs::perms(0644));
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown((root / "theirs").c_str(), 65534, 65534), 0);
  }

  const auto walked = make_footage_private(root);
  EXPECT_EQ(mode_of(root / "setid"), 0700u);
  EXPECT_EQ(mode_of(root / "theirs"), as_root ? 0644u : 0600u);
  EXPECT_EQ(walked.failed, 0u);

  const auto missing = make_footage_private(tmp.path() / "none");
  EXPECT_TRUE(missing.reached);
  EXPECT_EQ(missing.seen, 0u);
  EXPECT_EQ(missing.failed, 0u);
}

}  // namespace
}  // namespace ovist_recorder::volumes::private_footage_walk
