// The X11 foreground probe on the test display: windows of this process with the EWMH
// properties a window manager would set, and RandR monitors beside the screen's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "recorder/games/platform/x11_foreground.h"
#include "support/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's Status macro would rewrite every later `Status` of the translation unit (the daemon
// events' kind among them); this file has no use for it.
#undef Status

namespace ovist_recorder::games::platform {
namespace {

using fullscreen::Rect;
using fullscreen::WindowState;

class ForegroundProbeOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    for (const char* m : {"A 1920/500x1080/280+0+0", "B 2560/600x1440/340+1920+0"}) {
      const std::string line(m);
      const auto space = line.find(' ');
      const auto r = ovist_capture::testing::run_command(
          {"xrandr", "--setmonitor", line.substr(0, space), line.substr(space + 1), "none"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  // A mapped top-level window of this process, made the active one.
  Window open(int x, int y, int w, int h, const char* state = nullptr, const char* type = nullptr, bool map = true) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d_, win, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (state) {
      const unsigned long a = atom(state);
      XChangeProperty(d_, win, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&a), 1);
    }
    if (type) {
      const unsigned long a = atom(type);
      XChangeProperty(d_, win, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&a), 1);
    }
    if (map) XMapWindow(d_, win);
    const unsigned long active = win;
    XChangeProperty(d_, DefaultRootWindow(d_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&active), 1);
    XSync(d_, False);
    return win;
  }

  Display* d_ = nullptr;
};

TEST_F(ForegroundProbeOnX, ABorderlessWindowCoveringItsMonitorIsSeenWithItsProcess) {
  open(0, 0, 1920, 1080);
  const auto w = X11ForegroundProbe().foreground();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->pid, static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(w->exe);
  EXPECT_EQ(*w->exe, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(w->client, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(w->monitor, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(w->state, WindowState::shown);
}

TEST_F(ForegroundProbeOnX, TheRuleJudgesWhatTheProbeSees) {
  const auto denylist = fullscreen::load_denylist();
  const ovist_protocol::settings::FullscreenGames on{true, {}};
  struct Case {
    const char* name;
    int x, y, w, h;
    const char* state;
    const char* type;
    bool map;
    bool candidate;
    Rect monitor;
  };
  const Case cases[] = {
      {"at (0,0) on the first monitor", 0, 0, 1920, 1080, nullptr, nullptr, true, true, {0, 0, 1920, 1080}},
      {"1 pixel in on every side", 1, 1, 1918, 1078, nullptr, nullptr, true, true, {0, 0, 1920, 1080}},
      {"2 pixels in on the left", 2, 0, 1918, 1080, nullptr, nullptr, true, false, {0, 0, 1920, 1080}},
      {"covering the second monitor", 1920, 0, 2560, 1440, nullptr, nullptr, true, true, {1920, 0, 4480, 1440}},
      {"minimised", 0, 0, 1920, 1080, "_NET_WM_STATE_HIDDEN", nullptr, true, false, {0, 0, 1920, 1080}},
      {"the desktop", 0, 0, 1920, 1080, nullptr, "_NET_WM_WINDOW_TYPE_DESKTOP", true, false, {0, 0, 1920, 1080}},
      {"not mapped", 0, 0, 1920, 1080, nullptr, nullptr, false, false, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Window win = open(c.x, c.y, c.w, c.h, c.state, c.type, c.map);
    const auto w = X11ForegroundProbe().foreground();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->monitor, c.monitor);
    const auto verdict = fullscreen::check(*w, on, denylist);
    EXPECT_EQ(std::holds_alternative<fullscreen::Candidate>(verdict), c.candidate);
    if (!c.candidate) {
      EXPECT_TRUE(std::holds_alternative<fullscreen::NotFullscreen>(verdict));
    }
    XDestroyWindow(d_, win);
    XSync(d_, False);
  }
}

TEST_F(ForegroundProbeOnX, TheRootMeansNoObservationAndTheFocusStandsInForTheProperty) {
  // The root as the active window: the desktop itself, with no process.
  const unsigned long root = DefaultRootWindow(d_);
  XChangeProperty(d_, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&root), 1);
  XSync(d_, False);
  EXPECT_FALSE(X11ForegroundProbe().foreground());

  // Without the property the input focus names the window.
  const Window win = open(0, 0, 1920, 1080);
  XDeleteProperty(d_, root, atom("_NET_ACTIVE_WINDOW"));
  XSetInputFocus(d_, win, RevertToParent, CurrentTime);
  XSync(d_, False);
  const auto focused = X11ForegroundProbe().foreground();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->client, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(focused->state, WindowState::shown);
}

TEST_F(ForegroundProbeOnX, OnXwaylandOnlyTheActiveWindowPropertyNamesTheForeground) {
  // A Wayland window in front: Xwayland's property is none, while its input focus stays on the
  // fullscreen X window the user left.
  const Window win = open(0, 0, 1920, 1080);
  const unsigned long none = None;
  XChangeProperty(d_, DefaultRootWindow(d_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&none), 1);
  XSetInputFocus(d_, win, RevertToParent, CurrentTime);
  XSync(d_, False);
  EXPECT_TRUE(X11ForegroundProbe(false).foreground());
  EXPECT_FALSE(X11ForegroundProbe(true).foreground());

  // An X game in front: the property names it, as on an X desktop.
  const Window game = open(0, 0, 1920, 1080);
  const auto seen = X11ForegroundProbe(true).foreground();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(seen->state, WindowState::shown);
  XDestroyWindow(d_, game);
  XDestroyWindow(d_, win);
  XSync(d_, False);
}

}  // namespace
}  // namespace ovist_recorder::games::platform
