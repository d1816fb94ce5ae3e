// What a capture records: one window from X (by its id), one monitor of the X screen (by its
// rectangle on the root window), or the monitor the screen cast portal shares (by its PipeWire
// stream). One alternative a source, chosen once when the capture starts; the graph, the session
// and the bus thread ask the source what they need of it (its element, its size, whether it is
// still there, what its loss does), so a new source is a new alternative here and nothing else.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture/error.h"
#include "capture/platform/monitors.h"
#include "capture/session/config.h"
#include "protocol/status/capture_devices.h"

namespace ovist_capture::platform {
class PortalScreenCast;
}

namespace ovist_capture::pipeline {

// What the capture's owner hears of when the surface goes: a window or a display.
enum class SurfaceKind { Window, Display };

// What the bus thread does when the source has gone or its element fails.
enum class WhenGone {
  // Tell the owner (SurfaceLost) and keep the graph: an X window closed or a monitor unplugged.
  report,
  // End the capture with the failure, keeping what it recorded (end of stream drains the
  // graph): a screen cast the desktop stopped sharing, or whose stream died.
  end_capture,
};

// What a look at the source finds.
enum class Presence {
  here,
  // The window closed or was unmapped, the monitor was unplugged, the desktop stopped sharing.
  gone,
  // The X display it is on went away (its server ended): nothing more can be recorded from it,
  // and the capture fails with kXDisplayGone.
  unreachable,
};
inline constexpr const char* kXDisplayGone = "the X display went away";

// The element that produces a source's picture, as a pipeline description names it: its factory
// and its properties in the order they are set, each in its text form.
struct SourceElement {
  std::string factory;
  std::vector<std::pair<std::string, std::string>> properties;

  // "ximagesrc xid=77 use-damage=false show-pointer=true".
  std::string description() const;
};

// What a source's element takes from the capture's configuration.
struct SourceWishes {
  std::uint32_t fps = 0;
  bool show_cursor = true;
};

// A screen cast's stream that has died (the portal's backend or PipeWire gone) sends nothing
// and says nothing, while one of a still screen sends its last frame again at the frame rate:
// its source posts this error once no frame came for this long. The first frame may take
// longer (the capture's `first_frame_limit`, session::kScreenCastFirstFrameLimit unless the
// recorder was told otherwise).
inline constexpr std::chrono::seconds kScreenCastStallLimit{4};
inline constexpr const char* kScreenCastStalled = "the screen cast stopped: no picture came from the desktop for 4s";
// "the screen cast stopped: no picture came from the desktop for 20s".
std::string screen_cast_never_started(std::chrono::seconds limit);

// Each source below answers the same questions, checked when the variant is visited:
//   kSurface, kWhenGone, kGone  what its loss is called and does;
//   element(wishes)             its element's description;
//   follow(element)             what else watches that element once made;
//   presence()                  whether it is still there, asked repeatedly (the bus thread's
//                               polling), keeping what it can between looks (an X source its
//                               connection: a server that went away is unreachable, not a
//                               window or monitor gone);
//   debug()                     its diagnostic form.

// One window recorded from X: a window of an X11 session, or a game's own X window on Xwayland.
struct XWindow {
  static constexpr SurfaceKind kSurface = SurfaceKind::Window;
  static constexpr WhenGone kWhenGone = WhenGone::report;
  static constexpr const char* kGone = "the window is gone or no longer mapped";

  std::uint64_t xid = 0;
  std::int64_t width = 0;  // its client area when the capture started
  std::int64_t height = 0;

  SourceElement element(const SourceWishes& wishes) const;
  void follow(GstElement*) const {}
  std::function<Presence()> presence() const;
  std::string debug() const;  // "Window { xid: 1234 }"
};

// One monitor recorded from the X screen, by its rectangle on the root window.
struct XMonitor {
  static constexpr SurfaceKind kSurface = SurfaceKind::Display;
  static constexpr WhenGone kWhenGone = WhenGone::report;
  static constexpr const char* kGone = "the monitor is no longer connected";

