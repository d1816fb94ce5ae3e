// The system clock: steady_clock and the runtime's timers.
#include "recorder/cloud/playback/direct/clock.h"

#include "runtime/time.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

// Provides time through the Clock interface, read from the steady clock, so deadlines do not shift
// when the wall clock is set. One instance serves every caller of system_clock.
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  ovist_runtime::Task<void> sleep_until(time_point at) override { return ovist_runtime::time::sleep_until(at); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace ovist_recorder::cloud::playback::direct
