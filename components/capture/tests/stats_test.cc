// Capture statistics: snapshot arithmetic over fed counters, the bounded entry queue, the
// first-frame notification, and the probes on a real encoder.
#include "capture/stats/capture_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log.h"

namespace ovist_capture::stats {
namespace {

using namespace std::chrono_literals;

TEST(CaptureStatsSnapshot, Arithmetic) {
  const auto t0 = Clock::now();
  CaptureStatsState s(nullptr, t0);
  // 100 frames into the queue, 90 into the encoder, 60 out, each 10 ms inside, 1000 bytes each.
  for (int i = 0; i < 100; ++i) s.on_queue_input();
  for (int i = 0; i < 90; ++i) s.on_encoder_input(t0);
  for (int i = 0; i < 60; ++i) s.on_encoder_output(1000, t0 + 10ms);

  const auto first = s.snapshot(4, 3, t0 + 2s);
  EXPECT_FLOAT_EQ(first.fps, 30.0F);
  EXPECT_FLOAT_EQ(first.encode_ms_per_frame, 10.0F);
  EXPECT_EQ(first.bitrate_kbps, 240U);  // 60000 bytes × 8 / 2 s / 1000
  EXPECT_EQ(first.dropped_frames, 9U);   // 3 pacing drops + (100 − 90 − 4 still queued)

  // Nothing new: rates are 0 and the drop count stays (it counts from the start).
  const auto idle = s.snapshot(4, 3, t0 + 3s);
  EXPECT_EQ(idle.fps, 0.0F);
  EXPECT_EQ(idle.encode_ms_per_frame, 0.0F);
  EXPECT_EQ(idle.bitrate_kbps, 0U);
  EXPECT_EQ(idle.dropped_frames, 9U);
  // More frames queued than lost: never below the pacing drops.
  EXPECT_EQ(s.snapshot(50, 0, t0 + 4s).dropped_frames, 0U);

  // Two snapshots 0.1 ms apart divide by 1 ms.
  s.on_encoder_output(125, t0 + 4s);
  const auto quick = s.snapshot(0, 0, t0 + 4s + 100us);
  EXPECT_FLOAT_EQ(quick.fps, 1000.0F);
  EXPECT_EQ(quick.bitrate_kbps, 1000U);  // 125 bytes × 8 / 0.001 s / 1000
  // An interval that went backwards counts as 1 ms too.
  s.on_encoder_output(0, t0);
  EXPECT_FLOAT_EQ(s.snapshot(0, 0, t0).fps, 1000.0F);
}

TEST(CaptureStatsSnapshot, BitrateIsClampedToThirtyTwoBits) {
  const auto t0 = Clock::now();
  CaptureStatsState s(nullptr, t0);
  for (int i = 0; i < 600; ++i) s.on_encoder_output(1'000'000'000ULL, t0);  // 600 GB in 1 ms
  EXPECT_EQ(s.snapshot(0, 0, t0 + 1ms).bitrate_kbps, 4294967295U);
}

TEST(CaptureStatsSnapshot, PendingEntriesAreBoundedAndOldestForgotten) {
  const auto t0 = Clock::now();
  CaptureStatsState s(nullptr, t0);
  // 1100 frames enter at 1 ms steps; the first 76 are forgotten, so the first output pairs with
  // the entry at 76 ms.
  for (int i = 0; i < 1100; ++i) s.on_encoder_input(t0 + std::chrono::milliseconds(i));
  s.on_encoder_output(1, t0 + 100ms);
  EXPECT_FLOAT_EQ(s.snapshot(0, 0, t0 + 1s).encode_ms_per_frame, 24.0F);
  // 1024 entries were kept: exactly 1023 more outputs find one, the rest none.
  for (int i = 0; i < 1100; ++i) s.on_encoder_output(1, t0 + 2000ms);
  const auto after = s.snapshot(0, 0, t0 + 2s);
  // Mean of (2000 − e) over e = 77 .. 1099 ms.
  EXPECT_NEAR(after.encode_ms_per_frame, 2000.0 - (77.0 + 1099.0) / 2.0, 0.01);
}

TEST(CaptureStatsSnapshot, FirstFrameNotificationRunsOnce) {
  int calls = 0;
  CaptureStatsState s([&] { ++calls; }, Clock::now());
  s.on_encoder_input(Clock::now());
  EXPECT_EQ(calls, 0);
  s.on_encoder_output(10, Clock::now());
  s.on_encoder_output(10, Clock::now());
  EXPECT_EQ(calls, 1);
}

struct Lines {
  std::mutex m;
  std::vector<std::string> lines;
};

TEST(CaptureStatsProbes, CountARealEncoderAndWarnOnMissingPads) {
  gst_init(nullptr, nullptr);
  auto log = std::make_shared<Lines>();
  ovist_runtime::log::install(std::make_unique<ovist_runtime::log::Logger>(
      ovist_runtime::log::Filter::parse("warn").value(),
      [log](std::string_view line) {
        std::lock_guard lock(log->m);
        log->lines.emplace_back(line);
      },
      false));

  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240,framerate=30/1 ! queue name=encoder-queue ! "
      "x264enc name=encoder speed-preset=ultrafast tune=zerolatency ! fakesink",
      &error);
  ASSERT_TRUE(pipeline) << (error ? error->message : "");
  GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), "encoder-queue");
  GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline), "encoder");
  std::atomic<int> first{0};
  auto state = create([&] { ++first; });
  attach_probes(state, queue, encoder);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* done = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_TRUE(done);
  EXPECT_EQ(GST_MESSAGE_TYPE(done), GST_MESSAGE_EOS);
  gst_message_unref(done);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);

  const auto stats = snapshot(*state, 0, 0);
  EXPECT_GT(stats.fps, 0.0F);
  EXPECT_GT(stats.bitrate_kbps, 0U);
  EXPECT_GT(stats.encode_ms_per_frame, 0.0F);
  EXPECT_EQ(stats.dropped_frames, 0U);
  EXPECT_EQ(first.load(), 1);

  gst_object_unref(queue);
  gst_object_unref(encoder);
  gst_object_unref(pipeline);
  // The probes held the state; with the pipeline gone only ours is left.
  EXPECT_EQ(state.use_count(), 1);

  // A source has no sink pad and a sink no src pad: those two probes are left out.
  GstElement* source = gst_element_factory_make("videotestsrc", "lonely-source");
  GstElement* sink = gst_element_factory_make("fakesink", "lonely-sink");
  attach_probes(create(nullptr), source, sink);
  gst_object_unref(source);
  gst_object_unref(sink);
  std::lock_guard lock(log->m);
  ASSERT_EQ(log->lines.size(), 2U);
  EXPECT_NE(log->lines[0].find("WARN ovist_capture::stats: no pad for stats probe element=lonely-source pad=sink"),
            std::string::npos)
      << log->lines[0];
  EXPECT_NE(log->lines[1].find("no pad for stats probe element=lonely-sink pad=src"), std::string::npos)
      << log->lines[1];
}

}  // namespace
}  // namespace ovist_capture::stats
