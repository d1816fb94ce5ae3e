// Which kind of desktop session the recorder runs in, from the environment the session gives
// its programs. On a Wayland session the screen is recorded through the screen cast portal even
// where Xwayland offers an X display: Xwayland's root window holds no picture of the screen.
// Asked by the capture's source choice and the monitor list.
#pragma once

namespace ovist_capture::platform {

// XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is set and not empty.
bool wayland_session();

}  // namespace ovist_capture::platform
