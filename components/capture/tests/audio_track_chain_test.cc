// Track chains on the test desktop: a tone played on the null sink recorded through an output
// track into MP4 and judged by ffprobe and ffmpeg, level readings per track, the volume stage,
// and a track without any stream that still records silence for the whole capture.
#include "capture/audio/track_chain.h"

#include <gtest/gtest.h>

#include <map>

#include "audio_track_judge.h"
#include "capture/audio/track_stream.h"
#include "support/desktop.h"

namespace ovist_capture::audio {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ovist_capture::testing::TonePlayer;

std::string string_property(GstElement* e, const char* name) {
  gchar* v = nullptr;
  g_object_get(e, name, &v, nullptr);
  std::string out = v ? v : "";
  g_free(v);
  return out;
}

TEST(TrackChain, ToneThroughOutputTracksIntoMp4) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  TonePlayer tone(440, 20s);
  TrackFile file(temp_file("track-chain"));
  // Two tracks on the same output (by sink name and by default), and one that gets no stream.
  file.add(output_track("halvane_out", 2.5F));
  file.add(output_track(std::nullopt, 0.5F));
  file.add(output_track("never-attached"));
  for (auto* track : {&file.tracks[0], &file.tracks[1]}) {
    const AudioStreamKey key = AudioStreamKey::Loopback{
        std::get<CaptureAudioSource::Output>(track->source.value).device};
    auto stream = attach_stream(*track, file.bin(), key, {});
    ASSERT_TRUE(stream) << stream.error().display();
    track->attached.emplace(key, std::move(*stream));
  }

  // Element names and properties other code relies on.
  GstElement* audio0 = gst_bin_get_by_name(file.bin(), "audio0");
  GstElement* audio1 = gst_bin_get_by_name(file.bin(), "audio1");
  ASSERT_TRUE(audio0 && audio1);
  EXPECT_EQ(string_property(audio0, "device"), "halvane_out.monitor");
  EXPECT_EQ(string_property(audio1, "device"), "@DEFAULT_MONITOR@");
  gboolean provides = TRUE;
  g_object_get(audio0, "provide-clock", &provides, nullptr);
  EXPECT_FALSE(provides);
  gst_object_unref(audio0);
  gst_object_unref(audio1);
  EXPECT_EQ(gst_bin_get_by_name(file.bin(), "audio2"), nullptr);
  const std::pair<const char*, double> volumes[] = {
      {"track-volume-0", 2.0}, {"track-volume-1", 0.5}, {"track-volume-2", 1.0}};
  for (const auto& [name, expected] : volumes) {
    GstElement* v = gst_bin_get_by_name(file.bin(), name);
    ASSERT_TRUE(v) << name;
    double volume = 0;
    g_object_get(v, "volume", &volume, nullptr);
    EXPECT_DOUBLE_EQ(volume, expected) << name;
    gst_object_unref(v);
  }

  std::map<std::string, int> levels;
  auto count_levels = [&](GstMessage* m) {
    const GstStructure* s = gst_message_get_structure(m);
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT && s && gst_structure_has_name(s, "level")) {
      ++levels[element_of(m)];
    }
  };
  file.play();
  ASSERT_TRUE(wait_for_sound(file, "track-level-0", 10s)) << "the tone never reached the track";
  file.run_for(2000ms, count_levels);
  file.finish(count_levels);

  // A reading every 50 ms from each track's meter (generous bounds).
  for (const char* name : {"track-level-0", "track-level-1", "track-level-2"}) {
    EXPECT_GE(levels[name], 20) << name;
    EXPECT_LE(levels[name], 80) << name;
  }

  EXPECT_EQ(audio_streams(file.path),
            (std::vector<std::string>{"aac,48000,2", "aac,48000,2", "aac,48000,2"}));
  const auto loud = decode_track(file.path, 0);
  const auto quiet = decode_track(file.path, 1);
  const auto silent = decode_track(file.path, 2);
  // Each track covers the whole run: the silent bed fills what no stream feeds.
  for (const auto* track : {&loud, &quiet, &silent}) {
    EXPECT_GE(track->size(), 48000U * 2) << "shorter than 2 s";
  }
  EXPECT_GT(tone_level(loud, 440), 10 * tone_level(loud, 1000));
  EXPECT_GT(tone_level(loud, 440), 0.05);
  EXPECT_GT(tone_level(quiet, 440), 10 * tone_level(quiet, 1000));
  // Gain 2 against gain 0.5 on the same source.
  EXPECT_GT(tone_level(loud, 440), 2.5 * tone_level(quiet, 440));
  EXPECT_LT(rms(silent), 1e-4);
}

TEST(TrackChain, TestMixerAndCapsfilter) {
  gst_init(nullptr, nullptr);
  auto mixer = make_test_mixer();
  ASSERT_TRUE(mixer) << mixer.error().display();
  gboolean ignore = TRUE;
  guint64 latency = 0;
  g_object_get(*mixer, "ignore-inactive-pads", &ignore, "latency", &latency, nullptr);
  EXPECT_FALSE(ignore);
  EXPECT_EQ(latency, 50'000'000U);
  gst_object_unref(*mixer);

  GstCaps* caps = track_caps();
  gchar* text = gst_caps_to_string(caps);
  EXPECT_STREQ(text, "audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)48000, channels=(int)2");
  g_free(text);
  auto filter = make_capsfilter(caps);
  ASSERT_TRUE(filter);
  GstCaps* held = nullptr;
  g_object_get(*filter, "caps", &held, nullptr);
  EXPECT_TRUE(gst_caps_is_equal(held, caps));
  gst_caps_unref(held);
  gst_caps_unref(caps);
  gst_object_unref(*filter);
}

}  // namespace
}  // namespace ovist_capture::audio
