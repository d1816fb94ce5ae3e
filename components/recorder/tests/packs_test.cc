// Choosing the packs folder: candidate order, what counts as holding games.toml, the source
// checkout's trust check, and the not-found text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "recorder/packs/packs.h"
#include "support/captured_log.h"
#include "runtime/log.h"
#include "temp_dir.h"

namespace ovist_recorder::packs {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders too. The temporary stream closes at the end of its statement, so
// the file is fully written when this returns.
void touch_games(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "games.toml") << "schema = 1\n";
}

using ovist_runtime::testing::CapturedLog;

TEST(PacksDir, FirstCandidateWithAGamesFileWins) {
  const testing::TempDir tmp;
  const fs::path data = tmp.path() / "data" / "packs", exe = tmp.path() / "bin" / "packs",
                 checkout = tmp.path() / "src" / "packs";
  const std::vector<fs::path> candidates{data, exe, checkout};

  // None of the three folders exists yet, so the error must list them all, in candidate order.
  auto none = choose_packs_dir(candidates, checkout);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "no game packs found (looked for games.toml in " + data.string() + ", " +
                                        exe.string() + ", " + checkout.string() + ")");

  // `data` comes first, but a directory named games.toml doesn't count, so the choice falls
  // through to `exe`.
  fs::create_directories(data / "games.toml");  // a folder, not a file
  touch_games(exe);
  EXPECT_EQ(choose_packs_dir(candidates, checkout).value(), exe);
  // The directory has to go first: an ofstream can't open a path that is a directory. `exe` still
  // holds its file, so the next result shows order deciding between two valid folders.
  fs::remove(data / "games.toml");
  touch_games(data);
  EXPECT_EQ(choose_packs_dir(candidates, checkout).value(), data);

  config::DaemonConfig configured;
  configured.packs_dir = tmp.path() / "elsewhere";  // taken unchanged, without a look inside
  EXPECT_EQ(find_packs_dir(configured).value(), tmp.path() / "elsewhere");
}

TEST(PacksDir, AnUntrustedCheckoutFolderIsPassedOverWithOneWarning) {
  const testing::TempDir tmp;
  const fs::path checkout = tmp.path() / "packs";
  touch_games(checkout);
  ::chmod(checkout.c_str(), 0755);
  // chmod ignores the umask, so the mode is exactly 0755 here: only the owner may write.
  EXPECT_TRUE(trusted_checkout_dir(checkout));
  EXPECT_EQ(choose_packs_dir({checkout}, checkout).value(), checkout);

  ::chmod(checkout.c_str(), 0777);
  // Only the mode has changed: 0777 lets group and others write, and games.toml is still there.
  EXPECT_FALSE(trusted_checkout_dir(checkout));
  // Capturing starts after the direct trust checks, so the one line expected below comes from
  // choose_packs_dir.
  const CapturedLog captured;
  auto chosen = choose_packs_dir({checkout}, checkout);
  ASSERT_FALSE(chosen);
  // Fatal on a mismatch, because front() on an empty vector is undefined.
  ASSERT_EQ(captured.lines().size(), 1u);
  EXPECT_NE(captured.lines().front().find("WARN ovist_recorder::packs: source checkout packs folder passed over"),
            std::string::npos)
      << captured.lines().front();
  // The same folder reached as another candidate is not the checkout's and counts.
  EXPECT_EQ(choose_packs_dir({checkout}, tmp.path() / "other").value(), checkout);
}

TEST(PacksDir, LoadLogsAndNeverFails) {
  const testing::TempDir tmp;
  config::DaemonConfig configured;
  configured.packs_dir = tmp.path();
  touch_games(tmp.path());
  const CapturedLog captured;
  // The file holds only a schema line, so an empty result here is a successful load with games=0.
  EXPECT_TRUE(load(configured).empty());
  ASSERT_EQ(captured.lines().size(), 1u);
  EXPECT_NE(captured.lines().front().find("game catalog loaded dir=" + tmp.path().string() + " games=0 packs=0"),
            std::string::npos)
      << captured.lines().front();
  // Without the file the result is empty again; only the log tells this failure from the load
  // above.
  fs::remove(tmp.path() / "games.toml");
  EXPECT_TRUE(load(configured).empty());
  // The first load's line is still captured, hence back() and not front().
  EXPECT_NE(captured.lines().back().find("ERROR ovist_recorder::packs: game detection and events are disabled"),
            std::string::npos);
}

}  // namespace
}  // namespace ovist_recorder::packs
