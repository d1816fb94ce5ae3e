#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/commands.h"
#include "recorder/connection.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;

TEST(CopyFile, ResolvesAgainstTheCurrentFolderAndTakesOnlyFiles) {
  const fs::path dir = fs::temp_directory_path() / ("halvane-copy-" + std::to_string(getpid()));
  fs::create_directories(dir / "clips");
  std::ofstream(dir / "clips" / "a.mp4") << "x";
  const auto before = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(*commands::file_to_copy("clips/../clips/./a.mp4"), dir / "clips" / "a.mp4");
  EXPECT_EQ(commands::file_to_copy("clips").error(), (dir / "clips").string() + " isn't a file");
  EXPECT_EQ(commands::file_to_copy("missing.mp4").error(), (dir / "missing.mp4").string() + " isn't a file");
  EXPECT_EQ(commands::file_to_copy("").error(), "couldn't resolve : the path is empty");
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(DaemonConnection, ReadsTheTokenAndThePort) {
  const fs::path dir = fs::temp_directory_path() / ("halvane-conn-" + std::to_string(getpid()));
  fs::create_directories(dir);
  EXPECT_EQ(recorder::DaemonConnection::read(dir, 47820).error(),
            "couldn't read " + (dir / "token").string() + ": No such file or directory");
  std::ofstream(dir / "token") << " \r\n";
  EXPECT_EQ(recorder::DaemonConnection::read(dir, 47820).error(), (dir / "token").string() + " is empty");
  std::ofstream(dir / "token") << "abc123\r\n";
  struct Case {
    const char* daemon;
    const char* url;
    bool running;
  };
  const Case cases[] = {
      {R"({"port":47821,"pid":7,"apiVersion":1,"startedAt":1})", "ws://127.0.0.1:47821", true},
      {R"({"port":70000})", "ws://127.0.0.1:47820", false},
      {R"({"port":"47821"})", "ws://127.0.0.1:47820", false},
      {R"({"port":1,"port":2})", "ws://127.0.0.1:47820", false},
      {R"({"port":1} x)", "ws://127.0.0.1:47820", false},
      {nullptr, "ws://127.0.0.1:47820", false},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "daemon.json");
    if (c.daemon) std::ofstream(dir / "daemon.json") << c.daemon;
    auto conn = recorder::DaemonConnection::read(dir, 47820);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->url, c.url) << (c.daemon ? c.daemon : "none");
    EXPECT_EQ(conn->running, c.running);
    EXPECT_EQ(conn->token, "abc123");
    EXPECT_EQ(conn->logs_dir, (dir / "logs").string());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ovist_desktop
