// The frame tap: the rate rule, sizes and fractions, the row copy, the one-frame slot, and a real
// branch from a tee.
#include "capture/frames/frame_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace ovist_capture::frames {
namespace {

using namespace std::chrono_literals;

TEST(FrameTapRules, RateMustBeWithinZeroAndCaptureRate) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float rate;
    std::uint32_t fps;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {61.0F, 60, "invalid capture configuration: frame tap rate 61 must be within (0, 60] fps"},
      {0.0F, 60, "invalid capture configuration: frame tap rate 0 must be within (0, 60] fps"},
      {-2.0F, 30, "invalid capture configuration: frame tap rate -2 must be within (0, 30] fps"},
      {inf, 30, "invalid capture configuration: frame tap rate inf must be within (0, 30] fps"},
      {std::nanf(""), 30, "invalid capture configuration: frame tap rate nan must be within (0, 30] fps"},
      {60.0F, 60, nullptr},
      {0.5F, 1, nullptr},
      {29.97F, 30, nullptr},
  };
  for (const auto& c : cases) {
    const auto r = check_tap_rate(c.rate, c.fps);
    if (c.error) {
      ASSERT_FALSE(r) << c.rate;
      EXPECT_EQ(r.error().display(), c.error);
      EXPECT_TRUE(r.error().is<InvalidConfig>());
    } else {
      EXPECT_TRUE(r) << c.rate << ": " << r.error().display();
    }
  }
  // The branch refuses before it makes anything.
  gst_init(nullptr, nullptr);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  auto refused = frame_tap(pipeline, nullptr, 61.0F, 720, 1280, 720, 60);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid capture configuration: frame tap rate 61 must be within (0, 60] fps");
  EXPECT_EQ(GST_BIN_NUMCHILDREN(GST_BIN(pipeline)), 0);
  gst_object_unref(pipeline);
}

TEST(FrameTapRules, SizeAndFraction) {
  struct SizeCase {
    std::uint32_t max_height, sw, sh;
    TapSize size;
  };
  const SizeCase sizes[] = {
      {720, 2560, 1440, {1280, 720}},
      {360, 1366, 768, {640, 360}},    // 640.3 truncated
      {0, 1920, 1080, {2, 2}},         // a height of 2 gives a width of 3.5, below 4
      {1, 1920, 1080, {2, 2}},
      {2000, 1920, 1080, {1920, 1080}},  // never upscaled
      {721, 1280, 720, {1280, 720}},
      {301, 1000, 601, {500, 300}},    // odd height cleared; width from the odd height
      {100, 1, 1, {2, 2}},             // sides below 3 count as 2
      {1080, 20000, 1080, {20000, 1080}},  // no 4096 limit
  };
  for (const auto& c : sizes) {
    EXPECT_EQ(tap_size(c.max_height, c.sw, c.sh), c.size) << c.sw << "x" << c.sh << " at " << c.max_height;
  }
  const std::pair<float, Fraction> fractions[] = {
      {2.0F, {2, 1}}, {0.5F, {1, 2}}, {29.97F, {2997, 100}}, {0.0001F, {1, 1000}}, {60.0F, {60, 1}},
  };
  for (const auto& [rate, fraction] : fractions) EXPECT_EQ(tap_fraction(rate), fraction) << rate;
}

TEST(FrameTapRules, RowsAreCopiedTightWhateverTheStride) {
  // 2×2 picture in a plane with 4 bytes of padding per row.
  std::vector<std::uint8_t> plane(24);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i);
  const auto tight = copy_rows(plane.data(), plane.size(), 12, 2, 2);
  ASSERT_TRUE(tight);
  const std::vector<std::uint8_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(*tight, expected);
  EXPECT_FALSE(copy_rows(plane.data(), plane.size(), -12, 2, 2));
  EXPECT_FALSE(copy_rows(plane.data(), 19, 12, 2, 2));  // the last row would reach past the plane
  EXPECT_TRUE(copy_rows(plane.data(), 20, 12, 2, 2));
}

