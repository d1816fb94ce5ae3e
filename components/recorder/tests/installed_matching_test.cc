// Launcher entries to games: the non-game filter, the folder walk, the executable choice, local
// ids, helpers, the path key and exe names.
// Records are written with designated initializers that name only the fields that matter here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "recorder/installed/matching.h"

#include <gtest/gtest.h>

#include <fstream>

#include "recorder/installed/names.h"
#include "support/temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace m = installed::matching;
using installed::LauncherEntry;
using ovist_protocol::games::Launcher;

// The parent folders are made first, since an ofstream on a path in a missing folder fails without
// a word and the test would then walk a tree without the file.
void touch(const fs::path& p, std::size_t size = 0) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << std::string(size, 'x');
}

// The candidates of a walk with no catalog, their paths under the folder.
std::vector<m::ExeCandidate> exe_candidates(const fs::path& install_dir) {
  static const ovist_events::pack::GameCatalog kNoGames;
  auto walk = m::walk_folder(kNoGames, install_dir);
  // The walk gives paths relative to the folder it was started on, so they are joined to it again
  // before the tests compare them.
  for (auto& c : walk.candidates) c.path = install_dir / c.path;
  // A member of a local variable is not moved by a plain return, so without the explicit move the
  // whole list would be copied.
  return std::move(walk.candidates);
}

// Puts hand-written candidates, each a path, a depth and a size, through the same choice a real
// walk ends in, so a tie or an odd size needs no files on disk.
std::optional<fs::path> pick_exe(const LauncherEntry& entry, std::vector<m::ExeCandidate> candidates) {
  static const ovist_events::pack::GameCatalog kNoGames;
  return m::pick_walk(entry, m::walk_of(kNoGames, std::move(candidates)), fs::path());
}

TEST(Matching, NonGamesAreDropped) {
  struct Case {
    std::string name;
    Launcher launcher;
    std::optional<std::uint32_t> app;
    bool dropped;
  };
  // Words in a name count only when whole: "Mod Tools" is dropped and "Toolset" kept, "Foo Server"
  // dropped and "Fooserver" kept. The app number counts for Steam alone, as the same number under
  // Epic is kept.
  const std::vector<Case> cases = {
      {"Anything", Launcher::steam, 228980, true},      {"Anything", Launcher::epic, 228980, false},
      {"SteamVR Home Kit", Launcher::steam, {}, true},  {"Space Trip Soundtrack", Launcher::gog, {}, true},
      {"Proton Next", Launcher::steam, {}, true},       {"Proton 9.0", Launcher::steam, {}, true},
      {"Foo SDK Base", Launcher::epic, {}, true},       {"Foo Redist", Launcher::epic, {}, true},
      {"Space Trip Dedicated Server", Launcher::steam, {}, true},
      {"Level Editor", Launcher::steam, {}, true},      {"Mod Tools", Launcher::steam, {}, true},
      {"Foo Server", Launcher::steam, {}, true},        {"Redistributables Pack", Launcher::steam, {}, true},
      {"Protonaut", Launcher::steam, {}, false},        {"Toolset", Launcher::steam, {}, false},
      {"SDKTool", Launcher::steam, {}, false},          {"Fooserver", Launcher::steam, {}, false},
      {"Space Trip", Launcher::steam, 730, false},
  };
  for (const auto& c : cases) {
    LauncherEntry e{.key = "k", .name = c.name, .steam_app = c.app, .launcher = c.launcher};
    EXPECT_EQ(m::is_non_game(e), c.dropped) << c.name;
  }
}

TEST(Matching, HelpersAreFoundAnywhereInTheName) {
  for (const char* helper : {"unins000.exe", "MyGameSetupWizard.exe", "Reporter.exe", "UnityCrashHandler64.exe",
                             "EasyAntiCheat_Setup.exe", "LauncherPatcher.exe", "BEService.exe"})
    EXPECT_TRUE(m::is_helper_exe(helper)) << helper;
  // Being a launcher is not enough to be a helper: Launcher.exe may be all a game has, while
  // LauncherPatcher.exe above is one.
  for (const char* game : {"SpaceTrip.exe", "Launcher.exe", "game"}) EXPECT_FALSE(m::is_helper_exe(game)) << game;
}

