// Monitor records for the protocol.
#include "capture/devices/monitors.h"

#include <algorithm>

#include "runtime/desktop_session.h"

namespace ovist_capture::devices {

// Turns platform monitor records into protocol records. Outside Wayland each monitor is listed in
// the order given; in a Wayland session the list is a single shared-screen entry that takes only
// its size from a real monitor.
ovist_protocol::status::MonitorInfo monitor_info(const platform::MonitorDevice& monitor) {
  ovist_protocol::status::MonitorInfo info;
  info.id = monitor.path;
  info.name = monitor.name;
  // Negative sizes become 0 before the cast, since -1 would turn into 4294967295.
  info.width = static_cast<std::uint32_t>(std::max(monitor.width, 0));
  info.height = static_cast<std::uint32_t>(std::max(monitor.height, 0));
  info.x = monitor.x;
  info.y = monitor.y;
  info.primary = monitor.primary;
  info.adapter = monitor.adapter;
  return info;
}

std::vector<ovist_protocol::status::MonitorInfo> listed_monitors(const std::vector<platform::MonitorDevice>& x_monitors,
                                                                 bool wayland) {
  std::vector<ovist_protocol::status::MonitorInfo> result;
  if (!wayland) {
    for (const auto& monitor : x_monitors) result.push_back(monitor_info(monitor));
    return result;
  }
  ovist_protocol::status::MonitorInfo shared;
  auto sized = std::find_if(x_monitors.begin(), x_monitors.end(), [](const auto& m) { return m.primary; });
  // Without a primary monitor the first one gives the size; with no monitors at all the entry
  // keeps the default size.
  if (sized == x_monitors.end()) sized = x_monitors.begin();
  if (sized != x_monitors.end()) shared = monitor_info(*sized);
  // From here on, everything monitor_info filled in except width and height is replaced.
  shared.id = std::string(kSharedScreenId);
  shared.name = std::string(kSharedScreenName);
  shared.x = 0;
  shared.y = 0;
  shared.primary = true;
  shared.adapter.clear();
  result.push_back(std::move(shared));
  return result;
}

std::vector<ovist_protocol::status::MonitorInfo> list_monitors() {
  return listed_monitors(platform::monitor_devices(), ovist_runtime::desktop::wayland_session());
}

}  // namespace ovist_capture::devices
