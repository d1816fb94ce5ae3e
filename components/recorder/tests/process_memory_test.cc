// Resident memory from /proc/<pid>/status.
#include <gtest/gtest.h>
#include <unistd.h>

#include "recorder/resource_meter/platform/process_memory.h"
#include "temp_dir.h"

namespace ovist_recorder::platform {
namespace {

TEST(ProcessMemory, VmRssInBytes) {
  const std::pair<const char*, std::optional<std::uint64_t>> table[] = {
      {"Name:\tx\nVmPeak:\t  9000 kB\nVmRSS:\t    1234 kB\nRssAnon:\t 1 kB\n", 1234 * 1024},
      {"VmRSS:\t0 kB", 0},
      {"Name:\tkthreadd\nState:\tS\n", std::nullopt},
      {"VmRSS:\t12 MB\n", std::nullopt},
      {"VmRSS:\t kB\n", std::nullopt},
      {"VmRSS:\t99999999999999999999 kB\n", std::nullopt},
  };
  for (const auto& [status, bytes] : table) EXPECT_EQ(resident_bytes_of_status(status), bytes) << status;
}

TEST(ProcessMemory, ReadsOneProcess) {
  auto self = ProcessMemory::open(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_GT(self->resident_bytes().value_or(0), 0u);
  const testing::TempDir tmp;
  EXPECT_FALSE(ProcessMemory::open(1, tmp.path()).has_value());
}

}  // namespace
}  // namespace ovist_recorder::platform
