// Reading the game's state posts and the number rules of outside JSON: what reads, what is
// refused, with which class (syntax or data), message and member path.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "events/outside_json.h"
#include "events/sources/cs2/gsi_payload.h"

namespace ovist_events::sources::cs2::gsi {
namespace {

namespace oj = outside_json;
using oj::FailureClass;

// The failure text without its " at line L column C".
std::string bare(const oj::ReadFailure& f) {
  // Failures outside any member, such as trailing characters, carry an empty path; returning the
  // message alone keeps a stray ": " off the front.
  if (f.path.empty()) return f.error.message;
  return f.path + ": " + f.error.message;
}

// One body that must not read. The text is compared with what bare() returns, so it holds the
// member path but never the line and column.
struct Refused {
  const char* body;
  FailureClass cls;
  const char* text;
};

TEST(Cs2Payload, RefusedBodiesNameTheirClassPathAndReason) {
  // The class follows the kind of failure, not the member. A float or text where u32 is expected
  // is an invalid type, while an integer outside the range is an invalid value.
  // 18446744073709551616 is one past the largest 64-bit unsigned integer, so it is reported as a
  // floating point number and fails by type. Arrays standing for records differ by length: too few
  // elements is a data failure, too many is a syntax failure. Members with unknown names, such as
  // "Map" and "x", must still be well-formed JSON.
  const Refused cases[] = {
      {"", FailureClass::syntax, "EOF while parsing a value"},
      {" \r\n\t", FailureClass::syntax, "EOF while parsing a value"},
      {"{} {}", FailureClass::syntax, "trailing characters"},
      {"{}x", FailureClass::syntax, "trailing characters"},
      {R"({"map":{"round":5.0}})", FailureClass::data, "map.round: invalid type: floating point `5.0`, expected u32"},
      {R"({"map":{"round":5e0}})", FailureClass::data, "map.round: invalid type: floating point `5.0`, expected u32"},
      {R"({"map":{"round":-1}})", FailureClass::data, "map.round: invalid value: integer `-1`, expected u32"},
      {R"({"map":{"round":"5"}})", FailureClass::data, "map.round: invalid type: string \"5\", expected u32"},
      {R"({"map":{"round":true}})", FailureClass::data, "map.round: invalid type: boolean `true`, expected u32"},
      {R"({"map":{"team_ct":{"score":4294967296}}})", FailureClass::data,
       "map.team_ct.score: invalid value: integer `4294967296`, expected u32"},
      {R"({"map":{"round":18446744073709551616}})", FailureClass::data,
       "map.round: invalid type: floating point `1.8446744073709552e+19`, expected u32"},
      {R"({"player":{"match_stats":{"kills":2147483648}}})", FailureClass::data,
       "player.match_stats.kills: invalid value: integer `2147483648`, expected i32"},
      {R"({"player":{"match_stats":{"kills":null}}})", FailureClass::data,
       "player.match_stats.kills: invalid type: null, expected i32"},
      {R"({"player":{"match_stats":[1,2,3,4]}})", FailureClass::syntax, "player.match_stats: trailing characters"},
      {R"({"provider":{"steamid":76561198000000000}})", FailureClass::data,
       "provider.steamid: invalid type: integer `76561198000000000`, expected a string"},
      {R"({"provider":{},"provider":{}})", FailureClass::data, "duplicate field `provider`"},
      {R"({"auth":{"token":null,"token":"t"}})", FailureClass::data, "auth: duplicate field `token`"},
      {R"({"player":{"weapons":[]}})", FailureClass::data, "player.weapons: invalid type: sequence, expected a map"},
      {R"({"player":{"weapons":{"weapon_0":null}}})", FailureClass::data,
       "player.weapons.weapon_0: invalid type: null, expected struct Weapon"},
      {R"({"player":{"weapons":{"weapon_1":{"name":7}}}})", FailureClass::data,
       "player.weapons.weapon_1.name: invalid type: integer `7`, expected a string"},
      {R"({"round":["over"]})", FailureClass::data,
       "round: invalid length 1, expected struct RoundState with 2 elements"},
      {R"({"round":["over","CT","x"]})", FailureClass::syntax, "round: trailing characters"},
      {R"({"round":["over",3]})", FailureClass::data, "round[1]: invalid type: integer `3`, expected a string"},
      {R"({"map":"de_dust2"})", FailureClass::data, "map: invalid type: string \"de_dust2\", expected struct MapState"},
      {R"({"Map":{"round":}})", FailureClass::syntax, "expected value"},
      {R"({"x":[1,}})", FailureClass::syntax, "expected value"},
      {R"({"map":nul})", FailureClass::syntax, "map: expected ident"},
      {"{\"map\":{\"name\":\"\xff\"}}", FailureClass::syntax, "map.name: invalid unicode code point"},
  };
  // A body that reads by mistake ends the whole test at the ASSERT, before error() is touched, so
  // the later rows do not run; the trace tells which body it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = read_payload(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().cls, c.cls);
    EXPECT_EQ(bare(r.error()), c.text);
    // bare() drops the place, so here only its presence is checked; the exact numbers are pinned
    // in the next test.
    EXPECT_TRUE(r.error().error.has_position()) << "every failure ends with its line and column";
  }
}

TEST(Cs2Payload, FailureTextPutsThePathBeforeTheMessageAndItsPlace) {
  const auto r = read_payload("{\n  \"map\": {\"round\": 5.0}\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "map.round: invalid type: floating point `5.0`, expected u32 at line 2 column 22");
  // With no path there is no prefix, and the place is the first character that does not belong:
  // two braces and two spaces put the x in column 5.
  const auto top = read_payload("{}  x");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().text(), "trailing characters at line 1 column 5");
}

TEST(Cs2Payload, AbsentNullAndUnknownMembersReadAsEmpty) {
  // Absent and null members both compare equal to this value, so a reader of the payload cannot
  // tell them apart. Names match by case: "Map" is unknown, so its 5.0 is skipped, though the same
  // value under "map" is refused.
  const GsiPayload empty{};
  for (const char* body : {"{}", "{} \n\r\t", R"({"Map":{"round":5.0},"previously":{"x":[1,{"y":null}]}})",
                           R"({"map":null,"round":null,"player":null,"provider":null,"auth":null})"}) {
    SCOPED_TRACE(body);
    const auto r = read_payload(body);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, empty);
  }
  // An empty object is not the same as null: the map is present, with nothing set inside it.
  const auto map = read_payload(R"({"map":{}})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->map, MapState{});
}

TEST(Cs2Payload, NumbersAtTheEdgesOfTheirRanges) {
  // Both ends of u32 and i32 are accepted; one past each upper end, 4294967296 and 2147483648, is
  // refused in the table of the first test.
  const auto r = read_payload(
      R"({"map":{"round":5,"team_ct":{"score":4294967295},"team_t":{"score":0}},
          "player":{"match_stats":{"kills":-2147483648,"assists":2147483647}}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->map->round, 5u);
  EXPECT_EQ(r->map->team_ct->score, 4294967295u);
  EXPECT_EQ(r->map->team_t->score, 0u);
  // The values stand in the order kills, assists, deaths; deaths is not in the body and so reads
  // as 0.
  EXPECT_EQ(r->player->match_stats, (MatchStats{INT32_MIN, INT32_MAX, 0}));
}

TEST(Cs2Payload, MatchStatsTakeZeroForWhatIsMissing) {
  struct Case {
    const char* body;
    // Empty only when the whole object is null. A null inside it, as for kills, is refused
    // instead.
    std::optional<MatchStats> stats;
  };
  // In the array form values fill members from the front, so [7] sets kills and leaves the other
  // two at 0. A round given as a one-element array is refused, since its members have no such
  // default.
  const Case cases[] = {
      {R"({"player":{"match_stats":{}}})", MatchStats{0, 0, 0}},
      {R"({"player":{"match_stats":[7]}})", MatchStats{7, 0, 0}},
      {R"({"player":{"match_stats":[]}})", MatchStats{0, 0, 0}},
      {R"({"player":{"match_stats":{"deaths":3}}})", MatchStats{0, 0, 3}},
      {R"({"player":{"match_stats":null}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = read_payload(c.body);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->player->match_stats, c.stats);
  }
}

TEST(Cs2Payload, WeaponsAreHeldInByteOrderOfTheirKeysAndARepeatedKeyKeepsTheLaterValue) {
  const auto r = read_payload(
      R"({"player":{"weapons":{"weapon_2":{"name":"b"},"weapon_10":{"name":"a"},"weapon_1":{"name":"x"},
                               "weapon_1":{"name":"c","state":"active"}}}})");
  ASSERT_TRUE(r) << r.error().text();
  const auto& w = *r->player->weapons;
  std::vector<std::string> keys;
  for (const auto& [k, v] : w) keys.push_back(k);
  // Byte order is not number order: "weapon_1" is a prefix of "weapon_10", and the '1' after the
  // underscore sorts before '2', so slot 10 comes ahead of slot 2.
  EXPECT_EQ(keys, (std::vector<std::string>{"weapon_1", "weapon_10", "weapon_2"}));
  // Repeated keys are accepted here because weapons is a map; a repeated member of a record, such
  // as provider, is a duplicate field failure.
  EXPECT_EQ(w.at("weapon_1"), (Weapon{"c", "active"}));

  const auto none = read_payload(R"({"player":{"weapons":{}}})");
  ASSERT_TRUE(none);
  ASSERT_TRUE(none->player->weapons) << "an empty object is a present, empty map";
  EXPECT_TRUE(none->player->weapons->empty());
}

