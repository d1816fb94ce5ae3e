// Placement arithmetic: signed 32-bit, sums saturating, extents capped at the signed maximum.
#include "tray/flyout/place.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ovist_desktop::tray::flyout {

namespace {

// Works out where the flyout window goes, in 64-bit integers so that sums of 32-bit coordinates
// and extents can't overflow, and narrows to 32 bits through sat. place scales the logical size,
// asks taskbar_edge which side the panel is on, sets the window against that side centred on the
// icon, then pushes it into the work area. Nothing is stored between calls.
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

std::int64_t cap(std::uint32_t extent) { return std::min<std::int64_t>(extent, kMax); }
std::int32_t sat(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kMin, kMax)); }

std::uint32_t physical(double logical, double scale) {
  const double v = std::round(logical * scale);
  // Casting a double that uint32 can't hold is undefined, so NaN, infinity, zero, negatives and
  // values that are too large are settled before the cast.
  if (!std::isfinite(v) || v <= 0) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

// Integer halving that rounds down.
std::int64_t half(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

TaskbarEdge taskbar_edge(const framework::Monitor& monitor, const framework::Rect& anchor) {
  const auto& m = monitor.geometry;
  const auto& w = monitor.work_area;
  // The order must match TaskbarEdge, because the winning index is cast to it. With a 1080-high
  // monitor and a work area 1040 high from the same top, the bottom gap is 40.
  const std::int64_t gaps[4] = {
      (m.y + cap(m.height)) - (w.y + cap(w.height)),  // bottom
      static_cast<std::int64_t>(w.y) - m.y,           // top
      static_cast<std::int64_t>(w.x) - m.x,           // left
      (m.x + cap(m.width)) - (w.x + cap(w.width)),    // right
  };
  int best = -1;
  // With >=, the later of two equal gaps wins: bottom and left both 40 gives left.
  for (int i = 0; i < 4; ++i)
    if (gaps[i] > 0 && (best < 0 || gaps[i] >= gaps[best])) best = i;
  if (best >= 0) return static_cast<TaskbarEdge>(best);
  // No side is reserved, as with a panel that hides itself, so the edge nearest the icon's centre
  // decides. The strict comparisons let a tie with bottom fall through to bottom.
  const std::int64_t cx = anchor.x + half(cap(anchor.width)), cy = anchor.y + half(cap(anchor.height));
  const std::int64_t bottom = (m.y + cap(m.height)) - cy, top = cy - m.y, left = cx - m.x, right = (m.x + cap(m.width)) - cx;
  if (right < bottom && right < top && right < left) return TaskbarEdge::right;
  if (left < bottom && left < top) return TaskbarEdge::left;
  if (top < bottom) return TaskbarEdge::top;
  return TaskbarEdge::bottom;
}

Placement place(const framework::Rect& anchor, const framework::Monitor& monitor, double logical_width, double logical_height) {
  const std::uint32_t pw = physical(logical_width, monitor.scale), ph = physical(logical_height, monitor.scale);
  const std::int64_t w = cap(pw), h = cap(ph);
  const std::int64_t cx = sat(anchor.x + half(cap(anchor.width))), cy = sat(anchor.y + half(cap(anchor.height)));
  const auto& wa = monitor.work_area;
  const std::int64_t right = sat(wa.x + cap(wa.width)), bottom = sat(wa.y + cap(wa.height));
  std::int64_t x = 0, y = 0;
  switch (taskbar_edge(monitor, anchor)) {
    case TaskbarEdge::bottom:
      x = cx - half(w);
      // An icon inside the panel lies below the work area, so the work area's bottom wins: icon at
      // 1045, bottom 1040 and height 364 give y = 676.
      y = std::min<std::int64_t>(anchor.y, bottom) - h;
      break;
    case TaskbarEdge::top:
      x = cx - half(w);
      y = std::max<std::int64_t>(sat(anchor.y + cap(anchor.height)), wa.y);
      break;
    case TaskbarEdge::left:
      x = std::max<std::int64_t>(sat(anchor.x + cap(anchor.width)), wa.x);
      y = cy - half(h);
      break;
    case TaskbarEdge::right:
      x = std::min<std::int64_t>(anchor.x, right) - w;
      y = cy - half(h);
      break;
  }
  // The max comes last on purpose: a window larger than the work area keeps its left and top edges
  // visible and overflows on the far side.
  x = std::max<std::int64_t>(wa.x, std::min(x, right - w));
  y = std::max<std::int64_t>(wa.y, std::min(y, bottom - h));
  return Placement{sat(x), sat(y), pw, ph};
}

}  // namespace ovist_desktop::tray::flyout
