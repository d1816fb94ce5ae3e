// Monitor records for the protocol.
#include "capture/devices/monitors.h"

#include <algorithm>

namespace ovist_capture::devices {

ovist_protocol::status::MonitorInfo monitor_info(const platform::MonitorDevice& monitor) {
  ovist_protocol::status::MonitorInfo info;
  info.id = monitor.path;
  info.name = monitor.name;
  info.width = static_cast<std::uint32_t>(std::max(monitor.width, 0));
  info.height = static_cast<std::uint32_t>(std::max(monitor.height, 0));
  info.x = monitor.x;
  info.y = monitor.y;
  info.primary = monitor.primary;
  info.adapter = monitor.adapter;
  return info;
}

std::vector<ovist_protocol::status::MonitorInfo> list_monitors() {
  std::vector<ovist_protocol::status::MonitorInfo> result;
  for (const auto& monitor : platform::monitor_devices()) result.push_back(monitor_info(monitor));
  return result;
}

}  // namespace ovist_capture::devices