TEST(Cs2Payload, RecordsReadFromTheArrayForm) {
  // Elements are matched to members by position, so null must hold the place of an empty one.
  // Records nest in this form too: [1] is a team with score 1.
  const auto r = read_payload(R"({"round":["over","CT"],"auth":["t0k3n"],"map":[null,"de_nuke","live",3,[1],null]})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->round, (RoundState{"over", "CT"}));
  EXPECT_EQ(r->auth->token, "t0k3n");
  EXPECT_EQ(r->map->name, "de_nuke");
  EXPECT_EQ(r->map->round, 3u);
  EXPECT_EQ(r->map->team_ct, TeamState{1u});
  EXPECT_FALSE(r->map->team_t);
}

TEST(Cs2Payload, EscapesAreDecodedIntoOwnedText) {
  const auto r = read_payload(R"({"map":{"name":"de_\u00e9\n\"x\""}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->map->name, "de_\xc3\xa9\n\"x\"");
}

// Outside records of other shapes: required members, 64-bit integers, floats and lists.
struct Row {
  std::uint64_t id = 0;
  std::optional<std::int64_t> score;
  double time = 0;
  std::vector<std::string> names;
  // This name appears in failure texts, as in "expected struct Row with 4 elements".
  static constexpr std::string_view kJsonName = "Row";
  // The order listed here is the order of the array form. Only names is defaulted, so it may be
  // left out; id is required.
  static constexpr auto fields() {
    namespace json = ovist_protocol::json;
    return json::fields(json::field("id", &Row::id), json::field("score", &Row::score),
                        json::field("time", &Row::time), json::field("names", &Row::names).defaulted());
  }
  bool operator==(const Row&) const = default;
};

