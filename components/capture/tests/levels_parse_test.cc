// Level readings from level messages: the per-channel peak and power-averaged RMS rules, the
// track index from the element name, messages that give no reading, and a real level element.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/levels/level.h"
#include "engine/transcode/pipeline.h"

namespace ovist_capture::levels {
namespace {

// Stands for a channel without a usable level: beside a real value it is passed over, and when all
// channels have it the reading falls to -90.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds level messages by hand, so the parser can be given values and names a running element
// wouldn't post. The source elements belong to the fixture and are released after each test.
class LevelMessages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(ovist_engine::transcode::init().has_value()); }
  void TearDown() override {
    for (auto* e : elements_) gst_object_unref(e);
  }

  GstObject* source(const char* name) {
    GstElement* e = gst_element_factory_make("identity", name);
    // Turns the new element's floating reference into one the fixture owns, matched by the unref
    // in TearDown.
    gst_object_ref_sink(e);
    elements_.push_back(e);
    return GST_OBJECT(e);
  }

  // GValueArray is deprecated in GLib but is the type the level element puts in its messages,
  // hence the silenced warnings. The caller owns the returned value.
  static GValue list(const std::vector<double>& values) {
    GValue array = G_VALUE_INIT;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_value_init(&array, g_value_array_get_type());
    // The size only reserves room; the array starts empty, and each append copies the item, so the
    // item is unset every time round.
    GValueArray* a = g_value_array_new(static_cast<guint>(values.size()));
    for (double v : values) {
      GValue item = G_VALUE_INIT;
      g_value_init(&item, G_TYPE_DOUBLE);
      g_value_set_double(&item, v);
      g_value_array_append(a, &item);
      g_value_unset(&item);
    }
    // Hands the array over without a copy, so it isn't freed here.
    g_value_take_boxed(&array, a);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return array;
  }

  // A level message as the level element posts it: "peak", "rms" and "decay" value arrays.
  std::optional<TrackLevelReading> parse(const char* name, const std::vector<double>& peak,
                                         const std::vector<double>& rms, const char* structure = "level") {
    GstStructure* s = gst_structure_new_empty(structure);
    GValue p = list(peak);
    GValue r = list(rms);
    GValue d = list(peak);
    // take_value moves the contents into the structure, so p, r and d must not be unset
    // afterwards. The message in turn takes over the structure, and one unref frees everything.
    gst_structure_take_value(s, "peak", &p);
    gst_structure_take_value(s, "rms", &r);
    gst_structure_take_value(s, "decay", &d);
    GstMessage* m = gst_message_new_element(name ? source(name) : nullptr, s);
    auto reading = parse_level(m);
    gst_message_unref(m);
    return reading;
  }

 private:
  std::vector<GstElement*> elements_;
};

TEST_F(LevelMessages, PeakIsTheLoudestChannelRmsTheMeanPower) {
  struct Case {
    std::vector<double> peak;
    std::vector<double> rms;
    float peak_db;
    float rms_db;
  };
  // RMS is averaged as power: -10 and -20 dB are 0.1 and 0.01, whose mean 0.055 is -12.6 dB, where
  // averaging the decibels would give -15. With -120 beside -3 the quiet channel adds next to
  // nothing, so the result is half the loud channel's power, about -6.0.
  const Case cases[] = {
      {{-6, kNaN}, {-10, -20}, -6.0F, static_cast<float>(10 * std::log10((0.1 + 0.01) / 2))},
      {{kNaN, kNaN}, {kNaN, kNaN}, -90.0F, -90.0F},
      {{-120, -95}, {-120, -120}, -90.0F, -90.0F},
      {{-3.5}, {-3.5}, -3.5F, -3.5F},
      {{-20, -1}, {-120, -3}, -1.0F, static_cast<float>(10 * std::log10((1e-9 + std::pow(10.0, -0.3)) / 2))},
      {{0, -10}, {0, 0}, 0.0F, 0.0F},
  };
  for (const auto& c : cases) {
    const auto reading = parse("track-level-1", c.peak, c.rms);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->track, 1U);
    EXPECT_FLOAT_EQ(reading->peak_db, c.peak_db);
    EXPECT_NEAR(reading->rms_db, c.rms_db, 1e-4);
  }
  // The first row again, against a plain number instead of a formula.
  EXPECT_NEAR(parse("track-level-0", {-6, kNaN}, {-10, -20})->rms_db, -12.6, 0.05);
}

