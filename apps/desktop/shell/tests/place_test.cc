/*
 * Checks which screen edge the panel is taken to be on and where the flyout opens for a given tray
 * icon.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "tray/flyout/place.h"

namespace ovist_desktop::tray::flyout {
namespace {

using framework::Monitor;
using framework::Rect;

struct Case {
  const char* name;
  Monitor monitor;
  Rect icon;
  TaskbarEdge edge;
  Placement at;
};

TEST(FlyoutPlace, PutsTheFlyoutAgainstThePanelInsideTheWorkArea) {
  const Monitor bottom{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  const Monitor hidden{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0};
  // The flyout is centred on the icon, then kept inside the work area: 1700 + 12 - 162 = 1550, but
  // 1890 + 12 - 162 = 1740 is pulled back to 1920 - 324 = 1596. With a hidden panel the work area
  // is the whole display, so the flyout ends at the icon's top instead: 1048 - 364 = 684.
  const Case cases[] = {
      {"bottom panel", bottom, {1700, 1048, 24, 24}, TaskbarEdge::bottom, {1550, 676, 324, 364}},
      {"bottom panel, icon near the end", bottom, {1890, 1048, 24, 24}, TaskbarEdge::bottom, {1596, 676, 324, 364}},
      {"scale 1.5", {{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5}, {2550, 1572, 36, 36}, TaskbarEdge::bottom, {2325, 1014, 486, 546}},
      {"top panel", {{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 1.0}, {1700, 8, 24, 24}, TaskbarEdge::top, {1550, 40, 324, 364}},
      {"right panel", {{0, 0, 1920, 1080}, {0, 0, 1870, 1080}, 1.0}, {1886, 900, 24, 24}, TaskbarEdge::right, {1546, 716, 324, 364}},
      {"hidden panel", hidden, {1700, 1048, 24, 24}, TaskbarEdge::bottom, {1550, 684, 324, 364}},
      // A click reported as a point by the tray host: its 1 × 1 rectangle.
      {"activation point", hidden, {1700, 1060, 1, 1}, TaskbarEdge::bottom, {1538, 696, 324, 364}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(taskbar_edge(c.monitor, c.icon), c.edge);
    EXPECT_EQ(place(c.icon, c.monitor, 324, 364), c.at);
  }
}

TEST(FlyoutPlace, EqualGapsGoToTheLaterEdge) {
  // The right and bottom gaps are both 40 here.
  const Monitor m{{0, 0, 1920, 1080}, {0, 0, 1880, 1040}, 1.0};
  EXPECT_EQ(taskbar_edge(m, {100, 100, 24, 24}), TaskbarEdge::right);
}

TEST(FlyoutPlace, AWindowLargerThanTheWorkAreaSitsOnItsTopLeft) {
  const Monitor m{{0, 0, 800, 600}, {0, 0, 800, 560}, 1.0};
  EXPECT_EQ(place({700, 570, 24, 24}, m, 900, 700), (Placement{0, 0, 900, 700}));
  // A width that is not a number comes out as 0.
  EXPECT_EQ(place({700, 570, 24, 24}, m, std::nan(""), 10).width, 0u);
}

}  // namespace
}  // namespace ovist_desktop::tray::flyout
