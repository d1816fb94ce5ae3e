// Sleep and intervals over Asio's steady timer.
#include "runtime/time.h"

namespace ovist_runtime::time {

Task<void> sleep_until(Clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> sleep(Clock::duration d) { co_await sleep_until(Clock::now() + d); }

// A wake-up later than the tolerance starts a new rhythm from the actual time; otherwise the old
// grid is kept. With period 100, tolerance 5 and scheduled 1000, fired 1004 gives 1100 but fired
// 1006 gives 1106.
Clock::time_point next_deadline(Clock::time_point scheduled, Clock::time_point fired,
                                Clock::duration period, Clock::duration tolerance) {
  if (fired > scheduled + tolerance) return fired + period;
  return scheduled + period;
}

Task<Clock::time_point> Interval::tick() {
  if (!timer_) timer_.emplace(co_await asio::this_coro::executor);
  // The first tick is due now, so it returns without waiting.
  if (!next_) next_ = Clock::now();
  Clock::time_point scheduled = *next_;
  if (Clock::now() < scheduled) {
    timer_->expires_at(scheduled);
    co_await timer_->async_wait(asio::use_awaitable);
  }
  // Burst stays on the grid, so overdue ticks return back to back.
  next_ = missed_ == MissedTick::burst ? scheduled + period_ : next_deadline(scheduled, Clock::now(), period_);
  co_return scheduled;
}

}  // namespace ovist_runtime::time