TEST_F(LevelMessages, TrackIndexComesFromTheElementName) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> track;
  };
  // All that follows "track-level-" must be one unsigned 64-bit number. A leading plus is
  // accepted; a minus, a trailing letter or nothing at all is refused. 18446744073709551615 is the
  // largest value, and one more gives no reading instead of wrapping to 0.
  const Case cases[] = {
      {"track-level-0", 0}, {"track-level-17", 17}, {"track-level-+3", 3}, {"track-level-18446744073709551615", UINT64_MAX},
      {"track-level-", std::nullopt}, {"track-level-x", std::nullopt}, {"track-level-1a", std::nullopt},
      {"track-level--1", std::nullopt}, {"track-level-18446744073709551616", std::nullopt}, {"level0", std::nullopt},
      {"track-volume-0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto reading = parse(c.name, {-6}, {-6});
    EXPECT_EQ(reading.has_value(), c.track.has_value()) << c.name;
    if (reading && c.track) {
      EXPECT_EQ(reading->track, *c.track) << c.name;
    }
  }
}

TEST_F(LevelMessages, OtherMessagesGiveNoReading) {
  EXPECT_FALSE(parse("track-level-0", {}, {-6}).has_value());
  EXPECT_FALSE(parse("track-level-0", {-6}, {}).has_value());
  EXPECT_FALSE(parse("track-level-0", {-6}, {-6}, "loudness").has_value());
  // Without a source there is no name to take a track index from.
  EXPECT_FALSE(parse(nullptr, {-6}, {-6}).has_value());

  // A field that is not a list of doubles.
  GstStructure* s = gst_structure_new("level", "peak", G_TYPE_DOUBLE, -6.0, "rms", G_TYPE_DOUBLE, -6.0, nullptr);
  // Name, fields and source are all right here, so only the field type can refuse it.
  GstMessage* m = gst_message_new_element(source("track-level-0"), s);
  EXPECT_FALSE(parse_level(m).has_value());
  gst_message_unref(m);
  // Not an element message.
  m = gst_message_new_eos(source("track-level-0"));
  // An end-of-stream message carries no structure, so the parser can't count on one being there.
  EXPECT_FALSE(parse_level(m).has_value());
  gst_message_unref(m);
}

TEST_F(LevelMessages, TheLevelElementPostsReadingsOfItsTrack) {
  auto level = level_element(4);
  ASSERT_TRUE(level.has_value());
  guint64 interval = 0;
  gboolean post = FALSE;
  g_object_get(*level, "interval", &interval, "post-messages", &post, nullptr);
  // In nanoseconds: 50 ms.
  EXPECT_EQ(interval, 50'000'000U);
  EXPECT_TRUE(post);

  // A full-scale square wave at half volume peaks at about -6 dBFS.
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
  // 20 buffers of 4800 samples at 48 kHz make 2 s, about 40 readings. Half of full scale is
  // 20·log10(0.5) = -6.02 dB, and a square wave's RMS equals its peak, so one figure serves for
  // both.
  g_object_set(src, "wave", 1, "volume", 0.5, "num-buffers", 20, "samplesperbuffer", 4800, nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* c = gst_caps_from_string("audio/x-raw,format=F32LE,rate=48000,channels=2");
  g_object_set(caps, "caps", c, nullptr);
  gst_caps_unref(c);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // The bin takes over the floating references, the level element's included, so releasing the
  // pipeline frees them all.
  gst_bin_add_many(GST_BIN(pipeline), src, caps, *level, sink, nullptr);
  ASSERT_TRUE(gst_element_link_many(src, caps, *level, sink, nullptr));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  int readings = 0;
  int at_level = 0;
  // Ten seconds without a message end the loop too, and the count below then decides the test.
  while (GstMessage* m = gst_bus_timed_pop(bus, 10 * GST_SECOND)) {
    // Worked out before the unref, after which the message can't be read.
    const bool done = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
    if (auto r = parse_level(m)) {
      ++readings;
      EXPECT_EQ(r->track, 4U);
      // The message at end of stream may cover no samples and reads as silence.
      if (std::abs(r->peak_db + 6.02F) < 0.1F && std::abs(r->rms_db + 6.02F) < 0.1F) ++at_level;
    }
    gst_message_unref(m);
    if (done) break;
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  EXPECT_GE(at_level, 30);  // 2 s of audio at one reading per 50 ms
  // At most one reading may be off the level, the one at end of stream.
  EXPECT_LE(readings, at_level + 1);
}

}  // namespace
}  // namespace ovist_capture::levels
