// "Clip any fullscreen game" through the running program on the test display: a program whose
// window fills the screen is taken for a game after the dwell and joins the installed games, a
// crash handler's fullscreen window is no game, and the game once seen is still listed after a
// restart. The stand-in programs are copies of sleep under a game's and a helper's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "recording_program.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's Status macro would rewrite every later `Status` of the translation unit.
#undef Status

extern char** environ;

namespace ovist_recorder::testing {
namespace {

namespace games = ovist_protocol::games;

// A running copy of sleep named `name`, killed at the end of the test.
class StandInProgram {
 public:
  StandInProgram(const fs::path& folder, const std::string& name) : path_(folder / name) {
    fs::copy_file("/bin/sleep", path_, fs::copy_options::overwrite_existing);
    fs::permissions(path_, fs::perms::owner_all);
    std::vector<char*> argv{const_cast<char*>(path_.c_str()), const_cast<char*>("600"), nullptr};
    if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;
  ~StandInProgram() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  fs::path path_;
  pid_t pid_ = -1;
};

class FullscreenGamesProgram : public RecordingProgram {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    fs::create_directories(programs());
  }
  void TearDown() override {
    ws_.reset();
    process_.reset();
    if (d_) XCloseDisplay(d_);
  }

  // A borderless window of `pid` covering the whole screen, made the active window.
  void in_front(pid_t pid, const std::string& title = "Fullscreen") {
    if (window_) XDestroyWindow(d_, window_);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const int screen = DefaultScreen(d_);
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, static_cast<unsigned>(DisplayWidth(d_, screen)),
                            static_cast<unsigned>(DisplayHeight(d_, screen)), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attrs);
    const unsigned long owner = static_cast<unsigned long>(pid);
    XChangeProperty(d_, window_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&owner), 1);
    XStoreName(d_, window_, title.c_str());
    XChangeProperty(d_, window_, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XMapWindow(d_, window_);
    const unsigned long active = window_;
    XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
    XSync(d_, False);
  }

