// RandR monitors of the test display: Xvfb's own, monitors added with xrandr, their adapter
// through a fixture sysfs tree, and no display at all.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <stdlib.h>

#include <fstream>

#include "capture/devices/monitors.h"
#include "capture/platform/monitors.h"
#include "capture/platform/x_display.h"
#include "support/desktop.h"

namespace ovist_capture::platform {
namespace {

namespace fs = std::filesystem;
using testing::run_command;

// The True argument makes XInternAtom look up an existing name without creating it, so an unknown
// name gives 0, as does a missing display. Atoms belong to the server, so the number matches what
// another connection sees.
std::uint64_t atom(const char* name) {
  auto display = open_display();
  return display ? XInternAtom(display->get(), name, True) : 0;
}

// The pointer refers into the given vector and is dead once that vector is reassigned. Names are
// compared exactly and the first match wins.
const MonitorDevice* find(const std::vector<MonitorDevice>& monitors, const std::string& name) {
  for (const auto& m : monitors) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

TEST(Monitors, XvfbHasOneMonitorNamedScreen) {
  ASSERT_TRUE(testing::on_test_desktop());
  const auto monitors = monitor_devices();
  ASSERT_EQ(monitors.size(), 1U);
  const auto& m = monitors[0];
  EXPECT_EQ(m.path, "screen");
  EXPECT_EQ(m.name, "screen");
  EXPECT_EQ(m.adapter, "");
  EXPECT_EQ(m.width, 1280);
  EXPECT_EQ(m.height, 720);
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  // The end coordinates are inclusive: 0 + 1280 - 1 = 1279, and 719 for the height.
  EXPECT_EQ(m.end_x(), 1279);
  EXPECT_EQ(m.end_y(), 719);
  EXPECT_EQ(m.hmonitor, atom("screen"));
  // Without this check the previous line would also pass if both sides were 0, which is what atom
  // returns when the lookup fails.
  EXPECT_NE(m.hmonitor, 0U);
  EXPECT_EQ(m.adapter_luid, 0);

  const auto infos = devices::list_monitors();
  ASSERT_EQ(infos.size(), 1U);
  EXPECT_EQ(infos[0], (ovist_protocol::status::MonitorInfo{"screen", "screen", 1280, 720, 0, 0, false, ""}));
}

TEST(Monitors, AddedMonitorsCarryTheirRectangleAndComeAndGo) {
  ASSERT_TRUE(testing::on_test_desktop());
  // The geometry is width/mm x height/mm + x + y, and "none" attaches no output. The right half
  // therefore starts at x 640 and ends at 640 + 640 - 1 = 1279, with rows 0 to 719.
  ASSERT_EQ(run_command({"xrandr", "--setmonitor", "right-half", "640/170x720/190+640+0", "none"}).status, 0);
  ASSERT_EQ(run_command({"xrandr", "--setmonitor", "lower", "320/80x240/60+100+480", "none"}).status, 0);
  auto monitors = monitor_devices();
  ASSERT_EQ(monitors.size(), 3U);
  const auto* right = find(monitors, "right-half");
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->path, "right-half");
  EXPECT_EQ((std::array{right->x, right->y, right->end_x(), right->end_y()}), (std::array{640, 0, 1279, 719}));
  EXPECT_EQ(right->hmonitor, atom("right-half"));
  const auto* lower = find(monitors, "lower");
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ((std::array{lower->x, lower->y, lower->width, lower->height}), (std::array{100, 480, 320, 240}));
  EXPECT_FALSE(lower->primary);

  ASSERT_EQ(run_command({"xrandr", "--delmonitor", "right-half"}).status, 0);
  // Assigning the new list invalidates right and lower, so both names are looked up again.
  monitors = monitor_devices();
  EXPECT_EQ(find(monitors, "right-half"), nullptr);
  EXPECT_NE(find(monitors, "lower"), nullptr);
}

TEST(Monitors, AdapterComesFromTheDrmConnectorOfTheMonitorsOutput) {
  ASSERT_TRUE(testing::on_test_desktop());
  // mkdtemp writes the chosen suffix over the X characters in place, so it needs this mutable
  // string.
  std::string pattern = (fs::temp_directory_path() / "halvane-sysfs-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path dev = root / "devices/pci0000:00/0000:00:02.0";
  fs::create_directories(dev);
  std::ofstream(dev / "vendor") << "0x8086\n";
  std::ofstream(dev / "device") << "0x9a49\n";
  fs::create_directories(root / "class/drm/card0");
  // As in sysfs, the card reaches its PCI directory through a "device" link, while connectors are
  // sibling directories named after the card and the output.
  fs::create_symlink(dev, root / "class/drm/card0/device");
  // Xvfb's one output is called "screen"; a card without that connector names no adapter.
  fs::create_directories(root / "class/drm/card0-DP-1");
  // card0 already has readable PCI ids here, so the empty name shows that the connector match
  // decides, not the mere presence of a card.
  EXPECT_EQ(monitor_devices(root).at(0).adapter, "");
  fs::create_directories(root / "class/drm/card0-screen");
  // Named from the system's pci.ids when it is installed, else by its PCI ids.
  const auto adapter = monitor_devices(root).at(0).adapter;
  // A result of 0 from find means the text starts with "Intel"; finding it further on would not
  // count.
  EXPECT_TRUE(adapter == "PCI 8086:9a49" || adapter.find("Intel") == 0) << adapter;
  fs::remove_all(root);
}

TEST(Monitors, AWaylandSessionListsTheSharedScreenInPlaceOfXwaylandsMonitors) {
  ASSERT_TRUE(testing::on_test_desktop());
  using ovist_protocol::status::MonitorInfo;
  // The shared screen takes only its size from the X monitor, here 1280x720. Its id, name, origin,
  // primary flag and empty adapter are fixed.
  const MonitorInfo shared_1280{"portal", "Shared screen", 1280, 720, 0, 0, true, ""};
  // XDG_SESSION_TYPE or WAYLAND_DISPLAY alone makes a Wayland session; the X display stays.
  for (const char* variable : {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"}) {
    SCOPED_TRACE(variable);
    // Both variables are cleared on each pass; otherwise the second pass would still see the
    // session type set by the first and prove nothing about WAYLAND_DISPLAY.
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("WAYLAND_DISPLAY");
    setenv(variable, std::string_view(variable) == "XDG_SESSION_TYPE" ? "wayland" : "wayland-1", 1);
    EXPECT_EQ(devices::list_monitors(), std::vector<MonitorInfo>{shared_1280});
  }
  unsetenv("WAYLAND_DISPLAY");
  // An explicit x11 session without WAYLAND_DISPLAY brings back the X monitor.
  setenv("XDG_SESSION_TYPE", "x11", 1);
  EXPECT_EQ(devices::list_monitors().at(0).id, "screen");
  unsetenv("XDG_SESSION_TYPE");

  // Sized from Xwayland's primary monitor, else its first; 0x0 without X.
  MonitorDevice first{"XWAYLAND0", "XWAYLAND0", "", 1920, 1080, 0, 0, false, 1, 0};
  // Neither monitor is primary yet, so the first one gives 1920x1080.
  MonitorDevice second{"XWAYLAND1", "XWAYLAND1", "card", 2560, 1440, 1920, 0, false, 2, 0};
  EXPECT_EQ(devices::listed_monitors({first, second}, true),
            (std::vector<MonitorInfo>{{"portal", "Shared screen", 1920, 1080, 0, 0, true, ""}}));
  // The primary flag now outranks list order and the size becomes 2560x1440. The monitor's x of
  // 1920 and its adapter "card" are not carried over.
  second.primary = true;
  EXPECT_EQ(devices::listed_monitors({first, second}, true),
            (std::vector<MonitorInfo>{{"portal", "Shared screen", 2560, 1440, 0, 0, true, ""}}));
  EXPECT_EQ(devices::listed_monitors({}, true), (std::vector<MonitorInfo>{{"portal", "Shared screen", 0, 0, 0, 0, true, ""}}));
  // Outside a Wayland session each monitor keeps its own entry.
  EXPECT_EQ(devices::listed_monitors({first, second}, false).size(), 2u);
}

TEST(Monitors, NoDisplayGivesNoMonitors) {
  // A missing display is reported as an empty list by both layers, not as an error.
  unsetenv("DISPLAY");
  EXPECT_TRUE(monitor_devices().empty());
  EXPECT_TRUE(devices::list_monitors().empty());
}

}  // namespace
}  // namespace ovist_capture::platform