TEST(OutsideJson, DocumentsOfOtherRecordsFollowTheSameNumberRules) {
  struct Case {
    const char* body;
    const char* failure;  // empty: reads
  };
  // 9223372036854775808 is one past the i64 maximum but still fits 64 unsigned bits, so it stays
  // an integer and fails by value. A double takes the integer 12, but 1e999 is beyond its range.
  // Being defaulted covers absence only: a null for names is still refused.
  const Case cases[] = {
      {R"({"id":0,"time":12})", ""},
      {R"({"id":18446744073709551615,"score":-9223372036854775808,"time":1.5e3})", ""},
      {R"({"id":4.0,"time":1})", "invalid type: floating point `4.0`, expected u64"},
      {R"({"id":-1,"time":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":null,"time":1})", "invalid type: null, expected u64"},
      {R"({"id":1,"score":9223372036854775808,"time":1})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":1,"score":1.0,"time":1})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":1,"time":"12"})", "invalid type: string \"12\", expected f64"},
      {R"({"id":1,"time":1e999})", "number out of range"},
      {R"({"time":1})", "missing field `id`"},
      {R"({"id":1,"time":1,"names":null})", "invalid type: null, expected a sequence"},
      {R"({"id":1,"time":1,"names":[3]})", "invalid type: integer `3`, expected a string"},
      {R"([1,null,null])", "invalid type: null, expected f64"},
      {R"([1,null])", "invalid length 2, expected struct Row with 4 elements"},
      
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = oj::read_document<Row>(c.body);
    // An empty expected text marks a body that must read; the loop moves on because there is no
    // error to look at.
    if (!*c.failure) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    // Even a failure inside the names list has no path here, whereas read_payload names the
    // element, as in round[1].
    EXPECT_EQ(r.error().path, "") << "documents carry the reader's message alone";
    EXPECT_EQ(r.error().error.message, c.failure);
  }
  const auto row = oj::read_document<Row>(R"([7, null, 12, ["a"]])");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (Row{7, std::nullopt, 12.0, {"a"}}));
  // Three elements reach through time, the last member without a default; the table shows that two
  // are too few.
  const auto short_form = oj::read_document<Row>(R"([7, 3, 2])");
  ASSERT_TRUE(short_form) << "a defaulted member may be left off the end";
  EXPECT_TRUE(short_form->names.empty());
}

}  // namespace
}  // namespace ovist_events::sources::cs2::gsi
