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

}  // namespace
}  // namespace ovist_runtime
