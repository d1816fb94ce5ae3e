// The diagnostic form of the captured surface, and the choice between X and the screen cast
// portal.
#include "capture/pipeline/surface.h"

#include <fmt/format.h>

#include "capture/platform/portal.h"
#include "capture/platform/x_display.h"
#include "runtime/log.h"

namespace ovist_capture::pipeline {

namespace {
constexpr const char* kTarget = "ovist_capture::pipeline";
}

const char* kind_name(SurfaceKind kind) { return kind == SurfaceKind::Window ? "Window" : "Display"; }

std::string CaptureSurface::debug() const {
  if (kind == SurfaceKind::Window) return fmt::format("Window {{ xid: {} }}", handle);
  if (portal) return fmt::format("Display {{ portal node: {} }}", handle);
  return fmt::format("Display {{ monitor: {} }}", handle);
}

CaptureResult<std::shared_ptr<platform::PortalScreenCast>> portal_source(const session::CaptureSource& source,
                                                                         bool show_cursor) {
  if (!std::holds_alternative<session::PrimaryMonitor>(source)) return nullptr;
  if (platform::open_display()) return nullptr;
  if (!platform::screencast_portal_available(kPortalProbeLimit)) return nullptr;
  platform::PortalOptions options;
  options.show_cursor = show_cursor;
  auto cast = platform::PortalScreenCast::open(options);
  if (!cast) return std::unexpected(CaptureError(Build{cast.error()}));
  OVIST_LOG_INFO(kTarget, "capturing the monitor the screen cast portal shares", {"node", cast->stream().node_id},
                 {"width", cast->stream().width}, {"height", cast->stream().height});
  return std::make_shared<platform::PortalScreenCast>(std::move(*cast));
}

std::optional<ovist_protocol::status::ScreenCapture> screen_capture() {
  using ovist_protocol::status::ScreenCapture;
  if (platform::open_display()) return ScreenCapture::x11;
  if (platform::screencast_portal_available(kPortalProbeLimit)) return ScreenCapture::screen_cast_portal;
  return std::nullopt;
}

}  // namespace ovist_capture::pipeline
