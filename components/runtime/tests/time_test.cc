#include "runtime/time.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovist_runtime {
namespace {

using namespace std::chrono_literals;
using time::Clock;

TEST(Time, NextDeadline) {
  const Clock::time_point t0{};
  struct Case {
    Clock::duration fired_after;  // how late the tick fired
    Clock::duration next;         // next deadline relative to the scheduled instant
  };
  const Case cases[] = {
      {0ms, 100ms},    // on time
      {5ms, 100ms},    // within tolerance
      {6ms, 106ms},    // late: one period after the late tick
      {250ms, 350ms},  // missed two ticks: no burst, one period after
  };
  for (const auto& c : cases)
    EXPECT_EQ(time::next_deadline(t0, t0 + c.fired_after, 100ms), t0 + c.next)
        << "fired after " << c.fired_after.count();
}

TEST(Time, SleepEndsNoEarlierThanAsked) {
  Runtime rt(testing::small());
  auto start = Clock::now();
  rt.block_on(time::sleep(3ms));
  EXPECT_GE(Clock::now() - start, 3ms);
}

TEST(Time, IntervalFirstTickAtOnceThenSpaced) {
  Runtime rt(testing::small());
  auto ticks = rt.block_on([]() -> Task<std::vector<Clock::time_point>> {
    time::Interval iv(2ms);
    std::vector<Clock::time_point> out;
    for (int i = 0; i < 5; ++i) out.push_back(co_await iv.tick());
    co_return out;
  }());
  ASSERT_EQ(ticks.size(), 5u);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 2ms);
}

TEST(Time, LateTickDelaysTheSchedule) {
  Runtime rt(testing::small());
  auto gap = rt.block_on([]() -> Task<Clock::duration> {
    time::Interval iv(2ms);
    (void)co_await iv.tick();
    co_await time::sleep(20ms);            // miss several ticks
    auto late = co_await iv.tick();        // due long ago: returns at once
    auto next = co_await iv.tick();
    co_return next - late;
  }());
  // No burst: the tick after the late one is a full period after it was taken, so more than
  // the on-time schedule (late + period) would give.
  EXPECT_GT(gap, 2ms);
}

TEST(Time, BurstIntervalCatchesUpMissedTicksOnItsSchedule) {
  Runtime rt(testing::small());
  auto ticks = rt.block_on([]() -> Task<std::vector<Clock::time_point>> {
    time::Interval iv(10ms, time::MissedTick::burst);
    std::vector<Clock::time_point> out;
    out.push_back(co_await iv.tick());
    co_await time::sleep(45ms);  // ticks at 10, 20, 30 and 40 ms fall due meanwhile
    for (int i = 0; i < 5; ++i) out.push_back(co_await iv.tick());
    co_return out;
  }());
  ASSERT_EQ(ticks.size(), 6u);
  // Every tick keeps the original schedule: the four missed ones come at once, then the fifth on time.
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[0], 10ms * static_cast<int>(i)) << i;
}

TEST(Time, SleepIsCancellable) {
  Runtime rt(testing::small());
  auto h = rt.spawn(time::sleep(std::chrono::hours(1)));
  h.abort();
  EXPECT_TRUE(rt.block_on(h.join()).error().is_cancelled());
}

}  // namespace
}  // namespace ovist_runtime
