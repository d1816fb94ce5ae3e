// What a capture hands the screen cast portal, and the grant it keeps: a user who allowed the
// portal once is not asked again. The portal's grant of each Start is kept in the library (meta
// `screen_cast_grant`, this PC's alone, never sent to a client or logged) and sent with the next
// capture; each new one replaces the last. The window the portal's dialog belongs to comes from
// the desktop shell, which names its main window in `parent-window` of the data directory while
// that window is on screen. Used by the recording start.
#pragma once

#include <string>
#include <string_view>

#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
}

namespace ovist_recorder::orchestrator::capture {

inline constexpr std::string_view kScreenCastGrantKey = "screen_cast_grant";
// Written by the desktop shell (apps/desktop/shell/src/windows/portal_parent.cc).
inline constexpr std::string_view kParentWindowFile = "parent-window";

struct ScreenCastAsk {
  std::string grant;          // empty: none kept
  std::string parent_window;  // empty: none named
};

// `text` (trimmed) when it is a handle the portal takes: "x11:" and 1 to 16 hexadecimal digits,
// or "wayland:" and 1 to 255 printable ASCII characters other than a space; else empty.
std::string parent_window_handle(std::string_view text);

// The kept grant and the named window. What cannot be read is left empty (logged at WARN when
// the library fails); the file is read on the blocking pool, as a private file of the data
// directory.
ovist_runtime::Task<ScreenCastAsk> screen_cast_ask(OrchestratorServices& services);

// After a capture's start through the portal, whether or not the capture then ran: `returned`
// (its Start's grant) replaces `sent`; an empty one (none given, or the one sent refused) removes
// the spent grant.
ovist_runtime::Task<void> keep_screen_cast_grant(OrchestratorServices& services, std::string sent, std::string returned);

}  // namespace ovist_recorder::orchestrator::capture
