// The monitor list the recorder reports: the capturable monitors as protocol records. On a
// Wayland session that is the one screen the screen cast portal shares, whichever the user picks
// in the portal; Xwayland's monitors (XWAYLAND0, ...) are never offered, since recording them
// records Xwayland's empty root window.
#pragma once

#include <string_view>
#include <vector>

#include "capture/platform/monitors.h"
#include "protocol/status/capture_devices.h"

namespace ovist_capture::devices {

// The id and name of the screen the portal shares, as the monitor list gives it.
inline constexpr std::string_view kSharedScreenId = "portal";
inline constexpr std::string_view kSharedScreenName = "Shared screen";

ovist_protocol::status::MonitorInfo monitor_info(const platform::MonitorDevice& monitor);

// The monitors of `x_monitors` in display order; on a Wayland session only the shared screen,
// primary, with the size of Xwayland's primary (else first) monitor where there is one, else 0x0.
std::vector<ovist_protocol::status::MonitorInfo> listed_monitors(const std::vector<platform::MonitorDevice>& x_monitors,
                                                                 bool wayland);

// The same for this desktop; empty without a display on another session.
std::vector<ovist_protocol::status::MonitorInfo> list_monitors();

}  // namespace ovist_capture::devices