TEST(Matching, TheWalkStaysShallowSkipsRedistributablesAndLinks) {
  ovist_runtime::testing::TempDir dir;
  const fs::path root = dir / "Game";
  touch(root / "Launcher.exe");
  // Five folders down is one too many; Four.EXE below, at depth four, is the deepest file still
  // found.
  touch(root / "a/b/c/d/e/Deep.exe");
  touch(root / "a/b/c/d/Four.EXE");
  touch(root / "Redist/vc.exe");
  // A skipped folder must match by its full name, so Redist is left out and Redist2 is walked.
  touch(root / "Redist2/ok.exe");
  touch(root / "game.exe.bak");
  touch(root / "lib.so.exe");
  touch(dir / "outside/Other.exe");
  // Followed, this link would lead back into the folder holding it again and again, and list
  // Launcher.exe once more at each depth.
  fs::create_directory_symlink(root, root / "loop");
  fs::create_symlink(dir / "outside/Other.exe", root / "Linked.exe");
  fs::create_directory_symlink(dir / "outside", root / "out");
  // A native program: an executable ELF file; a shared object and a plain file are not.
  auto elf = [&](const fs::path& p, fs::perms perms) {
    fs::create_directories(p.parent_path());
    // The literal is split because E is a hex digit: written in one piece, the escape would read
    // on past 7f and take the E with it.
    std::ofstream(p) << "\x7f" "ELF rest";
    fs::permissions(p, perms);
  };
  elf(root / "bin/spacetrip", fs::perms::owner_all);
  elf(root / "bin/libfoo.so.1", fs::perms::owner_all);
  elf(root / "bin/notexec", fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> found;
  for (const auto& c : exe_candidates(root)) found.push_back(fs::relative(c.path, root).string() + "@" + std::to_string(c.depth));
  // A directory is listed in no set order, so the result is sorted before it is compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Launcher.exe@0", "Redist2/ok.exe@1", "a/b/c/d/Four.EXE@4",
                                             "bin/spacetrip@1", "lib.so.exe@0"}));
}

TEST(Matching, TheWalkExaminesAtMost20000Entries) {
  ovist_runtime::testing::TempDir dir;
  const fs::path root = dir / "Big";
  fs::create_directories(root / "sub");
  for (int i = 0; i < 20000; ++i) std::ofstream(root / ("f" + std::to_string(i)));
  touch(root / "sub/Late.exe");
  touch(root / "Game.exe");
  auto found = exe_candidates(root);
  // The root's 20002 entries already pass the limit: the sub-folder is never listed.
  for (const auto& c : found) EXPECT_NE(c.path.filename(), "Late.exe");
  // Whether Game.exe is among the first 20000 entries depends on the order the file system lists
  // them in, so both one and none are right.
  EXPECT_LE(found.size(), 1u);
}

TEST(Matching, PickExePrefersTheFittingNameThenTheLargest) {
  const LauncherEntry trip{.key = "1", .name = "Space Trip", .install_dir = "/g/ST"};
  // The fitting stem wins although it lies deeper and is the smallest. The crash handler is the
  // largest by far but is a helper, so its size never counts.
  const std::vector<m::ExeCandidate> c = {{"/g/ST/Launcher.exe", 0, 100},
                                          {"/g/ST/UnityCrashHandler64.exe", 0, 999},
                                          {"/g/ST/bin/SpaceTrip.exe", 1, 10}};
  EXPECT_EQ(pick_exe(trip, c), fs::path("/g/ST/bin/SpaceTrip.exe"));
  const LauncherEntry other{.key = "1", .name = "Zzz", .install_dir = "/g/Q"};
  // Depth comes before size: huge.exe is the largest at 99 but lies one folder down, so the choice
  // is among the three at the top.
  const std::vector<m::ExeCandidate> sizes = {{"/g/Q/a.exe", 0, 5}, {"/g/Q/b.exe", 0, 9}, {"/g/Q/c.exe", 0, 9},
                                              {"/g/Q/sub/huge.exe", 1, 99}};
  EXPECT_EQ(pick_exe(other, sizes), fs::path("/g/Q/c.exe")) << "largest of the shallowest, the later on a tie";
  EXPECT_EQ(pick_exe(other, {{"/g/Q/x1.exe", 0, 1}}), fs::path("/g/Q/x1.exe")) << "short stems never fit";
  // An entry without a name is matched by its folder's name instead, which is why the program of
  // size 1 beats the one of 99.
  const LauncherEntry by_folder{.key = "1", .name = "", .install_dir = "/g/SpaceTrip"};
  EXPECT_EQ(pick_exe(by_folder, {{"/g/SpaceTrip/big.exe", 0, 99}, {"/g/SpaceTrip/spacetrip.exe", 0, 1}}),
            fs::path("/g/SpaceTrip/spacetrip.exe"));
  // When only helpers are left, no executable is chosen; one is not taken for want of a better.
  EXPECT_EQ(pick_exe(trip, {{"/g/ST/setup.exe", 0, 1}}), std::nullopt);
}

