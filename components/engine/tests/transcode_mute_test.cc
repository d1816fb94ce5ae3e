/*
 * Checks track selection, gain and mute ranges on plain values and float vectors, then through a
 * pad probe in a running GStreamer pipeline. `select_tracks` turns a job's mixes into
 * `SelectedTrack`s, `changes_audio` tells whether one has an effect, and `apply` edits interleaved
 * samples in place. The pipeline test compares a muted run with an unchanged one, so it depends on
 * the source giving the same samples twice.
 */
#include "engine/transcode/mute.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/transcode/pipeline.h"

namespace ovist_engine::transcode::mute {
namespace {

// Both ends are in microseconds, while `apply` takes the buffer's time in nanoseconds: 1'000'000
// here meets a buffer at 1'000'000'000.
MediaRange range(std::int64_t start, std::int64_t end) { return {MediaTime{start}, MediaTime{end}}; }

AudioTrackMix mix(const char* id, float gain, std::vector<MediaRange> mutes = {}) {
  return AudioTrackMix{ovist_protocol::AudioTrackId{id}, gain, std::move(mutes)};
}

TEST(TranscodeMute, SelectsInJobOrderAndDropsUnknownTracks) {
  // The doubled "mic" must resolve to index 0, and the two "game" mixes must stay separate
  // selections with their own gains and mutes.
  const std::vector<std::string> source{"mic", "game", "mic"};
  const std::vector<AudioTrackMix> mixes{mix("game", 0.5F, {range(1, 2)}), mix("chat", 1.0F), mix("mic", 2.0F),
                                         mix("game", 1.0F)};
  const auto selected = select_tracks(source, mixes);
  ASSERT_EQ(selected.size(), 3U);
  EXPECT_EQ(selected[0], (SelectedTrack{{range(1, 2)}, 1, 0.5F}));
  EXPECT_EQ(selected[1], (SelectedTrack{{}, 0, 2.0F}));  // the first "mic"
  EXPECT_EQ(selected[2], (SelectedTrack{{}, 1, 1.0F}));
}

TEST(TranscodeMute, GainsWithinEpsilonOfOneChangeNothing) {
  // Floats just below 1 lie half as far apart as those above it, so `below` is half an epsilon
  // away and counts as 1, while a distance of exactly epsilon is already a change.
  const float below = std::nextafter(1.0F, 0.0F);  // 0.99999994
  const float above = std::nextafter(1.0F, 2.0F);  // 1.0000001, exactly epsilon away
  EXPECT_FALSE(changes_audio({{}, 0, 1.0F}));
  EXPECT_FALSE(changes_audio({{}, 0, below}));
  EXPECT_TRUE(changes_audio({{}, 0, above}));
  EXPECT_TRUE(changes_audio({{range(0, 1)}, 0, 1.0F}));
  EXPECT_TRUE(changes_audio({{}, 0, 0.9F}));
}

TEST(TranscodeMute, ApplyEdgeCases) {
  struct Case {
    const char* name;
    SelectedTrack track;
    std::uint64_t pts_ns;
    // Counts values over both channels, so 8 samples are 4 stereo frames.
    std::size_t samples;
    std::vector<float> expected;  // for input samples all 1.0, stereo, 48 kHz
  };
  const std::uint64_t second = 1'000'000'000;
  // Range ends round up to a frame: 21 µs × 0.048 = 1.008, so frames 0 and 1, four samples, are
  // silenced. Five samples are two whole frames and one value left over, which the mute skips but
  // the gain scales to 0.5.
  const std::vector<Case> cases{
      {"gain 3.5 acts as 2", {{}, 0, 3.5F}, 0, 4, {2, 2, 2, 2}},
      {"gain -1 acts as 0", {{}, 0, -1.0F}, 0, 4, {0, 0, 0, 0}},
      {"NaN gain changes nothing", {{}, 0, std::numeric_limits<float>::quiet_NaN()}, 0, 4, {1, 1, 1, 1}},
      {"21 µs mute rounds up to two frames", {{range(1'000'000, 1'000'021)}, 0, 1.0F}, second, 8,
       {0, 0, 0, 0, 1, 1, 1, 1}},
      {"mute before the buffer", {{range(0, 999'000)}, 0, 1.0F}, second, 4, {1, 1, 1, 1}},
      {"mute after the buffer", {{range(2'000'000, 3'000'000)}, 0, 1.0F}, second, 4, {1, 1, 1, 1}},
      {"mute covering the buffer", {{range(0, 5'000'000)}, 0, 1.0F}, second, 4, {0, 0, 0, 0}},
      {"reversed range", {{range(1'000'021, 1'000'000)}, 0, 1.0F}, second, 4, {1, 1, 1, 1}},
      {"partial frame gets gain, never silence", {{range(0, 5'000'000)}, 0, 0.5F}, second, 5, {0, 0, 0, 0, 0.5F}},
  };
  for (const auto& c : cases) {
    std::vector<float> samples(c.samples, 1.0F);
    apply(c.track, samples, 2, 48000, c.pts_ns);
    EXPECT_EQ(samples, c.expected) << c.name;
  }
}

TEST(TranscodeMute, NegativeTimesRoundUpTowardsZero) {
  // A mute ending 10 µs into a buffer at 0: ⌈0.48⌉ = frame 1. One starting at −30 µs: frame −1
  // rounds up to −1, clamped to 0.
  std::vector<float> samples(4, 1.0F);
  apply({{range(-30, 10)}, 0, 1.0F}, samples, 1, 48000, 0);
  EXPECT_EQ(samples, (std::vector<float>{0, 1, 1, 1}));
}

// The probe in a running pipeline: a silenced span of a float stream.
TEST(TranscodeMute, ProbeSilencesItsSpanInAPipeline) {
  ASSERT_TRUE(init());
  auto run = [](SelectedTrack track) {
    GstElement* pipeline = gst_parse_launch(
        "audiotestsrc wave=square num-buffers=10 samplesperbuffer=4800 ! "
        "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1 ! capsfilter name=f ! "
        "appsink name=s sync=false",
        nullptr);
    GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline), "f");
    GstPad* pad = gst_element_get_static_pad(filter, "src");
    // Installed before the pipeline plays, so the first buffer already passes the probe.
    install_probe(pad, std::move(track));
    gst_object_unref(pad);
    gst_object_unref(filter);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "s");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<float> all;
    // Null means end of stream or 10 s without a sample; the size checks after the runs catch a
    // stream cut short.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
      GstBuffer* b = gst_sample_get_buffer(sample);
      GstMapInfo map;
      gst_buffer_map(b, &map, GST_MAP_READ);
      const auto* f = reinterpret_cast<const float*>(map.data);
      all.insert(all.end(), f, f + map.size / sizeof(float));
      gst_buffer_unmap(b, &map);
      gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return all;
  };
  const auto plain = run({{}, 0, 1.0F});
  const auto muted = run({{range(300'000, 600'000)}, 0, 0.5F});
  ASSERT_EQ(plain.size(), 48000U);
  ASSERT_EQ(muted.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // 300'000 µs × 0.048 = 14400 and 600'000 µs gives 28800, the fourth to sixth buffers of 4800
    // samples.
    const bool silent = i >= 14400 && i < 28800;
    ASSERT_EQ(muted[i], silent ? 0.0F : plain[i] * 0.5F) << i;
  }
}

}  // namespace
}  // namespace ovist_engine::transcode::mute
