// Kill calibration, the service's rounds on the session clock, the tournament pick and attaching
// the rounds to a match summary.
#include <gtest/gtest.h>

#include <limits>

#include "events/kill_calibration.h"
#include "events/server_rounds.h"

namespace ovist_events {
namespace {

namespace kc = kill_calibration;
namespace sr = server_rounds;
namespace games = ovist_protocol::games;
using ovist_protocol::MediaTime;
using ovist_protocol::library::MediaRange;

// The arguments are in the opposite order to the struct's fields, so that the server's kill count
// reads first.
kc::KillSample sample(std::uint32_t kills, std::vector<float> confidences) { return kc::KillSample{std::move(confidences), kills}; }

kc::KillCalibration repeated(std::size_t n, const kc::KillSample& s) {
  kc::KillCalibration c;
  c.samples.assign(n, s);
  return c;
}

TEST(KillCalibration, Thresholds) {
  // A threshold keeps detections at or above it. At 0.9 one detection matches the one kill; at 0.3
  // both are kept and each of the 8 samples is off by one. The result is one of the confidences
  // unchanged, so the exact float comparison holds.
  EXPECT_EQ(kc::calibrate(repeated(8, sample(1, {0.9F, 0.3F}))), 0.9F);
  EXPECT_FALSE(kc::calibrate(repeated(7, sample(1, {0.9F, 0.3F})))) << "too few samples";
  // Keeping both detections already matches the 2 kills, so no threshold can improve on it and
  // none is returned.
  EXPECT_FALSE(kc::calibrate(repeated(8, sample(2, {0.9F, 0.3F})))) << "every detection real: the baseline wins";
  EXPECT_FALSE(kc::calibrate(repeated(8, sample(0, {0.995F, 1.0F})))) << "no candidate at or below 0.99";
  // A detection above 0.99 is no candidate but still counts: at 0.5 it keeps its round right.
  auto mixed = repeated(8, sample(1, {0.5F, 0.4F}));
  mixed.samples.push_back(sample(1, {0.999F}));
  EXPECT_EQ(kc::calibrate(mixed), 0.5F);
  // Equal least errors: the smaller candidate.
  auto tie = repeated(8, sample(1, {0.8F, 0.2F}));
  tie.samples.push_back(sample(1, {0.6F}));
  tie.samples.push_back(sample(0, {0.7F}));
  EXPECT_EQ(kc::calibrate(tie), 0.6F);
}

TEST(KillCalibration, TheNewest40SamplesAreKept) {
  // 35 old and 10 new samples make 45, so the 5 oldest go. The old ones then fill indexes 0 to 29
  // and the new ones 30 to 39, in the order added.
  kc::KillCalibration c = repeated(35, sample(0, {}));
  std::vector<kc::KillSample> added;
  for (std::uint32_t i = 1; i <= 10; ++i) added.push_back(sample(i, {}));
  kc::add_samples(c, added);
  ASSERT_EQ(c.samples.size(), 40u);
  EXPECT_EQ(c.samples.back().server_kills, 10u);
  EXPECT_EQ(c.samples[30].server_kills, 1u);
  EXPECT_EQ(c.samples[29].server_kills, 0u);
}

// Start and end are microseconds on the session clock. A RoundStats built without this helper has
// no range, which match_samples has to cope with.
games::RoundStats ranged(std::int64_t start, std::int64_t end, std::uint32_t kills) {
  games::RoundStats r;
  r.range = MediaRange{MediaTime{start}, MediaTime{end}};
  r.kills = kills;
  return r;
}

TEST(KillCalibration, MatchSamplesWidenRoundsByThreeSeconds) {
  // Widened, the rounds cover 7-23 s and 37-53 s, with the start included and the end excluded.
  // The middle round has no range and gives no sample.
  const std::vector<games::RoundStats> rounds{ranged(10'000'000, 20'000'000, 2), games::RoundStats{}, ranged(40'000'000, 50'000'000, 1)};
  const std::vector<kc::KillDetection> kills{
      {MediaTime{7'000'000}, 0.1F},   // 3 s before the first round: in
      {MediaTime{22'900'000}, 0.2F},  // 2.9 s after its end: in
      {MediaTime{23'000'000}, 0.3F},  // 3 s after: out
      {MediaTime{45'000'000}, 0.4F},
  };
  const auto m = kc::match_samples(rounds, kills);
  ASSERT_EQ(m.samples.size(), 3u);
  EXPECT_EQ(m.samples[0], sample(2, {0.1F, 0.2F}));
  EXPECT_EQ(m.samples[1], sample(1, {0.4F}));
  // The detection in no round forms a last sample with 0 kills, so it counts as a false one;
  // `outside` says how many such detections there were.
  EXPECT_EQ(m.samples[2], sample(0, {0.3F}));
  EXPECT_EQ(m.outside, 1u);
  // The first round now has no detections but still yields a sample, since missed kills are
  // evidence too. That makes two, with no third for outside kills.
  const std::vector<kc::KillDetection> inside{{MediaTime{45'000'000}, 0.4F}};
  EXPECT_EQ(kc::match_samples(rounds, inside).samples.size(), 2u) << "no sample of outside kills without any";
}

// Start and end are wall-clock milliseconds, unlike the microseconds of the media ranges.
games::CorvaneRound raw(std::string id, std::string tournament, std::int64_t start, std::int64_t end) {
  games::CorvaneRound r;
  r.round_id = std::move(id);
  r.tournament_id = std::move(tournament);
  r.started_at = start;
  r.ended_at = end;
  return r;
}

TEST(RoundStats, RangesOnTheSessionClock) {
  constexpr std::int64_t T = 1'700'000'000'000;
  // Wall time T stands for 1,000,000 µs on the session clock, so T + 2000 ms becomes 1,000,000 +
  // 2,000,000 = 3,000,000 µs.
  const sr::ClockAnchor anchor{T, 1'000'000};
  struct Case {
    const char* name;
    std::int64_t start, end;
    std::optional<std::int64_t> limit;
    std::optional<MediaRange> range;
  };
  // Starting at T - 5000 ms gives -4 s, cut to 0. Ending at T - 2000 ms gives -1 s, so nothing of
  // that round is left. With the limit at 2.5 s, a round starting at T + 2000 ms (3 s) has no
  // range either.
  const Case cases[] = {
      {"two seconds from the anchor", T, T + 2000, std::nullopt, MediaRange{MediaTime{1'000'000}, MediaTime{3'000'000}}},
      {"started before the clock's 0", T - 5000, T + 1000, std::nullopt, MediaRange{MediaTime{0}, MediaTime{2'000'000}}},
      {"no length", T, T, std::nullopt, std::nullopt},
      {"ended before 0", T - 9000, T - 2000, std::nullopt, std::nullopt},
      {"cut at the limit", T, T + 5000, 2'500'000, MediaRange{MediaTime{1'000'000}, MediaTime{2'500'000}}},
      {"starts after the limit", T + 2000, T + 5000, 2'500'000, std::nullopt},
      {"times beyond the 64-bit range", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<games::CorvaneRound> rounds{raw("a", "t", c.start, c.end)};
    const auto stats = sr::to_round_stats(rounds, anchor, c.limit);
    // A round whose range is lost still gets its entry and keeps its raw start time.
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].range, c.range) << c.name;
    EXPECT_EQ(stats[0].started_at.value, c.start) << c.name;
  }
  // The latest round is given first and stays first: numbers follow position in the input, not
  // start time, so callers must pass rounds already in order.
  const std::vector<games::CorvaneRound> three{raw("c", "t", T + 9000, T + 9500), raw("a", "t", T, T + 1), raw("b", "t", T, T + 2)};
  const auto numbered = sr::to_round_stats(three, anchor, std::nullopt);
  EXPECT_EQ(numbered[0].round, 1u);
  EXPECT_EQ(numbered[2].round, 3u);
  EXPECT_EQ(numbered[2].round_id, "b");
}

TEST(ServerRounds, PickMatchTakesTheTournamentOverTheMatch) {
  constexpr std::int64_t T = 1'700'000'000'000;
  const sr::ClockAnchor anchor{T, 0};
  const MediaRange match{MediaTime{600'000'000}, MediaTime{1'200'000'000}};  // T+600 s .. T+1200 s
  // Equal overlaps: the later id.
  const std::vector<games::CorvaneRound> tie{raw("1", "alpha", T + 700'000, T + 800'000), raw("2", "beta", T + 900'000, T + 1'000'000)};
  EXPECT_EQ(sr::pick_match(tie, match, anchor)->front().tournament_id, "beta");
  // Ending 179 s before the match still overlaps the widened window; 181 s does not.
  const std::vector<games::CorvaneRound> near{raw("1", "a", T + 100'000, T + 421'000)};
  EXPECT_TRUE(sr::pick_match(near, match, anchor));
  const std::vector<games::CorvaneRound> far{raw("1", "a", T + 100'000, T + 419'000)};
  EXPECT_FALSE(sr::pick_match(far, match, anchor));
  EXPECT_FALSE(sr::pick_match({}, match, anchor));
  // The input has the later round first. The pick comes back with the one that started at 700 s in
  // front, an order that to_round_stats relies on for its numbering.
  const std::vector<games::CorvaneRound> unsorted{raw("2", "a", T + 800'000, T + 900'000), raw("1", "a", T + 700'000, T + 750'000)};
  const auto picked = sr::pick_match(unsorted, match, anchor);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->front().round_id, "1");
}

TEST(ServerRounds, AttachCorrectsTheSummary) {
  constexpr std::int64_t T = 1'700'000'000'000;
  const sr::ClockAnchor anchor{T, 0};
  games::MatchSummary summary;
  // Detection put the match at 10-70 s, while the two rounds below run from 12 s to 69 s. The
  // offsets are detected less server time: 10 - 12 = -2 s and 70 - 69 = 1 s.
  summary.range = MediaRange{MediaTime{10'000'000}, MediaTime{70'000'000}};
  summary.map = "Old Map";
  summary.kills = 3;
  summary.deaths = 1;
  summary.assists = 4;
  auto r1 = raw("r1", "tour", T + 12'000, T + 40'000);
  r1.map_variant = "Harbor";
  r1.mode = "Duos";
  r1.kills = 2;
  r1.tournament_won = true;
  auto r2 = raw("r2", "tour", T + 41'000, T + 69'000);
  // Adding the first round's 2 kills to this would wrap round to 1 without saturation.
  r2.kills = std::numeric_limits<std::uint32_t>::max();
  r2.deaths = 2;
  const std::vector<games::CorvaneRound> rounds{r1, r2};
  std::vector<games::GameEvent> events(2);
  events[0].at = MediaTime{20'000'000};
  events[0].kind = games::GameEventKind{games::Kill{}};
  events[0].source = games::GameEventSource::vision;
  events[0].confidence = 0.8F;
  // The copy differs from the first event only in its source, so a single 0.8 in the first sample
  // shows that the api's kill was left out.
  events[1] = events[0];
  events[1].source = games::GameEventSource::official_api;

  const auto attached = sr::attach(summary, rounds, events, anchor, std::nullopt);
  ASSERT_TRUE(attached);
  const auto& s = attached->summary;
  EXPECT_EQ(s.range, (MediaRange{MediaTime{12'000'000}, MediaTime{69'000'000}}));
  ASSERT_TRUE(s.server);
  EXPECT_EQ(s.server->detected.start_offset_ms, -2000);
  EXPECT_EQ(s.server->detected.end_offset_ms, 1000);
  // The values from before the correction are kept under `detected`. The comparison works because
  // attach leaves the caller's summary as it was.
  EXPECT_EQ(s.server->detected.range, summary.range);
  EXPECT_EQ(s.server->detected.kills, 3u);
  EXPECT_EQ(s.server->match_id, "tour");
  EXPECT_EQ(s.server->rounds.size(), 2u);
  EXPECT_EQ(s.map, "Harbor");
  EXPECT_EQ(s.mode, "Duos");
  EXPECT_EQ(s.result, games::MatchResult{games::Won{}});
  EXPECT_EQ(s.kills, std::numeric_limits<std::uint32_t>::max()) << "the sum saturates";
  EXPECT_EQ(s.deaths, 2u);
  // Neither round reports assists, so the summary's own 4 stays instead of becoming 0.
  EXPECT_EQ(s.assists, 4u);
  ASSERT_EQ(attached->samples.size(), 2u);
  EXPECT_EQ(attached->samples[0], sample(2, {0.8F})) << "only vision's kills";
  EXPECT_FALSE(sr::attach(summary, {}, events, anchor, std::nullopt));
}

TEST(ServerRounds, MapsOfTheRounds) {
  const sr::ClockAnchor anchor{0, 0};
  games::MatchSummary summary;
  summary.range = MediaRange{MediaTime{0}, MediaTime{1'000'000}};
  // A null map leaves map_variant unset, which stands for a round whose map is unknown.
  auto with_map = [](const char* map) {
    auto r = raw("r", "t", 0, 1);
    if (map) r.map_variant = map;
    return r;
  };
  // The unset map does not break the agreement of the other two.
  const std::vector<games::CorvaneRound> same{with_map("A"), with_map("A"), with_map(nullptr)};
  EXPECT_EQ(sr::attach(summary, same, {}, anchor, std::nullopt)->summary.map, "A");
  const std::vector<games::CorvaneRound> differ{with_map("A"), with_map("B")};
  EXPECT_EQ(sr::attach(summary, differ, {}, anchor, std::nullopt)->summary.map, "A") << "no summary map";
  // When the rounds disagree, the summary's own map is kept; the first round's map above was used
  // only because the summary had none.
  summary.map = "S";
  EXPECT_EQ(sr::attach(summary, differ, {}, anchor, std::nullopt)->summary.map, "S");
  // The last round that knows the outcome decides it.
  auto lost = with_map(nullptr);
  lost.tournament_won = false;
  // The unset outcomes around the lost round must not be read as lost or hide it.
  const std::vector<games::CorvaneRound> outcome{with_map(nullptr), lost, with_map(nullptr)};
  EXPECT_EQ(sr::attach(summary, outcome, {}, anchor, std::nullopt)->summary.result, games::MatchResult{games::Lost{}});
}

}  // namespace
}  // namespace ovist_events
