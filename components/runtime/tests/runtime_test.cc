#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <set>
#include <string>
#include <vector>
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

// A stop with a deadline: work that ends within it is waited for as ever; work still running at
// it is named (by what it said it does, else by the function that spawned it) and left behind,
// and a task awaiting it stays as it was when the worker later finishes.
void spawn_wedged(Runtime& rt, std::latch& wedge, std::atomic<int>& done) {
  rt.spawn_blocking([&] {
    wedge.wait();
    ++done;
  });
}

TEST(Runtime, AStopWithADeadlineNamesTheWorkStillRunningAndLeavesIt) {
  {
    std::atomic<bool> finished{false};
    Runtime rt(testing::small());
    rt.spawn_blocking([&] {
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
    EXPECT_EQ(rt.shutdown_within(5s), std::vector<std::string>{});
    EXPECT_TRUE(finished.load());
  }
  // Left behind for good, as the process would be.
  static std::latch wedge(1);
  static std::atomic<int> done{0};
  auto* rt = new Runtime(RuntimeOptions{.worker_threads = 1, .blocking_threads = 3});
  rt->spawn_blocking([] {
    describe_blocking_job("reading clip.mp4");
    wedge.wait();
    ++done;
  });
  spawn_wedged(*rt, wedge, done);
  auto awaited = rt->spawn_blocking([] {
    wedge.wait();
    return 7;
  });
  rt->spawn([](JoinHandle<int> j) -> Task<void> { (void)co_await j.join(); }(std::move(awaited)));
  rt->block_on(time::sleep(20ms));
  const auto left = rt->shutdown_within(50ms);
  ASSERT_EQ(left.size(), 3u);
  const auto named = [&](const std::string& part) {
    return std::count_if(left.begin(), left.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_EQ(std::count(left.begin(), left.end(), "reading clip.mp4"), 1);
  EXPECT_EQ(named("spawn_wedged("), 1) << left[0] << "\n" << left[1] << "\n" << left[2];
  EXPECT_EQ(named("AStopWithADeadlineNamesTheWorkStillRunningAndLeavesIt"), 1) << left[0] << "\n" << left[1];
  // The worker ends later, its result posted to a shard that no longer runs.
  wedge.count_down();
  for (int i = 0; i < 500 && done.load() < 2; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(done.load(), 2);
  delete rt;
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

// Wakes tasks from a thread that is none of the runtime's while the runtime shuts down, the
// shape of an HTTP client's own thread finishing an exchange at exit. Each task holds a strand
// of the first shard, so a frame destroyed after the shards went reads freed memory (a report
// under AddressSanitizer), and a guard in the frame counts the frames destroyed on the waking
// thread: there must be none, whenever the wake-ups come. Every round has a deadline, since a
// frame destroyed under a channel's lock hangs on that lock.
struct NotifySource {
  std::vector<std::unique_ptr<sync::Notify>> notifies;
  explicit NotifySource(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) notifies.push_back(std::make_unique<sync::Notify>());
  }
  Task<void> wait(std::size_t i) { co_await notifies[i]->notified(); }
  void wake(std::size_t i, const JoinHandle<void>&) { notifies[i]->notify_one(); }
};

struct OneshotSource {
  std::vector<oneshot::Sender<int>> senders;
  std::vector<std::optional<oneshot::Receiver<int>>> receivers;
  explicit OneshotSource(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto [tx, rx] = oneshot::channel<int>();
      senders.push_back(std::move(tx));
      receivers.emplace_back(std::move(rx));
    }
  }
  // The frame holds the receiver, so destroying it takes the channel's lock.
  Task<void> wait(std::size_t i) {
    auto rx = std::move(*receivers[i]);
    (void)co_await rx.recv();
  }
  void wake(std::size_t i, const JoinHandle<void>&) { (void)senders[i].send(1); }
};

// Aborting a task posts its cancellation to the task's strand, from the aborting thread.
struct AbortSource {
  sync::Notify never;
  explicit AbortSource(std::size_t) {}
  Task<void> wait(std::size_t) { co_await never.notified(); }
  void wake(std::size_t, const JoinHandle<void>& task) { task.abort(); }
};

// Lives in a task's frame, made there, so only the frame's end is counted.
struct FrameGuard {
  const std::thread::id& waker;
  std::atomic<int>& on_waker;
  std::atomic<int>& destroyed;
  ~FrameGuard() {
    if (std::this_thread::get_id() == waker) ++on_waker;
    ++destroyed;
  }
};

struct RaceCounts {
  std::thread::id waker;
  std::atomic<int> on_waker{0};
  std::atomic<int> destroyed{0};
  std::atomic<std::size_t> waiting{0};
};

template <class Source>
Task<void> wait_holding_a_strand(Source& source, std::size_t i, [[maybe_unused]] Executor held,
                                 RaceCounts& counts) {
  FrameGuard guard{counts.waker, counts.on_waker, counts.destroyed};
  ++counts.waiting;
  co_await source.wait(i);
}

constexpr std::size_t kTasks = 128;
constexpr int kRounds = 200;

template <class Source>
void shutdown_while_a_thread_wakes_tasks() {
  for (int round = 0; round < kRounds; ++round) {
    const auto lag = std::chrono::microseconds(25 * (round % 40));
    RaceCounts counts;
    auto done = std::async(std::launch::async, [&] {
      Source source(kTasks);
      std::vector<JoinHandle<void>> tasks;
      std::promise<void> go;
      std::thread waker([&source, &tasks, lag, started = go.get_future()]() mutable {
        started.wait();
        std::this_thread::sleep_for(lag);
        for (std::size_t i = 0; i < kTasks; ++i) source.wake(i, tasks[i]);
      });
      counts.waker = waker.get_id();
      {
        Runtime rt(testing::small());
        for (std::size_t i = 0; i < kTasks; ++i)
          tasks.push_back(rt.spawn(wait_holding_a_strand(source, i, asio::make_strand(rt.executor()), counts)));
        (void)testing::wait_until([&] { return counts.waiting.load() == kTasks; });
        go.set_value();
        rt.shutdown();
      }
      waker.join();
    });
    if (done.wait_for(testing::kHangGuard) != std::future_status::ready) {
      std::fprintf(stderr, "round %d hung: a shutdown racing a waking thread\n", round);
      std::abort();
    }
    done.get();
    ASSERT_EQ(counts.on_waker.load(), 0) << "round " << round << ": frames destroyed on the waking thread";
    ASSERT_EQ(counts.destroyed.load(), static_cast<int>(kTasks)) << "round " << round;
  }
}

TEST(Runtime, ShutdownWhileAThreadNotifiesDestroysNoFrameOnThatThread) {
  shutdown_while_a_thread_wakes_tasks<NotifySource>();
}

TEST(Runtime, ShutdownWhileAThreadSendsOneshotRepliesDestroysNoFrameOnThatThread) {
  shutdown_while_a_thread_wakes_tasks<OneshotSource>();
}

TEST(Runtime, ShutdownWhileAThreadAbortsTasksTouchesNoShardThatWent) {
  shutdown_while_a_thread_wakes_tasks<AbortSource>();
}

}  // namespace
}  // namespace ovist_runtime
