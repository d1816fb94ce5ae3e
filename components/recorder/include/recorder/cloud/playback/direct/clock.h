// The monotonic clock of direct playback's timers (STUN retransmissions, lookup limits): tasks
// read it and sleep on it, so tests put a clock of their own in its place. It has the shape of
// the cloud side's clock, which it gives way to once both are in one tree. Any thread.
#pragma once

#include <chrono>
#include <memory>

#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Completes at `at` or later; cancellable.
  virtual ovist_runtime::Task<void> sleep_until(time_point at) = 0;
};

// The system's monotonic clock with the runtime's timers.
std::shared_ptr<Clock> system_clock();

}  // namespace ovist_recorder::cloud::playback::direct
