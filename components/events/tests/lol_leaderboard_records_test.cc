// Reading the League live client's reply and the leaderboard's reply: what each member accepts,
// what it refuses, and both record forms.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/enrich/leaderboard_reply.h"
#include "events/sources/lol/live_client_data.h"

namespace ovist_events {
namespace {

using sources::lol::AllGameData;
using sources::lol::LiveEvent;

// A reply around one event and one game-data object.
std::string reply(std::string_view event, std::string_view game_data = R"({"gameTime":10})",
                  std::string_view active = "{}") {
  return fmt::format(R"({{"activePlayer":{},"events":{{"Events":[{}]}},"gameData":{}}})", active, event, game_data);
}

AllGameData with_event(LiveEvent e) {
  AllGameData d;
  d.events.events.push_back(std::move(e));
  d.game_data.game_time = 10;
  return d;
}

LiveEvent event(std::uint64_t id, double time = 1) {
  LiveEvent e;
  e.event_id = id;
  e.event_name = "X";
  e.event_time = time;
  return e;
}

TEST(OutsideRecords, LeagueReply) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<AllGameData> value;  // none: the read fails
    const char* error = nullptr;       // part of the failure text
  };
  AllGameData full;
  full.active_player = {"Me#EUW", "Me", "Old"};
  full.events.events.push_back(event(0, 1.5));
  full.events.events[0].killer_name = "Me";
  full.events.events[0].assisters = {"A", "B"};
  full.events.events[0].dragon_type = "Elder";
  full.game_data = {"CLASSIC", 10, "Map11"};
  AllGameData empty_list;
  empty_list.game_data.game_time = 10;
  AllGameData positional;
  positional.game_data.game_time = 10;
  auto named = [](LiveEvent e, std::optional<std::string> killer) {
    e.killer_name = std::move(killer);
    return e;
  };

  const Case cases[] = {
      {"members the records do not name, at every level",
       R"({"activePlayer":{"riotId":"Me#EUW","riotIdGameName":"Me","summonerName":"Old","abilities":{"Q":[1,2]}},
           "allPlayers":[{"x":null}],"events":{"Events":[{"EventID":0,"EventName":"X","EventTime":1.5,"KillerName":"Me",
           "Assisters":["A","B"],"DragonType":"Elder","Stolen":"False"}],"more":true},
           "gameData":{"gameMode":"CLASSIC","gameTime":10,"mapName":"Map11","mapNumber":11}} )",
       full},
      {"no activePlayer", R"({"events":{},"gameData":{"gameTime":10}})", std::nullopt, "missing field `activePlayer`"},
      {"activePlayer null", R"({"activePlayer":null,"events":{},"gameData":{"gameTime":10}})", std::nullopt,
       "expected struct ActivePlayer"},
      {"an empty events object", R"({"activePlayer":{},"events":{},"gameData":{"gameTime":10}})", empty_list},
      {"Events null", R"({"activePlayer":{},"events":{"Events":null},"gameData":{"gameTime":10}})", std::nullopt,
       "expected a sequence"},
      {"EventTime an integer", reply(R"({"EventID":0,"EventName":"X","EventTime":12})"), with_event(event(0, 12))},
      {"EventTime a string", reply(R"({"EventID":0,"EventName":"X","EventTime":"12"})"), std::nullopt, "expected f64"},
      {"EventID 0", reply(R"({"EventID":0,"EventName":"X","EventTime":1})"), with_event(event(0))},
      {"EventID 4.0", reply(R"({"EventID":4.0,"EventName":"X","EventTime":1})"), std::nullopt, "invalid type"},
      {"EventID -1", reply(R"({"EventID":-1,"EventName":"X","EventTime":1})"), std::nullopt, "invalid value"},
      {"EventID null", reply(R"({"EventID":null,"EventName":"X","EventTime":1})"), std::nullopt, "expected u64"},
      {"EventID in another case", reply(R"({"eventID":1,"EventName":"X","EventTime":1})"), std::nullopt,
       "missing field `EventID`"},
      {"EventName null", reply(R"({"EventID":0,"EventName":null,"EventTime":1})"), std::nullopt, "expected a string"},
      {"Assisters holding a number", reply(R"({"EventID":0,"EventName":"X","EventTime":1,"Assisters":[1]})"), std::nullopt,
       "expected a string"},
      {"Assisters null", reply(R"({"EventID":0,"EventName":"X","EventTime":1,"Assisters":null})"), std::nullopt,
       "expected a sequence"},
      {"KillerName null", reply(R"({"EventID":0,"EventName":"X","EventTime":1,"KillerName":null})"),
       with_event(named(event(0), std::nullopt))},
      {"KillerName twice, the first null",
       reply(R"({"EventID":0,"EventName":"X","EventTime":1,"KillerName":null,"KillerName":"Me"})"), std::nullopt,
       "duplicate field `KillerName`"},
      {"no gameTime", reply(R"({"EventID":0,"EventName":"X","EventTime":1})", R"({"gameMode":"ARAM"})"), std::nullopt,
       "missing field `gameTime`"},
      {"array forms", R"([{}, {}, [null, 10, null]])", positional},
      {"an array too short", R"([{}, {}])", std::nullopt, "invalid length 2, expected struct AllGameData with 3 elements"},
      {"an event array needs its optional texts",
       reply(R"([0, "X", 1])"), std::nullopt, "invalid length 3, expected struct LiveEvent with 10 elements"},
      {"a second value after the reply", reply(R"({"EventID":0,"EventName":"X","EventTime":1})") + " {}", std::nullopt,
       "trailing characters"},
      {"an empty body", "", std::nullopt, "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    const auto read = sources::lol::read_all_game_data(c.body);
    if (c.value) {
      ASSERT_TRUE(read) << c.what << ": " << read.error();
      EXPECT_EQ(*read, *c.value) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.what << ": " << read.error();
      EXPECT_NE(read.error().find("line 1"), std::string::npos) << c.what << ": " << read.error();
    }
  }
}

