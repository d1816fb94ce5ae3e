// Which facility the global hotkeys listen through, as the status reports it, and whether that
// facility sees keys while a Wayland window has the focus.
#pragma once

#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// globalShortcuts: the desktop portal's shortcuts; evdev: the keyboards under /dev/input; x11:
// the X server's raw events (on a Wayland session, Xwayland's: only while an X window has the
// focus); unavailable: the input service didn't start.
enum class HotkeysBackend { global_shortcuts, evdev, x11, unavailable };
constexpr auto json_enum_names(HotkeysBackend) {
  return json::EnumNames<4>{"HotkeysBackend", {"globalShortcuts", "evdev", "x11", "unavailable"}};
}

struct HotkeysStatus {
  HotkeysBackend backend = HotkeysBackend::unavailable;
  bool wayland_session = false;

  static constexpr std::string_view kJsonName = "HotkeysStatus";
  static constexpr auto fields() {
    using S = HotkeysStatus;
    return json::fields(json::field("backend", &S::backend), json::field("waylandSession", &S::wayland_session));
  }
  bool operator==(const HotkeysStatus&) const = default;
};

// False where no key reaches the hotkeys while a Wayland window has the focus: on a Wayland
// session through Xwayland only, or with no backend at all.
constexpr bool sees_wayland_windows(const HotkeysStatus& s) {
  return !s.wayland_session || s.backend == HotkeysBackend::global_shortcuts || s.backend == HotkeysBackend::evdev;
}

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::HotkeysStatus>;
}  // namespace ovist_protocol::json
