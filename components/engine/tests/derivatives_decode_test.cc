// Derivative decoding over real files: frames at wanted times and sizes with decoder fallback,
// and AAC tracks reduced to peaks, cross-checked against ffmpeg's own f32le decode.
#include "engine/derivatives/decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "derivatives_media.h"
#include "fixtures.h"

namespace ovist_engine::derivatives::decode {
namespace {

using testing::derivative_media;
using transcode::decode::DecoderCandidate;
using transcode::decode::DecoderKind;
using VideoCodec = transcode::decode::VideoCodec;

std::vector<MediaTime> at(std::initializer_list<std::int64_t> us) {
  std::vector<MediaTime> out;
  for (auto t : us) out.push_back(MediaTime{t});
  return out;
}

VideoSummary summary_of(const std::filesystem::path& path) {
  auto s = codec_of(path);
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
  return s ? *s : VideoSummary{};
}

TEST(DerivativesDecode, OneFramePerTimeInTheCallersOrder) {
  const auto& file = derivative_media().ball;
  const auto summary = summary_of(file);
  ASSERT_EQ(summary.last.value, 2'200'000);
  std::vector<float> progress;
  auto mixed = frames(file, summary, at({1'500'000, 200'000, 1'500'000, -7, 99'000'000, 2'200'000, 2'100'000}), 80, 60,
                      [&](float f) { progress.push_back(f); }, nullptr);
  ASSERT_TRUE(mixed) << mixed.error().display();
  ASSERT_EQ(mixed->size(), 7u);
  for (const auto& f : *mixed) {
    EXPECT_EQ(f.width, 80u);
    EXPECT_EQ(f.height, 60u);
    EXPECT_EQ(f.pixels.size(), 80u * 60 * 3);
  }
  EXPECT_EQ((*mixed)[0], (*mixed)[2]);  // equal times, equal pictures
  EXPECT_NE((*mixed)[0], (*mixed)[1]);
  // Clamped to the first and last frame: the last frame itself, not the one before it.
  EXPECT_EQ((*mixed)[4], (*mixed)[5]);
  EXPECT_NE((*mixed)[5], (*mixed)[6]);
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);

  // Each time alone gives the same picture as in the batch; a time between frames gets the
  // picture on screen then.
  for (std::size_t i : {1u, 3u, 6u}) {
    const std::int64_t times[] = {1'500'000, 200'000, 1'500'000, -7, 99'000'000, 2'200'000, 2'100'000};
    auto one = frames(file, summary, at({times[i]}), 80, 60, nullptr, nullptr);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at(0), (*mixed)[i]) << i;
  }
  auto between = frames(file, summary, at({1'549'999}), 80, 60, nullptr, nullptr);
  ASSERT_TRUE(between);
  EXPECT_EQ(between->at(0), (*mixed)[0]);

  auto none = frames(file, summary, {}, 80, 60, nullptr, nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(DerivativesDecode, LargeSourcesGoThroughHalvingSteps) {
  const auto& file = derivative_media().hd;
  const auto summary = summary_of(file);
  EXPECT_EQ(summary.width, 1920u);
  EXPECT_EQ(summary.height, 1080u);
  auto tiles = frames(file, summary, at({0, 2'000'000, 3'900'000}), 160, 90, nullptr, nullptr);
  ASSERT_TRUE(tiles) << tiles.error().display();
  ASSERT_EQ(tiles->size(), 3u);
  EXPECT_EQ(tiles->at(2).width, 160u);
  EXPECT_NE(tiles->at(0), tiles->at(1));
}

TEST(DerivativesDecode, FallbackCancelAndMissingDecoders) {
  const auto& file = derivative_media().ball;
  const auto summary = summary_of(file);
  // A candidate whose pipeline cannot link fails; the next one's pictures are returned.
  const DecoderCandidate broken{"fakesink", VideoCodec::h264, DecoderKind::Software};
  const DecoderCandidate good{"avdec_h264", VideoCodec::h264, DecoderKind::Software};
  const DecoderCandidate both[] = {broken, good};
  auto fell_back = frames(file, summary, at({500'000}), 64, 48, nullptr, nullptr, both);
  ASSERT_TRUE(fell_back) << fell_back.error().display();
  EXPECT_EQ(fell_back->size(), 1u);
  const DecoderCandidate only_broken[] = {broken};
  auto failed = frames(file, summary, at({500'000}), 64, 48, nullptr, nullptr, only_broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<transcode::Build>()) << failed.error().display();

  // A cancel in the first attempt ends there: the broken second candidate is never tried.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const DecoderCandidate good_then_broken[] = {good, broken};
  auto cancelled = frames(file, summary, at({500'000}), 64, 48, nullptr, cancel, good_then_broken);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled");

  auto missing = frames(file, summary, at({0}), 64, 48, nullptr, nullptr, std::span<const DecoderCandidate>{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "GStreamer element H264 decoder is not installed");
  EXPECT_EQ(decode_limit(MediaTime{10'000'000}), std::chrono::seconds(120));
  EXPECT_EQ(decode_limit(MediaTime{600'000'000}), std::chrono::seconds(1200));
}

// Interleaved f32 samples of one audio stream, as ffmpeg decodes them.
std::vector<float> ffmpeg_f32(const std::filesystem::path& file, int stream, int& channels, int& rate) {
  std::istringstream info(testing::run("ffprobe -v error -select_streams a:" + std::to_string(stream) +
                                       " -show_entries stream=channels,sample_rate -of csv=p=0 '" + file.string() + "'"));
  std::string r, c;
  std::getline(info, r, ',');
  std::getline(info, c);
  rate = std::stoi(r);
  channels = std::stoi(c);
  const auto raw = testing::run("ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0:a:" + std::to_string(stream) +
                                " -f f32le -acodec pcm_f32le -");
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

TEST(DerivativesDecode, AudioPeaksMatchTheReducerOverFfmpegsDecode) {
  const auto& file = derivative_media().two_tracks;
  const std::uint32_t levels[] = {100, 1000};
  auto tracks = audio(file, levels, MediaTime{0}, nullptr, nullptr);
  ASSERT_TRUE(tracks) << tracks.error().display();
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ(tracks->at(0).track, 1u);
  EXPECT_EQ(tracks->at(1).track, 2u);
  for (int s = 0; s < 2; ++s) {
    int channels = 0, rate = 0;
    const auto samples = ffmpeg_f32(file, s, channels, rate);
    ASSERT_FALSE(samples.empty());
    peaks::PeaksReducer reference(static_cast<std::uint32_t>(rate), levels);
    reference.compute(0, static_cast<std::uint32_t>(channels), samples);
    const auto want = reference.finish();
    const auto& got = tracks->at(static_cast<std::size_t>(s)).levels;
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t l = 0; l < 2; ++l) {
      EXPECT_EQ(got[l].sample_rate, static_cast<std::uint32_t>(rate));
      EXPECT_EQ(got[l].samples_per_pixel, want[l].samples_per_pixel);
      EXPECT_EQ(got[l].first, want[l].first) << "track " << s << " level " << l;
      // The last pixel may differ: ffmpeg keeps a few more samples of the final AAC frame.
      ASSERT_EQ(got[l].pairs.size(), want[l].pairs.size()) << "track " << s << " level " << l;
      for (std::size_t i = 0; i + 1 < got[l].pairs.size(); ++i) {
        if (!(got[l].pairs[i] == want[l].pairs[i])) {
          ADD_FAILURE() << "track " << s << " level " << l << " pixel " << i << ": " << got[l].pairs[i].min << ","
                        << got[l].pairs[i].max << " vs " << want[l].pairs[i].min << "," << want[l].pairs[i].max;
          break;
        }
      }
    }
  }
  // An offset moves the pixels along the owner's timeline.
  auto later = audio(file, levels, MediaTime{2'000'000}, nullptr, nullptr);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->at(1).levels[0].first, 200u);
  EXPECT_EQ(later->at(1).levels[0].pairs, tracks->at(1).levels[0].pairs);

  // No audio track: nothing, and no pipeline; a cancel ends the decode.
  auto silent = audio(derivative_media().ball, levels, MediaTime{0}, nullptr, nullptr);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->empty());
  auto cancelled = audio(file, levels, MediaTime{0}, nullptr, std::make_shared<std::atomic<bool>>(true));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled");
}

}  // namespace
}  // namespace ovist_engine::derivatives::decode
