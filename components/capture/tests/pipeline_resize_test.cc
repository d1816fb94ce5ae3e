// The encoder following a source whose size changes: a test source that goes from 640x1040 to
// 1920x1080 halfway, scaled by the size rule with a 720-line limit and encoded by x264.
#include "capture/pipeline/resize.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "capture/encoder/candidates.h"
#include "engine/transcode/video_encoder.h"
#include "protocol/settings/capture_limits.h"
#include "session_fixtures.h"

namespace ovist_capture::pipeline {
namespace {

namespace transcode = ovist_engine::transcode;
namespace settings = ovist_protocol::settings;

// The source caps, the size rule and the expected bitrates all use this rate; they have to agree
// for the bitrate comparison to hold.
constexpr std::uint32_t kResizeFps = 10;
constexpr int kResizeFrames = 20;

// Returns a reference into the candidate table. If the row is missing the exception fails the
// test, as there is no encoder to go on with.
const encoder::EncoderCandidate& x264() {
  for (const auto& c : encoder::kCandidates)
    if (std::string_view(c.element) == "x264enc") return c;
  throw std::logic_error("no x264 row");
}

// The caller owns the caps and drops them once the filter's property holds its own reference. Only
// the size differs between calls; the pixel format is left to negotiation.
GstCaps* raw_caps(int width, int height) {
  return gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                             GST_TYPE_FRACTION, int(kResizeFps), 1, nullptr);
}

// What reached the end: the picture size of each caps the encoder sent.
struct Encoded {
  // The probe adds sizes on a streaming thread while the test reads them on its own.
  std::mutex m;
  std::vector<PictureSize> sizes;
};

TEST(SourceSizeFollower, SwitchesAtMostTwiceASecondAndEndsAtTheLastSize) {
  using namespace std::chrono_literals;
  const OutputSize tiled{640, 1040}, full{1920, 1080}, other{1280, 720};
  // Every call is given its time, so the half-second hold is tested without sleeping.
  const SizeSwitch::Clock::time_point t0{};
  SizeSwitch s(tiled);
  EXPECT_EQ(s.wanted(tiled, t0), std::nullopt);          // nothing changed
  EXPECT_EQ(s.wanted(full, t0), full);                   // the first change at once
  EXPECT_EQ(s.wanted(other, t0 + 100ms), std::nullopt);  // held while the window is dragged
  EXPECT_EQ(s.frame(t0 + 400ms), std::nullopt);
  // The newest wish replaces the held one: 1280x720 is forgotten, and the switch at 500 ms goes to
  // 640x1040. Exactly 500 ms after the last switch is already late enough, 400 ms is not.
  EXPECT_EQ(s.wanted(tiled, t0 + 450ms), std::nullopt);
  EXPECT_EQ(s.frame(t0 + 500ms), tiled);  // where the window came to rest
  EXPECT_EQ(s.output(), tiled);
  EXPECT_EQ(s.frame(t0 + 2s), std::nullopt);
  // Back to the size in force before the hold ran out: nothing to switch.
  EXPECT_EQ(s.wanted(full, t0 + 600ms), std::nullopt);
  // Asking for the size already in force cancels the held 1920x1080, so even at 2 s there is
  // nothing to do.
  EXPECT_EQ(s.wanted(tiled, t0 + 700ms), std::nullopt);
  EXPECT_EQ(s.frame(t0 + 2s), std::nullopt);
  // The last switch was at 500 ms, so the hold is long over and the change is made at once.
  EXPECT_EQ(s.wanted(full, t0 + 3s), full);
}

TEST(SourceSizeFollower, EncoderTakesTheSizeRuleAndBitrateOfEachSourceSize) {
  ovist_capture::testing::init_gstreamer();
  const auto& candidate = x264();
  const std::string format(transcode::encode_format(candidate));
  const std::optional<std::uint32_t> limit = 720;
  // 640 · 720 / 1040 is 443.07, brought down to the even 442.
  const auto first = output_size(640, 1040, limit);
  const auto bitrate = [&](OutputSize s) {
    return settings::video_bitrate_kbps(s.width, s.height, kResizeFps, candidate.codec, settings::CaptureQuality::high);
  };
  const transcode::EncoderSettings initial{bitrate(first), bitrate(first) * 3 / 2, 20, true, false};

  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
  g_object_set(src, "num-buffers", kResizeFrames, nullptr);
  GstElement* source_size = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* before = raw_caps(640, 1040);
  g_object_set(source_size, "caps", before, nullptr);
  gst_caps_unref(before);
  GstElement* scaler = gst_element_factory_make("videoconvertscale", nullptr);
  GstElement* encode_filter = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* input = encode_caps(format, first);
  g_object_set(encode_filter, "caps", input, nullptr);
  gst_caps_unref(input);
  auto enc = transcode::configure(candidate, initial);
  ASSERT_TRUE(enc);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, source_size, scaler, encode_filter, *enc, sink, nullptr);
  ASSERT_TRUE(gst_element_link_many(src, source_size, scaler, encode_filter, *enc, sink, nullptr));
  // Set up before the pipeline plays, so that the first caps are followed too. The last argument
  // is the size the encoder filter already has.
  follow_source_size(scaler, encode_filter, *enc,
                     SizeRule{limit, kResizeFps, 20, settings::CaptureQuality::high, candidate, format}, first);