TEST(FrameSlot, HoldsOneFrameAndNeverWaits) {
  auto [sender, receiver] = FrameChannel::make();
  EXPECT_EQ(receiver.try_recv().error(), RecvError::timeout);
  EXPECT_TRUE(sender.try_send(CapturedFrame{{1}, std::chrono::steady_clock::now(), 1, 1}));
  EXPECT_FALSE(sender.try_send(CapturedFrame{{2}, std::chrono::steady_clock::now(), 1, 1}));  // discarded
  auto first = receiver.recv_for(1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pixels, std::vector<std::uint8_t>{1});

  std::thread late([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(50ms);
    s.try_send(CapturedFrame{{3}, std::chrono::steady_clock::now(), 1, 1});
  });
  auto waited = receiver.recv_for(10s);
  late.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->pixels, std::vector<std::uint8_t>{3});
  EXPECT_EQ(receiver.recv_for(10s).error(), RecvError::closed);  // the sender is gone

  auto [sender2, receiver2] = FrameChannel::make();
  { auto gone = std::move(receiver2); }
  EXPECT_FALSE(sender2.try_send(CapturedFrame{}));
}

// A 2560×1440 live source at 5 fps through a tee; the tap takes 2 fps at height 720.
TEST(FrameTapBranch, DeliversSmallBgraFramesAtItsRate) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc is-live=true pattern=solid-color foreground-color=0xff336699 ! "
      "video/x-raw,width=2560,height=1440,framerate=5/1 ! "
      "tee name=frame-tee allow-not-linked=true ! queue ! fakesink sync=false",
      &error);
  ASSERT_TRUE(pipeline) << (error ? error->message : "");
  // The stream time the source covered, seen where its frames enter the tee (a busy machine
  // makes a live source skip frames, so their count says little).
  struct Span {
    std::atomic<GstClockTime> first{GST_CLOCK_TIME_NONE};
    std::atomic<GstClockTime> last{0};
  } span;
  GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "frame-tee");
  GstPad* tee_sink = gst_element_get_static_pad(tee, "sink");
  gst_pad_add_probe(
      tee_sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer user) {
        auto* seen = static_cast<Span*>(user);
        const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        if (seen->first.load() == GST_CLOCK_TIME_NONE) seen->first = pts;
        seen->last = pts;
        return GST_PAD_PROBE_OK;
      },
      &span, nullptr);
  gst_object_unref(tee_sink);
  auto tap = frame_tap(pipeline, tee, 2.0F, 720, 2560, 1440, 5);
  gst_object_unref(tee);
  ASSERT_TRUE(tap) << tap.error().display();
  gchar* name = gst_element_get_name(tap->sink);
  EXPECT_STREQ(name, "frame-sink");
  g_free(name);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  auto first = tap->frames.recv_for(20s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 1280U);
  EXPECT_EQ(first->height, 720U);
  ASSERT_EQ(first->pixels.size(), 3'686'400U);
  const std::vector<std::uint8_t> bgra = {0x99, 0x66, 0x33, 0xff};
  EXPECT_EQ(std::vector<std::uint8_t>(first->pixels.begin(), first->pixels.begin() + 4), bgra);
  EXPECT_EQ(std::vector<std::uint8_t>(first->pixels.end() - 4, first->pixels.end()), bgra);

  // Read for 3 s: the tap passes about one frame per half second of stream time (drop-only
  // rate conversion lets a frame through early now and then; bursts after a stall included), well
  // below the source's five a second, and keeps delivering.
  int frames = 1;
  const auto reading = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - reading < 3s) {
    auto f = tap->frames.recv_for(200ms);
    if (f) {
      ++frames;
      EXPECT_EQ(f->pixels.size(), 3'686'400U);
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  const double seconds = static_cast<double>(span.last.load() - span.first.load()) / 1e9;
  // Bounds with room for a loaded machine: more than the first frame came, and far fewer than
  // the source's five a second.
  EXPECT_GE(frames, 2);
  EXPECT_LE(frames, static_cast<int>(seconds * 3) + 4) << seconds << " s of stream time";
  gst_object_unref(pipeline);
  // Frames sent before the stop may still be queued; after them the channel ends.
  for (int left = 0;; ++left) {
    auto f = tap->frames.recv_for(1s);
    if (!f) {
      EXPECT_EQ(f.error(), RecvError::closed);
      break;
    }
    ASSERT_LT(left, 8) << "frames keep coming after the pipeline stopped";
  }
}

}  // namespace
}  // namespace ovist_capture::frames
