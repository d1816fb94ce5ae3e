// The monitor list the recorder reports: the capturable monitors as protocol records.
#pragma once

#include <vector>

#include "capture/platform/monitors.h"
#include "protocol/status/capture_devices.h"

namespace ovist_capture::devices {

ovist_protocol::status::MonitorInfo monitor_info(const platform::MonitorDevice& monitor);

// The monitors in display order; empty without a display.
std::vector<ovist_protocol::status::MonitorInfo> list_monitors();

}  // namespace ovist_capture::devices
