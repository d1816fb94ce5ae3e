// Reading rules and fault texts of the JSON engine.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "json_test_records.h"
#include "support/read_faults.h"

namespace ovist_protocol::testing {
namespace {

// A valid UUID, spliced into the samples that need an id to read.
constexpr std::string_view kUuid = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b";

TEST(JsonRead, RecordsFromObjectAndArray) {
  // Members are out of order and an unknown nested value stands between them; both must leave the
  // result the same as the plain array [1,2] below.
  auto r = json::from_json<Range>(R"({"end":2,"extra":[1,{"a":[]}],"start":1})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->start.value, 1);
  EXPECT_EQ(r->end.value, 2);
  auto a = json::from_json<Range>("[1,2]");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *r);
  auto rt = json::from_json<Runtime>(R"({"port":1,"pid":2,"apiVersion":3,"startedAt":4,"more":[1]})");
  ASSERT_TRUE(rt);
  // Runtime, too, reads past a member it does not know.
  EXPECT_EQ(rt->api_version, 3u);
  // An escaped member name matches the plain name.
  EXPECT_TRUE(json::from_json<Range>(R"({"st\u0061rt":1,"end":2})"));
}

// Pairs a text with the fault it must give. The views point at string literals, so a case must not
// be built from a temporary string.
struct FaultCase {
  std::string_view text;
  std::string_view fault;
};

TEST(JsonRead, RecordFaults) {
  // Each position is where the reader noticed the problem. In the first case that is the closing
  // quote of the second name, character 18. Names are case-sensitive, so "Start" is an unknown
  // member and "start" is missing. A third element is met as trailing characters, at the 3 itself,
  // while a comma followed by the bracket has a message of its own.
  const FaultCase cases[] = {
      {R"({"start":1,"start":2})", "duplicate field `start` at line 1 column 18"},
      {R"({"end":2})", "missing field `start` at line 1 column 9"},
      {"{}", "missing field `start` at line 1 column 2"},
      {R"({"Start":1,"end":2})", "missing field `start` at line 1 column 19"},
      {"[1]", "invalid length 1, expected struct MediaRange with 2 elements at line 1 column 3"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {R"("x")", "invalid type: string \"x\", expected struct MediaRange at line 1 column 3"},
      {R"({"start":1,"end":2} x)", "trailing characters at line 1 column 21"},
      {R"({"start":null,"end":2})", "invalid type: null, expected i64 at line 1 column 13"},
      {R"({"start":1.0,"end":2})", "invalid type: floating point `1.0`, expected i64 at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"start":1 "end":2})", "expected `,` or `}` at line 1 column 12"},
      {R"({"start" 1})", "expected `:` at line 1 column 10"},
      {R"({start:1})", "key must be a string at line 1 column 2"},
      {R"({"start":1,)", "EOF while parsing a value at line 1 column 11"},
      {R"({"start":tru})", "expected ident at line 1 column 13"},
      {"{\n  \"end\": 2\n}", "missing field `start` at line 3 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(located_fault_of<Range>(c.text), c.fault) << c.text;
  // Faults give the record's JSON name, RuntimeInfo here and MediaRange above, which need not be
  // the name of the C++ type.
  EXPECT_EQ(located_fault_of<Runtime>("[1,2]"), "invalid length 2, expected struct RuntimeInfo with 4 elements at line 1 column 5");
  // The duplicate is reported although other members are missing too, since missing ones are
  // looked for once the object has ended.
  EXPECT_EQ(located_fault_of<Runtime>(R"({"pid":1,"pid":2})"), "duplicate field `pid` at line 1 column 14");
  EXPECT_EQ(located_fault_of<Runtime>(R"({"pid":1})"), "missing field `port` at line 1 column 9");
  // Buffered: no position; too long an array names the sequence.
  EXPECT_EQ(value_fault_of<Range>("[1,2,3]"), "invalid length 3, expected 2 elements in sequence");
  // Too short an array keeps the wording it has when read from text and loses just the position.
  EXPECT_EQ(value_fault_of<Range>("[1]"), "invalid length 1, expected struct MediaRange with 2 elements");
}

TEST(JsonRead, NumbersAtTheirEdges) {
  // Which message appears depends on how the number was first read. 256 is an integer that does
  // not fit u8, so its value is at fault; 18446744073709551616 is one past the largest u64, has
  // already become a floating point number, and so its type is at fault. 1e39 fits a double but
  // not a float, and 1e400 fits neither. Each text holds one member, yet its fault comes before
  // any missing member, because the value is read before the closing brace.
  const FaultCase cases[] = {
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"u8":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"u64":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"i64":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {R"({"u64":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"u64":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"u64":"7"})", "invalid type: string \"7\", expected u64"},
      {R"({"f32":1e39})", "invalid value: floating point `1e+39`, expected f32"},
      {R"({"f64":1e400})", "number out of range"},
      {R"({"u8":01})", "invalid number"},
      {R"({"u8":1.})", "invalid number"},
      {R"({"u8":-})", "invalid number"},
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"note":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"abc"})", "UUID parsing failed: "},
      {R"({"id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
  };
  for (const auto& c : cases) {
    std::string got = located_fault_of<Everything>(c.text);
    // Just the start is compared, as the cases leave out the position and, for the malformed id,
    // the rest of the message. A result shorter than the expected text still fails.
    EXPECT_EQ(got.substr(0, c.fault.size()), c.fault) << c.text << " gave " << got;
  }
  // Every number sits at the edge of its range or has an unusual form. The string holds an escape
  // that becomes two bytes, c3 a9, and a surrogate pair that must join into one character of four
  // bytes, f0 9f 98 80.
  std::string max = std::string(R"({"flag":true,"u8":255,"i32":-2147483648,"u64":18446744073709551615,)") +
                    R"("i64":-9223372036854775808,"f32":2.5e-3,"f64":-0,"text":"a\u00e9\ud83d\ude00","note":null,)" +
                    R"("ranges":[],"source":"hotkey","id":")" + std::string(kUuid) + R"("})";
  auto e = json::from_json<Everything>(max);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->u8, 255);
  EXPECT_EQ(e->i32, INT32_MIN);
  EXPECT_EQ(e->u64, UINT64_MAX);
  EXPECT_EQ(e->i64, INT64_MIN);
  EXPECT_FLOAT_EQ(e->f32, 2.5e-3f);
  // Negative zero compares equal to zero, so the sign bit has to be examined to see that the minus
  // survived.
  EXPECT_TRUE(std::signbit(e->f64));
  EXPECT_EQ(e->text, "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_FALSE(e->note);
  EXPECT_EQ(e->level, 7u);  // defaulted
  EXPECT_EQ(e->source, MuteSource::hotkey);
}

TEST(JsonRead, UnitEnumerations) {
  EXPECT_EQ(*json::from_json<MuteSource>(R"("hotkey")"), MuteSource::hotkey);
  EXPECT_EQ(*json::from_json<TransferKind>(R"("move")"), TransferKind::move);
  // An enumeration may also be written as an object with the name as its one key and null as its
  // value.
  EXPECT_EQ(*json::from_json<MuteSource>(R"({"pushToTalk":null})"), MuteSource::push_to_talk);
  // Names must match exactly, case and trailing space included. Read straight from text, a value
  // that is neither a string nor an object gives "expected value", without naming its type.
  const FaultCase direct[] = {
      {R"("Hotkey")", "unknown variant `Hotkey`, expected one of `pushToTalk`, `hotkey`, `user` at line 1 column 8"},
      {R"("hotkey ")", "unknown variant `hotkey `, expected one of `pushToTalk`, `hotkey`, `user` at line 1 column 9"},
      {R"("")", "unknown variant ``, expected one of `pushToTalk`, `hotkey`, `user` at line 1 column 2"},
      {R"({"pushToTalk":1})", "invalid type: integer `1`, expected unit at line 1 column 15"},
      {"{}", "expected value at line 1 column 2"},
      {"5", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {R"({"user":null)", "EOF while parsing an object at line 1 column 12"},
  };
  for (const auto& c : direct) EXPECT_EQ(located_fault_of<MuteSource>(c.text), c.fault) << c.text;
  // The wording follows the number of names: three or more give "one of", two are joined by "or",
  // and a single one stands alone, as in the next check.
  EXPECT_EQ(located_fault_of<TransferKind>(R"("swap")"), "unknown variant `swap`, expected `copy` or `move` at line 1 column 6");
  EXPECT_EQ(located_fault_of<PeerRoute>(R"("p2p")"), "unknown variant `p2p`, expected `relay` at line 1 column 5");
  // Buffered rules.
  EXPECT_EQ(value_fault_of<MuteSource>(R"({"hotkey":{}})"), "<read>");
  // In the object form exactly one key is allowed; a second is refused even though both names are
  // valid and both values are null.
  EXPECT_EQ(value_fault_of<MuteSource>(R"({"hotkey":null,"user":null})"),
            "invalid value: map, expected map with a single key");
  // From a buffered value the same kind of mistake does name the type found, unlike the "expected
  // value" given for text.
  EXPECT_EQ(value_fault_of<MuteSource>("1"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(value_fault_of<MuteSource>(R"({"user":1})"), "invalid type: integer `1`, expected unit");
}

TEST(JsonRead, TaggedValues) {
  // The tag comes after the variant's members, so these are buffered first and read once the tag
  // is known. The unknown "x" after it is ignored.
  std::string tag_last = std::string(R"({"sessionId":")") + std::string(kUuid) + R"(","seq":3,"type":"segment","x":1})";
  auto s = json::from_json<Source>(tag_last);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_TRUE(s->is<Segment>());
  EXPECT_EQ(s->get<Segment>()->seq.value, 3u);
  auto arr = json::from_json<Source>(std::string(R"(["segment",")") + std::string(kUuid) + R"(",3])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, *s);
  // A variant without members ignores whatever else its object holds, and its tag is matched after
  // escapes are resolved, as the next check shows.
  EXPECT_TRUE(json::from_json<State>(R"({"type":"cancelled","progress":0.5})")->is<json::Unit<"cancelled">>());
  EXPECT_TRUE(json::from_json<State>(R"({"type":"c\u0061ncelled"})"));

  // Faults found while looking for the tag keep their position; those raised by the chosen variant
  // do not.
  const FaultCase cases[] = {
      {R"({"type":"frame"})", "unknown variant `frame`, expected `segment` or `clip` at line 1 column 15"},
      {R"({"type":"clip","type":"clip"})", "duplicate field `type` at line 1 column 21"},
      {R"({"clipId":"x"})", "missing field `type` at line 1 column 14"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"("clip")", "invalid type: string \"clip\", expected internally tagged enum MediaSource at line 1 column 6"},
      // The variant is read from the buffered rest: no position.
      {std::string_view(R"({"type":"segment","sessionId":"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b"})"), "missing field `seq`"},
      {R"({"type":"segment","sessionId":"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b","seq":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"segment","sessionId":"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b","seq":3.0})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"(["clip"])", "invalid length 0, expected struct variant MediaSource::Clip with 1 element"},
  };
  for (const auto& c : cases) EXPECT_EQ(located_fault_of<Source>(c.text), c.fault) << c.text;
  // In array form a variant without members takes nothing after its tag, so the extra 1 is refused
  // although an extra object member would be ignored.
  EXPECT_EQ(located_fault_of<State>(R"(["queued",1])"), "invalid length 1, expected 0 elements in sequence");
  // This type has "action" as its tag, so "type" is merely an unknown member and the fault comes
  // at the closing brace, character 32.
  EXPECT_EQ(located_fault_of<Params>(R"({"type":"saveReplay","length":3})"), "missing field `action` at line 1 column 32");
  EXPECT_TRUE(json::from_json<Params>(R"({"length":3,"action":"saveReplay"})"));

  // A tagged member of a record read from text takes its tag as a name only; buffered tags may
  // be indexes. Faults of a buffered variant take the place after the tagged value.
  EXPECT_EQ(located_fault_of<Wrapper>(R"({"source":{"type":1}})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 19");
  // As a buffered index, 1 selects the second variant, the clip, and its id is then read as usual.
  EXPECT_EQ(value_fault_of<Source>(R"({"type":1,"clipId":")" + std::string(kUuid) + R"("})"), "<read>");
  auto w = json::from_json<Wrapper>(R"({"source":{"type":"clip","clipId":")" + std::string(kUuid) +
                                    R"("},"states":[{"type":"running","progress":1}]})");
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_TRUE(w->source.is<ClipOwner>());
  // Column 25 is the closing brace of the inner value. In the next check the fault lies in a list
  // element and column 30 is the list's closing bracket, just past that element.
  EXPECT_EQ(located_fault_of<Wrapper>(R"({"source":{"type":"clip"},"states":[]})"), "missing field `clipId` at line 1 column 25");
  EXPECT_EQ(located_fault_of<Wrapper>(R"({"states":[{"type":"running"}],"source":1})"),
            "missing field `progress` at line 1 column 30");
  // With two variants the valid indexes are 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(value_fault_of<Source>(R"({"type":2})"), "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(value_fault_of<Source>(R"({"type":true})"), "invalid type: boolean `true`, expected variant identifier");
}

// A value buffered from text (a tagged value's members while its tag is unknown, a map, a
// generic value) may take two and a half times the text in memory, at least 4 MiB: a dense
// list or object past that is refused where the reading got to; a long text fits.
TEST(JsonRead, BufferedValuesStayWithinTheirBudget) {
  // Joins n copies of an item with commas between the two brackets: n = 3 with "0" gives [0,0,0].
  auto repeated = [](std::string_view open, std::string_view item, std::size_t n, std::string_view close) {
    std::string out(open);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      out += item;
    }
    return out += close;
  };
  // One million zeros and their commas make a text of 2000001 bytes, in which each element costs
  // two characters, so the memory for the values far outgrows the text.
  const std::string zeros = repeated("[", "0", 1'000'000, "]");
  std::string wide_text = "{";
  // Numbering the keys keeps them all distinct, so every entry takes its own place in a map and
  // none replaces another.
  for (int i = 0; i < 300'000; ++i) wide_text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  const std::string wide = wide_text + '}';
  // Puts the tag before or after the large member, which decides whether that member has to be
  // buffered at all.
  auto params = [](std::string_view junk, bool tag_first) {
    std::string body = R"("length":3,"junk":)" + std::string(junk);
    return tag_first ? R"({"action":"saveReplay",)" + body + "}" : "{" + body + R"(,"action":"saveReplay"})";
  };
  // The limit in the message is half the text length, rounded down, times five. For the zeros
  // alone that is 2000001 / 2 = 1000000, times 5 = 5000000 bytes, above the 4 MiB floor of
  // 4194304. Dividing in another order would give a different number for texts of odd length.
  auto refused = [](const std::string& text) {
    return "value too large to buffer (more than " + std::to_string(text.size() / 2 * 5) + " bytes in memory)";
  };
  for (bool tag_first : {true, false})
    for (const std::string* junk : {&zeros, &wide}) {
      const std::string text = params(*junk, tag_first);
      auto r = json::from_json<Params>(text);
      // With its tag first the value is read in place and nothing is buffered.
      if (tag_first) {
        EXPECT_TRUE(r) << r.error().display();
        continue;
      }
      ASSERT_FALSE(r) << text.substr(0, 40);
      EXPECT_EQ(r.error().message, refused(text));
      EXPECT_EQ(r.error().line, 1u);
      // The refusal must fall inside the large member: past the short opening of the text but
      // before its end, which shows that reading stopped on reaching the limit and not after
      // taking in the whole value.
      EXPECT_GT(r.error().column, 40u);
      EXPECT_LT(r.error().column, text.size());
    }
  // A generic value and a map are buffered whatever their content, so they meet the limit without
  // any tag being involved.
  EXPECT_EQ(json::from_json<json::Value>(zeros).error().message, refused(zeros));
  using Map = std::map<std::string, int>;
  EXPECT_EQ(json::from_json<Map>(wide).error().message, refused(wide));

  // Records read in place and skip what they do not know: nothing is buffered.
  EXPECT_EQ(located_fault_of<Range>(R"({"start":1,"end":2,"junk":)" + zeros + "}"), "<read>");
  // A long text costs its length; a small text of a dense list reads within the floor.
  EXPECT_EQ(located_fault_of<Params>(params('"' + std::string(3'000'000, 'x') + '"', false)), "<read>");
  const std::string ids = repeated("[", "\"" + std::string(kUuid) + "\"", 10'000, "]");
  EXPECT_EQ(located_fault_of<Params>(params(ids, true)), "<read>");
  // This text has 60001 bytes, and two and a half times that is about 150000, so the 4 MiB floor
  // is the limit that applies.
  EXPECT_EQ(located_fault_of<Params>(params(repeated("[", "0", 30'000, "]"), false)), "<read>");
}

TEST(JsonRead, TextLevelRules) {
  // Nesting is accepted down to 127 levels and refused at 128, the boundary the two texts
  // straddle.
  std::string ok_deep(127, '['), bad_deep(128, '[');
  ok_deep += std::string(127, ']');
  bad_deep += std::string(128, ']');
  EXPECT_TRUE(json::from_json<json::Value>(ok_deep));
  EXPECT_EQ(json::from_json<json::Value>(bad_deep).error().message, "recursion limit exceeded");
  // Whitespace after the value, line breaks included, does not count as trailing characters.
  EXPECT_EQ(json::from_json<json::Value>("[1,2]  \n ")->get<json::Array>()->size(), 2u);
  // The first half of a surrogate pair must be followed by another escape: a closing quote gives
  // one message, an escape that is not a second half gives another, at its last digit, character
  // 13. Cut-off input is told apart by what was being read: a string, a list or a bare value.
  const FaultCase cases[] = {
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_json<json::Value>(c.text).error().display(), c.fault) << c.text;
  // -0 is a negative zero float; large integers become floats.
  auto neg = json::from_json<json::Value>("-0");
  // get answers by the type held, so a result here shows that the number was stored as a double
  // and not as the integer 0.
  ASSERT_TRUE(neg->get<double>());
  EXPECT_TRUE(std::signbit(*neg->get<double>()));
  // This is one past the largest u64, whereas the smallest signed 64-bit value in the next check
  // still fits and stays an integer.
  EXPECT_TRUE(json::from_json<json::Value>("18446744073709551616")->get<double>());
  EXPECT_TRUE(json::from_json<json::Value>("-9223372036854775808")->get<std::int64_t>());
}

}  // namespace
}  // namespace ovist_protocol::testing
