// The data directory lock against a second process, and after that process dies by SIGKILL.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "recorder/data_dir_lock.h"
#include "support/sole_thread.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

// A pipe orders the two processes: the parent tries the lock only after the child has reported
// holding it, and tries again only once the child is dead.
TEST(DataDirLockTest, ASecondRecorderIsRefusedUntilTheHolderDies) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child takes the lock with allocations of its own.
  ASSERT_TRUE(ovist_runtime::testing::alone_within(std::chrono::seconds(30)))
      << "threads run beside the test's:" << ovist_runtime::testing::own_threads_line();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = DataDirLock::acquire(dir.path());
    // The child reports its result as a byte because its memory is separate from the parent's; the
    // parent's read blocks until this attempt is over.
    const char ok = held ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    // The child never leaves this loop, so the destructors of its copies of `held` and `dir` do
    // not run while the parent is testing.
    for (;;) ::pause();
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  EXPECT_EQ(slurp(dir.path() / "recorder.lock"), std::to_string(child) + "\n");
  EXPECT_EQ(mode_of(dir.path() / "recorder.lock"), 0600u);

  auto refused = DataDirLock::acquire(dir.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "the data directory " + dir.path().string() + " is in use by another recorder");

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL runs no destructors, so the child's own code released nothing; waitpid has returned,
  // so the child has ended before this attempt.
  auto mine = DataDirLock::acquire(dir.path());
  ASSERT_TRUE(mine.has_value());
  // The whole content is compared, so digits left over from the dead child's pid would fail here.
  EXPECT_EQ(slurp(dir.path() / "recorder.lock"), std::to_string(::getpid()) + "\n");
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace ovist_recorder::testing