  std::uint64_t handle = 0;  // the monitor's name atom: it is there while the monitor list names it
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  SourceElement element(const SourceWishes& wishes) const;
  void follow(GstElement*) const {}
  std::function<Presence()> presence() const;
  std::string debug() const;  // "Display { monitor: 77 }"
};

// The monitor the screen cast portal shares, through pipewiresrc. The session keeps the stream
// open and goes with the last copy of the source, after the graph that records it.
struct ScreenCast {
  static constexpr SurfaceKind kSurface = SurfaceKind::Display;
  static constexpr WhenGone kWhenGone = WhenGone::end_capture;
  static constexpr const char* kGone = "the portal closed the screen cast session";

  std::shared_ptr<platform::PortalScreenCast> session;  // none only in tests of the description
  int pipewire_fd = -1;  // the session's PipeWire remote (pipewiresrc takes its own copy)
  std::uint32_t node = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // How long the stream may take to send its first picture.
  std::chrono::seconds first_frame_limit = session::kScreenCastFirstFrameLimit;

  SourceElement element(const SourceWishes& wishes) const;
  // The stall watch (kScreenCastStalled) and the frame copy and size check (portal_frames.h).
  void follow(GstElement* element) const;
  // There until the portal closes its session; never unreachable.
  std::function<Presence()> presence() const;
  std::string debug() const;  // "Display { portal node: 57 }"
};

using VideoSource = std::variant<XWindow, XMonitor, ScreenCast>;

SurfaceKind surface_kind(const VideoSource& source);
WhenGone when_gone(const VideoSource& source);
// Why the polling found the source gone: "the window is gone or no longer mapped".
const char* gone_text(const VideoSource& source);
SourceElement source_element(const VideoSource& source, const SourceWishes& wishes);
std::function<Presence()> presence_check(const VideoSource& source);
std::string debug(const VideoSource& source);

struct SourceSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// The picture's size when the capture started.
SourceSize source_size(const VideoSource& source);

// The grant the screen cast portal returned for the next cast (empty when it gave none); none
// for a source that is no screen cast.
std::optional<std::string> screen_cast_grant(const VideoSource& source);

// The source's element, made from its description and followed as the source asks; floating.
// Fails with `MissingElement` where the factory is not installed, and with `Build` where a
// property is unknown to the element or its text does not fit the property.
CaptureResult<GstElement*> make_source_element(const VideoSource& source, const SourceWishes& wishes);

// Which source the rule below picks, before anything is opened.
enum class VideoSourceKind { x_window, x_monitor, screen_cast };
// "X display" or "screen cast portal", as the choice is logged.
const char* backend_name(VideoSourceKind kind);

// How long the source choice waits for the session bus to say whether a portal is there.
inline constexpr std::chrono::seconds kPortalProbeLimit{5};

// What records a capture's picture, and why.
struct SourceChoice {
  VideoSourceKind source = VideoSourceKind::x_monitor;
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

// The source a capture records, chosen as above from this process's session, and opened: the
// window's client size read, the monitor found in `monitors`, or the portal's screen cast
// started (putting its grant where the configuration asks). The choice and its reason are
// logged. Fails with `WindowNotFound` or `MonitorNotFound`; a portal that refuses, does not
// answer in time or shares a stream without a size fails with `Build` and its text.
CaptureResult<VideoSource> open_source(const session::CaptureConfig& config,
                                       const std::vector<platform::MonitorDevice>& monitors);

// How a capture of the primary monitor would record it by the choice above: through the screen
// cast portal on a Wayland session or where no X display opens and a portal answers, from the X
// server where a display opens on another session, else none.
std::optional<ovist_protocol::status::ScreenCapture> screen_capture();

}  // namespace ovist_capture::pipeline
