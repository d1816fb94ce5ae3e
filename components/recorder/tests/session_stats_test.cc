// The capture statistics: samples summed over their intervals, and the summary's figures,
// rounding and limits.
#include <gtest/gtest.h>

#include <limits>

#include "recorder/session_stats/summarize.h"

namespace ovist_recorder::session_stats {
namespace {

using namespace std::chrono_literals;
using ovist_protocol::UnixMillis;
using ovist_protocol::library::SessionKind;
using ovist_protocol::status::CaptureStats;

// The members are filled by position in the tests, so their order is part of every case: seconds,
// frames, encode_ms, kilobit_seconds, dropped.
struct Counters {
  double seconds, frames, encode_ms, kilobit_seconds;
  std::uint64_t dropped;
};

// Sets the sums directly instead of going through `add`, so a test can use totals that no run of
// samples needs to produce, such as negative frames. No meter is attached here.
CaptureTiming timing(Counters c) {
  CaptureTiming t;
  t.started_at = UnixMillis{1000};
  t.seconds = c.seconds;
  t.frames = c.frames;
  t.encode_ms = c.encode_ms;
  t.kilobit_seconds = c.kilobit_seconds;
  t.dropped_frames = c.dropped;
  return t;
}

TEST(SessionStats, SummaryFigures) {
  struct Case {
    const char* name;
    Counters in;
    std::uint64_t frames;
    float fps;
    float encode_ms_per_frame;
    std::uint32_t bitrate;
  };
  // In the first case, 3600 frames over 60 s give 60 fps, 3600 ms over 3600 frames give 1 ms each,
  // and 1200 kilobits over 60 s give 20 kbps. Rounding touches only the integer figures: 2.5
  // frames become 3, while fps stays 2.5 and the encode time is 5 / 2.5 = 2. With negative frames
  // the count is held at 0, yet fps still shows -4.
  const Case cases[] = {
      {"a minute at 60 fps", {60, 3600, 3600, 1200, 3}, 3600, 60.0f, 1.0f, 20},
      {"no frames", {10, 0, 0, 0, 0}, 0, 0.0f, 0.0f, 0},
      {"frames round half away from zero", {1, 2.5, 5, 0.5, 0}, 3, 2.5f, 2.0f, 1},
      {"a bitrate beyond 32 bits is capped", {1, 1, 1, 1e12, 0}, 1, 1.0f, 1.0f, std::numeric_limits<std::uint32_t>::max()},
      {"negative frames count as none", {1, -4, 0, -3, 0}, 0, -4.0f, 0.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = timing(c.in);
    const auto game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"cs2"}, "Counter-Strike 2"};
    const auto session = ovist_protocol::SessionId::generate();
    const auto got = summarize(t, session, SessionKind::full, game, UnixMillis{9000});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->session_id, session);
    EXPECT_EQ(got->kind, SessionKind::full);
    EXPECT_EQ(got->game, game);
    EXPECT_EQ(got->started_at, UnixMillis{1000});
    EXPECT_EQ(got->ended_at, UnixMillis{9000});
    EXPECT_EQ(got->frames, c.frames);
    EXPECT_EQ(got->dropped_frames, c.in.dropped);
    EXPECT_FLOAT_EQ(got->fps, c.fps);
    EXPECT_FLOAT_EQ(got->encode_ms_per_frame, c.encode_ms_per_frame);
    EXPECT_EQ(got->bitrate_kbps, c.bitrate);
    // Without a meter neither resource figure is known.
    EXPECT_EQ(got->gpu_percent, std::nullopt);
    EXPECT_EQ(got->peak_memory, std::nullopt);
  }
}

TEST(SessionStats, NoSummedTimeGivesNoRecordButStillStopsTheMeter) {
  auto t = timing({0, 3600, 10, 10, 0});
  t.meter.emplace(start_resource_meter());
  // Copied before the call because `summarize` empties `t.meter`; the shared flag can then still
  // be read afterwards.
  const auto stop = t.meter->stop;
  EXPECT_EQ(summarize(t, ovist_protocol::SessionId::generate(), SessionKind::buffer, std::nullopt, UnixMillis{1}),
            std::nullopt);
  EXPECT_FALSE(t.meter.has_value());
  std::lock_guard lk(stop->m);
  EXPECT_TRUE(stop->stopped);
}

TEST(SessionStats, MeterFiguresComeFromItsSamples) {
  auto t = timing({2, 120, 120, 262, 0});
  // Built by hand rather than started, so the three samples below are the only ones that count.
  t.meter.emplace(std::make_shared<MeterState>(), std::make_shared<StopFlag>());
  add_sample(*t.meter->state, 300'000'000, 10.0f);
  add_sample(*t.meter->state, 420'000'000, 30.0f);
  // A sample without a GPU reading counts for memory but not for the GPU mean, which stays (10 +
  // 30) / 2 = 20 rather than 40 / 3.
  add_sample(*t.meter->state, 350'000'000, std::nullopt);
  const auto got = summarize(t, ovist_protocol::SessionId::generate(), SessionKind::buffer, std::nullopt, UnixMillis{1});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->peak_memory, 420'000'000u);
  EXPECT_EQ(got->gpu_percent, 20.0f);
  EXPECT_EQ(got->bitrate_kbps, 131u);
}

TEST(SessionStats, SamplesAreWeightedByTheirInterval) {
  CaptureTiming t;
  const auto start = std::chrono::steady_clock::time_point{} + 100s;
  t.last_sample = start;
  // Covers two seconds: 60 * 2 = 120 frames, 120 * 1 ms of encoding and 131 * 2 = 262 kilobits.
  // The next sample adds one second with 30 frames, 120 ms and 100 kilobits.
  t.add(CaptureStats{60.0f, 2, 1.0f, 131}, start + 2s);
  t.add(CaptureStats{30.0f, 1, 4.0f, 100}, start + 3s);
  // A sample that does not move forward adds no time.
  t.add(CaptureStats{30.0f, 0, 4.0f, 100}, start + 3s);
  EXPECT_DOUBLE_EQ(t.seconds, 3.0);
  EXPECT_DOUBLE_EQ(t.frames, 150.0);
  EXPECT_DOUBLE_EQ(t.encode_ms, 120.0 + 120.0);
  EXPECT_DOUBLE_EQ(t.kilobit_seconds, 362.0);
  EXPECT_EQ(t.dropped_frames, 2u);  // the largest count seen
}

}  // namespace
}  // namespace ovist_recorder::session_stats
