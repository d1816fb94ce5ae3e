// Which kind of desktop session the programs run in: a Wayland session (GNOME, KDE and the
// wlroots desktops, usually with Xwayland beside it) or an X11 one. The hotkeys, the foreground
// probes and the shell's overlay choose their platform layer by it. Pure over the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ovist_runtime::desktop {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvLookup process_env();

// A Wayland session: XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set (not empty),
// whether or not DISPLAY is set too.
bool wayland_session(const EnvLookup& env = process_env());

}  // namespace ovist_runtime::desktop
