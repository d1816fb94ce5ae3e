// Desktop presence on Linux: away while logind says the session is locked or the X server's
// screen saver (MIT-SCREEN-SAVER) is on; otherwise active with the file name of the program of
// the window that _NET_ACTIVE_WINDOW names, found through its _NET_WM_PID and /proc/<pid>/exe.
// Without a display the user counts as active with no program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "recorder/presence/presence.h"

namespace ovist_recorder::platform {

struct X11PresenceOptions {
  // The X display to watch; DISPLAY when none.
  std::optional<std::string> display;
  // Whether to ask logind for the session's LockedHint on the system bus.
  bool ask_logind = true;
  // For connecting and for each answer of the X server or logind; a server that misses it
  // counts as gone until a later sample reconnects.
  std::chrono::milliseconds deadline{2000};
};

// The probe keeps its connections between samples and reconnects after a loss.
std::unique_ptr<presence::DesktopPresenceProbe> x11_presence_probe(X11PresenceOptions options = {});

// The last path component of /proc/<pid>/exe; nothing when it cannot be read.
std::optional<std::string> process_file_name(pid_t pid);

}  // namespace ovist_recorder::platform
