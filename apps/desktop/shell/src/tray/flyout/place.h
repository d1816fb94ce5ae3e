// Where the flyout goes: against the panel's edge, centred on the icon, inside the work area.
// Pure functions over physical pixels.
#pragma once

#include "framework/geometry.h"

namespace ovist_desktop::tray::flyout {

enum class TaskbarEdge { bottom, top, left, right };

struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Placement&) const = default;
};

TaskbarEdge taskbar_edge(const framework::Monitor& monitor, const framework::Rect& anchor);
Placement place(const framework::Rect& anchor, const framework::Monitor& monitor, double logical_width, double logical_height);

}  // namespace ovist_desktop::tray::flyout
