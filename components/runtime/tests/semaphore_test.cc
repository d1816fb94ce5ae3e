/*
 * Exercises the semaphore's permit count, its queue of waiters and its limit on concurrent
 * holders. Where order matters, the tests poll waiting() until a task has queued before they take
 * the next step, so thread scheduling can't change the arrival order. Coroutines borrow the
 * semaphore by reference, so they must have ended before the test body returns.
 */
#include "runtime/select.h"
#include "runtime/semaphore.h"
#include "runtime/time.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovist_runtime {
namespace {

using namespace std::chrono_literals;
using sync::Semaphore;
using sync::SemaphorePermit;

TEST(Semaphore, TryAcquireAndRelease) {
  Semaphore s(2);
  auto a = s.try_acquire();
  ASSERT_TRUE(a);
  auto b = s.try_acquire();
  ASSERT_TRUE(b);
  EXPECT_FALSE(s.try_acquire());
  EXPECT_EQ(s.available_permits(), 0u);
  a->release();
  EXPECT_EQ(s.available_permits(), 1u);
  { auto moved = std::move(*b); }
  // Leaving the block destroyed `moved`, which gave back the permit taken over from b: 1 + 1 = 2.
  EXPECT_EQ(s.available_permits(), 2u);
  EXPECT_FALSE(s.try_acquire(3));
}

// Waiters are served in arrival order: a large request at the head blocks smaller ones behind.
TEST(Semaphore, FifoOrder) {
  Runtime rt(testing::small());
  Semaphore s(0);
  std::mutex m;
  std::vector<int> order;
  auto waiter = [](Semaphore& sem, std::size_t n, int tag, std::mutex& mm, std::vector<int>& out) -> Task<void> {
    auto p = co_await sem.acquire(n);
    std::lock_guard lk(mm);
    out.push_back(tag);
    p.forget();  // keep the permits out so that the order alone shows
  };
  auto a = rt.spawn(waiter(s, 2, 1, m, order));
  ASSERT_TRUE(testing::wait_until([&] { return s.waiting() >= 1; }));
  auto b = rt.spawn(waiter(s, 1, 2, m, order));
  ASSERT_TRUE(testing::wait_until([&] { return s.waiting() >= 2; }));
  s.add_permits(1);  // enough for b, but a is first
  rt.block_on(time::sleep(5ms));
  {
    // Held past this block, the lock would stop a waiter from pushing its tag, and the join below
    // would never return.
    std::lock_guard lk(m);
    EXPECT_TRUE(order.empty());
  }
  EXPECT_FALSE(s.try_acquire());  // nor may a newcomer jump the queue
  s.add_permits(1);
  (void)rt.block_on(a.join());
  // The first waiter forgot its 2 permits, so the count is back at 0 and the second needs a new
  // one.
  s.add_permits(1);
  (void)rt.block_on(b.join());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Semaphore, CancelledWaiterLetsTheNextOneUp) {
  Runtime rt(testing::small());
  Semaphore s(0);
  auto big = rt.spawn([](Semaphore& sem) -> Task<void> { (void)co_await sem.acquire(5); }(s));
  ASSERT_TRUE(testing::wait_until([&] { return s.waiting() >= 1; }));
  auto small_one = rt.spawn([](Semaphore& sem) -> Task<std::size_t> {
    auto p = co_await sem.acquire(1);
    co_return p.count();
  }(s));
  ASSERT_TRUE(testing::wait_until([&] { return s.waiting() >= 2; }));
  s.add_permits(1);
  // One permit can't satisfy the request for 5, yet that request blocks the queue; its removal
  // must let small_one have the permit.
  big.abort();
  EXPECT_TRUE(rt.block_on(big.join()).error().is_cancelled());
  EXPECT_EQ(rt.block_on(small_one.join()).value(), 1u);
  EXPECT_EQ(s.available_permits(), 1u);
}

TEST(Semaphore, AcquireLosingASelectHoldsNothing) {
  Runtime rt(testing::small());
  Semaphore s(1);
  auto held = s.try_acquire();
  auto idx = rt.block_on([](Semaphore& sem) -> Task<std::size_t> {
    co_return (co_await select(sem.acquire(), time::sleep(1ms))).index();
  }(s));
  EXPECT_EQ(idx, 1u);
  // An entry left behind by the cancelled acquire would swallow this permit and leave the count at
  // 0.
  held->release();
  EXPECT_EQ(s.available_permits(), 1u);
}

// Never more holders than permits, from many tasks on many threads.
TEST(Semaphore, BoundsConcurrency) {
  Runtime rt(testing::small());
  Semaphore s(3);
  std::atomic<int> inside{0}, peak{0};
  auto ok = rt.block_on([](Semaphore& sem, std::atomic<int>& in, std::atomic<int>& pk) -> Task<bool> {
    JoinSet<void> set(co_await asio::this_coro::executor);
    for (int i = 0; i < 64; ++i)
      set.spawn([](Semaphore& sm, std::atomic<int>& in2, std::atomic<int>& pk2) -> Task<void> {
        auto p = co_await sm.acquire();
        int now = ++in2;
        int prev = pk2.load();
        // Raises the peak without losing a higher one: a failed exchange reloads prev, so with now
        // = 3 it retries after another task stored 2 and stops after one stored 3.
        while (now > prev && !pk2.compare_exchange_weak(prev, now)) {
        }
        co_await time::sleep(std::chrono::microseconds(100));
        // Must come before p is destroyed at the end of the coroutine; otherwise the next holder
        // could enter while this one still counts, and the peak could read 4.
        --in2;
      }(sem, in, pk));
    bool all = true;
    while (auto r = co_await set.join_next()) all = all && r->has_value();
    co_return all;
  }(s, inside, peak));
  EXPECT_TRUE(ok);
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 1);
  EXPECT_EQ(s.available_permits(), 3u);
}

}  // namespace
}  // namespace ovist_runtime
