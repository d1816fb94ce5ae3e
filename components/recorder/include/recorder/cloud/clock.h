// The cloud side's monotonic clock: the pacer's bucket, the rate meter's window, the gateway's
// back-off and every deadline of the cloud tasks read it and sleep on it, so tests can put a
// clock of their own in its place. Any thread.
#pragma once

#include <chrono>
#include <memory>

#include "runtime/task.h"

namespace ovist_recorder::cloud {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Completes at `at` or later; cancellable.
  virtual ovist_runtime::Task<void> sleep_until(time_point at) = 0;
  ovist_runtime::Task<void> sleep_for(duration d) { return sleep_until(now() + d); }
};

// The system's monotonic clock with the runtime's timers.
std::shared_ptr<Clock> system_clock();

}  // namespace ovist_recorder::cloud
