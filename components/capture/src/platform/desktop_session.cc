// The session kind, read from the environment each time (tests change it).
#include "capture/platform/desktop_session.h"

#include <cstdlib>
#include <string_view>

namespace ovist_capture::platform {

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::string_view(type) == "wayland") return true;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace ovist_capture::platform
