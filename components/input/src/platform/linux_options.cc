// The input service over the Linux layers.
#include <sys/resource.h>
#include <unistd.h>

#include "input/service.h"
#include "platform/evdev.h"
#include "platform/session_lock.h"
#include "platform/xcb_raw_input.h"

namespace ovist_input {

InputServiceOptions linux_input_options(LinuxInputPlaces places) {
  InputServiceOptions o;
  o.open_raw_sources = [places]() -> std::expected<RawSources, std::string> {
    RawSources sources;
    if (auto x = platform::open_xcb_raw_input(places.display)) {
      sources.push_back(std::move(x));
    } else {
      sources = platform::open_evdev_keyboards(places.input_dir);
      if (sources.empty()) return std::unexpected(std::string(kNoInputSource));
    }
    if (places.session_lock) {
      if (auto lock = platform::open_session_lock()) sources.push_back(std::move(lock));
    }
    return sources;
  };
  o.open_pads = [dir = places.input_dir]() -> std::unique_ptr<PadReader> {
    // Below normal priority, as a nice of one more.
    const pid_t tid = ::gettid();
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 1);
    return platform::evdev_pad_reader(dir);
  };
  return o;
}

}  // namespace ovist_input
