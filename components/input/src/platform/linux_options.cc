// The input service over the Linux layers, chosen by the kind of session.
#include <sys/resource.h>
#include <unistd.h>

#include "input/service.h"
#include "platform/evdev.h"
#include "platform/global_shortcuts.h"
#include "platform/session_lock.h"
#include "platform/xcb_raw_input.h"
#include "runtime/desktop_session.h"
#include "runtime/log.h"

namespace ovist_input {
namespace {

using ovist_protocol::status::HotkeysBackend;

// Builds the input service's options for Linux as two callbacks that open devices when they are
// called. open_raw_sources picks one keyboard layer through open_keyboard_layer and may add the
// session lock's source; open_pads opens the game pads at lowered priority. Both hold copies of
// what they need, so they can outlive the call that made them.
constexpr std::string_view kTarget = "ovist_input::platform";

// The first layer that opens, in the session's order; none when no layer opens.
std::optional<RawInput> open_keyboard_layer(const LinuxInputPlaces& places, bool wayland,
                                            const std::vector<ActionBindings>& actions) {
  // A layer that doesn't open leaves the sources empty for the next attempt, and the backend is
  // set on success alone.
  RawInput raw;
  raw.status.wayland_session = wayland;
  const auto x11 = [&] {
    auto x = platform::open_xcb_raw_input(places.display);
    if (!x) return false;
    raw.sources.push_back(std::move(x));
    raw.status.backend = HotkeysBackend::x11;
    return true;
  };
  const auto evdev = [&] {
    raw.sources = platform::open_evdev_keyboards(places.input_dir);
    if (raw.sources.empty()) return false;
    raw.status.backend = HotkeysBackend::evdev;
    return true;
  };
  if (!wayland) {
    if (x11() || evdev()) return raw;
    return std::nullopt;
  }
  auto portal = platform::open_global_shortcuts({places.session_bus, places.portal_deadline}, actions);
  if (portal) {
    raw.sources.push_back(std::move(*portal));
    raw.status.backend = HotkeysBackend::global_shortcuts;
    OVIST_LOG_INFO(kTarget, "global hotkeys through the desktop portal's shortcuts");
    return raw;
  }
  OVIST_LOG_INFO(kTarget, "the desktop portal can't serve the hotkeys", {"why", portal.error()});
  // Tried before Xwayland because the devices report keys whichever window has the focus.
  if (evdev()) {
    OVIST_LOG_INFO(kTarget, "global hotkeys from the keyboards under /dev/input", {"dir", places.input_dir.string()});
    return raw;
  }
  if (x11()) {
    OVIST_LOG_WARN(kTarget,
                   "global hotkeys through Xwayland only: keys reach them while an X window has the focus, never while a "
                   "Wayland window has it");
    return raw;
  }
  return std::nullopt;
}

}  // namespace

InputServiceOptions linux_input_options(LinuxInputPlaces places) {
  InputServiceOptions o;
  const bool wayland = places.wayland.value_or(ovist_runtime::desktop::wayland_session());
  o.open_raw_sources = [places, wayland](const std::vector<ActionBindings>& actions) -> std::expected<RawInput, std::string> {
    auto raw = open_keyboard_layer(places, wayland, actions);
    // Without a keyboard layer this is an error; the session lock is just an extra and doesn't
    // count as one.
    if (!raw) return std::unexpected(std::string(wayland ? kNoWaylandInputSource : kNoInputSource));
    if (places.session_lock) {
      if (auto lock = platform::open_session_lock()) raw->sources.push_back(std::move(lock));
    }
    return std::move(*raw);
  };
  o.open_pads = [dir = places.input_dir]() -> std::unique_ptr<PadReader> {
    // Below normal priority, as a nice of one more.
    const pid_t tid = ::gettid();
    // getpriority can rightly return -1, so errno, cleared first, tells a failure. A nice of 0
    // becomes 1; if it can't be read, the priority stays as it is.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 1);
    return platform::evdev_pad_reader(dir);
  };
  return o;
}

}  // namespace ovist_input
