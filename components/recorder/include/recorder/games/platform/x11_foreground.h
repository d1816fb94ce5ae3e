// The foreground probe of an X desktop: the active window (`_NET_ACTIVE_WINDOW`, else the input
// focus), its process (`_NET_WM_PID`, /proc), its client rectangle on the root window, the RandR
// monitor it overlaps most, and its state (map state, `_NET_WM_STATE_HIDDEN`, the desktop
// window type or the root itself). On a Wayland session the display is Xwayland, which knows only
// its own windows: the property alone names an X window in front, and without one the foreground
// is unknown (a Wayland window may hold it), never the desktop or the last X window focused.
// Keeps nothing between calls; blocking.
#pragma once

#include <span>

#include "recorder/games/fullscreen.h"

namespace ovist_recorder::games::platform {

class X11ForegroundProbe : public fullscreen::ForegroundProbe {
 public:
  explicit X11ForegroundProbe(bool wayland_session = false) : wayland_(wayland_session) {}
  // None without a display, without a foreground window or its pid, or when the window's
  // geometry cannot be read.
  std::optional<fullscreen::ForegroundWindow> foreground() override;

 private:
  bool wayland_;
};

// The monitor that overlaps `window` most (the first on a tie); without any overlap the nearest
// one; none without monitors.
std::optional<fullscreen::Rect> monitor_of(const fullscreen::Rect& window, std::span<const fullscreen::Rect> monitors);

}  // namespace ovist_recorder::games::platform
