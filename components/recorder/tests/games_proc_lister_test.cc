// The /proc process lister on this machine's own process table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "recorder/games/platform/proc_lister.h"

namespace ovist_recorder::games::platform {
namespace {

TEST(ProcLister, ListsThisProcessWithItsImageAndStartTime) {
  const auto list = ProcProcessLister().processes();
  const auto self = std::find_if(list.begin(), list.end(),
                                 [](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(getpid()); });
  ASSERT_NE(self, list.end());
  const auto image = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(self->exe, image.filename().string());
  ASSERT_TRUE(self->path);
  EXPECT_EQ(*self->path, image);
  ASSERT_TRUE(self->start_time);
  EXPECT_GT(*self->start_time, 0u);
  // The same process read again keeps its start time.
  const auto again = ProcProcessLister().processes();
  const auto self2 = std::find_if(again.begin(), again.end(), [&](const ProcessEntry& p) { return p.pid == self->pid; });
  ASSERT_NE(self2, again.end());
  EXPECT_EQ(self2->start_time, self->start_time);
}

}  // namespace
}  // namespace ovist_recorder::games::platform
