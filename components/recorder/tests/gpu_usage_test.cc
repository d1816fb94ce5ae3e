// Turning engine counters into one process's GPU load.
#include <gtest/gtest.h>

#include <vector>

#include "recorder/resource_meter/gpu_usage.h"

namespace ovist_recorder::gpu_usage {
namespace {

// Counters are kept by pid and summed per engine type, and the largest sum is the load, capped at
// 100. In the first row 3D gives 30 + 50 = 80, which beats VideoEncode's 60, so the load is 80.
TEST(GpuUsage, TheBusiestEngineTypeOfTheProcessCounts) {
  struct Case {
    const char* what;
    // The flag after the value may be left out, and such a counter counts. With false, the 90
    // drops out and 20 is left.
    std::vector<EngineCounter> counters;
    float load;
  };
  const Case table[] = {
      {"two 3D engines are summed, video is busier alone",
       {{"pid_12_luid_0x0_phys_0_eng_0_engtype_3D", 30},
        {"pid_12_luid_0x0_phys_0_eng_1_engtype_3D", 50},
        {"pid_12_luid_0x0_phys_0_eng_2_engtype_VideoEncode", 60}},
       80},
      {"pid 123 is not pid 12", {{"pid_123_luid_0x0_phys_0_eng_0_engtype_3D", 70}}, 0},
      {"nor is pid 1", {{"pid_1_luid_0x0_eng_0_engtype_3D", 70}, {"pid_12_eng_0_engtype_Copy", 5}}, 5},
      {"sums above 100 are 100",
       {{"pid_12_eng_0_engtype_3D", 80}, {"pid_12_eng_1_engtype_3D", 70}}, 100},
      {"no instance", {}, 0},
      {"counters that could not be read do not count",
       {{"pid_12_eng_0_engtype_3D", 90, false}, {"pid_12_eng_1_engtype_3D", 20}}, 20},
      {"without the marker the whole rest is the type",
       {{"pid_12_render", 10}, {"pid_12_render", 15}, {"pid_12_video", 20}}, 25},
      {"the first marker splits", {{"pid_12_a_engtype_x_engtype_y", 10}, {"pid_12_b_engtype_x_engtype_y", 10}}, 20},
      {"adapters of one type are summed",
       {{"pid_12_luid_0x1_engtype_VideoDecode", 25}, {"pid_12_luid_0x2_engtype_VideoDecode", 25},
        {"pid_12_luid_0x1_engtype_3D", 45}},
       50},
  };
  // The rows all ask about pid 12; a failing row prints its text and the loop goes on.
  for (const auto& c : table) EXPECT_FLOAT_EQ(busiest_engine_load(c.counters, 12), c.load) << c.what;
}

}  // namespace
}  // namespace ovist_recorder::gpu_usage
