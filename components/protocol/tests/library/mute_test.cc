// Mute ranges copied into clips, turned into job mixes, and the audio tracks in track order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/library/mute.h"

namespace ovist_protocol::library::mute {
namespace {

// Checks how mute ranges are cut to a clip, merged into the track mixes of a job, and how audio
// track ids are ordered. The first two tests run tables of session times, given as multiples of
// this constant, and compare ranges exactly; the last one sorts a small track list.
constexpr std::int64_t kS = 1'000'000;

// Doesn't order its ends, so the tables can build reversed ranges with it.
MediaRange r(std::int64_t a, std::int64_t b) { return MediaRange{MediaTime{a}, MediaTime{b}}; }
MuteRange m(const std::string& track, std::int64_t a, std::int64_t b, MuteSource src = MuteSource::hotkey) {
  return MuteRange{MuteRangeId::generate(), AudioTrackId{track}, r(a, b), src};
}

// Copies are the overlap with the clip, still in session time: 5 to 15 cut to a clip of 10 to 20
// gives 10 to 15, not 0 to 5. A range that starts at the clip's end, or is reversed, gives
// nothing.
TEST(CopyMutesToClip, CutsToTheClipAndKeepsTheSessionClock) {
  struct Row {
    const char* name;
    MediaRange session;
    std::vector<MediaRange> copied;
  };
  const Row rows[] = {
      {"overlap at the start", r(5 * kS, 15 * kS), {r(10 * kS, 15 * kS)}},
      {"touching the end", r(20 * kS, 25 * kS), {}},
      {"covering the clip", r(0, 30 * kS), {r(10 * kS, 20 * kS)}},
      {"reversed", r(15 * kS, 12 * kS), {}},
      {"inside", r(11 * kS, 12 * kS), {r(11 * kS, 12 * kS)}},
  };
  for (const auto& row : rows) {
    auto source = MuteRange{MuteRangeId::generate(), AudioTrackId{"mic"}, row.session, MuteSource::push_to_talk};
    auto out = copy_mutes_to_clip({source}, MediaTime{10 * kS}, MediaTime{20 * kS});
    // Must stop the test on a mismatch, as the loop below indexes both lists.
    ASSERT_EQ(out.size(), row.copied.size()) << row.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].range, row.copied[i]) << row.name;
      // Each copy gets an id of its own; track and source carry over.
      EXPECT_NE(out[i].id, source.id) << row.name;
      EXPECT_EQ(out[i].track_id, source.track_id);
      EXPECT_EQ(out[i].source, MuteSource::push_to_talk);
    }
  }
}

TEST(ApplyRanges, TableOfWindows) {
  // With window 10 to 20 and origin 10, the mic range 2 to 11 is cut to 10 to 11 and shifted to 0
  // to 1, and 12 to 14 becomes 2 to 4. The result is sorted although the stored order isn't.
  const std::vector<MuteRange> stored = {m("mic", 12 * kS, 14 * kS), m("mic", 2 * kS, 11 * kS),
                                         m("b", 15 * kS, 16 * kS), m("a", 10 * kS, 11 * kS)};
  // Its reversed range must come back untouched, which shows that given mixes are neither cut,
  // shifted nor dropped.
  const AudioTrackMix explicit_mic{AudioTrackId{"mic"}, 0.5F, {r(9 * kS, 1 * kS)}};
  struct Row {
    const char* name;
    std::optional<std::vector<AudioTrackMix>> given;
    MediaRange window;
    std::int64_t origin;
    std::vector<AudioTrackMix> expected;
  };
  const Row rows[] = {
      {"piece-relative, sorted, new tracks in first-seen order",
       std::nullopt,
       r(10 * kS, 20 * kS),
       10 * kS,
       {{AudioTrackId{"mic"}, 1.0F, {r(0, 1 * kS), r(2 * kS, 4 * kS)}},
        {AudioTrackId{"b"}, 1.0F, {r(5 * kS, 6 * kS)}},
        {AudioTrackId{"a"}, 1.0F, {r(0, 1 * kS)}}}},
      {"explicit mix replaces the track's stored ranges and stays as given",
       std::vector<AudioTrackMix>{explicit_mic},
       r(10 * kS, 20 * kS),
       10 * kS,
       {explicit_mic, {AudioTrackId{"b"}, 1.0F, {r(5 * kS, 6 * kS)}}, {AudioTrackId{"a"}, 1.0F, {r(0, 1 * kS)}}}},
      {"origin 0 keeps session times", std::nullopt, r(12 * kS, 15 * kS), 0,
       {{AudioTrackId{"mic"}, 1.0F, {r(12 * kS, 14 * kS)}}}},
      {"nothing overlaps", std::vector<AudioTrackMix>{}, r(30 * kS, 40 * kS), 30 * kS, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(apply_ranges(row.given, stored, row.window.start, row.window.end, MediaTime{row.origin}), row.expected)
        << row.name;
  }
}

TEST(AudioTrackIds, AudioTracksByIndex) {
  auto audio = [](std::uint32_t index, const char* id) {
    return TrackInfo{index, TrackKind{AudioTrack{AudioTrackId{id}, {}, 48000, 2}}, id};
  };
  const std::vector<TrackInfo> tracks = {audio(2, "x"), TrackInfo{0, TrackKind{VideoTrack{1920, 1080, 60, {}}}, "Video"},
                                         audio(1, "y")};
  // The video track is skipped, and y with index 1 precedes x with index 2 despite the list order.
  EXPECT_EQ(audio_track_ids(tracks), (std::vector<AudioTrackId>{AudioTrackId{"y"}, AudioTrackId{"x"}}));
  EXPECT_TRUE(audio_track_ids({}).empty());
}

}  // namespace
}  // namespace ovist_protocol::library::mute
