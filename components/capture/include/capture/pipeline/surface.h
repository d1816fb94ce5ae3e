// What a capture records: one window (by X window id), one monitor (by its RandR name atom), or
// the monitor the screen cast portal shares (by its PipeWire node). Kept for the checks that
// tell whether the surface has gone and for diagnostics; the choice between X and the portal
// lies here too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// A screen cast's stream that has died (the portal's backend or PipeWire gone) sends nothing
// and says nothing, while one of a still screen sends its last frame again at the frame rate:
// its source posts this error once no frame came for this long.
inline constexpr std::chrono::seconds kScreenCastStallLimit{4};
inline constexpr const char* kScreenCastStalled = "the screen cast stopped: no picture came from the desktop for 4s";

// What records a capture's picture, and why.
struct SourceChoice {
  bool portal = false;  // the screen cast portal's stream; else X (ximagesrc)
  const char* reason = "";
};

// The choice for `source` on a session of the given kind, where an X display does or does not
// open:
// - a window: X, also on a Wayland session (a game's own X window under Xwayland);
// - a monitor on a Wayland session: the portal, whether or not Xwayland gives an X display (its
//   root window holds no picture of the screen);
// - a monitor on another session: X where a display opens; else the portal for the primary
//   monitor where `portal_answers` says one does (asked only then), and X (which then fails as
//   without any display) otherwise.
SourceChoice choose_source(const session::CaptureSource& source, bool wayland, bool x_display,
                           const std::function<bool()>& portal_answers);

// The screen cast session a capture records, chosen as above from this process's session; none
// where X records it. The choice and its reason are logged. A portal that refuses, or does not
// answer in time, fails with `Build` and the portal's text.
CaptureResult<std::shared_ptr<platform::PortalScreenCast>> portal_source(const session::CaptureConfig& config);

// How a capture of the primary monitor would record it by the choice above: through the screen
// cast portal on a Wayland session or where no X display opens and a portal answers, from the X
// server where a display opens on another session, else none.
std::optional<ovist_protocol::status::ScreenCapture> screen_capture();

}  // namespace ovist_capture::pipeline
