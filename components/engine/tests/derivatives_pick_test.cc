// Candidate times, frame measures and the scored choice of a picked frame.
#include "engine/derivatives/pick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace ovist_engine::derivatives::pick {
namespace {

using ovist_protocol::jobs::ThumbnailPick;
using ovist_protocol::library::MediaRange;

std::vector<std::int64_t> us(const std::vector<MediaTime>& times) {
  std::vector<std::int64_t> out;
  for (auto t : times) out.push_back(t.value);
  return out;
}

TEST(DerivativesPick, PictureSizeIsAbout640Wide) {
  EXPECT_EQ(picture_size(1920, 1080), std::make_pair(640u, 360u));
  EXPECT_EQ(picture_size(1080, 1920), std::make_pair(640u, 1136u));
  EXPECT_EQ(picture_size(320, 240), std::make_pair(320u, 240u));
  EXPECT_EQ(picture_size(480, 270), std::make_pair(480u, 270u));
}

TEST(DerivativesPick, CandidatesAroundAFocus) {
  ThumbnailPick pick;
  pick.focus = MediaTime{1'100'000};
  const auto times = us(candidate_times(MediaTime{10'000'000}, MediaTime{9'966'666}, pick));
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 250'000, 500'000, 750'000, 1'000'000, 1'100'000, 1'250'000, 1'500'000,
                                              1'750'000, 2'000'000}));
  // A focus past the last frame is clamped to it and ends the grid.
  pick.focus = MediaTime{50'000'000};
  const auto late = us(candidate_times(MediaTime{10'000'000}, MediaTime{9'900'000}, pick));
  EXPECT_EQ(late.front(), 7'400'000);
  EXPECT_EQ(late.back(), 9'900'000);
  EXPECT_EQ(late.size(), 11u);
  pick.focus = MediaTime{-5};
  EXPECT_EQ(us(candidate_times(MediaTime{10'000'000}, MediaTime{9'900'000}, pick)).back(), 1'000'000);
}

// A last frame near the largest time leaves the grid no room above it: it still ends at the last
// frame, never wrapping round into a list without end.
TEST(DerivativesPick, CandidatesNearTheLargestTime) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  ThumbnailPick pick;
  for (const std::int64_t last : {kLargest, kLargest - 100'000, kLargest - 249'999}) {
    pick.focus = MediaTime{last - 900'000};
    const auto times = us(candidate_times(MediaTime{kLargest}, MediaTime{last}, pick));
    ASSERT_EQ(times.size(), 14u) << last;
    EXPECT_EQ(times.front(), last - 3'400'000) << last;
    EXPECT_LE(times.back(), last) << last;
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << last;
  }
}

TEST(DerivativesPick, CandidatesWithoutFocusAndAvoidRanges) {
  ThumbnailPick pick;
  const auto spread = us(candidate_times(MediaTime{10'000'000}, MediaTime{9'966'666}, pick));
  ASSERT_EQ(spread.size(), 20u);
  EXPECT_EQ(spread.front(), 1'000'000);
  EXPECT_EQ(spread.back(), 9'000'000);
  EXPECT_EQ(us(candidate_times(MediaTime{1}, MediaTime{0}, pick)), (std::vector<std::int64_t>{0}));
  // An avoid range holds its start, not its end.
  pick.avoid = {MediaRange{MediaTime{1'000'000}, MediaTime{5'210'526}}};
  const auto kept = us(candidate_times(MediaTime{10'000'000}, MediaTime{9'966'666}, pick));
  EXPECT_EQ(kept.front(), 5'210'526);
  // Avoiding everything keeps everything.
  pick.avoid = {MediaRange{MediaTime{0}, MediaTime{20'000'000}}};
  EXPECT_EQ(us(candidate_times(MediaTime{10'000'000}, MediaTime{9'966'666}, pick)), spread);
}

