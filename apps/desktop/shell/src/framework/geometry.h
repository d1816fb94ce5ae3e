// Rectangles and monitors in physical pixels, as the window placement rules work with them.
#pragma once

#include <cstdint>
#include <optional>

typedef struct _GdkDisplay GdkDisplay;

namespace ovist_desktop::framework {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect geometry;   // the whole monitor
  Rect work_area;  // the monitor less the panels
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

// GDK's view of the screen of `display` (none: the default one); main thread only.
std::optional<Monitor> primary_monitor(GdkDisplay* display = nullptr);
std::optional<Monitor> monitor_at(std::int32_t x, std::int32_t y, GdkDisplay* display = nullptr);

}  // namespace ovist_desktop::framework
