// Building and placing the overlay; the foreground window from _NET_ACTIVE_WINDOW.
#include "overlay/overlay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovist_desktop::overlay {

framework::WindowSpec window_spec() {
  framework::WindowSpec w;
  w.label = kLabel;
  w.title = "Halvane overlay";
  w.page = "index.html#/overlay";
  w.width = 384;
  w.height = 200;
  w.resizable = false;
  w.decorated = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focus_on_map = false;
  w.accept_focus = false;
  w.click_through = true;
  w.background = {0, 0, 0, 0};
  return w;
}

std::expected<void, std::string> build(framework::App& app) {
  auto w = app.build_window(window_spec());
  if (!w) return std::unexpected(w.error());
  return {};
}

namespace {

std::uint32_t extent(double logical, double scale, std::uint32_t limit) {
  const double v = std::round(logical * scale);
  const std::uint32_t e = (!std::isfinite(v) || v <= 0) ? 0 : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
  return std::min(e, limit);
}

std::int32_t sat(std::int64_t v) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// The centre of the foreground window, from the window manager's hints.
std::optional<std::pair<std::int32_t, std::int32_t>> foreground_centre() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Atom active = XInternAtom(x, "_NET_ACTIVE_WINDOW", True);
  if (active == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, DefaultRootWindow(x), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success)
    return std::nullopt;
  ::Window w = (data && count == 1 && format == 32) ? *reinterpret_cast<::Window*>(data) : 0;
  if (data) XFree(data);
  if (w == 0) return std::nullopt;
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attrs{};
  ::Window child;
  int rx = 0, ry = 0;
  const bool ok = XGetWindowAttributes(x, w, &attrs) && XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !ok) return std::nullopt;
  return std::pair{static_cast<std::int32_t>(rx + attrs.width / 2), static_cast<std::int32_t>(ry + attrs.height / 2)};
}

}  // namespace

Position corner_position(const framework::Monitor& display, OverlayCorner corner) {
  const auto& g = display.geometry;
  const std::uint32_t w = extent(384, display.scale, g.width), h = extent(200, display.scale, g.height);
  const bool right = corner == OverlayCorner::top_right || corner == OverlayCorner::bottom_right;
  const bool bottom = corner == OverlayCorner::bottom_left || corner == OverlayCorner::bottom_right;
  const std::int32_t x = right ? sat(static_cast<std::int64_t>(g.x) + (g.width - w)) : g.x;
  const std::int32_t y = bottom ? sat(static_cast<std::int64_t>(g.y) + (g.height - h)) : g.y;
  return Position{x, y, w, h};
}

std::expected<void, std::string> show_overlay(framework::App& app, std::optional<OverlayCorner> corner) {
  auto* w = app.window(kLabel);
  if (!w) return {};
  if (!corner) {
    w->hide();
    return {};
  }
  std::optional<framework::Monitor> display;
  if (auto centre = foreground_centre()) display = framework::monitor_at(centre->first, centre->second);
  if (!display) display = framework::primary_monitor();
  if (display) {
    const auto p = corner_position(*display, *corner);
    w->move(p.x, p.y);
    w->resize(p.width, p.height);
    w->move(p.x, p.y);
  }
  w->show_without_focus();
  return {};
}

}  // namespace ovist_desktop::overlay
