// The capture's video sources: what each records and how its element is made, whether it is
// still there, and the choice between X and the screen cast portal that opens one when a capture
// starts (the session's start, on the blocking pool).
#include "capture/pipeline/surface.h"

#include <fmt/format.h>

#include <algorithm>

#include "capture/audio/stall_watch.h"
#include "capture/pipeline/portal_frames.h"
#include "capture/platform/portal.h"
#include "capture/platform/windows.h"
#include "capture/platform/x_display.h"
#include "runtime/desktop_session.h"
#include "runtime/log.h"

namespace ovist_capture::pipeline {

namespace {

constexpr const char* kTarget = "ovist_capture::pipeline";

const char* flag(bool on) { return on ? "true" : "false"; }

// What ximagesrc takes after its region: X's damage events are not followed (every frame is
// taken whole), and the pointer is drawn as the user asked.
void x_wishes(SourceElement& element, const SourceWishes& wishes) {
  element.properties.emplace_back("use-damage", "false");
  element.properties.emplace_back("show-pointer", flag(wishes.show_cursor));
}

// Sets `name` on `element` from its text form, as a pipeline description would.
CaptureResult<void> set_property(GstElement* element, const std::string& factory, const std::string& name,
                                 const std::string& text) {
  GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name.c_str());
  if (!property || !(property->flags & G_PARAM_WRITABLE))
    return std::unexpected(CaptureError(Build{fmt::format("{} has no property {}", factory, name)}));
  GValue value = G_VALUE_INIT;
  g_value_init(&value, property->value_type);
  if (!gst_value_deserialize(&value, text.c_str())) {
    g_value_unset(&value);
    return std::unexpected(CaptureError(Build{fmt::format("{}: {} cannot be {}", factory, name, text)}));
  }
  g_object_set_property(G_OBJECT(element), name.c_str(), &value);
  g_value_unset(&value);
  return {};
}

CaptureResult<VideoSource> open_x_window(const session::Window& window) {
  auto xid = platform::parse_window_id(window.handle);
  if (!xid) return std::unexpected(CaptureError(WindowNotFound{window.handle}));
  auto size = platform::window_client_size(*xid);
  if (!size) return std::unexpected(CaptureError(WindowNotFound{window.handle}));
  return XWindow{*xid, size->width, size->height};
}

XMonitor x_monitor_of(const platform::MonitorDevice& m) { return XMonitor{m.hmonitor, m.x, m.y, m.width, m.height}; }

CaptureResult<VideoSource> open_x_monitor(const session::CaptureSource& source,
                                          const std::vector<platform::MonitorDevice>& monitors) {
  if (const auto* m = std::get_if<session::Monitor>(&source)) {
    auto it = std::find_if(monitors.begin(), monitors.end(), [&](const auto& d) { return d.path == m->name; });
    if (it == monitors.end()) return std::unexpected(CaptureError(MonitorNotFound{m->name}));
    return x_monitor_of(*it);
  }
  auto it = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
  if (it == monitors.end()) it = monitors.begin();
  if (it == monitors.end()) return std::unexpected(CaptureError(MonitorNotFound{"primary"}));
  return x_monitor_of(*it);
}

CaptureResult<VideoSource> open_screen_cast(const session::CaptureConfig& config) {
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
  const auto stream = cast->stream();
  OVIST_LOG_INFO(kTarget, "capturing the monitor the screen cast portal shares", {"node", stream.node_id},
                 {"width", stream.width}, {"height", stream.height});
  if (stream.width <= 0 || stream.height <= 0)
    return std::unexpected(CaptureError(Build{"the screen cast portal gave no stream size"}));
  auto session = std::make_shared<platform::PortalScreenCast>(std::move(*cast));
  const int fd = session->pipewire_fd();
  return ScreenCast{std::move(session), fd, stream.node_id, stream.width, stream.height,
                    config.screen_cast.first_frame_limit};
}

}  // namespace

std::string SourceElement::description() const {
  std::string out = factory;
  for (const auto& [name, value] : properties) out += fmt::format(" {}={}", name, value);
  return out;
}

// An X window, by its id.

