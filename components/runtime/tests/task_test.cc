/*
 * Runs short coroutines on a small multi-threaded runtime and checks how their values, exceptions
 * and aborts reach whoever joins them. Every test builds its own Runtime, starts work with spawn
 * or a JoinSet, and holds the test thread in block_on until a coroutine has finished. A join
 * result carries either the value or an error that tells a panic from a cancellation. Where the
 * order of events matters, oneshot channels act as gates that decide when a task may go on.
 */
#include "runtime/oneshot.h"
#include "runtime/task.h"
#include "runtime/time.h"
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace ovist_runtime {
namespace {

using namespace std::chrono_literals;
using testing::kHangGuard;
using testing::small;

Task<int> answer() { co_return 42; }
Task<int> thrower() {
  throw std::runtime_error("boom");
  // Never reached, but it makes this function a coroutine; without it the exception would leave
  // thrower() at the call itself, before there is a task to catch it.
  co_return 0;
}
// An hour is far past the 60 s hang guard, so within a test only an abort ends this wait.
Task<void> forever() { co_await time::sleep(std::chrono::hours(1)); }

TEST(Task, JoinGivesTheValue) {
  Runtime rt(small());
  auto r = rt.block_on([&]() -> Task<JoinResult<int>> {
    auto h = spawn(co_await asio::this_coro::executor, answer());
    co_return co_await h.join();
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

TEST(Task, ThrowingTaskIsAPanic) {
  Runtime rt(small());
  auto h = rt.spawn(thrower());
  auto r = rt.block_on(h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_panic());
  EXPECT_EQ(r.error().message(), fmt::format("task {} panicked with message \"boom\"", h.id()));
}

TEST(Task, AbortEndsAPendingWait) {
  Runtime rt(small());
  auto h = rt.spawn(forever());
  // The task may not have started yet or may already be sleeping; the join has to report a
  // cancellation either way.
  h.abort();
  auto r = rt.block_on(h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().message(), fmt::format("task {} was cancelled", h.id()));
}

TEST(Task, AbortWhileSuspendedOnAChannel) {
  Runtime rt(small());
  auto [tx, rx] = oneshot::channel<int>();
  // Holding the sender keeps the channel open and empty; were it dropped, recv() would end without
  // a value and the task would return -1 instead of being cancelled.
  oneshot::Sender<int> keep = std::move(tx);
  auto h = rt.spawn([](oneshot::Receiver<int> r) -> Task<int> {
    auto v = co_await r.recv();
    co_return v.value_or(-1);
  }(std::move(rx)));
  // Make sure it is suspended before the abort, then abort from this thread.
  rt.block_on([]() -> Task<void> { co_await time::sleep(10ms); }());
  h.abort();
  auto r = rt.block_on(h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
}

TEST(Task, AbortAfterFinishKeepsTheValue) {
  Runtime rt(small());
  auto h = rt.spawn(answer());
  // Without this wait the abort could overtake the task, and the join would report a cancellation
  // instead of 42.
  ASSERT_TRUE(testing::wait_until([&] { return h.is_finished(); }));
  h.abort();
  auto r = rt.block_on(h.join());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

TEST(Task, VoidTasks) {
  Runtime rt(small());
  std::atomic<int> ran{0};
  auto h = rt.spawn([](std::atomic<int>& n) -> Task<void> {
    ++n;
    co_return;
  }(ran));
  auto r = rt.block_on(h.join());
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(ran.load(), 1);
}

// A child spawned from a task must not be serialised on the parent's strand: the parent blocks
// its thread until the child runs.
TEST(Task, ChildTasksRunInParallelWithTheParent) {
  Runtime rt(small());
  auto ok = rt.block_on([]() -> Task<bool> {
    std::promise<void> ran;
    auto fut = ran.get_future();
    auto h = spawn(co_await asio::this_coro::executor, [](std::promise<void>& p) -> Task<void> {
      p.set_value();
      co_return;
    }(ran));
    bool done = fut.wait_for(kHangGuard) == std::future_status::ready;
    // The child refers to `ran` in this frame and may still be inside set_value() when the future
    // turns ready, so the frame must outlive it.
    co_await h.join();
    co_return done;
  }());
  EXPECT_TRUE(ok);
}

TEST(JoinSet, ResultsComeInTheOrderTasksFinish) {
  Runtime rt(small());
  auto order = rt.block_on([]() -> Task<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    JoinSet<int> set(ex);
    std::vector<oneshot::Sender<int>> gates;
    for (int i = 0; i < 3; ++i) {
      auto [tx, rx] = oneshot::channel<int>();
      gates.push_back(std::move(tx));
      set.spawn([](oneshot::Receiver<int> r) -> Task<int> { co_return (co_await r.recv()).value(); }(std::move(rx)));
    }
    std::vector<int> got;
    // Each task waits on its own gate, and the next gate opens only after the previous result is
    // in. Gate 2 opens first, so a set that answered in spawn order would wait for task 0 and
    // hang.
    for (int i : {2, 0, 1}) {
      (void)gates[static_cast<std::size_t>(i)].send(i);
      auto r = co_await set.join_next();
      got.push_back(r.value().value());
    }
    auto end = co_await set.join_next();
    if (end) got.push_back(-1);
    co_return got;
  }());
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
}

TEST(JoinSet, ManyTasksAllCome) {
  Runtime rt(small());
  auto got = rt.block_on([]() -> Task<std::set<int>> {
    JoinSet<int> set(co_await asio::this_coro::executor);
    for (int i = 0; i < 200; ++i) set.spawn([](int v) -> Task<int> { co_return v; }(i));
    std::set<int> all;
    while (auto r = co_await set.join_next()) all.insert(r->value());
    co_return all;
  }());
  // 200 distinct integers with 0 lowest and 199 highest can only be the full range, so no result
  // was lost.
  EXPECT_EQ(got.size(), 200u);
  EXPECT_EQ(*got.begin(), 0);
  EXPECT_EQ(*got.rbegin(), 199);
}

TEST(JoinSet, PanicsAndCancellationsAreReported) {
  Runtime rt(small());
  auto [panics, cancels] = rt.block_on([]() -> Task<std::pair<int, int>> {
    JoinSet<int> set(co_await asio::this_coro::executor);
    set.spawn(thrower());
    set.spawn([]() -> Task<int> {
      co_await forever();
      co_return 0;
    }());
    auto first = co_await set.join_next();  // the panic comes first: the other never ends
    // The remaining task sleeps for an hour, so this must come before the second join_next(),
    // which still delivers the aborted task's result.
    set.abort_all();
    auto second = co_await set.join_next();
    co_return std::pair{first->error().is_panic() ? 1 : 0, second->error().is_cancelled() ? 1 : 0};
  }());
  EXPECT_EQ(panics, 1);
  EXPECT_EQ(cancels, 1);
}

TEST(JoinSet, DroppingTheSetAbortsItsTasks) {
  Runtime rt(small());
  auto [tx, rx] = oneshot::channel<int>();
  auto watcher = rt.spawn([](oneshot::Receiver<int> r) -> Task<bool> {
    // The sender lives in the aborted task; its frame dies, so the receiver sees closed.
    auto v = co_await r.recv();
    co_return !v.has_value();
  }(std::move(rx)));
  rt.block_on([](oneshot::Sender<int> s) -> Task<void> {
    JoinSet<int> set(co_await asio::this_coro::executor);
    set.spawn([](oneshot::Sender<int> held) -> Task<int> {
      co_await forever();
      (void)held.send(1);
      co_return 0;
    }(std::move(s)));
    // Leaving destroys `set`, which aborts the task; its frame takes `held` with it, the channel
    // closes and the watcher returns true. Without the abort the watcher's join would wait out the
    // hour.
    co_return;
  }(std::move(tx)));
  auto r = rt.block_on(watcher.join());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace ovist_runtime
