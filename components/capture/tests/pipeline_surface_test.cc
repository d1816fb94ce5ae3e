// The choice between X and the screen cast portal for each source on each kind of session.
#include "capture/pipeline/surface.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace ovist_capture::pipeline {
namespace {

using session::Monitor;
using session::PrimaryMonitor;
using session::Window;

TEST(SourceChoice, MonitorsOfAWaylandSessionGoThroughThePortalAndWindowsThroughX) {
  struct Case {
    const char* what;
    session::CaptureSource source;
    bool wayland;
    bool x_display;
    bool portal_answers;
    bool portal;  // the choice
    bool asked;   // whether the portal was looked for
  };
  const Case cases[] = {
      {"Wayland with Xwayland: the desktop", PrimaryMonitor{}, true, true, false, true, false},
      {"Wayland with Xwayland: a monitor by name", Monitor{"XWAYLAND0"}, true, true, false, true, false},
      {"Wayland without X: the desktop", PrimaryMonitor{}, true, false, false, true, false},
      {"Wayland: a game's X window on Xwayland", Window{"4194313"}, true, true, true, false, false},
      {"X11: the desktop", PrimaryMonitor{}, false, true, true, false, false},
      {"X11: a monitor", Monitor{"DP-1"}, false, true, true, false, false},
      {"X11: a window", Window{"77"}, false, true, true, false, false},
      {"no X, a portal answers", PrimaryMonitor{}, false, false, true, true, true},
      {"no X, no portal", PrimaryMonitor{}, false, false, false, false, true},
      {"no X: a monitor by name cannot be picked in a portal", Monitor{"DP-1"}, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool asked = false;
    const auto choice = choose_source(c.source, c.wayland, c.x_display, [&] {
      asked = true;
      return c.portal_answers;
    });
    EXPECT_EQ(choice.portal, c.portal);
    EXPECT_EQ(asked, c.asked);
    EXPECT_STRNE(choice.reason, "");
  }
}

}  // namespace
}  // namespace ovist_capture::pipeline