TEST(OutsideRecords, LeaderboardReply) {
  using enrich::Entry;
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::vector<Entry>> value;
    const char* error = nullptr;
  };
  auto entry = [](std::uint32_t rank, std::string name) {
    Entry e;
    e.rank = rank;
    e.name = std::move(name);
    return e;
  };
  Entry full = entry(3, "a");
  full.steam_name = "s";
  full.psn_name = "p";
  full.xbox_name = "x";
  full.league = "Gold";
  full.rank_score = -5;
  full.fame = -7;
  auto row = [](std::string_view members) { return fmt::format(R"({{"data":[{{{}}}]}})", members); };

  const Case cases[] = {
      {"no rows", R"({"data":[]})", std::vector<Entry>{}},
      {"no data", R"({"rows":[]})", std::nullopt, "missing field `data`"},
      {"data null", R"({"data":null})", std::nullopt, "expected a sequence"},
      {"rank and name only", row(R"("rank":1,"name":"a")"), std::vector<Entry>{entry(1, "a")}},
      {"every member, negative scores, unknown members skipped",
       row(R"("rank":3,"name":"a","steamName":"s","psnName":"p","xboxName":"x","league":"Gold","rankScore":-5,"fame":-7,
              "avatar":{"url":[1,2]})"),
       std::vector<Entry>{full}},
      {"the largest rank", row(R"("rank":4294967295,"name":"a")"), std::vector<Entry>{entry(4294967295u, "a")}},
      {"rank beyond u32", row(R"("rank":4294967296,"name":"a")"), std::nullopt, "expected u32"},
      {"rank -1", row(R"("rank":-1,"name":"a")"), std::nullopt, "invalid value"},
      {"rank 1.5", row(R"("rank":1.5,"name":"a")"), std::nullopt, "invalid type"},
      {"no rank", row(R"("Rank":1,"name":"a")"), std::nullopt, "missing field `rank`"},
      {"fame 12.0", row(R"("rank":1,"name":"a","fame":12.0)"), std::nullopt, "expected i64"},
      {"league null", row(R"("rank":1,"name":"a","league":null)"), std::vector<Entry>{entry(1, "a")}},
      {"league twice", row(R"("rank":1,"name":"a","league":null,"league":"Gold")"), std::nullopt,
       "duplicate field `league`"},
      {"steamName null", row(R"("rank":1,"name":"a","steamName":null)"), std::nullopt, "expected a string"},
      {"an entry array of eight", R"({"data":[[3,"a","s","p","x","Gold",-5,-7]]})", std::vector<Entry>{full}},
      {"an entry array of seven", R"({"data":[[3,"a","s","p","x","Gold",-5]]})", std::nullopt,
       "invalid length 7, expected struct Entry with 8 elements"},
  };
  for (const auto& c : cases) {
    const auto read = enrich::read_response(c.body);
    if (c.value) {
      ASSERT_TRUE(read) << c.what << ": " << read.error();
      EXPECT_EQ(read->data, *c.value) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.what << ": " << read.error();
    }
  }
}

}  // namespace
}  // namespace ovist_events
