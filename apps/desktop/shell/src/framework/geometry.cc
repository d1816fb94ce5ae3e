// Monitors from GDK, converted from its application pixels to physical ones.
#include "framework/geometry.h"

#include <gtk/gtk.h>

#include <cmath>

namespace ovist_desktop::framework {

namespace {

// Reads monitors from GDK and returns their whole and work areas multiplied by the monitor's own
// whole-number scale. Both lookups fall back to the default display, return nothing when there is
// none, and pass the monitor they chose through describe.
Rect physical(const GdkRectangle& r, int scale) {
  // At scale 2 a monitor of 1280 by 720 becomes 2560 by 1440. A negative size is raised to 0
  // first, since the unsigned cast would turn it into a huge one.
  return Rect{r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(0, r.width * scale)),
              static_cast<std::uint32_t>(std::max(0, r.height * scale))};
}

Monitor describe(GdkMonitor* m) {
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  const int scale = gdk_monitor_get_scale_factor(m);
  return Monitor{physical(geometry, scale), physical(work, scale), static_cast<double>(scale)};
}

}  // namespace

std::optional<Monitor> primary_monitor(GdkDisplay* display) {
  if (!display) display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // GDK may know of no primary monitor although some are connected; the first one then stands in.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return describe(m);
}

std::optional<Monitor> monitor_at(std::int32_t x, std::int32_t y, GdkDisplay* display) {
  if (!display) display = gdk_display_get_default();
  if (!display) return std::nullopt;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    auto m = describe(gdk_display_get_monitor(display, i));
    const auto& g = m.geometry;
    // The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 0 to 1919,
    // and 1920 belongs to its neighbour. The sums are 64-bit so that an offset plus a width can't
    // overflow.
    if (x >= g.x && y >= g.y && static_cast<std::int64_t>(x) < g.x + static_cast<std::int64_t>(g.width) &&
        static_cast<std::int64_t>(y) < g.y + static_cast<std::int64_t>(g.height))
      return m;
  }
  return std::nullopt;
}

}  // namespace ovist_desktop::framework
