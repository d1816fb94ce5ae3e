// The kill and power-cut tests' forked child is forked only once the test's process runs no
// other thread: a thread still ending beside the fork would leave its locks held in the child. A
// child that never ends is killed at its deadline, and where each of its threads waits is printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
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

// Where a child that never ends waits, named by its stack.
[[gnu::noinline]] void wait_for_ever_in_the_child() {
  for (;;) ::pause();
}

// A child that never ends is killed at the deadline, and the failure names where it waited: every
// thread's stack, not only the kernel's name of its wait.
TEST(KillRunnerTest, AChildThatNeverEndsIsKilledAndWhereItWaitsIsPrinted) {
  ::testing::internal::CaptureStderr();
  const int code = run_until_killed([] { wait_for_ever_in_the_child(); }, std::chrono::seconds(1));
  const auto printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, -1);
  EXPECT_NE(printed.find("wait_for_ever_in_the_child"), std::string::npos) << printed;
  EXPECT_EQ(own_threads().size(), 1u);
}

}  // namespace
}  // namespace ovist_recorder::testing
