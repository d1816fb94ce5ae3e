// The built ovist-recorder program: exit statuses and which standard stream carries the text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

TEST(Program, UnbuiltSubcommandEndsWithStatusOne) {
  const std::vector<std::string> env{"HOME=/tmp"};
  const Outcome outcome = run_program({"run", "--simulated"}, &env);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "error: the `run` command is not available in this build yet\n");
}

}  // namespace
