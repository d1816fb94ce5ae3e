// The served folders: a fixed folder always holds, the volume folders are those of the latest
// generation however the lists were resolved, and links are judged by where they lead.
#include <gtest/gtest.h>

#include "recorder/api/state.h"
#include "temp_dir.h"

namespace ovist_recorder::api {
namespace {

namespace fs = std::filesystem;

TEST(ServeRoots, TheLatestGenerationOfVolumeFoldersHoldsWhicheverIsResolvedLast) {
  ovist_recorder::testing::TempDir tmp;
  for (const char* f : {"data", "old", "new"}) fs::create_directories(tmp.path() / f);
  const auto in = [&](const char* folder) { return fs::canonical(tmp.path() / folder) / "x.mp4"; };
  ServeRoots roots({tmp.path() / "data"});
  EXPECT_TRUE(roots.contains(in("data")));
  EXPECT_FALSE(roots.contains(in("new")));

  roots.set_volume_roots(2, {tmp.path() / "new"});
  roots.set_volume_roots(1, {tmp.path() / "old"});  // named earlier, resolved later
  EXPECT_TRUE(roots.contains(in("new")));
  EXPECT_FALSE(roots.contains(in("old")));
  EXPECT_TRUE(roots.contains(in("data")));

  // A folder reached through a link is served where the link leads.
  fs::create_symlink(tmp.path() / "old", tmp.path() / "via");
  roots.set_volume_roots(3, {tmp.path() / "via"});
  EXPECT_TRUE(roots.contains(in("old")));
  EXPECT_FALSE(roots.contains(in("new")));
  // A name that only shares the folder's prefix is not under it.
  EXPECT_FALSE(roots.contains(fs::canonical(tmp.path()) / "older" / "x.mp4"));
}

}  // namespace
}  // namespace ovist_recorder::api
