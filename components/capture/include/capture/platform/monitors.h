// The capturable monitors of the X display: its RandR 1.5 monitors, each with its rectangle on
// the root window and its name atom as the handle a capture keeps. Used by capture start and
// the capture graph (a monitor is captured by its rectangle) and by the device lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ovist_capture::platform {

class XDisplay;

// One capturable monitor; owned copies, nothing refers back to the X server.
struct MonitorDevice {
  std::string path;     // the RandR monitor name; also the monitor's `id`
  std::string name;     // the RandR monitor name
  std::string adapter;  // the graphics adapter driving it, empty when unknown (Xvfb)
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x = 0;  // top left corner on the root window
  std::int32_t y = 0;
  bool primary = false;
  std::uint64_t hmonitor = 0;     // the monitor's name atom
  std::int64_t adapter_luid = 0;  // adapters have no LUID here: always 0

  // The inclusive rectangle ximagesrc takes (startx, starty, endx, endy).
  std::int32_t end_x() const { return x + width - 1; }
  std::int32_t end_y() const { return y + height - 1; }

  bool operator==(const MonitorDevice&) const = default;
};

// The monitors of DISPLAY in the server's order; empty without a display or RandR 1.5. Never
// fails. Adapters are found through the DRM connectors under `sysfs_root`.
std::vector<MonitorDevice> monitor_devices(const std::filesystem::path& sysfs_root = "/sys");
// The same over an open connection.
std::vector<MonitorDevice> monitor_devices(const XDisplay& display, const std::filesystem::path& sysfs_root = "/sys");

}  // namespace ovist_capture::platform
