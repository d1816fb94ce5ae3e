// The diagnostic form of the captured surface.
#include "capture/pipeline/surface.h"

#include <fmt/format.h>

namespace ovist_capture::pipeline {

const char* kind_name(SurfaceKind kind) { return kind == SurfaceKind::Window ? "Window" : "Display"; }

std::string CaptureSurface::debug() const {
  if (kind == SurfaceKind::Window) return fmt::format("Window {{ xid: {} }}", handle);
  return fmt::format("Display {{ monitor: {} }}", handle);
}

}  // namespace ovist_capture::pipeline
