// The lenient reading of the service's round statistics: times, counts, both round forms, the
// conversion and the order of the result.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "corvane/rounds.h"

namespace ovist_corvane {
namespace {

using ovist_protocol::games::CorvaneRound;

std::vector<CorvaneRound> rounds_in(std::string_view reply) {
  auto raw = json::from_json<RawRounds>(reply);
  EXPECT_TRUE(raw) << reply;
  return raw ? rounds_of(std::move(*raw)) : std::vector<CorvaneRound>{};
}

std::vector<std::string> ids_of(const std::vector<CorvaneRound>& rounds) {
  std::vector<std::string> out;
  for (const auto& r : rounds) out.push_back(r.round_id);
  return out;
}

TEST(CorvaneRounds, TimesAreSecondsMillisecondsOrDates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Timestamp at;
    std::optional<std::int64_t> millis;
  };
  const Case cases[] = {
      {{1'700'000'000.0}, 1'700'000'000'000},
      {{1'700'000'000'123.0}, 1'700'000'000'123},
      {{1.5}, 1'500},
      {{1'000'000'000'000.0}, 1'000'000'000'000'000},
      {{1e300}, kMax},
      {{0.0}, std::nullopt},
      {{-5.0}, std::nullopt},
      {{std::string("1700000000")}, 1'700'000'000'000},
      {{std::string(" 1700000000")}, std::nullopt},
      {{std::string("2024-03-01T12:00:00Z")}, 1'709'294'400'000},
      {{std::string("2024-03-01 12:00:00.5+01:00")}, 1'709'290'800'500},
      {{std::string("2024-03-01T12:00:00-05:30")}, 1'709'314'200'000},
      {{std::string("2024-03-01T12:00:00")}, 1'709'294'400'000},
      {{std::string("2024-02-31T00:00:00Z")}, 1'709'337'600'000},
      {{std::string("2024-03-02T00:00:00Z")}, 1'709'337'600'000},
      {{std::string("2024-13-01T00:00:00Z")}, std::nullopt},
      {{std::string("2024-03-01T12:00Z")}, std::nullopt},
      {{std::string("2024-03-01")}, std::nullopt},
      {{std::string("soon")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_unix_millis(c.at), c.millis) << json::debug_form(c.at);
}

TEST(CorvaneRounds, CountsAreAnyNumberClampedAndRounded) {
  struct Case {
    std::string_view kills;
    std::optional<std::uint32_t> read;  // none: the round is unreadable
  };
  const Case cases[] = {
      {"2.5", 3}, {"-4", 0}, {"1e12", 4294967295u}, {"null", 0}, {"7", 7}, {"\"3\"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rounds =
        rounds_in(fmt::format(R"({{"roundStats":[{{"roundId":"r","startTime":1,"endTime":2,"kills":{}}}]}})", c.kills));
    if (!c.read) {
      EXPECT_TRUE(rounds.empty()) << c.kills;
      continue;
    }
    ASSERT_EQ(rounds.size(), 1u) << c.kills;
    EXPECT_EQ(rounds[0].kills, *c.read) << c.kills;
  }
}

TEST(CorvaneRounds, ARoundReadsFromAnObjectOrAnArray) {
  const auto rounds = rounds_in(R"({"roundStats":[
      {"roundId":"obj","tournamentId":"t","startTime":"2024-03-01T12:00:00Z","endTime":1709295000,
       "mapVariant":"MapVariant_A","gameMode":"GM_Duo","roundWon":true,"tournamentWon":false,
       "kills":1,"deaths":2,"dbnos":3,"damageDone":4,"revivesDone":5,"respawnsDone":6,"extra":{}},
      ["arr",null,10,20],
      ["three",null,10],
      ["fifteen",null,10,20,null,null,null,null,0,0,0,0,0,0,0],
      "not a round",
      {"roundId":"twice","startTime":10,"endTime":20,"mode":"a","tournamentType":"b"},
      {"roundId":"nostart","startTime":null,"endTime":20},
      {"roundId":"equal","startTime":30,"endTime":30}
    ]})");
  ASSERT_EQ(ids_of(rounds), (std::vector<std::string>{"arr", "obj"}));
  const CorvaneRound& arr = rounds[0];
  EXPECT_EQ(arr.tournament_id, "arr");
  EXPECT_EQ(arr.started_at, 10'000);
  EXPECT_EQ(arr.ended_at, 20'000);
  EXPECT_EQ(arr.map_variant, std::nullopt);
  EXPECT_EQ(arr.mode, std::nullopt);
  EXPECT_EQ(arr.round_won, std::nullopt);
  EXPECT_EQ(arr.kills + arr.deaths + arr.dbnos + arr.damage_done + arr.revives_done + arr.respawns_done, 0u);

  const CorvaneRound& obj = rounds[1];
  EXPECT_EQ(obj.tournament_id, "t");
  EXPECT_EQ(obj.started_at, 1'709'294'400'000);
  EXPECT_EQ(obj.ended_at, 1'709'295'000'000);
  EXPECT_EQ(obj.map_variant, "MapVariant_A");
  EXPECT_EQ(obj.mode, "GM_Duo");
  EXPECT_EQ(obj.round_won, true);
  EXPECT_EQ(obj.tournament_won, false);
  EXPECT_EQ((std::vector<std::uint32_t>{obj.kills, obj.deaths, obj.dbnos, obj.damage_done, obj.revives_done,
                                        obj.respawns_done}),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(CorvaneRounds, RoundsComeInOrderOfStartKeepingTheReplysOrderForEqualStarts) {
  const auto rounds = rounds_in(R"({"roundStats":[
      {"roundId":"late","startTime":50,"endTime":60},
      {"roundId":"first-of-two","startTime":10,"endTime":20,"mapVariant":""},
      {"roundId":"second-of-two","startTime":10,"endTime":30}
    ]})");
  EXPECT_EQ(ids_of(rounds), (std::vector<std::string>{"first-of-two", "second-of-two", "late"}));
  EXPECT_EQ(rounds[0].map_variant, std::nullopt);
}

TEST(CorvaneRounds, AnEmptyReplyHasNoRoundsButANullListCannotBeRead) {
  EXPECT_TRUE(rounds_in("{}").empty());
  EXPECT_FALSE(json::from_json<RawRounds>(R"({"roundStats":null})"));
}

}  // namespace
}  // namespace ovist_corvane
