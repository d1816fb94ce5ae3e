// The derivative frame decoder over real files: pictures at wanted times and sizes, halving
// steps, an edit list's hidden lead-in, and the fallback from one decoder to the next.
#include "engine/derivatives/frame_decoder.h"

#include <gtest/gtest.h>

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

using FrameDecoder = testing::UnloweredDecodeTest;

TEST_F(FrameDecoder, OneFramePerTimeInTheCallersOrder) {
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

TEST_F(FrameDecoder, SkippingAheadKeepsThePicturesOfABFrameFile) {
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

TEST_F(FrameDecoder, LargeSourcesGoThroughHalvingSteps) {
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

TEST_F(FrameDecoder, FallbackCancelAndMissingDecoders) {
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

TEST_F(FrameDecoder, AnEditListClipIsReadOnItsOwnTimeline) {
  // An exact cut from 1.5 s starts at the keyframe at 1 s and hides the first half second
  // behind an edit list.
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
}

}  // namespace
}  // namespace ovist_engine::derivatives::decode
