/*
 * Checks commands in two ways: some tests call the function behind a command directly, others send
 * a page's call through commands::dispatch under a window name and wait for a JSON reply holding
 * ok or err. No display is opened, so clipboard and overlay calls must answer with a reason.
 * Scratch folders carry the process id, which keeps runs at the same time apart, and are removed
 * at the end of each test that makes one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/commands.h"
#include "recorder/connection.h"
#include "support/replies.h"
#include "updater/updates.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;

TEST(CopyFile, ResolvesAgainstTheCurrentFolderAndTakesOnlyFiles) {
  const fs::path dir = fs::temp_directory_path() / ("halvane-copy-" + std::to_string(getpid()));
  fs::create_directories(dir / "clips");
  std::ofstream(dir / "clips" / "a.mp4") << "x";
  const auto before = fs::current_path();
  // Relative names resolve against the working folder, which is process-wide. It is put back
  // before remove_all deletes the folder the process stands in.
  fs::current_path(dir);
  // The dots are folded away: clips/../clips/./a.mp4 comes out as clips/a.mp4 below dir.
  EXPECT_EQ(*commands::file_to_copy("clips/../clips/./a.mp4"), dir / "clips" / "a.mp4");
  EXPECT_EQ(commands::file_to_copy("clips").error(), (dir / "clips").string() + " isn't a file");
  EXPECT_EQ(commands::file_to_copy("missing.mp4").error(), (dir / "missing.mp4").string() + " isn't a file");
  // An empty name has its own error; joined to the working folder it would name the folder itself.
  EXPECT_EQ(commands::file_to_copy("").error(), "couldn't resolve : the path is empty");
  fs::current_path(before);
  fs::remove_all(dir);
}

// This process opens no display, so there is no clipboard to take: the page hears so.
TEST(CopyFile, SaysSoWhenTheClipboardCantBeTaken) {
  framework::App app(framework::AppOptions{"org.halvane.Test.CopyFile", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  Shell shell{app};
  const fs::path dir = fs::temp_directory_path() / ("halvane-clip-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.mp4") << "x";
  auto call = [&](std::string_view args) {
    // Shared between the Reply and this test, so the answer has somewhere to go even if it comes
    // after dispatch has returned.
    auto sink = std::make_shared<testing::CapturedReply>();
    commands::dispatch(shell, testing::page_call("main", "copy_file", args), framework::Reply(sink));
    return testing::wait_reply(sink);
  };
  EXPECT_EQ(call(R"({"path":")" + (dir / "a.mp4").string() + R"("})"), R"({"err":"couldn't set the clipboard: no display is open"})");
  // The path is checked before the clipboard: a folder gets its own error although no display is
  // open here either.
  EXPECT_EQ(call(R"({"path":")" + dir.string() + R"("})"), R"({"err":")" + dir.string() + R"( isn't a file"})");
  fs::remove_all(dir);
}

// Only the main window asks, and a process without a display hears the overlay can't be shown.
TEST(OverlayState, TheMainWindowHearsWhyTheOverlayIsUnavailable) {
  framework::App app(framework::AppOptions{"org.halvane.Test.OverlayState", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  Shell shell{app};
  auto call = [&](std::string window) {
    auto sink = std::make_shared<testing::CapturedReply>();
    commands::dispatch(shell, testing::page_call(std::move(window), "overlay_state", "{}"), framework::Reply(sink));
    return testing::wait_reply(sink);
  };
  EXPECT_EQ(call("main"), R"({"ok":{"type":"unavailable","reason":"there is no display"}})");
  // The same command from the overlay window is turned down by the access rules, so it gets an
  // error and not the state.
  EXPECT_EQ(call("overlay"), R"({"err":"Command overlay_state not allowed by ACL"})");
}

TEST(DaemonConnection, ReadsTheTokenAndThePort) {
  const fs::path dir = fs::temp_directory_path() / ("halvane-conn-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Neither token nor daemon.json exists yet. The missing token is what fails the read; a missing
  // daemon.json alone doesn't, as the last case below shows.
  EXPECT_EQ(recorder::DaemonConnection::read(dir, 47820).error(),
            "couldn't read " + (dir / "token").string() + ": No such file or directory (os error 2)");
  // The byte 0xFF can't occur in UTF-8, so the token is refused outright, not passed on in altered
  // form.
  std::ofstream(dir / "token") << "abc\xff\n";
  EXPECT_EQ(recorder::DaemonConnection::read(dir, 47820).error(),
            "couldn't read " + (dir / "token").string() + ": stream did not contain valid UTF-8");
  // White space is trimmed before the check, so a file of only blanks and line ends counts as
  // empty.
  std::ofstream(dir / "token") << " \r\n";
  EXPECT_EQ(recorder::DaemonConnection::read(dir, 47820).error(), (dir / "token").string() + " is empty");
  std::ofstream(dir / "token") << "abc123\r\n";
  struct Case {
    const char* daemon;
    const char* url;
    bool running;
  };
  // Only a well-formed file with a usable port gives running and its own address. 70000 is above
  // 65535, the quoted port is text, and a repeated key or trailing text spoils the whole file. In
  // those cases, and with no file, the read still succeeds with the port passed in, 47820, and
  // running false.
  const Case cases[] = {
      {R"({"port":47821,"pid":7,"apiVersion":1,"startedAt":1})", "ws://127.0.0.1:47821", true},
      {R"({"port":70000})", "ws://127.0.0.1:47820", false},
      {R"({"port":"47821"})", "ws://127.0.0.1:47820", false},
      {R"({"port":1,"port":2})", "ws://127.0.0.1:47820", false},
      {R"({"port":1} x)", "ws://127.0.0.1:47820", false},
      {nullptr, "ws://127.0.0.1:47820", false},
  };
  for (const auto& c : cases) {
    // Removed first, so the nullptr case doesn't find the file of the case before it.
    fs::remove(dir / "daemon.json");
    if (c.daemon) std::ofstream(dir / "daemon.json") << c.daemon;
    auto conn = recorder::DaemonConnection::read(dir, 47820);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->url, c.url) << (c.daemon ? c.daemon : "none");
    EXPECT_EQ(conn->running, c.running);
    // The CR LF at the end of the file is trimmed, and the token is given whether or not the
    // daemon is running.
    EXPECT_EQ(conn->token, "abc123");
    EXPECT_EQ(conn->logs_dir, (dir / "logs").string());
  }
  fs::remove_all(dir);
}

TEST(UpdateCommands, AnswerFromTheUpdaterAndRefuseBadArguments) {
  framework::App app(framework::AppOptions{"org.halvane.Test.Commands", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  Shell shell{app};
  // Made from an empty configuration, the updater has no update key, so the first three calls
  // below answer with the same unavailable state. That is an ok reply, since the question itself
  // was answered.
  shell.updates = std::make_shared<updater::Updates>(updater::resolve_config({}), *updater::Version::parse("0.1.2"), updater::Process{},
                                                     updater::Updates::Emit{});
  auto call = [&](std::string window, std::string command, std::string_view args) {
    auto sink = std::make_shared<testing::CapturedReply>();
    commands::dispatch(shell, testing::page_call(std::move(window), std::move(command), args), framework::Reply(sink));
    return testing::wait_reply(sink);
  };
  const std::string no_key = R"({"ok":{"type":"unavailable","reason":"This build can't update itself: it was built without an update key"}})";
  EXPECT_EQ(call("main", "update_state", "{}"), no_key);
  EXPECT_EQ(call("main", "check_for_updates", R"({"download":true,"channel":"beta"})"), no_key);
  EXPECT_EQ(call("main", "download_update", "{}"), no_key);
  // Restarting is an action, not a question: with nothing downloaded it fails with an error
  // instead of a state.
  EXPECT_EQ(call("main", "restart_to_update", "{}"), R"({"err":"no update is downloaded"})");
  // Arguments are checked first: without channel the call is an error, though a complete one would
  // have been told unavailable.
  EXPECT_EQ(call("main", "check_for_updates", R"({"download":true})"),
            R"({"err":"invalid args `channel` for command `check_for_updates`: command check_for_updates missing required key channel"})");
  // nightly is text but not an accepted channel. Only the start of the message is compared, which
  // leaves the rest of its wording free.
  EXPECT_TRUE(call("main", "check_for_updates", R"({"download":true,"channel":"nightly"})").starts_with(R"({"err":"invalid args `channel`)"));
  // The arguments are valid here, so the window alone is the reason for the refusal.
  EXPECT_EQ(call("overlay", "check_for_updates", R"({"download":true,"channel":"beta"})"), R"({"err":"Command check_for_updates not allowed by ACL"})");
}

}  // namespace
}  // namespace ovist_desktop
