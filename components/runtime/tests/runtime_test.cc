#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace ovist_runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockOnReturnsTheValue) {
  Runtime rt(testing::small());
  EXPECT_EQ(rt.block_on([]() -> Task<int> { co_return 5; }()), 5);
}

TEST(Runtime, BlockOnRethrows) {
  Runtime rt(testing::small());
  EXPECT_THROW(rt.block_on([]() -> Task<void> {
                 throw std::logic_error("bad");
                 co_return;
               }()),
               std::logic_error);
}

TEST(Runtime, DefaultsToOneWorkerPerCore) {
  Runtime rt;
  EXPECT_EQ(rt.worker_threads(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Runtime, TasksRunOnSeveralWorkerThreads) {
  Runtime rt(testing::small());
  // Four tasks each wait until all four are running at once: only possible on four threads.
  std::atomic<int> arrived{0};
  std::mutex m;
  std::set<std::thread::id> ids;
  std::vector<JoinHandle<void>> hs;
  for (int i = 0; i < 4; ++i)
    hs.push_back(rt.spawn([](std::atomic<int>& a, std::mutex& mm, std::set<std::thread::id>& s) -> Task<void> {
      {
        std::lock_guard lk(mm);
        s.insert(std::this_thread::get_id());
      }
      ++a;
      (void)testing::wait_until([&a] { return a.load() >= 4; });
      co_return;
    }(arrived, m, ids)));
  for (auto& h : hs) rt.block_on(h.join());
  EXPECT_EQ(arrived.load(), 4);
  EXPECT_EQ(ids.size(), 4u);
}

// Shutdown destroys tasks still suspended: their resources are released (the oneshot sender a
// task held is dropped, so its receiver reports closed) and their handles read as cancelled.
TEST(Runtime, ShutdownDropsLiveTasks) {
  auto [tx, rx] = oneshot::channel<int>();
  auto [in_tx, in_rx] = mpsc::channel<int>(1);
  JoinHandle<void> stuck;
  {
    Runtime rt(testing::small());
    stuck = rt.spawn([](oneshot::Sender<int> held, mpsc::Receiver<int> r) -> Task<void> {
      (void)co_await r.recv();  // never gets a message
      (void)held.send(1);
    }(std::move(tx), std::move(in_rx)));
    rt.spawn(time::sleep(std::chrono::hours(1)));
    rt.block_on(time::sleep(2ms));
    rt.shutdown();
  }
  EXPECT_TRUE(stuck.is_finished());
  EXPECT_EQ(rx.try_recv().error(), oneshot::TryRecvError::closed);
  EXPECT_TRUE(in_tx.is_closed());
}

TEST(Runtime, ShutdownWaitsForBlockingWork) {
  std::atomic<bool> finished{false};
  {
    Runtime rt(testing::small());
    rt.spawn_blocking([&] {
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
    rt.shutdown();
    EXPECT_TRUE(finished.load());
  }
}

TEST(Runtime, BlockingJobFinishingAfterTheWorkersStopIsHarmless) {
  std::atomic<bool> finished{false};
  Runtime rt(testing::small());
  auto h = rt.spawn_blocking([&] {
    std::this_thread::sleep_for(10ms);
    finished = true;
    return 1;
  });
  // A task awaits the blocking job, so its completion posts to the stopping io_context.
  rt.spawn([](JoinHandle<int> j) -> Task<void> { (void)co_await j.join(); }(std::move(h)));
  rt.shutdown();
  EXPECT_TRUE(finished.load());
}

// A task's own spawns stay on its shard, so a chain of tasks handing work to each other runs on
// one thread; next_shard goes round every worker before it comes back.
TEST(Runtime, SpawnsStayOnTheirShardAndNextShardGoesRoundTheWorkers) {
  Runtime rt(testing::small());
  auto ids = rt.block_on([]() -> Task<std::pair<std::thread::id, std::thread::id>> {
    const auto here = std::this_thread::get_id();
    auto ex = co_await asio::this_coro::executor;
    auto child = spawn(ex, []() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
    auto r = co_await child.join();
    co_return std::pair{here, *r};
  }());
  EXPECT_EQ(ids.first, ids.second);

  std::vector<std::thread::id> seen;
  for (unsigned i = 0; i < 2 * rt.worker_threads(); ++i) {
    auto h = spawn(next_shard(rt.executor()), []() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
    seen.push_back(*rt.block_on(h.join()));
  }
  const std::set<std::thread::id> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), rt.worker_threads());
  for (unsigned i = 0; i < rt.worker_threads(); ++i) EXPECT_EQ(seen[i], seen[i + rt.worker_threads()]);
}

// Tasks on different shards that wait on each other are all destroyed at shutdown, each
// dropping what wakes a task of another shard, whichever shard goes first.
TEST(Runtime, ShutdownDestroysTasksThatWaitOnOtherShards) {
  // Outlives the runtime, so that the tasks still wait when it shuts down.
  std::vector<oneshot::Sender<int>> first;
  {
    Runtime rt(testing::small());
    for (unsigned i = 0; i < 3 * rt.worker_threads(); ++i) {
      auto [tx, rx] = oneshot::channel<int>();
      auto [tx2, rx2] = oneshot::channel<int>();
      // Each task holds a sender another shard's task waits on, and waits for a message
      // that never comes.
      rt.spawn([](oneshot::Receiver<int> never, oneshot::Sender<int> held) -> Task<void> {
        (void)co_await never.recv();
        (void)held.send(1);
      }(std::move(rx), std::move(tx2)));
      rt.spawn([](oneshot::Receiver<int> wakes) -> Task<void> { (void)co_await wakes.recv(); }(std::move(rx2)));
      first.push_back(std::move(tx));
    }
    rt.block_on(time::sleep(5ms));
    rt.shutdown();
  }
}

}  // namespace
}  // namespace ovist_runtime
