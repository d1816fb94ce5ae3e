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

#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// A client of the recorder: runs each command given as JSON on the command line in turn and
// prints the body of each answer; "overlayOn" switches the overlay on in the PC settings. A
// WebSocket by hand: nothing beyond Python's standard library is at hand.
constexpr std::string_view kRecorderCalls = R"py(
import base64, json, os, socket, sys
data = sys.argv[1]
port = json.load(open(os.path.join(data, "daemon.json")))["port"]
token = open(os.path.join(data, "token")).read().strip()
s = socket.create_connection(("127.0.0.1", port), timeout=20)
s.sendall((f"GET /v1/ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1\r\nUpgrade: websocket\r\n"
           f"Connection: Upgrade\r\nSec-WebSocket-Key: {base64.b64encode(os.urandom(16)).decode()}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
buf = b""
while b"\r\n\r\n" not in buf:
    buf += s.recv(4096)
head, buf = buf.split(b"\r\n\r\n", 1)
if b" 101 " not in head.split(b"\r\n")[0]:
    sys.exit("no WebSocket: " + head.decode(errors="replace"))
def need(n):
    global buf
    while len(buf) < n:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("the recorder closed the connection")
        buf += chunk
def frame():
    global buf
    need(2)
    op, n, at = buf[0] & 15, buf[1] & 127, 2
    if n == 126:
        need(4); n, at = int.from_bytes(buf[2:4], "big"), 4
    elif n == 127:
        need(10); n, at = int.from_bytes(buf[2:10], "big"), 10
    need(at + n)
    payload, buf = buf[at:at + n], buf[at + n:]
    return op, payload
asked = 0
def request(command):
    global asked
    asked += 1
    body, mask = json.dumps({"id": asked, "command": command}).encode(), os.urandom(4)
    n = len(body)
    size = bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big") if n < 65536 else bytes([0x80 | 127]) + n.to_bytes(8, "big")
    s.sendall(bytes([0x81]) + size + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(body)))
    while True:
        op, payload = frame()
        if op != 1:
            continue
        m = json.loads(payload)
        if m.get("type") == "response" and m.get("id") == asked:
            if m["result"]["type"] != "ok":
                sys.exit(json.dumps(m["result"]))
            return m["result"].get("body", {})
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

// Alive and not yet a zombie.
bool running(pid_t pid) {
  const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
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
    std::string line = "python3 -c " + shell_word(kRecorderCalls) + " " + shell_word(data.string());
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
  const pid_t recorder = recorder_pid();
  ASSERT_GT(recorder, 0);

  // The overlay off, as it is at first.
  for (int i = 0; i < 10; ++i) keyboard_comes_and_goes();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(running(shell.pid())) << shell.output();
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
    ASSERT_TRUE(running(shell.pid())) << shell.output();
    ASSERT_TRUE(wait_until([&] { return !overlay_shown(); }, 15s)) << "the overlay stays on screen";
  }
  EXPECT_GE(while_shown, 10) << "the overlay was not on screen while the keyboard came and went\n" << shell.output();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(running(shell.pid())) << shell.output();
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
