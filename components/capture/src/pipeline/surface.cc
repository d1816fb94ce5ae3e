// The diagnostic form of the captured surface, and the choice between X and the screen cast
// portal.
#include "capture/pipeline/surface.h"

#include <fmt/format.h>

#include "runtime/desktop_session.h"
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

SourceChoice choose_source(const session::CaptureSource& source, bool wayland, bool x_display,
                           const std::function<bool()>& portal_answers) {
  if (std::holds_alternative<session::Window>(source))
    return {false, wayland ? "a game's own X window, recorded on Xwayland" : "a window is recorded from X"};
  if (wayland) return {true, "a Wayland session: its screen is shared through the screen cast portal"};
  if (x_display) return {false, "an X11 session"};
  if (std::holds_alternative<session::PrimaryMonitor>(source) && portal_answers())
    return {true, "no X display, and a screen cast portal answers"};
  return {false, "no X display, and no screen cast portal for this monitor"};
}

CaptureResult<std::shared_ptr<platform::PortalScreenCast>> portal_source(const session::CaptureConfig& config) {
  const bool wayland = ovist_runtime::desktop::wayland_session();
  const bool x_display = !wayland && platform::open_display().has_value();
  const auto choice = choose_source(config.source, wayland, x_display,
                                    [] { return platform::screencast_portal_available(kPortalProbeLimit); });
  const char* what = std::holds_alternative<session::Window>(config.source) ? "window" : "monitor";
  OVIST_LOG_INFO(kTarget, "video source chosen", {"surface", what},
                 {"source", choice.portal ? "screen cast portal" : "X display"}, {"reason", choice.reason});
  if (!choice.portal) return nullptr;
  platform::PortalOptions options;
  options.show_cursor = config.show_cursor;
  options.restore_token = config.screen_cast.restore_token;
  options.parent_window = config.screen_cast.parent_window;
  auto cast = platform::PortalScreenCast::open(options);
  const auto& slot = config.screen_cast.next_grant;
  if (!cast) {
    if (slot && cast.error().grant) *slot = std::move(cast.error().grant);
    return std::unexpected(CaptureError(Build{std::move(cast.error().text)}));
  }
  // Kept even when the capture fails later: the portal has spent the grant sent.
  if (slot) *slot = cast->restore_token();
  OVIST_LOG_INFO(kTarget, "capturing the monitor the screen cast portal shares", {"node", cast->stream().node_id},
                 {"width", cast->stream().width}, {"height", cast->stream().height});
  return std::make_shared<platform::PortalScreenCast>(std::move(*cast));
}

std::optional<ovist_protocol::status::ScreenCapture> screen_capture() {
  using ovist_protocol::status::ScreenCapture;
  const bool wayland = ovist_runtime::desktop::wayland_session();
  const bool x_display = !wayland && platform::open_display().has_value();
  const auto choice = choose_source(session::PrimaryMonitor{}, wayland, x_display,
                                    [] { return platform::screencast_portal_available(kPortalProbeLimit); });
  if (choice.portal) return ScreenCapture::screen_cast_portal;
  if (x_display) return ScreenCapture::x11;
  return std::nullopt;
}

}  // namespace ovist_capture::pipeline