SourceElement XWindow::element(const SourceWishes& wishes) const {
  SourceElement out{"ximagesrc", {{"xid", std::to_string(xid)}}};
  x_wishes(out, wishes);
  return out;
}

namespace {

// One connection for every look at an X source; a server that went away leaves nothing to look
// at.
class XLook {
 public:
  // The connection to look through, none when the server cannot be reached.
  const platform::XDisplay* display() {
    if (!display_) display_ = platform::open_display();
    return display_ ? &*display_ : nullptr;
  }
  // What the look through `display()` found, `found` unless the connection was lost on the way.
  Presence after(bool found) const {
    if (display_->lost()) return Presence::unreachable;
    return found ? Presence::here : Presence::gone;
  }

 private:
  std::optional<platform::XDisplay> display_;
};

}  // namespace

std::function<Presence()> XWindow::presence() const {
  auto look = std::make_shared<XLook>();
  return [xid = xid, look] {
    const auto* display = look->display();
    if (!display) return Presence::unreachable;
    return look->after(platform::window_client_size(*display, xid).has_value());
  };
}

std::string XWindow::debug() const { return fmt::format("Window {{ xid: {} }}", xid); }

// An X monitor, by its inclusive rectangle on the root window.

SourceElement XMonitor::element(const SourceWishes& wishes) const {
  const auto corner = [](std::int32_t v) { return std::to_string(std::max(v, 0)); };
  SourceElement out{"ximagesrc",
                    {{"startx", corner(x)},
                     {"starty", corner(y)},
                     {"endx", corner(x + width - 1)},
                     {"endy", corner(y + height - 1)}}};
  x_wishes(out, wishes);
  return out;
}

std::function<Presence()> XMonitor::presence() const {
  auto look = std::make_shared<XLook>();
  return [handle = handle, look] {
    const auto* display = look->display();
    if (!display) return Presence::unreachable;
    auto monitors = platform::monitor_devices(*display);
    return look->after(
        std::any_of(monitors.begin(), monitors.end(), [&](const auto& m) { return m.hmonitor == handle; }));
  };
}

std::string XMonitor::debug() const { return fmt::format("Display {{ monitor: {} }}", handle); }

// The screen cast portal's stream.

std::string screen_cast_never_started(std::chrono::seconds limit) {
  return fmt::format("the screen cast stopped: no picture came from the desktop for {}s", limit.count());
}

SourceElement ScreenCast::element(const SourceWishes& wishes) const {
  // A screen cast sends frames when the screen changes: the last one is sent again at the frame
  // rate, so a still screen still records. The portal draws the pointer as it was asked to.
  const auto keepalive_ms = std::max<std::uint32_t>(1, 1000 / std::max<std::uint32_t>(wishes.fps, 1));
  return SourceElement{"pipewiresrc",
                       {{"fd", std::to_string(pipewire_fd)},
                        {"path", std::to_string(node)},
                        {"keepalive-time", std::to_string(keepalive_ms)}}};
}

void ScreenCast::follow(GstElement* element) const {
  // A stream that died sends nothing and reports nothing: its silence is the error.
  audio::watch_for_stall(element, kScreenCastStallLimit, audio::kStallCheck, kScreenCastStalled,
                         {first_frame_limit, screen_cast_never_started(first_frame_limit)});
  follow_portal_frames(element);
}

std::function<Presence()> ScreenCast::presence() const {
  return [session = session] { return session && !session->closed() ? Presence::here : Presence::gone; };
}

std::string ScreenCast::debug() const { return fmt::format("Display {{ portal node: {} }}", node); }

// Any source.

SurfaceKind surface_kind(const VideoSource& source) {
  return std::visit([](const auto& s) { return s.kSurface; }, source);
}

WhenGone when_gone(const VideoSource& source) {
  return std::visit([](const auto& s) { return s.kWhenGone; }, source);
}

const char* gone_text(const VideoSource& source) {
  return std::visit([](const auto& s) { return s.kGone; }, source);
}

SourceElement source_element(const VideoSource& source, const SourceWishes& wishes) {
  return std::visit([&](const auto& s) { return s.element(wishes); }, source);
}

