// Derivative decoding over real files: frames at wanted times and sizes with decoder fallback,
// and AAC tracks reduced to peaks, cross-checked against ffmpeg's own f32le decode.
#include "engine/derivatives/decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "derivatives_media.h"
#include "engine/cut.h"
#include "fixtures.h"
#include "temp_dir.h"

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

using DerivativesDecode = testing::UnloweredDecodeTest;

TEST_F(DerivativesDecode, OneFramePerTimeInTheCallersOrder) {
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

TEST_F(DerivativesDecode, SkippingAheadKeepsThePicturesOfABFrameFile) {
  // Keyframes every second with B-frames: a jump to the next time's keyframe gives the same
  // pictures as decoding each time alone.
  const auto& file = derivative_media().ball;
  const auto summary = summary_of(file);
  const auto times = at({100'000, 1'500'000, 2'200'000});
  auto batch = frames(file, summary, times, 64, 48, nullptr, nullptr);
  ASSERT_TRUE(batch) << batch.error().display();
  for (std::size_t i = 0; i < times.size(); ++i) {
    auto one = frames(file, summary, std::span(&times[i], 1), 64, 48, nullptr, nullptr);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at(0), batch->at(i)) << i;
  }
  EXPECT_NE(batch->at(0), batch->at(1));
  EXPECT_NE(batch->at(1), batch->at(2));
}

TEST_F(DerivativesDecode, LargeSourcesGoThroughHalvingSteps) {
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

TEST_F(DerivativesDecode, FallbackCancelAndMissingDecoders) {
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

// The reducer over ffmpeg's decode of one audio stream, beside ours. At the end ffmpeg may keep
// up to one AAC frame (1024 samples) more, so the last pixels may differ or be missing.
void expect_ffmpeg_peaks(const std::filesystem::path& file, int stream, const std::vector<peaks::LevelPeaks>& got,
                         std::span<const std::uint32_t> levels) {
  int channels = 0, rate = 0;
  const auto samples = ffmpeg_f32(file, stream, channels, rate);
  ASSERT_FALSE(samples.empty());
  peaks::PeaksReducer reference(static_cast<std::uint32_t>(rate), levels);
  reference.compute(0, static_cast<std::uint32_t>(channels), samples);
  const auto want = reference.finish();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t l = 0; l < got.size(); ++l) {
    EXPECT_EQ(got[l].sample_rate, static_cast<std::uint32_t>(rate));
    EXPECT_EQ(got[l].samples_per_pixel, want[l].samples_per_pixel);
    EXPECT_EQ(got[l].first, want[l].first) << "stream " << stream << " level " << l;
    ASSERT_LE(got[l].pairs.size(), want[l].pairs.size()) << "stream " << stream << " level " << l;
    ASSERT_LE(want[l].pairs.size() - got[l].pairs.size(), 1024 / want[l].samples_per_pixel + 1);
    for (std::size_t i = 0; i + 1 < got[l].pairs.size(); ++i) {
      if (!(got[l].pairs[i] == want[l].pairs[i])) {
        ADD_FAILURE() << "stream " << stream << " level " << l << " pixel " << i << ": " << got[l].pairs[i].min << ","
                      << got[l].pairs[i].max << " vs " << want[l].pairs[i].min << "," << want[l].pairs[i].max;
        break;
      }
    }
  }
}

TEST_F(DerivativesDecode, AnEditListClipIsReadOnItsOwnTimeline) {
  // An exact cut from 1.5 s starts at the keyframe at 1 s and hides the first half second
  // behind an edit list, in video and audio.
  testing::TempDir dir;
  const auto clip = dir.path() / "clip.mp4";
  ASSERT_TRUE(cut::cut_file(derivative_media().hd, MediaTime{0}, MediaTime{1'500'000}, MediaTime{3'500'000},
                            ovist_protocol::jobs::CutPrecision::exact, clip, nullptr, nullptr));
  const auto summary = summary_of(clip);
  EXPECT_EQ(summary.start.value, -500'000);  // the hidden lead-in from the keyframe
  auto ours = frames(clip, summary, at({0, 1'000'000}), 160, 90, nullptr, nullptr);
  const auto source_summary = summary_of(derivative_media().hd);
  auto source = frames(derivative_media().hd, source_summary, at({1'500'000, 2'500'000}), 160, 90, nullptr, nullptr);
  ASSERT_TRUE(ours && source);
  EXPECT_EQ(*ours, *source);
  // The audio's hidden lead-in stays hidden: its peaks start at the clip's 0 like ffmpeg's decode.
  // (The framework trims the lead-in a few samples apart from ffmpeg, which only finer levels than
  // 100 pixels a second show.)
  const std::uint32_t levels[] = {100};
  auto tracks = audio(clip, levels, MediaTime{0}, nullptr, nullptr);
  ASSERT_TRUE(tracks) << tracks.error().display();
  ASSERT_EQ(tracks->size(), 1u);
  expect_ffmpeg_peaks(clip, 0, tracks->at(0).levels, levels);
}

TEST_F(DerivativesDecode, AudioPeaksMatchTheReducerOverFfmpegsDecode) {
  const auto& file = derivative_media().two_tracks;
  const std::uint32_t levels[] = {100, 1000};
  auto tracks = audio(file, levels, MediaTime{0}, nullptr, nullptr);
  ASSERT_TRUE(tracks) << tracks.error().display();
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ(tracks->at(0).track, 1u);
  EXPECT_EQ(tracks->at(1).track, 2u);
  for (int s = 0; s < 2; ++s) expect_ffmpeg_peaks(file, s, tracks->at(static_cast<std::size_t>(s)).levels, levels);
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
