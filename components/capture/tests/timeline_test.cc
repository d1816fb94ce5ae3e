// Sample timeline placement: counted timestamps, drift within tolerance absorbed, re-anchoring.
#include "capture/timeline/sample_timeline.h"

#include <gtest/gtest.h>

namespace ovist_capture::timeline {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The rows share one timeline, so each expectation depends on the rows before it, and inserting or
// reordering rows changes the results.
TEST(SampleTimeline, PlacementTable) {
  // One timeline, fed packet after packet: running time, packet, expected placement.
  struct Step {
    const char* what;
    nanoseconds running;
    Packet packet;
    Placement expected;
  };
  const nanoseconds ms10 = milliseconds(10);
  // A packet's start is its running time less its device time, or less its length without one. 480
  // frames at 48 kHz last 10 ms, so the first row gives 1000 - 10 = 990 and the count goes on at
  // 1000. In row three the start is 1049 against a count of 1010, 39 ms off and kept; in row four
  // it is 1060 against 1020, exactly 40, and re-anchors. The last row would start at -45 and is
  // held at 0.
  const Step steps[] = {
      {"first packet anchors at its capture start", milliseconds(1000), {milliseconds(10), 480, false},
       {milliseconds(990), ms10, true}},
      {"next 10 ms follows by count", milliseconds(1010), {milliseconds(10), 480, false},
       {milliseconds(1000), ms10, false}},
      {"drift of 39 ms is absorbed", milliseconds(1059), {milliseconds(10), 480, false},
       {milliseconds(1010), ms10, false}},
      {"drift of exactly 40 ms re-anchors", milliseconds(1060), {milliseconds(0), 480, false},
       {milliseconds(1060), ms10, true}},
      {"no device time: placed by its length", milliseconds(1080), {std::nullopt, 480, false},
       {milliseconds(1070), ms10, false}},
      {"device gap re-anchors although on time", milliseconds(1090), {milliseconds(10), 480, true},
       {milliseconds(1080), ms10, true}},
      {"start before zero saturates", milliseconds(5), {milliseconds(50), 96, false},
       {milliseconds(0), milliseconds(2), true}},
  };
  SampleTimeline t(milliseconds(40), 48000);
  for (const auto& s : steps) {
    const Placement p = place(t, s.running, s.packet);
    EXPECT_EQ(p.pts, s.expected.pts) << s.what;
    EXPECT_EQ(p.duration, s.expected.duration) << s.what;
    EXPECT_EQ(p.discontinuity, s.expected.discontinuity) << s.what;
  }
}

TEST(SampleTimeline, BackToBackOverManyPacketsWithoutRoundingDrift) {
  // One frame at 48 kHz is 20833.33 ns; times are converted from the anchor's count, so the
  // truncation never adds up.
  SampleTimeline t(milliseconds(40), 48000);
  nanoseconds previous_end{0};
  for (int i = 0; i < 1000; ++i) {
    // The running time grows by the truncated 20833 ns, so after 1000 packets it trails the count
    // by only about 333 ns, far below the 40 ms that would re-anchor.
    const nanoseconds running = milliseconds(100) + nanoseconds(20833) * (i + 1);
    const Placement p = place(t, running, Packet{std::nullopt, 1, false});
    if (i > 0) {
      EXPECT_EQ(p.pts, previous_end);
      EXPECT_FALSE(p.discontinuity);
    }
    previous_end = p.pts + p.duration;
  }
  // Adding up 1000 truncated lengths would give 20833000 ns, 333 short of the expected 20833333.
  EXPECT_EQ(previous_end - milliseconds(100), samples_to_ns(1000, 48000));
  EXPECT_EQ(samples_to_ns(1000, 48000), nanoseconds(20833333));
  // A rate of 0 must not divide by zero; one sample is then expected to last a second.
  EXPECT_EQ(samples_to_ns(1, 0), nanoseconds(1'000'000'000));
}

}  // namespace
}  // namespace ovist_capture::timeline
