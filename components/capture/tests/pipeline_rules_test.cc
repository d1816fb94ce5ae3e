// The capture graph's arithmetic: configuration checks, encoded size, keyframe interval,
// and encoder queue.
#include "capture/pipeline/graph_rules.h"

#include <gtest/gtest.h>

namespace ovist_capture::pipeline {
namespace {

using ovist_protocol::MediaTime;

// Both limits of the rate pass (1 and 240) while 0 and 241 fail, and a length of 500000 passes
// while 499999 fails, so lengths count microseconds.
TEST(GraphRules, RateAndSegmentLengthChecks) {
  struct Case {
    std::uint32_t fps;
    std::int64_t length;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {0, 2000000, "invalid capture configuration: 0 fps is out of range"},
      {241, 2000000, "invalid capture configuration: 241 fps is out of range"},
      {241, 1, "invalid capture configuration: 241 fps is out of range"},  // the rate is checked first
      {1, 2000000, nullptr},
      {240, 2000000, nullptr},
      {60, 499999, "invalid capture configuration: segments must be at least 0.5 s"},
      {60, -1, "invalid capture configuration: segments must be at least 0.5 s"},
      {60, 500000, nullptr},
  };
  for (const auto& c : cases) {
    auto r = check_rate_and_length(c.fps, MediaTime{c.length});
    // The assertion leaves the test before error() could be read from an accepted result.
    if (c.error) {
      ASSERT_FALSE(r) << c.fps << " " << c.length;
      EXPECT_EQ(r.error().display(), c.error);
    } else {
      EXPECT_TRUE(r) << c.fps << " " << c.length;
    }
  }
}

TEST(GraphRules, KeyframeIntervalAndEncoderQueue) {
  // Rate times seconds: 60 * 0.5 = 30. At 25 fps 12.5 becomes 13, and a tiny product still gives
  // 1, as an interval of 0 frames would mean nothing.
  EXPECT_EQ(keyframe_interval(60, MediaTime{500000}), 30u);
  EXPECT_EQ(keyframe_interval(25, MediaTime{500000}), 13u);
  EXPECT_EQ(keyframe_interval(30, MediaTime{2000000}), 60u);
  EXPECT_EQ(keyframe_interval(1, MediaTime{1}), 1u);
  // Half the rate, but not under 4: 60 gives 30, while 1 gives 4.
  EXPECT_EQ(encoder_queue_buffers(60), 30u);
  EXPECT_EQ(encoder_queue_buffers(8), 4u);
  EXPECT_EQ(encoder_queue_buffers(1), 4u);
  EXPECT_EQ(frame_period_ns(30), 33333333u);
}

TEST(GraphRules, OutputSize) {
  struct Case {
    std::int64_t sw, sh;
    std::optional<std::uint32_t> limit;
    OutputSize want;
  };
  // The shape is kept and both sides come out even and at least 2. With width capped at 4096, 1440
  // * 4096 / 5120 = 1152; with height limited to 120, 321 * 120 / 241 = 159.8 becomes 160.
  const Case cases[] = {
      {3840, 2160, 1080, {1920, 1080}},
      {5120, 1440, std::nullopt, {4096, 1152}},
      {1366, 768, 720, {1280, 720}},
      {1, 1, std::nullopt, {2, 2}},
      {1280, 720, 2160, {1280, 720}},  // never upscaled
      {1279, 719, std::nullopt, {1278, 718}},
      {321, 241, 120, {160, 120}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_size(c.sw, c.sh, c.limit), c.want) << c.sw << "x" << c.sh;
  }
}

}  // namespace
}  // namespace ovist_capture::pipeline