std::function<Presence()> presence_check(const VideoSource& source) {
  return std::visit([](const auto& s) { return s.presence(); }, source);
}

std::string debug(const VideoSource& source) {
  return std::visit([](const auto& s) { return s.debug(); }, source);
}

SourceSize source_size(const VideoSource& source) {
  return std::visit([](const auto& s) { return SourceSize{s.width, s.height}; }, source);
}

std::optional<std::string> screen_cast_grant(const VideoSource& source) {
  const auto* cast = std::get_if<ScreenCast>(&source);
  if (!cast || !cast->session) return std::nullopt;
  return cast->session->restore_token();
}

CaptureResult<GstElement*> make_source_element(const VideoSource& source, const SourceWishes& wishes) {
  const auto described = source_element(source, wishes);
  GstElement* element = gst_element_factory_make(described.factory.c_str(), nullptr);
  if (!element) return std::unexpected(CaptureError(MissingElement{described.factory}));
  for (const auto& [name, text] : described.properties) {
    if (auto ok = set_property(element, described.factory, name, text); !ok) {
      gst_object_unref(gst_object_ref_sink(element));
      return std::unexpected(ok.error());
    }
  }
  std::visit([&](const auto& s) { s.follow(element); }, source);
  return element;
}

// The choice.

const char* backend_name(VideoSourceKind kind) {
  switch (kind) {
    case VideoSourceKind::x_window:
    case VideoSourceKind::x_monitor:
      return "X display";
    case VideoSourceKind::screen_cast:
      return "screen cast portal";
  }
  return "";
}

SourceChoice choose_source(const session::CaptureSource& source, bool wayland, bool x_display,
                           const std::function<bool()>& portal_answers) {
  using enum VideoSourceKind;
  if (std::holds_alternative<session::Window>(source))
    return {x_window, wayland ? "a game's own X window, recorded on Xwayland" : "a window is recorded from X"};
  if (wayland) return {screen_cast, "a Wayland session: its screen is shared through the screen cast portal"};
  if (x_display) return {x_monitor, "an X11 session"};
  if (std::holds_alternative<session::PrimaryMonitor>(source) && portal_answers())
    return {screen_cast, "no X display, and a screen cast portal answers"};
  return {x_monitor, "no X display, and no screen cast portal for this monitor"};
}

namespace {

// What this process's session offers: a Wayland session, and whether an X display opens (only
// asked on another session).
struct Here {
  bool wayland = false;
  bool x_display = false;
};

Here here() {
  const bool wayland = ovist_runtime::desktop::wayland_session();
  return {wayland, !wayland && platform::open_display().has_value()};
}

SourceChoice choose_here(const session::CaptureSource& source, const Here& at) {
  return choose_source(source, at.wayland, at.x_display,
                       [] { return platform::screencast_portal_available(kPortalProbeLimit); });
}

}  // namespace

CaptureResult<VideoSource> open_source(const session::CaptureConfig& config,
                                       const std::vector<platform::MonitorDevice>& monitors) {
  const auto choice = choose_here(config.source, here());
  const char* what = std::holds_alternative<session::Window>(config.source) ? "window" : "monitor";
  OVIST_LOG_INFO(kTarget, "video source chosen", {"surface", what}, {"source", backend_name(choice.source)},
                 {"reason", choice.reason});
  switch (choice.source) {
    case VideoSourceKind::x_window:
      return open_x_window(std::get<session::Window>(config.source));
    case VideoSourceKind::x_monitor:
      return open_x_monitor(config.source, monitors);
    case VideoSourceKind::screen_cast:
      return open_screen_cast(config);
  }
  return std::unexpected(CaptureError(Build{"no video source was chosen"}));
}

std::optional<ovist_protocol::status::ScreenCapture> screen_capture() {
  using ovist_protocol::status::ScreenCapture;
  const auto at = here();
  const auto choice = choose_here(session::PrimaryMonitor{}, at);
  if (choice.source == VideoSourceKind::screen_cast) return ScreenCapture::screen_cast_portal;
  if (at.x_display) return ScreenCapture::x11;
  return std::nullopt;
}

}  // namespace ovist_capture::pipeline
