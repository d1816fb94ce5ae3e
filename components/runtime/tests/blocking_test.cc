#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

namespace ovist_runtime {
namespace {

using testing::kHangGuard;

TEST(Blocking, ResultComesBackAsAnAwaitable) {
  Runtime rt(testing::small());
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

}  // namespace
}  // namespace ovist_runtime