image::RgbImage noise(std::uint32_t seed, std::uint32_t w = 64, std::uint32_t h = 48) {
  std::mt19937 rng(seed);
  image::RgbImage img{std::vector<std::uint8_t>(std::size_t(w) * h * 3), w, h};
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng() % 256);
  return img;
}

TEST(DerivativesPick, FrameStatsOfPlainAndBusyFrames) {
  const auto grey = frame_stats(image::filled(32, 32, {100, 100, 100}));
  EXPECT_FLOAT_EQ(grey.mean_luma, 100);
  EXPECT_FLOAT_EQ(grey.luma_spread, 0);
  EXPECT_FLOAT_EQ(grey.sharpness, 0);
  EXPECT_FLOAT_EQ(grey.flatness, 1);
  EXPECT_FLOAT_EQ(grey.colourfulness, 0);
  const auto red = frame_stats(image::filled(32, 32, {255, 0, 0}));
  EXPECT_NEAR(red.colourfulness, 0.3 * std::sqrt(255.0 * 255 + 127.5 * 127.5), 1e-3);
  const auto busy = frame_stats(noise(1));
  EXPECT_GT(busy.luma_spread, 20);
  EXPECT_GT(busy.sharpness, 1000);
  EXPECT_FLOAT_EQ(busy.flatness, 0);
  // Small frames: entirely flat, and no sharpness below 3 pixels a side.
  EXPECT_FLOAT_EQ(frame_stats(noise(2, 15, 15)).flatness, 1);
  EXPECT_FLOAT_EQ(frame_stats(noise(2, 2, 40)).sharpness, 0);
  EXPECT_FLOAT_EQ(frame_difference(image::filled(2, 2, {10, 10, 10}), image::filled(2, 2, {30, 30, 30})), 20);
  EXPECT_FLOAT_EQ(frame_difference(image::filled(2, 2, {10, 10, 10}), image::filled(3, 2, {30, 30, 30})), 0);
}

std::vector<Candidate> candidates(std::vector<image::RgbImage> frames, std::int64_t step = 250'000) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < frames.size(); ++i) out.push_back({MediaTime{std::int64_t(i) * step}, frames[i]});
  return out;
}

TEST(DerivativesPick, ChoiceAmongScoredFrames) {
  // Every frame dark: the one nearest the focus.
  std::vector<image::RgbImage> dark(5, image::filled(32, 32, {5, 5, 5}));
  auto c = frame_time(candidates(dark), MediaTime{700'000});
  ASSERT_TRUE(c.chosen);
  EXPECT_EQ(*c.chosen, 3u);
  for (const auto& s : c.scored) EXPECT_EQ(s.score, 0);
  // Equal distances: the earlier; no focus: the midpoint.
  EXPECT_EQ(*frame_time(candidates(dark), MediaTime{625'000}).chosen, 2u);
  EXPECT_EQ(*frame_time(candidates(dark), std::nullopt).chosen, 2u);
  // Equal best scores: the later.
  std::vector<image::RgbImage> same(4, noise(7));
  auto tie = frame_time(candidates(same, 0), std::nullopt);
  ASSERT_TRUE(tie.chosen);
  EXPECT_GT(tie.scored[0].score, 0);
  EXPECT_EQ(*tie.chosen, 3u);
  // A sharp frame among dark ones wins wherever it stands.
  auto mixed = dark;
  mixed[1] = noise(3);
  EXPECT_EQ(*frame_time(candidates(mixed), MediaTime{1'000'000}).chosen, 1u);
  // One frame is taken whatever it scores; none gives no choice.
  auto single = frame_time(candidates({image::filled(4, 4, {0, 0, 0})}), std::nullopt);
  ASSERT_TRUE(single.chosen);
  EXPECT_EQ(single.scored[0].motion, 0);
  EXPECT_FALSE(frame_time({}, std::nullopt).chosen);
}

}  // namespace
}  // namespace ovist_engine::derivatives::pick