  // Halfway the source's own size changes (a window gone fullscreen).
  struct Switch {
    GstElement* filter;
    std::atomic<int> frames{0};
  } change{source_size};
  GstPad* src_pad = gst_element_get_static_pad(src, "src");
  gst_pad_add_probe(
      src_pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer user) {
        auto& c = *static_cast<Switch*>(user);
        // The counter includes the current buffer, so this holds once, at the tenth of 20. It is
        // the only size change in the run, and a first change is made at once, so the hold plays
        // no part here.
        if (++c.frames == kResizeFrames / 2) {
          GstCaps* after = raw_caps(1920, 1080);
          g_object_set(c.filter, "caps", after, nullptr);
          gst_caps_unref(after);
        }
        return GST_PAD_PROBE_OK;
      },
      &change, nullptr);
  gst_object_unref(src_pad);
  Encoded encoded;
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(
      sink_pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer user) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
          auto& e = *static_cast<Encoded*>(user);
          std::lock_guard lk(e.m);
          // The encoder sends new caps ahead of the pictures they describe, so the list keeps the
          // order of the sizes; caps without a size add nothing.
          if (auto size = caps_event_size(event)) e.sizes.push_back(*size);
        }
        return GST_PAD_PROBE_OK;
      },
      &encoded, nullptr);
  gst_object_unref(sink_pad);

  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Null after 30 s. An error also ends the wait, and the type check below tells it from a normal
  // end.
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
  gst_message_unref(end);
  gst_object_unref(bus);

  // 640x1040 under 720 lines, then 1920x1080 under 720 lines, each at its own bitrate.
  const auto second = output_size(1920, 1080, limit);
  EXPECT_EQ(first, (OutputSize{442, 720}));
  EXPECT_EQ(second, (OutputSize{1280, 720}));
  {
    std::lock_guard lk(encoded.m);
    // Exactly two entries: no repeated caps and no size in between.
    EXPECT_EQ(encoded.sizes, (std::vector<PictureSize>{{442, 720}, {1280, 720}}));
  }
  // g_object_get writes through the pointer, so the variable must have the property's own type.
  guint kbps = 0;
  g_object_get(*enc, "bitrate", &kbps, nullptr);
  EXPECT_EQ(kbps, bitrate(second));
  // If the two bitrates were equal, the check above would pass without the encoder having been
  // changed.
  EXPECT_NE(bitrate(first), bitrate(second));
  // The probes keep nothing alive past the graph.
  int finalized = 0;
  // Weak references don't keep an element alive; each callback runs when its element is disposed
  // of. The pipeline holds the last reference, so a probe that kept one of its own would leave the
  // count below 3. The pointers are invalid once the pipeline is released.
  for (GstElement* e : {*enc, encode_filter, scaler})
    g_object_weak_ref(G_OBJECT(e), [](gpointer n, GObject*) { ++*static_cast<int*>(n); }, &finalized);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  EXPECT_EQ(finalized, 3);
}

}  // namespace
}  // namespace ovist_capture::pipeline
