/*
 * Runs jobs on a runtime's blocking threads or on a bare BlockingPool and checks what their join
 * handles report: a value, a panic with its text, or a cancellation. Latches hold a job back or
 * announce its start where a test depends on a job being queued or already running. Jobs that
 * capture locals by reference are joined, or their pool or runtime stopped, before those locals
 * go.
 */
#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

namespace ovist_runtime {
namespace {

using testing::kHangGuard;

TEST(Blocking, ResultComesBackAsAnAwaitable) {
  Runtime rt(testing::small());
  // The closure is a temporary that lives until this statement ends, and block_on returns after
  // the coroutine has finished, so its reference to rt stays valid.
  auto r = rt.block_on([&]() -> Task<JoinResult<int>> {
    auto h = rt.spawn_blocking([] { return 6 * 7; });
    co_return co_await h.join();
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

TEST(Blocking, RunsOffTheWorkerThreads) {
  Runtime rt(testing::small());
  auto caller = std::this_thread::get_id();
  auto h = rt.spawn_blocking([] { return std::this_thread::get_id(); });
  auto r = rt.block_on(h.join());
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(*r, caller);
}

TEST(Blocking, ThrowingJobIsAPanicWithTheFixedText) {
  Runtime rt(testing::small());
  auto h = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  auto r = rt.block_on(h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_panic());
  EXPECT_EQ(r.error().message(), fmt::format("task {} panicked with message \"disk on fire\"", h.id()));
}

TEST(Blocking, NonStandardExceptionIsAPanic) {
  Runtime rt(testing::small());
  auto h = rt.spawn_blocking([] { throw 5; });
  auto r = rt.block_on(h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), fmt::format("task {} panicked with message \"unknown exception\"", h.id()));
}

TEST(Blocking, AbortBeforeStartIsACancellation) {
  BlockingPool pool(1);
  // The pool's one thread sits on the latch in the first job, so the second is still queued when
  // it is aborted. Releasing the latch before the abort could let it start and return 1.
  std::latch release(1);
  auto busy = pool.spawn([&] { release.wait(); });
  auto later = pool.spawn([] { return 1; });
  later.abort();
  release.count_down();
  Runtime rt(testing::small());
  auto r = rt.block_on(later.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().message(), fmt::format("task {} was cancelled", later.id()));
  EXPECT_TRUE(rt.block_on(busy.join()).has_value());
}

TEST(Blocking, ManyJobsFromManyTasks) {
  Runtime rt(testing::small());
  auto total = rt.block_on([&]() -> Task<long> {
    JoinSet<long> set(co_await asio::this_coro::executor);
    for (long i = 1; i <= 100; ++i)
      set.spawn([](Runtime& r, long v) -> Task<long> {
        auto res = co_await r.spawn_blocking([v] { return v * 2; }).join();
        co_return res.value();
      }(rt, i));
    long sum = 0;
    while (auto r = co_await set.join_next()) sum += r->value();
    co_return sum;
  }());
  // Each job doubles its number: 2 * (1 + ... + 100) = 2 * 5050 = 10100.
  EXPECT_EQ(total, 10100);
}

TEST(Blocking, JoinWaitsForQueuedWork) {
  std::atomic<int> done{0};
  {
    BlockingPool pool(2);
    for (int i = 0; i < 20; ++i) pool.spawn([&] { ++done; });
    pool.join();
    EXPECT_EQ(done.load(), 20);
  }
  (void)kHangGuard;
}

// A job that waits on the outside and polls the pool's abandonment ends once the pool is
// abandoned, as does one that starts after; the shutdown abandons the pool before it waits.
// Outside a job nothing is abandoned, and another pool's jobs go on.
TEST(Blocking, AnAbandonedPoolsJobsSeeItAndGiveUp) {
  // The 60 second limit turns a missed abandonment into a failed expectation rather than a hang.
  const auto wait_for_abandon = [] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!blocking_abandoned() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return blocking_abandoned();
  };
  BlockingPool other(1);
  std::latch other_started(1);
  std::atomic<bool> other_saw{false}, release_other{false};
  other.spawn([&] {
    other_started.count_down();
    while (!release_other) other_saw = other_saw || blocking_abandoned();
  });
  other_started.wait();
  {
    BlockingPool pool(2);
    std::latch started(1);
    std::atomic<bool> gave_up{false}, later{false};
    pool.spawn([&] {
      started.count_down();
      gave_up = wait_for_abandon();
    });
    // Without this wait the pool could be abandoned before the job runs, and the case of a job
    // already polling would go untested.
    started.wait();
    EXPECT_FALSE(blocking_abandoned());
    pool.abandon();
    pool.join();
    EXPECT_TRUE(gave_up);
    BlockingPool again(1);
    again.abandon();
    again.spawn([&] { later = blocking_abandoned(); });
    again.join();
    EXPECT_TRUE(later);
  }
  Runtime rt(testing::small());
  std::latch started(1);
  std::atomic<bool> gave_up{false};
  rt.spawn_blocking([&] {
    started.count_down();
    gave_up = wait_for_abandon();
  });
  started.wait();
  rt.shutdown();
  EXPECT_TRUE(gave_up);
  // The other pool's job spins until this flag is set, so join would not return if it came first;
  // by now the job has polled through the abandonments above.
  release_other = true;
  other.join();
  EXPECT_FALSE(other_saw);
  EXPECT_FALSE(blocking_abandoned());
}

}  // namespace
}  // namespace ovist_runtime
