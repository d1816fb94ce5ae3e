// The update state's codec and the check's time stamp.
#include "updater/update_state.h"

namespace ovist_protocol::json {
template struct TaggedCodec<ovist_desktop::updater::UpdateState>;
}  // namespace ovist_protocol::json

namespace ovist_desktop::updater {

std::uint64_t checked_at(std::chrono::system_clock::time_point t) {
  // The system clock counts signed 64-bit nanoseconds here, so its milliseconds always fit.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace ovist_desktop::updater
