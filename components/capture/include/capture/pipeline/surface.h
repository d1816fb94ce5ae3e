// What a capture records: one window (by X window id), one monitor (by its RandR name atom), or
// the monitor the screen cast portal shares (by its PipeWire node). Kept for the checks that
// tell whether the surface has gone and for diagnostics; the source choice lies here too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/error.h"
#include "capture/session/config.h"
#include "protocol/status/capture_devices.h"

namespace ovist_capture::platform {
class PortalScreenCast;
}

namespace ovist_capture::pipeline {

enum class SurfaceKind { Window, Display };

struct CaptureSurface {
  SurfaceKind kind = SurfaceKind::Display;
  std::uint64_t handle = 0;  // the window's XID, the monitor's handle, or the portal stream's node
  bool portal = false;       // a monitor shared by the screen cast portal

  // "Window { xid: 1234 }", "Display { monitor: 77 }" or "Display { portal node: 57 }".
  std::string debug() const;
  bool operator==(const CaptureSurface&) const = default;
};

// "Window" or "Display".
const char* kind_name(SurfaceKind kind);

// How long the source choice waits for the session bus to say whether a portal is there.
inline constexpr std::chrono::seconds kPortalProbeLimit{5};

// The screen cast session a capture of the primary monitor records where there is no X display
// but a screen cast portal answers on the session bus; none where X serves the capture, for a
// window or a monitor by name (the portal cannot pick those), or when no portal answers, so the
// capture fails as it would without any display. A portal that refuses or does not answer in
// time fails with `Build` and the portal's text.
CaptureResult<std::shared_ptr<platform::PortalScreenCast>> portal_source(const session::CaptureSource& source,
                                                                         bool show_cursor);

// How a capture of the primary monitor would record it by the choice above: from the X server
// where an X display opens, else through the screen cast portal where one answers, else none.
std::optional<ovist_protocol::status::ScreenCapture> screen_capture();

}  // namespace ovist_capture::pipeline