TEST(Matching, LocalIdsAndKeys) {
  // Letters are lowered, each run of other characters becomes one hyphen, and one at the end is
  // dropped. The accented letter further down counts as such a character, so it leaves only a gap.
  EXPECT_EQ(m::local_game_id(Launcher::epic, "Sugar_Rush--2!"), "epic-sugar-rush-2");
  EXPECT_EQ(m::local_game_id(Launcher::steam, "12345"), "steam-12345");
  EXPECT_EQ(m::local_game_id(Launcher::steam, "!!"), "steam-");
  EXPECT_EQ(m::local_game_id(Launcher::battle_net, "Ember Vale"), "battlenet-ember-vale");
  EXPECT_EQ(m::local_game_id(Launcher::gog, "Caf\u00e9 Caf\u00e9"), "gog-caf-caf");
  EXPECT_EQ(m::local_game_id(Launcher::riot, std::string(70, 'a')), "riot-" + std::string(60, 'a'));
  // The text becomes 59 letters, a hyphen and a b, 61 characters in all. The cut at 60 would leave
  // the hyphen last, so it is removed after the cut as well.
  EXPECT_EQ(m::local_game_id(Launcher::riot, std::string(59, 'a') + " b"), "riot-" + std::string(59, 'a'))
      << "a hyphen left at the cut goes";
  EXPECT_EQ(m::compact_key("Space Trip 2: The Return"), "spacetrip2thereturn");
  // Lowering here covers accented letters too, and slashes become backslashes, so two spellings of
  // one Windows path give the same key.
  EXPECT_EQ(m::path_key("C:/Games/\u00c9T\u00c9/Foo.EXE"), "c:\\games\\\u00e9t\u00e9\\foo.exe");
}

TEST(Names, DisplayNamesFromVersionTexts) {
  using installed::ExeVersionInfo;
  // The first version text is tried, then the second, then the file's stem. A text is passed over
  // when it is blank, holds only marks or is an engine's own name in any letter case; "Unity
  // Player Plus" is more than that name and is kept. Only the last extension is cut, so
  // game.beta.exe gives game.beta.
  const std::vector<std::tuple<ExeVersionInfo, std::string, std::string>> cases = {
      {{"Space Trip\u2122", {}}, "/g/a.exe", "Space Trip"},
      {{"UNITY PLAYER", "Space Trip"}, "/g/a.exe", "Space Trip"},
      {{"Unity Player Plus", {}}, "/g/a.exe", "Unity Player Plus"},
      {{"  ", "Desc"}, "/g/a.exe", "Desc"},
      {{"\u2122\u00ae", "Desc"}, "/g/a.exe", "Desc"},
      {{"Unity", "Electron"}, "C:/Games/ST/SpaceTrip.exe", "SpaceTrip"},
      {{}, "/g/game.beta.exe", "game.beta"},
      {{}, "/", ""},
  };
  for (const auto& [info, path, want] : cases) EXPECT_EQ(installed::exe_display_name(info, path), want) << path;
  EXPECT_EQ(installed::strip_marks("A\u00a9B\u00aeC\u2122D"), "ABCD");
}

}  // namespace
}  // namespace ovist_recorder::testing
