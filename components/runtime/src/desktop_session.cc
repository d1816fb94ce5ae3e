/*
 * Tells a Wayland session from environment variables, read through a replaceable lookup:
 * XDG_SESSION_TYPE equal to wayland is enough, and otherwise, even if it says x11, a non-empty
 * WAYLAND_DISPLAY is.
 */
#include "runtime/desktop_session.h"

#include <cstdlib>

namespace ovist_runtime::desktop {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

bool wayland_session(const EnvLookup& env) {
  if (auto type = env("XDG_SESSION_TYPE"); type && *type == "wayland") return true;
  auto display = env("WAYLAND_DISPLAY");
  return display && !display->empty();
}

}  // namespace ovist_runtime::desktop