  std::vector<std::string> desktop_env() const {
    std::vector<std::string> env{std::string("DISPLAY=") + std::getenv("DISPLAY")};
    for (const char* name : {"XAUTHORITY", "PULSE_SERVER"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
  }

  // The ids of the installed games the recorder lists now.
  std::vector<std::string> installed_ids() {
    const auto got = body(next_id(), R"({"type":"listInstalledGames","refresh":false})");
    std::vector<std::string> ids;
    if (const auto* list = got.get<api::bodies::InstalledGames>())
      for (const auto& g : list->games) ids.push_back(g.game.value);
    return ids;
  }
  static bool holds(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // Reads the list again until it holds `id`, within 60 s; every list read on the way is in `seen`.
  bool listed_within(const std::string& id, std::vector<std::string>& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto ids = installed_ids();
      seen.insert(seen.end(), ids.begin(), ids.end());
      if (holds(ids, id)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  // Whether any status so far named the game `id`.
  bool status_named(const std::string& id) const {
    for (const auto& e : events_) {
      const auto* s = status_of(e);
      if (!s) continue;
      const auto* buffering = s->state.get<st::RecorderState::Buffering>();
      const auto* recording = s->state.get<st::RecorderState::Recording>();
      const auto& game = buffering ? buffering->game : recording ? recording->game : std::optional<games::GameRef>{};
      if (game && game->id.value == id) return true;
    }
    return false;
  }

  fs::path programs() const { return tmp_.path() / "programs"; }

  Display* d_ = nullptr;
  Window window_ = 0;
};

TEST_F(FullscreenGamesProgram, AGamesWindowIsAGameAHelpersIsNotAndTheGameIsRememberedAcrossARestart) {
  StandInProgram game(programs(), "SpaceRace.exe");
  StandInProgram helper(programs(), "UnityCrashHandler64.exe");
  ASSERT_GT(game.pid(), 0);
  ASSERT_GT(helper.pid(), 0);
  ASSERT_NO_FATAL_FAILURE(launch_capturing(desktop_env()));
  std::vector<std::string> seen;

  // The game's window: taken for a game after the dwell, and listed as a fullscreen game.
  const auto game_shown = std::chrono::steady_clock::now();
  in_front(game.pid());
  ASSERT_TRUE(listed_within("exe-spacerace", seen));
  const auto took = std::chrono::steady_clock::now() - game_shown;
  game.end();

  // The helper's window stays in front twice as long as the game needed: it is never a game.
  in_front(helper.pid());
  const auto deadline = std::chrono::steady_clock::now() + 2 * took;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto ids = installed_ids();
    seen.insert(seen.end(), ids.begin(), ids.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_FALSE(holds(seen, "exe-unitycrashhandler64"));
  EXPECT_FALSE(status_named("exe-unitycrashhandler64"));
  helper.end();
  XDestroyWindow(d_, window_);
  window_ = 0;
  XSync(d_, False);
  stop();

  // After a restart, with neither program running, the game is listed from what was stored.
  events_.clear();
  ASSERT_NO_FATAL_FAILURE(launch_capturing(desktop_env()));
  const auto ids = installed_ids();
  EXPECT_TRUE(holds(ids, "exe-spacerace"));
  EXPECT_FALSE(holds(ids, "exe-unitycrashhandler64"));
  stop();
}

// A program whose file name is not text, its fullscreen window's title not text either, while a
// second client that only asked for the settings is connected: the window list, the game taken
// from the window, and every event reach both clients as text, and neither is dropped.
TEST_F(FullscreenGamesProgram, AProgramAndWindowWhoseNamesAreNotTextDropNoClient) {
  StandInProgram game(programs(), "Sp\xff" "ce.exe");
  ASSERT_GT(game.pid(), 0);
  ASSERT_NO_FATAL_FAILURE(launch_capturing(desktop_env()));
  WsClient other(port_, token_);
  std::vector<std::string> heard;
  const auto other_reply = [&](int id, const std::string& command) {
    other.send(id, command);
    for (int i = 0; i < 2000; ++i) {
      const std::string message = other.read();
      if (!ovist_protocol::api::ServerMessage::deserialize(message)) return "unreadable: " + message;
      if (message.find(fmt::format(R"("id":{},)", id)) != std::string::npos) return message;
      heard.push_back(message);
    }
    return std::string("no response");
  };
  EXPECT_NE(other_reply(1, R"({"type":"getPcSettings"})").find(R"("type":"pcSettings")"), std::string::npos);

  in_front(game.pid(), "T\xff" "itle \xc3");
  const std::string shown = "Sp\xef\xbf\xbd" "ce.exe";
  const auto devices = body(next_id(), R"({"type":"getCaptureDevices"})");
  const auto* listed = devices.get<api::bodies::CaptureDevices>();
  ASSERT_NE(listed, nullptr);
  bool window_listed = false;
  for (const auto& w : listed->devices.windows)
    window_listed = window_listed || (w.title == "T\xef\xbf\xbd" "itle \xef\xbf\xbd" && w.process_name == shown);
  EXPECT_TRUE(window_listed) << ovist_protocol::json::to_json(listed->devices);

  const std::string id = "exe-sp-ce";
  std::vector<std::string> seen;
  EXPECT_TRUE(listed_within(id, seen)) << (seen.empty() ? std::string() : seen.back());
  const std::string status = other_reply(2, R"({"type":"getStatus"})");
  EXPECT_NE(status.find(R"("id":2,)"), std::string::npos) << status;
  bool changed = false;
  for (const auto& m : heard) changed = changed || m.find(R"("installedGamesChanged")") != std::string::npos;
  EXPECT_TRUE(changed);
  const std::string games = other_reply(3, R"({"type":"listInstalledGames","refresh":false})");
  EXPECT_NE(games.find(R"("game":")" + id + R"(","catalogued":false,"events":false,"name":"Sp)" "\xef\xbf\xbd" R"(ce")"),
            std::string::npos)
      << games;
  game.end();
  XDestroyWindow(d_, window_);
  window_ = 0;
  XSync(d_, False);
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
