// The AAC chain: the delay probe's impulse search, the timestamp shift, and real runs through
// avenc_aac.
#include "engine/transcode/aac.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ovist_engine::transcode {
namespace {

// An index past the end leaves pure silence instead of writing out of bounds.
std::vector<float> impulse_at(std::size_t at, std::size_t length, float value = 0.9F) {
  std::vector<float> v(length, 0.0F);
  if (at < length) v[at] = value;
  return v;
}

// The delay is the index of the sample with the largest magnitude less kImpulseIndex, where the
// impulse went in. A peak before that index can't be a delay, so it gives none rather than a
// negative number.
TEST(AacDelay, ImpulseSearch) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> samples;
    std::optional<std::uint64_t> delay;
  };
  std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"all zeros", std::vector<float>(8192, 0.0F), std::nullopt},
      {"no delay", impulse_at(kImpulseIndex, 8192), 0},
      {"1024 samples late", impulse_at(kImpulseIndex + 1024, 9216), 1024},
      {"negative peak counts by magnitude", impulse_at(kImpulseIndex + 7, 8192, -0.8F), 7},
      {"largest before the impulse index", impulse_at(kImpulseIndex - 1, 8192), std::nullopt},
  };
  // Both peaks have magnitude 0.5 but opposite signs, so the tie exists just when magnitudes are
  // compared.
  auto tie = impulse_at(kImpulseIndex + 10, 8192, 0.5F);
  tie[kImpulseIndex + 20] = -0.5F;
  cases.push_back({"later sample wins a tie", tie, 20});
  // Comparisons with NaN are false, so a search that once took it as its peak could never replace
  // it.
  auto with_nan = impulse_at(kImpulseIndex + 3, 8192, 0.5F);
  with_nan[100] = nan;
  cases.push_back({"NaN never wins", with_nan, 3});
  for (const auto& c : cases) {
    const auto found = find_impulse(c.samples, kImpulseIndex, 48000);
    // Asserted first because the next lines read both optionals.
    ASSERT_EQ(found.has_value(), c.delay.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(*found, (EncoderDelay{*c.delay, 48000})) << c.what;
    }
  }
  auto none = delay_from(std::vector<float>(8192, 0.0F), 48000);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "avenc_aac delay probe found no impulse");
}

TEST(AacDelay, TimestampShift) {
  const EncoderDelay delay{1024, 48000};
  // 1024 * 10^9 needs more than 32 bits, and the division drops the fraction.
  const std::uint64_t delay_ns = 1024ULL * 1'000'000'000ULL / 48000;  // 21333333
  EXPECT_EQ(delay.nanoseconds(), delay_ns);
  EXPECT_EQ(shifted_time(0, delay), std::nullopt);
  // One nanosecond short of the delay is still priming and has no time at all, rather than being
  // held to 0; exactly the delay becomes 0.
  EXPECT_EQ(shifted_time(delay_ns - 1, delay), std::nullopt);
  EXPECT_EQ(shifted_time(delay_ns, delay), 0U);
  EXPECT_EQ(shifted_time(2 * delay_ns, delay), delay_ns);
  EXPECT_EQ(shifted_time(0, EncoderDelay{0, 48000}), 0U);
  EXPECT_EQ((EncoderDelay{3, 0}).nanoseconds(), 3'000'000'000ULL);  // rate 0 counts as 1
}

TEST(AacDelay, MeasuredOnThisMachine) {
  auto delay = measure_delay(192000, 48000);
  ASSERT_TRUE(delay) << delay.error().display();
  EXPECT_EQ(delay->rate, 48000U);
  // avenc_aac primes with one frame of 1024 samples; allow what decoders add on top.
  EXPECT_GE(delay->samples, 1024U);
  EXPECT_LT(delay->samples, 4096U);
}

// A tone through the chain: the delay's worth of priming leaves the stream and the first buffer
// that remains starts at 0.
TEST(AacChain, OutputStartsAtZero) {
  ASSERT_TRUE(init());
  GstElement* pipeline = gst_pipeline_new("aac-chain-test");
  GError* error = nullptr;
  // TRUE gives the bin an outer pad for audioconvert's open end, so it can be linked like a single
  // element. 40 buffers of 1024 samples make about 0.85 s of tone.
  GstElement* source = gst_parse_bin_from_description(
      "audiotestsrc num-buffers=40 samplesperbuffer=1024 ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! "
      "audioconvert",
      TRUE, &error);
  ASSERT_TRUE(source) << (error ? error->message : "");
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // A max-buffers of 0 means no limit, so the pipeline never blocks on a test that reads slowly.
  g_object_set(sink, "sync", FALSE, "max-buffers", 0, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
  // The chain's elements join the pipeline here, but its two ends are left for the test to link:
  // encoder in, parser out.
  auto chain = aac_chain(GST_BIN(pipeline), 192000, 48000);
  ASSERT_TRUE(chain) << chain.error().display();
  ASSERT_TRUE(gst_element_link(source, chain->encoder));
  ASSERT_TRUE(gst_element_link(chain->parser, sink));
  ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);

  std::vector<GstClockTime> times;
  // A null sample means either end of stream or 5 s without data; the count below tells a stalled
  // run from a finished one.
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
    times.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  // About 40 frames go in; the margin allows for the ones lost as priming.
  ASSERT_GE(times.size(), 30U);
  EXPECT_EQ(times.front(), 0U);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
}

}  // namespace
}  // namespace ovist_engine::transcode
