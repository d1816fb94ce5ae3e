// The X11 foreground probe over Xlib, the capture layer's connection and monitor list.
#include "recorder/games/platform/x11_foreground.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "capture/platform/monitors.h"
#include "capture/platform/processes.h"
#include "capture/platform/x_display.h"

// Xlib last: its macros (None, Status, True, …) would reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ovist_recorder::games::platform {
namespace {

using fullscreen::Rect;
using fullscreen::WindowState;

// The items of a 32-bit property (XA_WINDOW, XA_CARDINAL, XA_ATOM); empty when absent.
std::vector<unsigned long> property32(Display* d, Window w, const char* name, Atom type) {
  // With True the atom is only looked up, not created, and None means that no client has ever
  // named this property.
  const Atom prop = XInternAtom(d, name, True);
  if (prop == None) return {};
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(d, w, prop, 0, 1024, False, type, &actual, &format, &count, &after, &data);
  std::vector<unsigned long> out;
  // Xlib delivers format 32 items as an array of long, even where long has 64 bits, so reading
  // them as 32-bit integers would split each item.
  if (rc == Success && data != nullptr && format == 32 && actual == type) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool has_atom(Display* d, Window w, const char* property, const char* value) {
  const Atom wanted = XInternAtom(d, value, True);
  // An atom the server does not know cannot be in a window's list.
  if (wanted == None) return false;
  const auto atoms = property32(d, w, property, XA_ATOM);
  return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

// None when no window is known to be in front.
Window active_window(Display* d, Window root, bool wayland) {
  const auto active = property32(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active.empty() && active[0] != None) return active[0];
  // The input focus is consulted only outside Wayland, where a missing _NET_ACTIVE_WINDOW is the
  // final answer.
  if (wayland) return None;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // PointerRoot is a marker and not a window id, so it must not reach calls that take a window.
  // The caller gives up on the root.
  if (focus == PointerRoot) return root;
  return focus;
}

// Keeps a far edge within Rect's range: 2147483000 plus a width of 1000 becomes 2147483647 and
// does not wrap.
std::int32_t clamp32(long long v) {
  return static_cast<std::int32_t>(std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
}

// The shared area in pixels, or 0 when the rectangles merely touch. A window spanning 0 to 1920
// and a monitor starting at 1900, both 1080 high, share 20 * 1080 = 21600.
long long overlap(const Rect& a, const Rect& b) {
  const long long w = std::min<long long>(a.right, b.right) - std::max<long long>(a.left, b.left);
  const long long h = std::min<long long>(a.bottom, b.bottom) - std::max<long long>(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared gap, which is enough for ranking: gaps of 3 across and 4 down give 25. An axis on
// which the rectangles overlap adds 0.
long long distance(const Rect& a, const Rect& b) {
  const long long dx = std::max<long long>({0, static_cast<long long>(b.left) - a.right, static_cast<long long>(a.left) - b.right});
  const long long dy = std::max<long long>({0, static_cast<long long>(b.top) - a.bottom, static_cast<long long>(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

// Takes the monitor with the largest overlap, or the nearest one when the window lies outside them
// all. The first in the list wins a tie, and an empty list gives nullopt.
std::optional<Rect> monitor_of(const Rect& window, std::span<const Rect> monitors) {
  const Rect* best = nullptr;
  long long best_area = 0;
  for (const auto& m : monitors) {
    const auto area = overlap(window, m);
    if (area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  if (best) return *best;
  long long best_distance = std::numeric_limits<long long>::max();
  for (const auto& m : monitors) {
    const auto dist = distance(window, m);
    if (dist < best_distance) {
      best = &m;
      best_distance = dist;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

// Connects anew on each call and gives nullopt when the window, its pid or its geometry cannot be
// read. An unreadable image path is no such failure: `exe` stays empty, and check then rejects a
// shown fullscreen window with no_executable.
std::optional<fullscreen::ForegroundWindow> X11ForegroundProbe::foreground() {
  auto display = ovist_capture::platform::open_display();
  if (!display) return std::nullopt;
  Display* d = display->get();
  const Window root = display->root();
  const Window w = active_window(d, root, wayland_);
  if (w == None) return std::nullopt;
  const auto pids = w == root ? std::vector<unsigned long>{} : property32(d, w, "_NET_WM_PID", XA_CARDINAL);
  // The pid is a property the client sets itself, so it may be absent, and it is range-checked
  // before being narrowed to 32 bits.
  if (pids.empty() || pids[0] == 0 || pids[0] > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  fullscreen::ForegroundWindow out;
  out.pid = static_cast<std::uint32_t>(pids[0]);
  if (auto path = ovist_capture::platform::process_image_path(out.pid)) out.exe = std::filesystem::path(*path);

  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, w, &attrs) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = None;
  // The position in the attributes is relative to the parent, which may be a window manager's
  // frame, so the window's origin is translated to root coordinates.
  if (XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child) == 0) return std::nullopt;
  out.client = Rect{x, y, clamp32(static_cast<long long>(x) + attrs.width), clamp32(static_cast<long long>(y) + attrs.height)};

  std::vector<Rect> monitors;
  for (const auto& m : ovist_capture::platform::monitor_devices(*display))
    monitors.push_back(Rect{m.x, m.y, clamp32(static_cast<long long>(m.x) + m.width), clamp32(static_cast<long long>(m.y) + m.height)});
  // Without a monitor list the whole X screen stands in as one monitor.
  if (monitors.empty()) {
    const int screen = DefaultScreen(d);
    monitors.push_back(Rect{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)});
  }
  const auto monitor = monitor_of(out.client, monitors);
  if (!monitor) return std::nullopt;
  out.monitor = *monitor;

  // The desktop type is tested first because a desktop window is usually mapped and as large as
  // the screen, and would otherwise count as shown.
  if (has_atom(d, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP")) {
    out.state = WindowState::desktop;
  } else if (attrs.map_state != IsViewable) {
    out.state = WindowState::hidden;
  } else if (has_atom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN")) {
    out.state = WindowState::minimised;
  } else {
    out.state = WindowState::shown;
  }
  return out;
}

}  // namespace ovist_recorder::games::platform
