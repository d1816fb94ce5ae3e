// The wall clock of the recorder's time stamps.
#include <chrono>

#include "protocol/quantities.h"

namespace ovist_protocol {

UnixMillis now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return UnixMillis{ms < 0 ? 0 : static_cast<std::int64_t>(ms)};
}

}  // namespace ovist_protocol
