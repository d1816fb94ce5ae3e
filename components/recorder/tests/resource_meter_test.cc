// The resource meter on this process: a stop before the first sample finds nothing; after one
// sample the peak memory is there, the GPU part stays absent without DRM files, and the named
// thread ends with the stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recorder/resource_meter/resource_meter.h"
#include "test_support.h"

namespace ovist_recorder::session_stats {
namespace {

using namespace std::chrono_literals;

// Threads of this process named like the meter (the kernel keeps 15 bytes of a name).
int meter_threads() {
  const std::string name(kThreadName.substr(0, 15));
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

bool no_meter_thread() {
  return ovist_runtime::testing::wait_until([] { return meter_threads() == 0; }, 1ms);
}

TEST(ResourceMeter, StoppedBeforeTheFirstSampleFindsNothing) {
  const auto meter = start_resource_meter();
  EXPECT_EQ(stop_resource_meter(meter), ResourceSample{});
  EXPECT_TRUE(no_meter_thread());
}

TEST(ResourceMeter, OneSampleOfThisProcessGivesItsPeakMemory) {
  ASSERT_TRUE(no_meter_thread());
  const auto meter = start_resource_meter();
  EXPECT_TRUE(ovist_runtime::testing::wait_until([&] { return meter_threads() == 1; }, 1ms));
  std::this_thread::sleep_for(kSamplePeriod + 500ms);
  const auto sample = stop_resource_meter(meter);
  ASSERT_TRUE(sample.peak_memory.has_value());
  EXPECT_GT(*sample.peak_memory, 1u << 20);
  if (!std::filesystem::exists("/dev/dri")) {
    EXPECT_EQ(sample.gpu_percent, std::nullopt);
  }
  // The thread notices the stop at once and takes no further sample.
  EXPECT_TRUE(no_meter_thread());
  std::lock_guard lk(meter.state->m);
  EXPECT_EQ(meter.state->peak_memory, sample.peak_memory);
}

}  // namespace
}  // namespace ovist_recorder::session_stats
