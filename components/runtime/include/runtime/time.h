// Timers: sleeping, and intervals for polling loops. By default a late interval tick delays the
// schedule: the next tick comes one period after the late one (no burst of catch-up ticks). An
// interval in `MissedTick::burst` mode keeps its schedule instead: ticks that fell due while the
// caller was busy come at once, one per call, until it has caught up.
#pragma once

#include "runtime/waiter.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace ovist_runtime::time {

using Clock = std::chrono::steady_clock;

// Suspends the calling task; cancellable.
Task<void> sleep(Clock::duration d);
Task<void> sleep_until(Clock::time_point t);

// The deadline after a tick scheduled for `scheduled` that fired at `fired`: one period after
// the schedule when on time (within `tolerance`), else one period after the late tick.
Clock::time_point next_deadline(Clock::time_point scheduled, Clock::time_point fired,
                                Clock::duration period,
                                Clock::duration tolerance = std::chrono::milliseconds(5));

enum class MissedTick { delay, burst };

// Ticks every `period` (> 0), the first tick at once. Used by one task; its timer lives on the
// executor of the task that first calls tick().
class Interval {
 public:
  explicit Interval(Clock::duration period, MissedTick missed = MissedTick::delay) : period_(period), missed_(missed) {}
  // Waits for the next tick; returns the instant it was scheduled for. Cancellable.
  Task<Clock::time_point> tick();
  // The next tick is one period from now.
  void reset() { next_ = Clock::now() + period_; }
  Clock::duration period() const { return period_; }

 private:
  Clock::duration period_;
  MissedTick missed_;
  std::optional<Clock::time_point> next_;
  std::optional<asio::steady_timer> timer_;
};

}  // namespace ovist_runtime::time
