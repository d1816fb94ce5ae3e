// Game events, their kinds and sources.
#include "protocol/games/game_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "read_helpers.h"

namespace ovist_protocol::games::testing {
namespace {

// Reads game events, their kinds and their sources from JSON, writes them back and compares the
// exact text, or compares the exact fault message. Tables of input and expected output drive most
// tests, and the helpers turn each input into one string to compare. Whole events carry a
// placeholder that with_uuid expands before reading. Kinds are also read through a buffered value,
// which must give the same result as reading the text directly.
constexpr std::string_view kUuid = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b";

// Replaces each six-character placeholder with kUuid. The search restarts from the beginning after
// each replacement and ends because kUuid does not itself contain the placeholder.
std::string with_uuid(std::string_view text) {
  std::string out(text);
  for (std::size_t at; (at = out.find("<uuid>")) != std::string::npos;) out.replace(at, 6, kUuid);
  return out;
}

struct EventCase {
  std::string_view input;
  std::string_view output;  // written back, or the fault message
};

TEST(GameEvent, ReadsAndWritesInMemberOrder) {
  // Members may come in any order and unknown ones such as x are skipped, yet the output order is
  // fixed. An absent weapon is written as null, and the integer 1 becomes 1.0 because confidence
  // is a float. An event may also be an array whose elements follow the output order. The last
  // case holds the largest i64.
  const EventCase cases[] = {
      {R"({"confidence":1,"kind":{"type":"kill","streak":2,"headshot":false},"source":"vision","game":"cs2","at":-5,"sessionId":"<uuid>","x":0})",
       R"({"sessionId":"<uuid>","at":-5,"game":"cs2","kind":{"type":"kill","streak":2,"headshot":false,"weapon":null},"source":"vision","confidence":1.0})"},
      {R"(["<uuid>",7,"lol",{"type":"bookmark"},"user",0.25])",
       R"({"sessionId":"<uuid>","at":7,"game":"lol","kind":{"type":"bookmark"},"source":"user","confidence":0.25})"},
      {R"({"sessionId":"<uuid>","at":9223372036854775807,"game":"g","kind":{"type":"death"},"source":"postMatchApi","confidence":0.1})",
       R"({"sessionId":"<uuid>","at":9223372036854775807,"game":"g","kind":{"type":"death"},"source":"postMatchApi","confidence":0.1})"},
  };
  for (const EventCase& c : cases)
    EXPECT_EQ(round_trip<GameEvent>(with_uuid(c.input)), with_uuid(c.output)) << c.input;
}

TEST(GameEvent, Refusals) {
  // An absent confidence and a null one are different faults, and source names are case-sensitive.
  // 9223372036854775808 is one above the i64 maximum, so it is refused and not wrapped. The
  // repeated sessionId is reported although the other members are missing too, so a duplicate is
  // found before absent members are looked for.
  const EventCase cases[] = {
      {R"({"sessionId":"<uuid>","at":1,"game":"g","kind":{"type":"death"},"source":"user"})",
       "missing field `confidence`"},
      {R"({"sessionId":"<uuid>","at":1,"game":"g","kind":{"type":"death"},"source":"user","confidence":null})",
       "invalid type: null, expected f32"},
      {R"({"sessionId":"<uuid>","at":1,"game":"g","kind":{"type":"death"},"source":"Vision","confidence":1})",
       "unknown variant `Vision`, expected one of `officialApi`, `logFile`, `vision`, `audio`, `postMatchApi`, `user`"},
      {R"({"sessionId":"<uuid>","at":1.5,"game":"g","kind":{"type":"death"},"source":"user","confidence":1})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"sessionId":"<uuid>","at":9223372036854775808,"game":"g","kind":{"type":"death"},"source":"user","confidence":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"sessionId":"<uuid>","sessionId":"<uuid>"})", "duplicate field `sessionId`"},
      {R"(["<uuid>",7,"lol",{"type":"bookmark"},"user"])",
       "invalid length 5, expected struct GameEvent with 6 elements"},
  };
  for (const EventCase& c : cases) EXPECT_EQ(fault_of<GameEvent>(with_uuid(c.input)), c.output) << c.input;
}

TEST(GameEventKind, EveryKindRoundTrips) {
  // The type tag may stand anywhere among the members, as the kill and placed cases show, but is
  // written first. Optional members such as map, won and detail come out as null when absent.
  // Members that a kind does not have, such as round on an assist, are dropped. In the array form
  // the tag is the first element and the kind's members follow.
  const EventCase cases[] = {
      {R"({"type":"matchStart"})", R"({"type":"matchStart","map":null,"mode":null})"},
      {R"({"mode":"ranked","type":"matchStart","map":"de_dust2"})",
       R"({"type":"matchStart","map":"de_dust2","mode":"ranked"})"},
      {R"({"type":"matchEnd","result":null})", R"({"type":"matchEnd","result":null})"},
      {R"({"type":"matchEnd","result":{"of":20,"type":"placed","place":3}})",
       R"({"type":"matchEnd","result":{"type":"placed","place":3,"of":20}})"},
      {R"({"type":"roundStart","round":4294967295})", R"({"type":"roundStart","round":4294967295})"},
      {R"({"type":"roundEnd","round":3})", R"({"type":"roundEnd","round":3,"won":null})"},
      {R"({"type":"roundEnd","round":3,"won":null})", R"({"type":"roundEnd","round":3,"won":null})"},
      {R"({"type":"roundEnd","round":3,"won":true})", R"({"type":"roundEnd","round":3,"won":true})"},
      {R"({"headshot":true,"type":"kill","streak":1,"weapon":"ak47"})",
       R"({"type":"kill","streak":1,"headshot":true,"weapon":"ak47"})"},
      {R"({"type":"assist","round":3,"extra":{"a":[1]}})", R"({"type":"assist"})"},
      {R"({"type":"death"})", R"({"type":"death"})"},
      {R"({"type":"objective","name":"bombPlanted"})", R"({"type":"objective","name":"bombPlanted"})"},
      {R"({"type":"scene","scene":"lobby"})", R"({"type":"scene","scene":"lobby"})"},
      {R"({"type":"bookmark"})", R"({"type":"bookmark"})"},
      {R"({"type":"custom","name":"ace"})", R"({"type":"custom","name":"ace","detail":null})"},
      {R"(["kill",2,false,null])", R"({"type":"kill","streak":2,"headshot":false,"weapon":null})"},
      {R"(["roundEnd",1,false])", R"({"type":"roundEnd","round":1,"won":false})"},
  };
  for (const EventCase& c : cases) {
    EXPECT_EQ(round_trip<GameEventKind>(c.input), c.output) << c.input;
    // A buffered read sees the members after they have been parsed into a value, so a tag that
    // comes late or an array form must not change the outcome.
    EXPECT_EQ(round_trip_value<GameEventKind>(c.input), c.output) << "buffered: " << c.input;
  }
}

TEST(GameEventKind, Refusals) {
  // Whole numbers written with a fraction, such as 2.0, are refused for u32, and 4294967296 is one
  // above its maximum. The array length in the last message leaves out the tag: ["kill",2,false]
  // has three elements but counts as 2 of the 3 members. Unlike in objects, the optional weapon
  // cannot be left off the end.
  const EventCase cases[] = {
      {R"({"type":"kill","streak":2})", "missing field `headshot`"},
      {R"({"streak":2,"headshot":false})", "missing field `type`"},
      {R"({"type":"Kill","streak":2,"headshot":false})",
       "unknown variant `Kill`, expected one of `matchStart`, `matchEnd`, `roundStart`, `roundEnd`, `kill`, "
       "`assist`, `death`, `objective`, `scene`, `bookmark`, `custom`"},
      {R"({"type":"roundStart","round":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"roundStart","round":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"roundStart","round":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"type":"roundStart"})", "missing field `round`"},
      {R"({"type":"kill","streak":2,"headshot":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"objective"})", "missing field `name`"},
      {R"({"type":"custom","detail":"x"})", "missing field `name`"},
      {R"({"type":"matchEnd","result":{"type":"placed","place":1}})", "missing field `of`"},
      {R"(["kill",2,false])", "invalid length 2, expected struct variant GameEventKind::Kill with 3 elements"},
  };
  for (const EventCase& c : cases) EXPECT_EQ(value_fault_of<GameEventKind>(c.input), c.output) << c.input;
}

TEST(GameEventSource, NamesAndIndexes) {
  EXPECT_EQ(json::to_json(GameEventSource::official_api), R"("officialApi")");
  // The numeric value follows the order of names in the refusal message above: officialApi is 0,
  // so postMatchApi is 4. Moving an enumerator would change it.
  EXPECT_EQ(static_cast<int>(*json::enum_from_name<GameEventSource>("postMatchApi")), 4);
  EXPECT_FALSE(json::enum_from_name<GameEventSource>("PostMatchApi"));
  // An enumerator is also accepted as an object with one member, named after it and holding null.
  auto obj = json::from_json<GameEventSource>(R"({"logFile":null})");
  ASSERT_TRUE(obj) << obj.error().display();
  EXPECT_EQ(*obj, GameEventSource::log_file);
}

TEST(GameEvent, EventWithItsConfidenceReadsBack) {
  GameEvent e{*SessionId::parse(kUuid), MediaTime{3}, GameId{"cs2"}, GameEventKind{Kill{1, true, "awp"}},
              GameEventSource::vision, 1.0F};
  auto back = json::from_json<GameEvent>(json::to_json(e));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, e);
  // Exact comparison is sound here because 1.0 has an exact float representation and is written as
  // 1.0.
  EXPECT_EQ(back->confidence, 1.0F);
}

}  // namespace
}  // namespace ovist_protocol::games::testing
