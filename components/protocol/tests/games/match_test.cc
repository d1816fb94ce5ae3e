// Match summaries, results, studio statistics, rounds and leaderboard ranks.
#include <gtest/gtest.h>

#include <string>

#include "protocol/games/game_ref.h"
#include "protocol/games/match_summary.h"
#include "read_helpers.h"

namespace ovist_protocol::games::testing {
namespace {

// Reads match summaries and the types nested in them from JSON and compares the text written back
// or the fault message. Constants hold rounds and detected counts already in output form, and
// server_match joins them into a larger document, so the same text can be both input and expected
// output. Tests start with the whole summary and move down to results, rounds, counts, ranks and
// game references. Much of the work lies in telling apart absent, null and omitted members.
struct MatchCase {
  std::string_view input;
  std::string_view output;  // written back, or the fault message
};

// A round with every optional member filled and kills at the u32 maximum.
constexpr std::string_view kRound =
    R"({"round":1,"roundId":"r1","startedAt":1000,"endedAt":2000,"range":{"start":0,"end":5},"map":"Erangel","mode":"squad","won":true,"kills":4294967295,"deaths":1,"knocks":2,"damage":300,"revives":1,"respawns":0})";
// The same shape with all optional members null. Its negative start shows that times are signed.
constexpr std::string_view kBareRound =
    R"({"round":2,"roundId":"r2","startedAt":-1,"endedAt":2,"range":null,"map":null,"mode":null,"won":null,"kills":0,"deaths":0,"knocks":0,"damage":0,"revives":0,"respawns":0})";
constexpr std::string_view kDetected =
    R"({"range":{"start":10,"end":20},"kills":3,"deaths":2,"killsOutsideRounds":1,"startOffsetMs":-2500,"endOffsetMs":null})";

// Inserts the rounds between the array brackets as they stand, so the caller supplies the commas
// and an empty argument gives an empty array.
std::string server_match(std::string_view rounds) {
  return R"({"source":"corvane","matchId":"m1","rounds":[)" + std::string(rounds) + R"(],"detected":)" +
         std::string(kDetected) + "}";
}

TEST(MatchSummary, WritesNullsAndOmissions) {
  const std::string full = R"({"range":{"start":1,"end":2},"map":"m","mode":null,"result":{"type":"won","score":"16-12"},"kills":1,"deaths":2,"assists":3,"rank":{"leaderboard":"lb","rank":7,"league":null,"score":-4},"server":)" +
                           server_match(kRound) + "}";
  // Absent map, mode and result are written as null, but absent or null rank and server are left
  // out altogether. An array may therefore stop after the first seven of the nine members, as in
  // the third case.
  const MatchCase cases[] = {
      {R"({"range":{"start":0,"end":9},"kills":0,"deaths":0,"assists":0})",
       R"({"range":{"start":0,"end":9},"map":null,"mode":null,"result":null,"kills":0,"deaths":0,"assists":0})"},
      {R"({"rank":null,"server":null,"assists":0,"deaths":0,"kills":4294967295,"range":{"start":0,"end":9},"newer":[1]})",
       R"({"range":{"start":0,"end":9},"map":null,"mode":null,"result":null,"kills":4294967295,"deaths":0,"assists":0})"},
      {R"([{"start":0,"end":9},null,null,{"type":"draw"},1,2,3])",
       R"({"range":{"start":0,"end":9},"map":null,"mode":null,"result":{"type":"draw","score":null},"kills":1,"deaths":2,"assists":3})"},
      {full, full},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(round_trip<MatchSummary>(c.input), c.output) << c.input;
    EXPECT_EQ(round_trip_value<MatchSummary>(c.input), c.output) << "buffered: " << c.input;
  }
}

TEST(MatchSummary, Refusals) {
  // Six elements are too few, since assists is required, yet the message names all nine. A null
  // range is a type fault and is not treated as a missing member.
  const MatchCase cases[] = {
      {R"([{"start":0,"end":9},null,null,null,1,2])", "invalid length 6, expected struct MatchSummary with 9 elements"},
      {R"({"range":{"start":0,"end":9},"kills":4294967296,"deaths":0,"assists":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"range":{"start":0,"end":9},"kills":-1,"deaths":0,"assists":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"range":{"start":0,"end":9},"kills":1.5,"deaths":0,"assists":0})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"range":{"start":0,"end":9},"kills":0,"assists":0})", "missing field `deaths`"},
      {R"({"range":null,"kills":0,"deaths":0,"assists":0})", "invalid type: null, expected struct MediaRange"},
      {R"({"range":{"start":0,"end":9},"kills":0,"kills":0})", "duplicate field `kills`"},
  };
  for (const MatchCase& c : cases) EXPECT_EQ(fault_of<MatchSummary>(c.input), c.output) << c.input;
}

TEST(MatchSummary, SessionListFailsAtFirstBadElement) {
  // One bad element fails the whole list, even though the element before it is complete.
  auto r = json::from_json<std::vector<MatchSummary>>(
      R"([{"range":{"start":0,"end":1},"kills":0,"deaths":0,"assists":0},{"range":{"start":0,"end":1},"kills":0}])");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing field `deaths`");
}

TEST(MatchResult, ReadsEveryForm) {
  // Won, lost and draw carry an optional score, while placed carries place and of. A member
  // belonging to another form, such as place on a draw, is skipped.
  const MatchCase cases[] = {
      {R"({"type":"won"})", R"({"type":"won","score":null})"},
      {R"({"score":"1-2","type":"lost"})", R"({"type":"lost","score":"1-2"})"},
      {R"({"type":"draw","score":null,"place":4})", R"({"type":"draw","score":null})"},
      {R"({"of":10,"place":2,"type":"placed","newer":true})", R"({"type":"placed","place":2,"of":10})"},
      {R"(["placed",1,2])", R"({"type":"placed","place":1,"of":2})"},
      {R"(["won","9-3"])", R"({"type":"won","score":"9-3"})"},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(round_trip<MatchResult>(c.input), c.output) << c.input;
    EXPECT_EQ(round_trip_value<MatchResult>(c.input), c.output) << "buffered: " << c.input;
  }
  // Inside an already parsed value the tag may be the variant's index.
  EXPECT_EQ(round_trip_value<MatchResult>(R"({"type":3,"place":1,"of":2})"), R"({"type":"placed","place":1,"of":2})");
}

TEST(MatchResult, Refusals) {
  // The array fault counts members after the tag, so ["placed",1] has length 1. A bare name is not
  // enough even for a result whose score is optional.
  const MatchCase text_cases[] = {
      {R"({"type":"placed","place":1})", "missing field `of`"},
      {R"({"score":"1-0"})", "missing field `type`"},
      {R"({"type":"won","type":"lost"})", "duplicate field `type`"},
      {R"({"type":"Won"})", "unknown variant `Won`, expected one of `won`, `lost`, `draw`, `placed`"},
      {R"({"type":3,"place":1,"of":2})", "invalid type: integer `3`, expected variant identifier"},
      {R"(["placed",1])", "invalid length 1, expected struct variant MatchResult::Placed with 2 elements"},
      {R"("won")", "invalid type: string \"won\", expected internally tagged enum MatchResult"},
  };
  for (const MatchCase& c : text_cases) EXPECT_EQ(fault_of<MatchResult>(c.input), c.output) << c.input;
  // Index 4 is the first one past the four variants, so it is refused as out of range.
  EXPECT_EQ(value_fault_of<MatchResult>(R"({"type":4})"), "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

TEST(ServerMatch, ReadsRoundsAndStudio) {
  const std::string empty = server_match("");
  // The comma goes between the two constants here because server_match adds none.
  const std::string two = server_match(std::string(kRound).append(",").append(kBareRound));
  EXPECT_EQ(round_trip<ServerMatch>(empty), empty);
  EXPECT_EQ(round_trip<ServerMatch>(two), two);
  // The empty detected object is incomplete as well, but the source comes first in the text and is
  // the fault reported.
  EXPECT_EQ(fault_of<ServerMatch>(R"({"source":"zenthra","matchId":"m","rounds":[],"detected":{}})"),
            "unknown variant `zenthra`, expected `corvane`");
  EXPECT_EQ(fault_of<ServerMatch>(R"(["corvane","m",[]])"), "invalid length 3, expected struct ServerMatch with 4 elements");
}

TEST(RoundStats, ReadingRules) {
  EXPECT_EQ(round_trip<RoundStats>(kBareRound), kBareRound);
  // All fourteen members are listed, with the four nulls standing for range, map, mode and won. In
  // an array they cannot be dropped, which the last refusal below shows with thirteen elements.
  EXPECT_EQ(round_trip<RoundStats>(R"([2,"r2",-1,2,null,null,null,null,0,0,0,0,0,0])"), kBareRound);
  // Here the same four members are simply absent and the rest are in reverse order, and the result
  // is still kBareRound.
  EXPECT_EQ(round_trip<RoundStats>(
                R"({"respawns":0,"revives":0,"damage":0,"knocks":0,"deaths":0,"kills":0,"endedAt":2,"startedAt":-1,"roundId":"r2","round":2})"),
            kBareRound);
  // Integer members refuse any number written as floating point, even a whole one: 1e3 is reported
  // as 1000.0. The second case lacks both roundId and kills, and the fault names roundId, the
  // earlier member.
  const MatchCase cases[] = {
      {R"({"round":1,"roundId":"r","startedAt":1,"endedAt":2,"deaths":0,"knocks":0,"damage":0,"revives":0,"respawns":0})",
       "missing field `kills`"},
      {R"({"round":1,"startedAt":1,"endedAt":2,"deaths":0,"knocks":0,"damage":0,"revives":0,"respawns":0})",
       "missing field `roundId`"},
      {R"({"round":1,"round":2})", "duplicate field `round`"},
      {R"({"round":1,"roundId":"r","startedAt":1,"endedAt":2,"kills":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"round":1,"roundId":"r","startedAt":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"round":1,"roundId":"r","startedAt":1,"endedAt":2,"kills":null})", "invalid type: null, expected u32"},
      {R"([2,"r2",-1,2,null,null,null,null,0,0,0,0,0])", "invalid length 13, expected struct RoundStats with 14 elements"},
  };
  for (const MatchCase& c : cases) EXPECT_EQ(value_fault_of<RoundStats>(c.input), c.output) << c.input;
}

TEST(DetectedCounts, ReadingRules) {
  EXPECT_EQ(round_trip<DetectedCounts>(kDetected), kDetected);
  // Both offsets may be left out of an object and are then written as null. The array form further
  // down still needs all six elements, so five are refused.
  EXPECT_EQ(round_trip<DetectedCounts>(R"({"range":{"start":1,"end":2},"kills":0,"deaths":0,"killsOutsideRounds":0})"),
            R"({"range":{"start":1,"end":2},"kills":0,"deaths":0,"killsOutsideRounds":0,"startOffsetMs":null,"endOffsetMs":null})");
  EXPECT_EQ(fault_of<DetectedCounts>(R"({"range":null,"kills":0,"deaths":0,"killsOutsideRounds":0})"),
            "invalid type: null, expected struct MediaRange");
  EXPECT_EQ(fault_of<DetectedCounts>(R"([{"start":1,"end":2},0,0,0,null])"),
            "invalid length 5, expected struct DetectedCounts with 6 elements");
}

TEST(LeaderboardRank, ReadingRules) {
  // An absent league or score is written as null, whereas a summary omits an absent rank as a
  // whole.
  EXPECT_EQ(round_trip<LeaderboardRank>(R"({"rank":3,"leaderboard":"solo"})"),
            R"({"leaderboard":"solo","rank":3,"league":null,"score":null})");
  // The score is the smallest i64, which must survive reading and writing without loss of digits.
  EXPECT_EQ(round_trip<LeaderboardRank>(R"(["solo",3,"gold",-9223372036854775808])"),
            R"({"leaderboard":"solo","rank":3,"league":"gold","score":-9223372036854775808})");
  EXPECT_EQ(fault_of<LeaderboardRank>(R"(["solo",3,null])"), "invalid length 3, expected struct LeaderboardRank with 4 elements");
  EXPECT_EQ(fault_of<LeaderboardRank>(R"({"leaderboard":"solo"})"), "missing field `rank`");
}

TEST(GameRef, ReadingRules) {
  // Members are accepted in either order but written with id first. Both are required, in the
  // object and in the array form.
  EXPECT_EQ(round_trip<GameRef>(R"({"name":"Counter-Strike 2","id":"cs2"})"), R"({"id":"cs2","name":"Counter-Strike 2"})");
  EXPECT_EQ(round_trip<GameRef>(R"(["cs2","CS"])"), R"({"id":"cs2","name":"CS"})");
  EXPECT_EQ(fault_of<GameRef>(R"({"id":"cs2"})"), "missing field `name`");
  EXPECT_EQ(fault_of<GameRef>(R"(["cs2"])"), "invalid length 1, expected struct GameRef with 2 elements");
}

}  // namespace
}  // namespace ovist_protocol::games::testing
