// The foreground probe of an X desktop: the active window (`_NET_ACTIVE_WINDOW`, else the input
// focus), its process (`_NET_WM_PID`, /proc), its client rectangle on the root window, the RandR
// monitor it overlaps most, and its state (map state, `_NET_WM_STATE_HIDDEN`, the desktop
// window type or the root itself). Keeps nothing between calls; blocking.
#pragma once

#include <span>

#include "recorder/games/fullscreen.h"

namespace ovist_recorder::games::platform {

class X11ForegroundProbe : public fullscreen::ForegroundProbe {
 public:
  // None without a display, without a foreground window or its pid, or when the window's
  // geometry cannot be read.
  std::optional<fullscreen::ForegroundWindow> foreground() override;
};

// The monitor that overlaps `window` most (the first on a tie); without any overlap the nearest
// one; none without monitors.
std::optional<fullscreen::Rect> monitor_of(const fullscreen::Rect& window, std::span<const fullscreen::Rect> monitors);

}  // namespace ovist_recorder::games::platform
