// The default data directory and its resolution into an absolute path.
#include "recorder/data_dir.h"

#include <gtest/gtest.h>

#include <map>

#include "recorder/entry.h"

namespace ovist_recorder {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so a lookup built from a temporary, as in the failure
// cases below, outlives that argument. An unset name gives nullopt while a name set to "" gives an
// empty string, which lets the cases tell the two apart.
EnvLookup env_of(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DefaultDataDir, FollowsXdgDataHomeThenHome) {
  struct Case {
    Env env;
    std::optional<std::filesystem::path> expected;
  };
  // XDG_DATA_HOME counts only when it is absolute: "" and "relative" both fall back to HOME, with
  // .local/share added. HOME must be absolute too; otherwise there is no default at all, rather
  // than a path that depends on the working directory.
  const std::vector<Case> cases{
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/Halvane"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/Halvane"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/Halvane"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/Halvane"},
      {{{"HOME", "relative"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_dir::default_data_dir(env_of(c.env)), c.expected);
  }
}

TEST(DataDirEntries, EachIsOneComponentBelowTheDataDirectory) {
  const std::filesystem::path d("/data/Halvane");
  EXPECT_EQ(data_dir::token_path(d), "/data/Halvane/token");
  EXPECT_EQ(data_dir::runtime_file_path(d), "/data/Halvane/daemon.json");
  EXPECT_EQ(data_dir::library_path(d), "/data/Halvane/library.sqlite3");
  EXPECT_EQ(data_dir::audio_tests_dir(d), "/data/Halvane/audio-tests");
  EXPECT_EQ(data_dir::program_icons_dir(d), "/data/Halvane/program-icons");
  EXPECT_EQ(data_dir::installed_icons_dir(d), "/data/Halvane/installed-icons");
}

TEST(ResolveDataDir, MakesTheGivenOrDefaultPathAbsolute) {
  const auto cwd = std::filesystem::current_path();
  const Env home{{"HOME", "/home/u"}};
  EXPECT_EQ(main::resolve_data_dir("/given", env_of(home)), std::filesystem::path("/given"));
  EXPECT_EQ(main::resolve_data_dir("data", env_of(home)), cwd / "data");
  // Paths compare component by component, so a "." left in the result would make this fail.
  EXPECT_EQ(main::resolve_data_dir("./a/./b", env_of(home)), cwd / "a" / "b");
  EXPECT_EQ(main::resolve_data_dir(std::nullopt, env_of(home)),
            std::filesystem::path("/home/u/.local/share/Halvane"));
}

TEST(ResolveDataDir, FailuresCarryTheirLines) {
  EXPECT_EQ(main::resolve_data_dir(std::nullopt, env_of({})).error(),
            "cannot determine a data directory; pass --data-dir");
  // An empty path that was given is an error, not a request for the default: HOME is usable here
  // and is still not taken. The path prints as nothing, hence the space before the colon.
  EXPECT_EQ(main::resolve_data_dir(std::filesystem::path(""), env_of({{"HOME", "/h"}})).error(),
            "invalid data directory : the path is empty");
}

}  // namespace
}  // namespace ovist_recorder
