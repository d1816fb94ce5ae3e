// halvane itself on a real Wayland desktop with Xwayland (scripts/with-wayland-desktop), as on a
// GNOME or KDE session: DISPLAY and WAYLAND_DISPLAY both set, the main window on Wayland, and a
// simulated recorder it starts and supervises. A keyboard joining and leaving the seat (wtype's
// virtual keyboard, as a plugged-in one does) while the overlay is off and while it shows; the
// data folder as a user private group's umask makes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/pinned_process.h"
#include "support/recorder_client.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using ovist_runtime::testing::PinnedProcess;

// What the recorder is asked: each command given as JSON on the command line in turn, the body
// of each answer printed; "overlayOn" switches the overlay on in the PC settings.
constexpr std::string_view kRecorderCalls = R"py(
for arg in sys.argv[2:]:
    if arg == "overlayOn":
        settings = request({"type": "getSettings"})["settings"]
        settings["overlay"]["enabled"] = True
        print(json.dumps(request({"type": "updateSettings", "settings": settings})))
    else:
        print(json.dumps(request(json.loads(arg))))
)py";

std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The status and output of `command` run by sh.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class ShellOnWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) GTEST_SKIP() << "not on a Wayland desktop";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the desktop has no Xwayland";
    // The recorder as the shell would start it, simulated, on a port of its own.
    const fs::path bin = Halvane::program().parent_path() / "ovist-recorder";
    write(wrapper, "#!/bin/sh\nexec " + shell_word(bin.string()) + " \"$@\" --simulated --port 0\n");
    ::chmod(wrapper.c_str(), 0755);
  }

  std::map<std::string, std::string> env() const {
    return {{"OVIST_DATA_DIR", data.string()}, {"OVIST_RECORDER_BIN", wrapper.string()},
            {"XDG_DATA_HOME", (dir / "share").string()}};
  }
  bool recorder_up() { return fs::exists(data / "daemon.json"); }
  pid_t recorder_pid() {
    const auto text = read(data / "daemon.json");
    const auto at = text.find("\"pid\": ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
  }
  // Each command on the recorder, in one connection; the answers' bodies.
  std::pair<int, std::string> call(std::initializer_list<std::string> commands) {
    std::string line = "python3 -c " + shell_word(std::string(kRecorderClient) + std::string(kRecorderCalls)) + " " + shell_word(data.string());
    for (const auto& c : commands) line += " " + shell_word(c);
    return run(line);
  }
  // A virtual keyboard joins the seat and leaves it again.
  void keyboard_comes_and_goes() {
    const auto [status, out] = run("wtype -M shift -m shift");
    EXPECT_EQ(status, 0) << out;
  }
  bool overlay_shown() {
    const auto w = find_window("overlay");
    return w && w->viewable;
  }

  TempDir dir;
  fs::path data = dir / "data";
  fs::path wrapper = dir / "ovist-recorder";
};

TEST_F(ShellOnWayland, AKeyboardJoiningAndLeavingTheSeatLeavesTheShellAndTheRecorderRunning) {
  Halvane shell({}, env());
  ASSERT_TRUE(wait_until([&] { return recorder_up(); }, 30s)) << shell.output();
  // The secondary windows are built once the main window is on screen.
  ASSERT_TRUE(wait_until([&] { return shell.output().find("the overlay: ") != std::string::npos; }, 30s)) << shell.output();
  // Both pinned while they run: the shell as this process's child, the recorder as the shell's.
  const auto halvane = PinnedProcess::child(shell.pid());
  const auto recorder = PinnedProcess::child(recorder_pid(), shell.pid());
  ASSERT_TRUE(halvane && recorder) << shell.output();
  const auto running = [](const std::optional<PinnedProcess>& p) { return !p->ended(); };

  // The overlay off, as it is at first.
  for (int i = 0; i < 10; ++i) keyboard_comes_and_goes();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(running(halvane)) << shell.output();
  ASSERT_TRUE(running(recorder)) << shell.output();

  // The overlay on, shown over the desktop while a session starts and ends ("Recording session",
  // "Session saved", each for 3 s): the keyboard comes and goes while it is on screen.
  {
    const auto [status, out] = call({"overlayOn"});
    ASSERT_EQ(status, 0) << out;
  }
  int while_shown = 0;
  for (int round = 0; round < 8 && while_shown < 10; ++round) {
    const auto [status, out] = call({round % 2 == 0 ? R"({"type":"startSession"})" : R"({"type":"stopSession"})"});
    ASSERT_EQ(status, 0) << out;
    if (!wait_until([&] { return overlay_shown(); }, 15s)) continue;
    for (int i = 0; i < 5; ++i) keyboard_comes_and_goes();
    // Counted only when the overlay was still on screen after them.
    if (overlay_shown()) while_shown += 5;
    ASSERT_TRUE(running(halvane)) << shell.output();
    ASSERT_TRUE(wait_until([&] { return !overlay_shown(); }, 15s)) << "the overlay stays on screen";
  }
  EXPECT_GE(while_shown, 10) << "the overlay was not on screen while the keyboard came and went\n" << shell.output();
  // Quiet again, its window hidden on Xwayland until the next notice.
  for (int i = 0; i < 10; ++i) keyboard_comes_and_goes();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(running(halvane)) << shell.output();
  EXPECT_TRUE(running(recorder)) << shell.output();
  EXPECT_EQ(shell.output().find("invalid cast"), std::string::npos) << shell.output();
  ::kill(shell.pid(), SIGTERM);
  const auto status = shell.wait(30s);
  ASSERT_TRUE(status.has_value()) << shell.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << shell.output();
}

// As on Fedora, whose users each have a private group and a umask of 002: the data folder the
// shell makes, and one such a system made earlier, are 0700, and the recorder runs in them.
TEST_F(ShellOnWayland, UnderAUserPrivateGroupsUmaskTheDataFolderIsPrivateAndTheRecorderRuns) {
  for (const bool made_earlier : {false, true}) {
    SCOPED_TRACE(made_earlier ? "made earlier with group write" : "made by the shell");
    std::error_code ec;
    fs::remove_all(data, ec);
    if (made_earlier) {
      fs::create_directories(data);
      ASSERT_EQ(::chmod(data.c_str(), 0775), 0);
    }
    const mode_t before = ::umask(002);
    Halvane shell({}, env());
    ::umask(before);
    ASSERT_TRUE(wait_until([&] { return recorder_up(); }, 30s)) << shell.output() << read(data / "logs" / "recorder.log");
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    if (made_earlier) {
      EXPECT_NE(shell.output().find("made it 0700"), std::string::npos) << shell.output();
    }
    ::kill(shell.pid(), SIGTERM);
    ASSERT_TRUE(shell.wait(30s).has_value()) << shell.output();
  }
}

}  // namespace
}  // namespace ovist_desktop
