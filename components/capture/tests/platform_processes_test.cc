#include "capture/platform/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/desktop.h"

namespace ovist_capture::platform {
namespace {

// The fixture folder beside this file (the compiler may see the file by a path relative to the
// build folder).
std::filesystem::path fixture_proc() {
  std::filesystem::path here(__FILE__);
  if (here.is_relative()) here = ovist_capture::testing::test_binary_dir().parent_path() / here;
  return here.parent_path() / "fixtures" / "proc";
}

TEST(Processes, FixtureListNamesParentsAndWinePrograms) {
  const auto list = process_list(fixture_proc());
  const std::vector<ProcessEntry> expected{
      {"systemd", 1, 0},
      {"game.bin", 100, 1},  // the name holds ") (": the parent follows the last ')'
      {"game.bin", 101, 100},
      {"Foo.exe", 200, 1},           // a Wine loader names its Windows program
      {"Bar.EXE", 201, 1},           // Proton's loader too, past the loader argument
      {"wine64-preloader", 202, 1},  // no Windows program on the command line
      {"old", 300, 1},               // a deleted image keeps its name
      {"kworker/0:1", 400, 2},       // no image: the short name of stat
  };
  EXPECT_EQ(list, expected);  // 500 (bad stat), "self" and "notapid" are left out
}

TEST(Processes, FixtureImagePaths) {
  const auto root = fixture_proc();
  struct Case {
    std::uint32_t pid;
    std::optional<std::string> path;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {100, "/opt/Game/game.bin", "game.bin"},
      {200, "C:\\Games\\Foo\\Foo.exe", "Foo.exe"},
      {201, "Z:\\home\\u\\Bar Game\\Bar.EXE", "Bar.EXE"},
      {300, "/tmp/.mount_x/old", "old"},
      {400, std::nullopt, std::nullopt},
      {500, std::nullopt, std::nullopt},
      {999, std::nullopt, std::nullopt},
      {0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_image_path(c.pid, root), c.path) << c.pid;
    EXPECT_EQ(process_exe_name(c.pid, root), c.name) << c.pid;
  }
  EXPECT_TRUE(process_list(root / "missing").empty());
}

TEST(Processes, LiveProcessList) {
  const auto list = process_list();
  auto self = std::find_if(list.begin(), list.end(), [](const auto& p) { return p.pid == own_pid(); });
  ASSERT_NE(self, list.end());
  EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(getppid()));
  EXPECT_EQ(self->exe, "capture_tests");
  EXPECT_EQ(process_exe_name(own_pid()), "capture_tests");
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
}

std::vector<ProcessEntry> chain(std::uint32_t from, std::uint32_t length) {
  // from -> from+1 -> ... : each process is the parent of the one before it
  std::vector<ProcessEntry> list;
  for (std::uint32_t i = 0; i < length; ++i) {
    list.push_back({"p", from + i, i + 1 < length ? from + i + 1 : 1});
  }
  list.push_back({"init", 1, 0});
  return list;
}

TEST(Processes, AncestorWalk) {
  struct Case {
    const char* name;
    std::vector<ProcessEntry> processes;
    std::uint32_t start;
    std::vector<std::uint32_t> expected;
  };
  std::vector<std::uint32_t> first64;
  for (std::uint32_t i = 1; i <= 64; ++i) first64.push_back(1000 + i);
  std::vector<std::uint32_t> all_of_short;
  for (std::uint32_t i = 1; i < 10; ++i) all_of_short.push_back(1000 + i);
  all_of_short.push_back(1);
  const Case cases[] = {
      {"plain", {{"a", 10, 5}, {"b", 5, 1}, {"init", 1, 0}}, 10, {5, 1}},
      {"unlisted parent", {{"a", 10, 7}, {"init", 1, 0}}, 10, {}},
      {"self parent", {{"a", 10, 10}}, 10, {}},
      {"loop", {{"a", 10, 11}, {"b", 11, 12}, {"c", 12, 10}}, 10, {11, 12}},
      {"loop above", {{"a", 10, 11}, {"b", 11, 12}, {"c", 12, 11}}, 10, {11, 12}},
      {"unlisted start", {{"init", 1, 0}}, 42, {}},
      {"short chain", chain(1000, 10), 1000, all_of_short},
      {"70 steps end after 64", chain(1000, 70), 1000, first64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ancestors(process_map(c.processes), c.start), c.expected) << c.name;
  }
}

TEST(Processes, RootProcessesAndNames) {
  const auto map = process_map({{"launcher", 10, 1}, {"game", 11, 10}, {"game", 12, 11}, {"game", 20, 1},
                                {"x", 30, 31}, {"x", 31, 30}, {"init", 1, 0}});
  EXPECT_EQ(root_processes(map, {11, 12, 20}), (std::vector<std::uint32_t>{11, 20}));
  EXPECT_EQ(root_processes(map, {10, 12}), (std::vector<std::uint32_t>{10}));
  // Two processes that are each other's parent: both have a matched ancestor.
  EXPECT_EQ(root_processes(map, {30, 31}), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(root_processes(map, {}), (std::vector<std::uint32_t>{}));

  EXPECT_TRUE(exe_names_match("Game.EXE", "game.exe"));
  EXPECT_FALSE(exe_names_match("game.exe", "game.ex"));
  EXPECT_FALSE(exe_names_match("gäme", "gÄme"));  // only ASCII folds
}

}  // namespace
}  // namespace ovist_capture::platform
