// The built ovist-recorder program: exit statuses and which standard stream carries the text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pack_dir.h"

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with the given arguments and environment (nullptr: this process's).
Outcome run_program(const std::vector<std::string>& args,
                    const std::vector<std::string>* env = nullptr) {
  // Test binaries sit in <build>/tests, programs in <build>/bin.
  const std::filesystem::path program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ovist-recorder";
  char dir_template[] = "/tmp/ovist-recorder-test-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return {};
  const std::filesystem::path out_path = std::filesystem::path(dir) / "out";
  const std::filesystem::path err_path = std::filesystem::path(dir) / "err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env != nullptr) {
    for (const auto& entry : *env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  Outcome outcome;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                  env != nullptr ? envp.data() : environ) == 0) {
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
      outcome.status = WEXITSTATUS(wait_status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  std::filesystem::remove_all(dir);
  return outcome;
}

TEST(Program, NoArgumentsPrintsHelpOnStandardErrorWithStatusTwo) {
  const Outcome outcome = run_program({});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("Usage: ovist-recorder"), std::string::npos) << outcome.err;
}

TEST(Program, VersionAndHelpGoToStandardOutputWithStatusZero) {
  const Outcome version = run_program({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ovist-recorder 0.1.2\n");
  EXPECT_EQ(version.err, "");

  const Outcome help = run_program({"run", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--simulated"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST(Program, RefusalsGoToStandardErrorWithStatusTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"run", "--port", "70000"}, {"run", "--gstreamer", "System"}, {"run", "--version"}}) {
    const Outcome outcome = run_program(args);
    EXPECT_EQ(outcome.status, 2) << args.back();
    EXPECT_EQ(outcome.out, "") << args.back();
    EXPECT_TRUE(outcome.err.starts_with("error: ")) << outcome.err;
  }
  const Outcome gstreamer = run_program({"run", "--gstreamer", "System"});
  EXPECT_NE(gstreamer.err.find("unknown GStreamer runtime `System`; use bundled or system"),
            std::string::npos);
  // A mistyped subcommand is named, before or after the global option.
  for (const auto& args : std::vector<std::vector<std::string>>{{"stauts"}, {"--data-dir", "/tmp", "stauts"}}) {
    const Outcome outcome = run_program(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.err.starts_with("error: unrecognized subcommand `stauts`\n")) << outcome.err;
  }
  EXPECT_TRUE(run_program({"--data-dir", "/tmp"}).err.starts_with("error: A subcommand is required")) << "no word";
}

TEST(Program, ReadsItsEnvironment) {
  const std::vector<std::string> maybe{"HOME=/tmp", "OVIST_NO_HARDWARE_ENCODERS=maybe"};
  const Outcome refused = run_program({"run"}, &maybe);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("OVIST_NO_HARDWARE_ENCODERS"), std::string::npos);

  const std::vector<std::string> no_home{"PATH=/usr/bin"};
  const Outcome no_dir = run_program({"token"}, &no_home);
  EXPECT_EQ(no_dir.status, 1);
  EXPECT_EQ(no_dir.out, "");
  EXPECT_EQ(no_dir.err, "cannot determine a data directory; pass --data-dir\n");
}

// The log lines of one run whose message is `message`, without their time stamps.
std::vector<std::string> log_lines(const std::string& out, const std::string& message) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto level = line.find_first_not_of(' ', line.find(' '));
    if (level == std::string::npos || line.find(": " + message) == std::string::npos) continue;
    lines.push_back(line.substr(level));
  }
  return lines;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class RunPacks : public ::testing::Test {
 protected:
  RunPacks() {
    char dir_template[] = "/tmp/ovist-packs-test-XXXXXX";
    root_ = mkdtemp(dir_template);
  }
  ~RunPacks() override { std::filesystem::remove_all(root_); }
  // Standard input is empty, so a recorder that starts stops again at once.
  Outcome run(std::vector<std::string> extra) {
    std::vector<std::string> args{"--data-dir", (root_ / "data").string(), "run", "--simulated", "--supervised",
                                  "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::vector<std::string> env{"HOME=" + root_.string(), "NO_COLOR=1"};
    return run_program(args, &env);
  }
  std::filesystem::path root_;
};

const char* kGoodPack =
    "schema = 1\n[game]\nid = \"good\"\nname = \"Good\"\n[detection]\nprocesses = [\"good.exe\"]\n"
    "[sources.cs2_gsi]\nport = 4000\n";

TEST_F(RunPacks, FailuresAreLoggedInReportOrderThenTheCatalogLine) {
  const auto d = root_ / "D";
  write_file(d / "games.toml", "schema = 1\n[[game]]\nid = \"listed\"\nname = \"Listed\"\n"
                               "[game.detection]\nprocesses = [\"listed.exe\"]\n");
  write_file(d / "good" / "pack.toml", kGoodPack);
  write_file(d / "bad" / "pack.toml", "schema = 1\n[game]\nid = \"bad\"\nname = \"Bad\"\n[detection]\nprocesses = []\n");
  write_file(d / "Upper" / "pack.toml", "schema = 1\n[game]\nid = \"upper\"\nname = \"U\"\n[detection]\n"
                                        "processes = [\"u.exe\"]\n[sources.cs2_gsi]\nport = 5000\n");
  const Outcome outcome = run({"--packs-dir", d.string(), "--sim-game", "bad"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "error: unknown game `bad`\n");
  const auto failures = log_lines(outcome.out, "game pack not loaded");
  ASSERT_EQ(failures.size(), 2u) << outcome.out;
  EXPECT_EQ(failures[0], "ERROR ovist_recorder::packs: game pack not loaded error=\"" + (d / "Upper/pack.toml").string() +
                             " has 1 problem(s):\\n  - game.id: upper must match the pack directory name Upper\"");
  EXPECT_EQ(failures[1], "ERROR ovist_recorder::packs: game pack not loaded error=\"" + (d / "bad/pack.toml").string() +
                             " has 2 problem(s):\\n  - detection.processes: list at least one executable name\\n"
                             "  - sources: the pack enables no event source (sources.*, or a [vision] section)\"");
  EXPECT_EQ(log_lines(outcome.out, "game catalog loaded"),
            std::vector<std::string>{"INFO ovist_recorder::packs: game catalog loaded dir=" + d.string() +
                                     " games=2 packs=1"});
  EXPECT_LT(outcome.out.rfind("game pack not loaded"), outcome.out.find("game catalog loaded"));

  const Outcome upper = run({"--packs-dir", d.string(), "--sim-game", "GOOD"});
  EXPECT_EQ(upper.err, "error: unknown game `GOOD`\n");
  const Outcome good = run({"--packs-dir", d.string(), "--sim-game", "good"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
}

TEST_F(RunPacks, AnUnusableCatalogDisablesGamesAndTheRecorderRunsOn) {
  const auto d = root_ / "D";
  write_file(d / "games.toml", "schema = 2\n[[game]]\nid = \"a\"\nname = \"\"\n[game.detection]\nprocesses = [\"a.exe\"]\n");
  write_file(d / "good" / "pack.toml", kGoodPack);
  Outcome outcome = run({"--packs-dir", d.string()});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_NE(outcome.out.find(" listening on http://127.0.0.1:"), std::string::npos) << outcome.out;
  EXPECT_EQ(log_lines(outcome.out, "game detection and events are disabled"),
            std::vector<std::string>{"ERROR ovist_recorder::packs: game detection and events are disabled error=\"" +
                                     (d / "games.toml").string() +
                                     " has 2 problem(s):\\n  - schema: unsupported schema 2 (this build reads 1)\\n"
                                     "  - game[0].name: must not be empty\""});
  EXPECT_TRUE(log_lines(outcome.out, "game catalog loaded").empty());
  EXPECT_EQ(run({"--packs-dir", d.string(), "--sim-game", "good"}).err, "error: unknown game `good`\n");

  write_file(d / "games.toml", "schema = [\n");
  outcome = run({"--packs-dir", d.string()});
  const auto parse = log_lines(outcome.out, "game detection and events are disabled");
  ASSERT_EQ(parse.size(), 1u) << outcome.out;
  EXPECT_NE(parse[0].find("error=\"" + (d / "games.toml").string() + ": TOML parse error at line 1, column"),
            std::string::npos) << parse[0];

  std::filesystem::remove(d / "games.toml");
  outcome = run({"--packs-dir", d.string()});
  EXPECT_EQ(log_lines(outcome.out, "game detection and events are disabled"),
            std::vector<std::string>{"ERROR ovist_recorder::packs: game detection and events are disabled error=\"cannot read " +
                                     (d / "games.toml").string() + ": No such file or directory\""});
  EXPECT_EQ(outcome.out.find("no game packs found"), std::string::npos);
}

// The user's folders file is read at every start; a FIFO at its name (nobody ever writes it)
// must not hold the start, nor a link to a device that never ends.
TEST_F(RunPacks, AUserFoldersFileThatIsNoFileDoesNotHoldTheStart) {
  std::filesystem::create_directories(root_ / ".config");
  for (const char* kind : {"fifo", "device"}) {
    const auto file = root_ / ".config" / "user-dirs.dirs";
    std::filesystem::remove(file);
    if (kind == std::string("fifo")) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", file);
    }
    const Outcome outcome = run({});
    EXPECT_EQ(outcome.status, 0) << kind << ": " << outcome.err;
    EXPECT_NE(outcome.out.find(" listening on http://127.0.0.1:"), std::string::npos) << kind << ": " << outcome.out;
    EXPECT_EQ(log_lines(outcome.out, "cannot read the user folders file").size(), 1u) << kind << ": " << outcome.out;
  }
}

// The packs folder loads beside the start, never before it: with two packs whose templates take
// the whole budget of decoded pixels (seconds of decoding), the recorder listens before the catalog
// is loaded, and the catalog still loads whole, the pack past the budget refused.
TEST_F(RunPacks, TheRecorderListensWhileItsPacksFolderLoads) {
  const auto d = root_ / "D";
  write_file(d / "games.toml", "schema = 1\n");
  const std::string vision = "[vision]\nreference = { width = 7680, height = 4320 }\n"
                             "[[vision.regions]]\nid = \"all\"\nrect = [0, 0, 1, 1]\n"
                             "[[vision.templates]]\nid = \"t\"\nfile = \"t.png\"\n"
                             "[[vision.rules]]\nid = \"r\"\nregion = \"all\"\nemit = [{ type = \"kill\" }]\n"
                             "detector = { type = \"template\", template = \"t\" }\n";
  for (const char* id : {"a", "b", "c"}) {
    write_file(d / id / "pack.toml", std::string("schema = 1\n[game]\nid = \"") + id + "\"\nname = \"N\"\n[detection]\n"
                                     "processes = [\"" + id + ".exe\"]\n" + vision);
    if (id == std::string("a")) {
      ovist_events::testing::write_striped_png(d / id / "t.png", 7680, 4320);
    } else {
      std::filesystem::copy_file(d / "a" / "t.png", d / id / "t.png");
    }
  }
  const Outcome outcome = run({"--packs-dir", d.string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const auto listening = outcome.out.find(" listening on http://127.0.0.1:");
  const auto loaded = outcome.out.find(": game catalog loaded");
  ASSERT_NE(listening, std::string::npos) << outcome.out;
  ASSERT_NE(loaded, std::string::npos) << outcome.out;
  EXPECT_LT(listening, loaded) << outcome.out;
  EXPECT_EQ(log_lines(outcome.out, "game catalog loaded"),
            std::vector<std::string>{"INFO ovist_recorder::packs: game catalog loaded dir=" + d.string() +
                                     " games=2 packs=2"});
  const auto failures = log_lines(outcome.out, "game pack not loaded");
  ASSERT_EQ(failures.size(), 1u) << outcome.out;
  EXPECT_NE(failures[0].find((d / "c/t.png").string() +
                             ": image of 7680x4320 pixels would take the templates of all packs past 66355200 decoded pixels"),
            std::string::npos)
      << failures[0];
}

TEST_F(RunPacks, TheShippedPacksLoadWhole) {
  // No packs under the data directory: the source checkout's folder is found.
  for (const char* game : {"cs2", "dev-game"}) {
    const Outcome outcome = run({"--sim-game", game});
    EXPECT_TRUE(log_lines(outcome.out, "game pack not loaded").empty()) << outcome.out;
    const auto loaded = log_lines(outcome.out, "game catalog loaded");
    ASSERT_EQ(loaded.size(), 1u) << outcome.out;
    EXPECT_TRUE(loaded[0].ends_with(" games=7 packs=3")) << loaded[0];
    EXPECT_EQ(outcome.status, 0) << game;
    EXPECT_EQ(outcome.err, "") << game;
    EXPECT_NE(outcome.out.find("ovist-recorder (simulated) listening on http://127.0.0.1:"), std::string::npos)
        << outcome.out;
  }
}

}  // namespace
