// The resource meter on this process: a stop before the first sample finds nothing; after one
// sample the peak memory is there, the GPU part stays absent without DRM files, and the named
// thread ends with the stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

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

TEST(ResourceMeter, SamplesKeepThePeakAndAverageTheGpu) {
  constexpr std::uint64_t MB = 1'000'000;
  struct Case {
    const char* name;
    std::vector<std::pair<std::optional<std::uint64_t>, std::optional<float>>> samples;
    ResourceSample reading;
  };
  const Case cases[] = {
      {"memory rises then falls", {{100 * MB, std::nullopt}, {80 * MB, std::nullopt}, {120 * MB, std::nullopt}},
       {120 * MB, std::nullopt}},
      {"idle samples count towards the average", {{std::nullopt, 0.0f}, {std::nullopt, 30.0f}, {std::nullopt, 0.0f}},
       {std::nullopt, 10.0f}},
      {"a figure without samples stays absent", {{5 * MB, std::nullopt}}, {5 * MB, std::nullopt}},
      {"no sample at all", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ResourceMeter meter(std::make_shared<MeterState>(), std::make_shared<StopFlag>());
    for (const auto& [memory, gpu] : c.samples) add_sample(*meter.state, memory, gpu);
    EXPECT_EQ(stop_resource_meter(meter), c.reading);
  }
}

TEST(ResourceMeter, ReleasingTheHandleEndsTheThread) {
  ASSERT_TRUE(no_meter_thread());
  std::shared_ptr<StopFlag> stop;
  {
    auto meter = start_resource_meter();
    stop = meter.stop;
    EXPECT_TRUE(ovist_runtime::testing::wait_until([&] { return meter_threads() == 1; }, 1ms));
    auto moved = std::move(meter);  // a move hands the thread on without stopping it
    std::lock_guard lk(stop->m);
    EXPECT_FALSE(stop->stopped);
  }
  {
    std::lock_guard lk(stop->m);
    EXPECT_TRUE(stop->stopped);
  }
  EXPECT_TRUE(no_meter_thread());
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
