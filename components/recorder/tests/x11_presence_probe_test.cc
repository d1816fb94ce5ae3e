// Presence on a real X server: Xvfb started by the test, and a test client that makes windows,
// names their process with _NET_WM_PID and makes one active on the root, as a window manager
// would. The presence task runs with the real probe.
#include <gtest/gtest.h>
#include <spawn.h>
#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>

#include "recorder/platform/x11_presence_probe.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "presence_support.h"
#include "test_support.h"
#include "xvfb.h"

namespace ovist_recorder::platform {
namespace {

using namespace std::chrono_literals;
using presence::Active;
using presence::Away;
using presence::Presence;

// What a window manager and two programs do to the X server.
class TestClient {
 public:
  explicit TestClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    active_ = atom("_NET_ACTIVE_WINDOW");
    pid_ = atom("_NET_WM_PID");
  }
  ~TestClient() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  // A window whose _NET_WM_PID is `pid` (none for 0).
  xcb_window_t window(std::uint32_t pid) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (pid != 0) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, pid_, XCB_ATOM_CARDINAL, 32, 1, &pid);
    sync();
    return w;
  }
  void activate(xcb_window_t w) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, active_, XCB_ATOM_WINDOW, 32, 1, &w);
    sync();
  }
  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    sync();
  }
  void screen_saver(bool on) {
    xcb_force_screen_saver(c_, on ? XCB_SCREEN_SAVER_ACTIVE : XCB_SCREEN_SAVER_RESET);
    sync();
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t active_ = 0, pid_ = 0;
};

// Another program: `sleep`, for as long as the test runs.
class OtherProgram {
 public:
  OtherProgram() {
    const char* argv[] = {"sleep", "60", nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

class X11Presence : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start (install it with scripts/setup)";
    ASSERT_TRUE(client_.ok());
  }
  std::unique_ptr<presence::DesktopPresenceProbe> probe() {
    return x11_presence_probe({.display = xvfb_.display(), .ask_logind = false});
  }
  // Runs the presence task with the real probe.
  void start() {
    auto [tx, rx] = ovist_runtime::mpsc::channel<Presence>(presence::kQueueCapacity);
    rx_.emplace(std::move(rx));
    task_ = rt_.spawn(presence::run(20ms, probe(), std::move(tx), rt_.blocking()));
  }
  std::optional<Presence> next(std::chrono::milliseconds within = 5000ms) {
    return ovist_recorder::testing::next_presence(rt_, *rx_, within, 2ms);
  }

  testing::Xvfb xvfb_;
  TestClient client_{xvfb_.display()};
  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  std::optional<ovist_runtime::mpsc::Receiver<Presence>> rx_;
  ovist_runtime::JoinHandle<void> task_;
  const std::string self_ = process_file_name(::getpid()).value_or("?");
};

TEST_F(X11Presence, TheForegroundProgramAndTheScreenSaverReachTheOrchestrator) {
  const OtherProgram other;
  ASSERT_GT(other.pid(), 0u);
  start();
  EXPECT_EQ(next(), Presence(Active{}));  // no active window yet

  const auto mine = client_.window(static_cast<std::uint32_t>(::getpid()));
  client_.activate(mine);
  EXPECT_EQ(next(), Presence(Active{self_}));

  // Another window of the same program changes nothing.
  client_.activate(client_.window(static_cast<std::uint32_t>(::getpid())));
  EXPECT_EQ(next(300ms), std::nullopt);

  const auto theirs = client_.window(other.pid());
  client_.activate(theirs);
  EXPECT_EQ(next(), Presence(Active{"sleep"}));

  client_.screen_saver(true);
  EXPECT_EQ(next(), Presence(Away{}));
  client_.screen_saver(false);
  EXPECT_EQ(next(), Presence(Active{"sleep"}));

  // An active window that is gone, or that names no process, has no program.
  client_.destroy(theirs);
  EXPECT_EQ(next(), Presence(Active{}));
  client_.activate(mine);
  EXPECT_EQ(next(), Presence(Active{self_}));
  client_.activate(client_.window(0));
  EXPECT_EQ(next(), Presence(Active{}));
}

TEST_F(X11Presence, NoDisplayOrALostServerIsActiveWithNoProgram) {
  for (const char* display : {"", ":4242"}) {
    auto none = x11_presence_probe({.display = std::string(display), .ask_logind = false});
    EXPECT_EQ(none->sample(), Presence(Active{})) << display;
  }
  auto p = probe();
  client_.activate(client_.window(static_cast<std::uint32_t>(::getpid())));
  EXPECT_EQ(p->sample(), Presence(Active{self_}));
  // The server goes away under a connected probe: the recorder carries on.
  xvfb_.stop();
  EXPECT_EQ(p->sample(), Presence(Active{}));
  EXPECT_EQ(p->sample(), Presence(Active{}));
}

TEST(ProcessFileName, TheExecutablesFileNameOrNothing) {
  EXPECT_EQ(process_file_name(::getpid()),
            std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(process_file_name(0), std::nullopt);
  EXPECT_EQ(process_file_name(999999999), std::nullopt);
}

}  // namespace
}  // namespace ovist_recorder::platform
