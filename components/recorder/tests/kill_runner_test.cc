// The kill and power-cut tests' forked child is forked only once the test's process runs no
// other thread: a thread still ending beside the fork would leave its locks held in the child.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "orchestrator_kill_support.h"

namespace ovist_recorder::testing {
namespace {

// A detached thread that holds a lock a while and lets it go as it ends, as a volume call's
// thread goes on after its answer: the child finds the lock free, not held for good.
TEST(KillRunnerTest, TheChildIsForkedOnceTheThreadsBesideItHaveEnded) {
  struct Held {
    std::mutex m;
    std::atomic<bool> locked{false};
  };
  auto held = std::make_shared<Held>();
  std::thread([held] {
    std::lock_guard lock(held->m);
    held->locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }).detach();
  while (!held->locked) std::this_thread::yield();
  const int code = run_until_killed([&] { ::_exit(held->m.try_lock() ? 0 : 1); });
  EXPECT_EQ(code, 0) << "the child was forked while the other thread held its lock";
  EXPECT_EQ(own_threads().size(), 1u);
}

}  // namespace
}  // namespace ovist_recorder::testing
