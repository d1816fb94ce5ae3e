// The session kind from the environment, as GNOME, KDE, sway and plain X11 set it.
#include "runtime/desktop_session.h"

#include <gtest/gtest.h>

#include <map>

namespace ovist_runtime::desktop {
namespace {

TEST(DesktopSession, WaylandByTheSessionTypeOrAWaylandDisplay) {
  struct Case {
    std::map<std::string, std::string> env;
    bool wayland;
  };
  const Case cases[] = {
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true},  // GNOME, KDE
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, true},  // a compositor started by hand
      {{{"XDG_SESSION_TYPE", "wayland"}}, true},   // a service without the display variables
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false},
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"XDG_SESSION_TYPE", "tty"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(wayland_session(env), c.wayland) << ::testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace ovist_runtime::desktop
