// The entry point in-process: exit statuses and which stream each line goes to.
#include "recorder/entry.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>


namespace ovist_recorder::main {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `entry` as a command line would, with the program name put before `args`. By default the
// environment holds only HOME; a test that passes `{}` leaves nothing from which a data directory
// could be derived.
Outcome run_entry(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {{"HOME", "/home/u"}}) {
  // The pointers borrow from the strings in `args`, which outlive the call to `entry`.
  std::vector<const char*> argv{"ovist-recorder"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  // A name missing from `env` reads as unset, so variables of the machine running the test do not
  // come in through this lookup.
  const EnvLookup lookup = [&env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  std::ostringstream out;
  std::ostringstream err;
  const int status = entry(static_cast<int>(argv.size()), argv.data(), lookup, out, err);
  return {status, out.str(), err.str()};
}

// The media module lies beside the program, not beside this test binary.
TEST(Entry, RunWithoutItsMediaModuleEndsWithStatusOne) {
  const testing::TempDir tmp;
  // `D` does not exist yet. Finding `D/cache` afterwards shows that the directories are made
  // before the media module is loaded.
  const Outcome outcome = run_entry({"--data-dir", (tmp.path() / "D").string(), "run"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "D" / "cache"));
  EXPECT_TRUE(outcome.err.starts_with("error: capture backend failed to start: cannot load ")) << outcome.err;
  EXPECT_NE(outcome.err.find("/ovist-media.so: "), std::string::npos) << outcome.err;
}

TEST(Entry, DataDirectoryFailuresEndWithStatusOne) {
  const Outcome none = run_entry({"token"}, {});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "cannot determine a data directory; pass --data-dir\n");
  EXPECT_EQ(none.out, "");

  // An empty path counts as given: although HOME is set here, the run is refused instead of
  // falling back to it.
  const Outcome empty = run_entry({"--data-dir", "", "run"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "invalid data directory : the path is empty\n");
}

TEST(Entry, ParserAnswersPassThrough) {
  const Outcome version = run_entry({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ovist-recorder 0.1.2\n");
  EXPECT_EQ(version.err, "");

  // 70000 is above 65535, the highest port. A refused command line gives status 2, while the
  // failures above give 1.
  const Outcome refused = run_entry({"run", "--port", "70000"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(refused.err.empty());
}

}  // namespace
}  // namespace ovist_recorder::main
