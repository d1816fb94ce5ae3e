// What a capture records: one window (by X window id) or one monitor (by its RandR name atom).
// Kept for the checks that tell whether the surface has gone and for diagnostics.
#pragma once

#include <cstdint>
#include <string>

namespace ovist_capture::pipeline {

enum class SurfaceKind { Window, Display };

struct CaptureSurface {
  SurfaceKind kind = SurfaceKind::Display;
  std::uint64_t handle = 0;  // the window's XID, or the monitor's handle

  // "Window { xid: 1234 }" or "Display { monitor: 77 }".
  std::string debug() const;
  bool operator==(const CaptureSurface&) const = default;
};

// "Window" or "Display".
const char* kind_name(SurfaceKind kind);

}  // namespace ovist_capture::pipeline
