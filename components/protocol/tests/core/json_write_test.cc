// Writing rules: value forms, member policies, compact and indented layouts, and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_test_records.h"
#include "protocol/text/utf8.h"

namespace ovist_protocol::testing {
namespace {

// Pins the exact text the JSON writer produces, then checks that the reader turns it back into
// equal values. Low-level cases drive the float formatters and json::Writer directly, while the
// rest go through to_json and to_json_pretty with the shared test records. Debug output and HTTP
// replies are covered as well. Expected texts are compared byte for byte, so a change in member
// order, spacing or escaping shows up as a failure here.
TEST(JsonWrite, FloatForms) {
  struct F32 {
    float v;
    std::string_view text;
  };
  // Pairs on either side of each switch to exponent form: 1e12 stays plain and 1e13 does not, 1e-6
  // stays plain and 1.5e-7 does not. Whole numbers keep ".0", and NaN and the infinities become
  // null because JSON has no number for them.
  const F32 f32s[] = {
      {1e13f, "1e+13"}, {1e12f, "1000000000000.0"}, {1e-6f, "0.000001"}, {1.5e-7f, "1.5e-7"},
      {-60.0f, "-60.0"}, {1.0f, "1.0"}, {0.4f, "0.4"}, {12.25f, "12.25"},
      {0.0f, "0.0"}, {-0.0f, "-0.0"}, {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {INFINITY, "null"}, {-INFINITY, "null"},
  };
  for (const auto& c : f32s) {
    // append_f32 adds to the end of its argument, so each case needs a fresh string.
    std::string written;
    json::append_f32(written, c.v);
    EXPECT_EQ(written, c.text) << c.text;
  }
  struct F64 {
    double v;
    std::string_view text;
  };
  // The 64-bit switch points differ from the 32-bit ones: 1e15 is plain and 1e16 is not, 1e-5 is
  // plain and 1e-6 is not.
  const F64 f64s[] = {
      {1e16, "1e+16"}, {1e15, "1000000000000000.0"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {5e-324, "5e-324"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {100.0, "100.0"}, {0.5, "0.5"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {NAN, "null"},
  };
  for (const auto& c : f64s) EXPECT_EQ(json::format_f64(c.v), c.text) << c.text;
}

TEST(JsonWrite, ScalarsTextsAndLists) {
  Everything e;
  e.flag = true;
  e.u8 = 255;
  e.i32 = -7;
  // This and INT64_MIN must appear digit for digit. Passing through a double would round
  // 18446744073709551615.
  e.u64 = UINT64_MAX;
  e.i64 = INT64_MIN;
  e.f32 = 1;
  e.f64 = NAN;
  // Mixes bytes that need escapes (quote, backslash, newline, 0x01, tab) with bytes written raw
  // (slash, 0x7f and a two-byte letter).
  e.text = "a\"b\\c\n\x01\t/\x7f\xc3\xa9";
  e.ranges = {Range{MediaTime{1}, MediaTime{2}}};
  e.source = MuteSource::push_to_talk;
  // Parsed from upper-case hex but expected below in lower case.
  e.id = *SessionId::parse("0190A5C2-7D1E-7C3A-9B1F-2A4C6E8F0A1B");
  // "extra" is absent because it is empty, while the equally empty "note" appears as null. The raw
  // bytes sit in an ordinary literal between the raw ones, since raw literals do not process \x
  // escapes.
  EXPECT_EQ(json::to_json(e),
            R"({"flag":true,"u8":255,"i32":-7,"u64":18446744073709551615,"i64":-9223372036854775808,)"
            R"("f32":1.0,"f64":null,"text":"a\"b\\c\n\u0001\t/)"
            "\x7f\xc3\xa9"
            R"(","note":null,"ranges":[{"start":1,"end":2}],"source":"pushToTalk",)"
            R"("id":"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b","level":7})");
  e.extra = std::vector<std::uint32_t>{};
  EXPECT_NE(json::to_json(e).find(R"("extra":[])"), std::string::npos);
}

// Names from the machine reach the writer as bytes: each byte that starts no well-formed sequence
// is written as U+FFFD, in member values and member names alike, and everything else as it was.
TEST(JsonWrite, BytesThatAreNotTextAreWrittenAsReplacementCharacters) {
  struct Case {
    std::string_view name, bytes, written;
  };
  // Replacement is per byte, not per broken sequence: the three surrogate bytes ed a0 80 give
  // three U+FFFD, nine bytes in all. Scanning resumes right after each bad byte, so the quote
  // following the cut four-byte sequence is still seen and escaped.
  const Case cases[] = {
      {"lone high byte", "g\xffx", "\"g\xef\xbf\xbdx\""},
      {"lone continuation", "\x80", "\"\xef\xbf\xbd\""},
      {"truncated two-byte", "a\xc3", "\"a\xef\xbf\xbd\""},
      {"overlong slash", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"cut four-byte then quote", "\xf0\x9f\x98\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\\"\""},
      {"valid around invalid", "\xc3\xa9\xfe\xf0\x9f\x98\x80", "\"\xc3\xa9\xef\xbf\xbd\xf0\x9f\x98\x80\""},
      {"past the eight-byte stride", "abcdefgh\xffijklmnop\x01\xe2\x82", "\"abcdefgh\xef\xbf\xbdijklmnop\\u0001\xef\xbf\xbd\xef\xbf\xbd\""},
      {"a replacement character already", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    json::Writer w;
    w.string(c.bytes);
    EXPECT_EQ(w.text(), c.written) << c.name;
    EXPECT_TRUE(text::valid_utf8(w.text())) << c.name;
    // Member names go through their own call, so the same bytes are checked again as a key. A key
    // needs an open object and a value after it.
    json::Writer keyed;
    keyed.begin_object();
    keyed.key(c.bytes);
    keyed.integer(1);
    keyed.end_object();
    EXPECT_EQ(keyed.text(), "{" + std::string(c.written) + ":1}") << c.name;
  }
  // A record holding such a name reads back from what was written.
  Everything e;
  e.text = "Metadata/g\xffx.live";
  const auto back = json::from_json<Everything>(json::to_json(e));
  ASSERT_TRUE(back) << back.error().display();
  // The round trip is deliberately not exact here: the 0xff byte comes back as the three bytes of
  // U+FFFD.
  EXPECT_EQ(back->text, "Metadata/g\xef\xbf\xbdx.live");
}

// Every string of up to two bytes, and every three-byte string over the bytes where sequences
// change meaning, is written as valid text.
TEST(JsonWrite, NoShortByteStringIsWrittenAsInvalidText) {
  // The counters are int so that they can pass 255 and end the loop; b = -1 stands for no second
  // byte. That makes 256 + 65,536 = 65,792 strings.
  for (int a = 0; a < 256; ++a)
    for (int b = -1; b < 256; ++b) {
      std::string bytes(1, static_cast<char>(a));
      if (b >= 0) bytes += static_cast<char>(b);
      json::Writer w;
      w.string(bytes);
      ASSERT_TRUE(text::valid_utf8(w.text())) << a << " " << b;
    }
  // These 21 values give 9,261 strings. They include the quote and backslash, the limits of
  // continuation bytes, the narrower second-byte limits after e0, ed, f0 and f4, and bytes such as
  // c0 and f5 that never start a sequence.
  const unsigned char edges[] = {0x00, 0x22, 0x5c, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (unsigned char a : edges)
    for (unsigned char b : edges)
      for (unsigned char c : edges) {
        // Built from a character list so that a zero byte is kept; a C string would end at it.
        const std::string bytes{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        json::Writer w;
        w.string(bytes);
        ASSERT_TRUE(text::valid_utf8(w.text())) << int(a) << " " << int(b) << " " << int(c);
        // Valid UTF-8 alone would not reveal a missing escape, so the text must also parse as
        // JSON.
        ASSERT_TRUE(json::from_json<std::vector<std::string>>("[" + w.text() + "]")) << int(a) << " " << int(b) << " " << int(c);
      }
}

TEST(JsonWrite, TaggedValuesPutTheTagFirst) {
  EXPECT_EQ(json::to_json(State{json::Unit<"queued">{}}), R"({"type":"queued"})");
  EXPECT_EQ(json::to_json(State{Progress{0.5f}}), R"({"type":"running","progress":0.5})");
  EXPECT_EQ(json::to_json(Params{Save{30}}), R"({"action":"saveReplay","length":30})");
}

TEST(JsonWrite, IndentedLayout) {
  // The states list is left empty to show that an empty array stays on one line as [].
  Wrapper w{Source{ClipOwner{*ClipId::parse("0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b")}}, {}};
  EXPECT_EQ(json::to_json_pretty(w),
            "{\n"
            "  \"source\": {\n"
            "    \"type\": \"clip\",\n"
            "    \"clipId\": \"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b\"\n"
            "  },\n"
            "  \"states\": []\n"
            "}");
  EXPECT_EQ(json::to_json_pretty(Runtime{47820, 12, 1, UnixMillis{5}}),
            "{\n  \"port\": 47820,\n  \"pid\": 12,\n  \"apiVersion\": 1,\n  \"startedAt\": 5\n}");
}

// What is written reads back equal, including values at the edges of their types.
TEST(JsonWrite, StoredRecordsReadBackWhatWasWritten) {
  // NaN is left out because it would be written as null and would break the equality check.
  Everything e;
  e.u64 = UINT64_MAX;
  e.i64 = INT64_MIN;
  e.f32 = std::numeric_limits<float>::max();
  e.f64 = std::numeric_limits<double>::denorm_min();
  e.text = "\xf0\x9f\x98\x80 \"quoted\" \x1f";
  // An engaged empty string must come back as "" and not as an absent note.
  e.note = "";
  e.ranges = {Range{MediaTime{-1}, MediaTime{INT64_MAX}}};
  e.extra = std::vector<std::uint32_t>{0, UINT32_MAX};
  e.id = SessionId::generate();
  // Differs from the default of 7, so a reader that put the default over a present value would
  // fail.
  e.level = 0;
  for (auto text : {json::to_json(e), json::to_json_pretty(e)}) {
    auto back = json::from_json<Everything>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, e);
    // A second route to the same record, through a generic Value. UINT64_MAX and INT64_MIN must
    // survive that intermediate form too.
    auto value = json::from_json<json::Value>(text);
    ASSERT_TRUE(value);
    auto buffered = json::from_value<Everything>(std::move(*value));
    ASSERT_TRUE(buffered) << buffered.error().display();
    EXPECT_EQ(*buffered, e);
  }
  // A 32-bit float beyond its range would be written as null and never read back: refused.
  EXPECT_EQ(json::from_json<float>("3.5e38").error().message, "invalid value: floating point `3.5e+38`, expected f32");
  // The largest finite float is still accepted, so the check refuses only what lies beyond it.
  EXPECT_TRUE(json::from_json<float>("3.4028235e38"));
}

TEST(JsonWrite, EqualityAndCopies) {
  Everything a;
  a.ranges = {Range{MediaTime{1}, MediaTime{2}}, Range{MediaTime{3}, MediaTime{4}}};
  Everything b = a;
  EXPECT_EQ(a, b);
  b.ranges[0].start = MediaTime{9};  // a copy shares nothing with its original
  EXPECT_NE(a, b);
  EXPECT_EQ(a.ranges[0].start.value, 1);
  b = a;
  std::swap(b.ranges[0], b.ranges[1]);  // reordering a list is a change
  EXPECT_NE(a, b);
  b = a;
  // Equal to the 0.0 in a, although the two are written differently, as "-0.0" and "0.0".
  b.f32 = -0.0f;  // floats compare numerically
  EXPECT_EQ(a, b);
  // The next float above 1, which shows that equality allows no tolerance.
  b.f32 = std::nextafter(1.0f, 2.0f);
  a.f32 = 1.0f;
  EXPECT_NE(a, b);
  EXPECT_EQ(*json::from_json<float>("1"), *json::from_json<float>("1.0"));
  EXPECT_NE(State{Progress{0.5f}}, State{json::Unit<"queued">{}});
}

TEST(JsonWrite, DiagnosticForms) {
  EXPECT_EQ(json::debug_form(*SessionId::parse("0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b")),
            "SessionId(0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b)");
  EXPECT_EQ(json::debug_form(MediaTime{-250}), "MediaTime(-250)");
  // The name comes from kJsonName, not from the C++ type Range. Alternatives and enumerators
  // instead show their JSON text with a capital first letter: "running" gives Running.
  EXPECT_EQ(json::debug_form(Range{MediaTime{1}, MediaTime{2}}),
            "MediaRange { start: MediaTime(1), end: MediaTime(2) }");
  EXPECT_EQ(json::debug_form(State{Progress{0.75f}}), "Running { progress: 0.75 }");
  EXPECT_EQ(json::debug_form(State{json::Unit<"queued">{}}), "Queued");
  EXPECT_EQ(json::debug_form(std::optional<std::string>("a\"\n")), R"(Some("a\"\n"))");
  EXPECT_EQ(json::debug_form(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(json::debug_form(MuteSource::push_to_talk), "PushToTalk");
  struct TextCase {
    std::string_view text, form;
  };
  const TextCase texts[] = {
      {"C:\\Games", R"("C:\\Games")"},
      {"\x1b", R"("\u{1b}")"},
      {"\xc2\x85", R"("\u{85}")"},              // C1 control
      {"\xc2\xad", R"("\u{ad}")"},              // soft hyphen (format)
      {"\xe2\x80\x8b", R"("\u{200b}")"},         // zero-width space
      {"\xe2\x80\xa8", R"("\u{2028}")"},         // line separator
      {"\xef\xbb\xbf", R"("\u{feff}")"},         // byte order mark
      {"e\xcc\x81", R"("e\u{301}")"},            // combining acute accent
      {"caf\xc3\xa9 it's", "\"caf\xc3\xa9 it's\""},  // letters and the apostrophe as they are
  };
  for (const auto& t : texts) EXPECT_EQ(json::debug_quoted(t.text), t.form) << t.form;
  std::string floats;
  // Exponents here have no plus sign, 2.5e16, unlike the "1e+13" style of the JSON writer.
  // debug_f32 appends, so all the results collect in one string, including the final space.
  for (float f : {1.0f, 0.75f, -2.5f, 1e-7f, 2.5e16f, -0.0f}) {
    json::debug_f32(floats, f);
    floats += ' ';
  }
  EXPECT_EQ(floats, "1.0 0.75 -2.5 1e-7 2.5e16 -0.0 ");
}

}  // namespace
}  // namespace ovist_protocol::testing

#include "protocol/json/http_reply.h"

namespace ovist_protocol::testing {
namespace {

TEST(JsonReply, RouteRepliesAreCompactJson) {
  Range long_range{MediaTime{1}, MediaTime{2}};
  // Parentheses ask for 20 copies. Each is 19 bytes, {"start":1,"end":2}, so with 19 commas and
  // two brackets the body is 401 bytes, well over the 128 checked below.
  auto r = json::json_reply(std::vector<Range>(20, long_range), 404);
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_GT(r.body.size(), 128u);  // the buffer grows past its first room
  EXPECT_TRUE(json::from_json<std::vector<Range>>(r.body));
}

}  // namespace
}  // namespace ovist_protocol::testing
