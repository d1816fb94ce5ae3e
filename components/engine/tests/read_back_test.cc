/*
 * Compares finished outputs with what was planned for them. Tracks built in memory go through
 * check_movie, a damaged file on disk through check_mp4, and picture counts with their delays
 * through check_gif_length. A case without a reason must pass; the others must fail with exactly
 * the text given. The length cases lie on both sides of the tolerance, which lets an output miss
 * its plan by about one frame.
 */
#include "engine/read_back.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "mp4_bytes.h"
#include "temp_dir.h"

namespace ovist_engine::read_back {
namespace {

using mp4::HandlerKind;

// A track of `count` samples of `duration` ticks at `timescale`, shifted by `shift` ticks.
mp4::Track track(HandlerKind kind, std::uint32_t count, std::uint32_t duration, std::uint32_t timescale,
                 std::int64_t shift = 0) {
  mp4::Track t;
  t.header.kind = kind;
  t.header.timescale = timescale;
  t.edit_shift = shift;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The index is widened before it is multiplied, so the time is computed in 64 bits. The first
    // sample alone is a sync sample.
    t.samples.push_back(mp4::Sample{.offset = i, .dts = std::uint64_t{i} * duration, .size = 1, .duration = duration,
                                    .sync = i == 0});
  }
  return t;
}
// One tick at a timescale of 30 is a frame, so 30 frames are 1 s and a shift of -30 takes off 1 s.
mp4::Track video(std::uint32_t frames, std::int64_t shift = 0) { return track(HandlerKind::Video, frames, 1, 30, shift); }
// An AAC-sized frame of 1024 samples lasts about 21.3 ms: 47 of them are 1.003 s, 48 are 1.024 s.
mp4::Track audio(std::uint32_t frames) { return track(HandlerKind::Audio, frames, 1024, 48000); }

TEST(ReadBack, AMovieIsComparedWithItsPlan) {
  const Plan av{{HandlerKind::Video, HandlerKind::Audio}, MediaTime{1'000'000}};
  const Plan v{{HandlerKind::Video}, MediaTime{1'000'000}};
  struct Case {
    std::string name;
    std::vector<mp4::Track> tracks;
    Plan plan;
    std::optional<std::string> reason;  // none: as planned
  };
  // The longest track sets the length: in "half", 24 audio frames last 0.512 s and the video 0.5
  // s. One frame short is 0.967 s and passes, two are 0.933 s and fail. The lead-in case has 60
  // frames, 2 s, less the 1 s before its edit. Tracks are compared by position, so swapped ones
  // fail though both are there.
  const std::vector<Case> cases{
      {"as planned", {video(30), audio(47)}, av, std::nullopt},
      // Players start at 0: frames before an edit's start are no part of the length.
      {"lead-in before the edit", {video(60, -30)}, v, std::nullopt},
      {"a frame short", {video(29)}, v, std::nullopt},
      {"audio a frame past the video", {video(30), audio(48)}, av, std::nullopt},
      {"an encoder that gave nothing", {video(0), audio(47)}, av, "track 1 (Video) has no samples"},
      {"audio missing", {video(30)}, av, "track 2 (Audio) is missing"},
      {"tracks swapped", {audio(47), video(30)}, av, "track 1 is Audio, Video was planned"},
      {"a track too many", {video(30), audio(47)}, v, "it has 2 tracks instead of 1"},
      {"two frames short", {video(28)}, v, "it lasts 0.933 s, 1.000 s were planned"},
      {"half", {video(15), audio(24)}, av, "it lasts 0.512 s, 1.000 s were planned"},
      {"longer", {video(45)}, v, "it lasts 1.500 s, 1.000 s were planned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mp4::Movie movie;
    movie.timescale = 1000;
    movie.tracks = c.tracks;
    const auto checked = check_movie(movie, "/x/out.mp4", c.plan);
    if (!c.reason) {
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), (Mismatch{"/x/out.mp4", *c.reason}));
    }
  }
}

TEST(ReadBack, AFileThatDoesNotReadSaysWhy) {
  testing::TempDir dir;
  // One audio track whose media timescale is zero: what the muxer writes for a track that got
  // nothing.
  auto bytes = testing::tracks_over_one_mdat(1, 200);
  const auto at = bytes.find(testing::u32(48000));
  // Without this check a fixture that lost its 48000 would reach replace with npos, which throws
  // instead of failing the test clearly.
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 4, testing::u32(0));
  const auto file = dir / "empty.mp4";
  std::ofstream(file, std::ios::binary) << bytes;
  // The bytes come from the first path and the message names the second, so a file can be checked
  // under another name than the one shown.
  const auto checked = check_mp4(mp4::FileSource(file), dir / "shown.mp4", Plan{{HandlerKind::Audio}, MediaTime{1}});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(), "reading back " + (dir / "shown.mp4").string() +
                                           ": it cannot be read: malformed MP4: track 1 timescale is zero");
}

TEST(ReadBack, AGifIsItsPicturesAndTheirDelays) {
  struct Case {
    std::uint64_t pictures, centiseconds;
    std::uint32_t fps;
    std::optional<std::string> reason;
  };
  // Delays are in hundredths of a second. At 10 fps a picture takes 10, so 90 is one short and
  // passes while 80 fails. At 50 fps it takes 2, so 96 is already two pictures short.
  for (const auto& c : std::vector<Case>{{10, 100, 10, std::nullopt},
                                         {9, 90, 10, std::nullopt},
                                         {50, 100, 50, std::nullopt},
                                         {0, 0, 10, "it has no picture"},
                                         {8, 80, 10, "it lasts 0.800 s, 1.000 s were planned"},
                                         {48, 96, 50, "it lasts 0.960 s, 1.000 s were planned"}}) {
    SCOPED_TRACE(c.pictures);
    const auto checked = check_gif_length(c.pictures, c.centiseconds, c.fps, "a.gif", MediaTime{1'000'000});
    if (!c.reason) {
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().reason, *c.reason);
    }
  }
}

}  // namespace
}  // namespace ovist_engine::read_back
