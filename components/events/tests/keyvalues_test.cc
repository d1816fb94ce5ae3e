// The KeyValues reader: tokens, the tree, its faults, and Steam's own files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "events/sources/cs2/keyvalues.h"
#include "support/growth.h"
#include "support/heap_peak.h"

namespace ovist_events::vdf {
namespace {

// `text` and `object` build the expected trees, so that a case can be compared with the parsed
// result as a whole, including the order of entries and duplicate keys.
VdfEntry text(std::string k, std::string v) { return VdfEntry{std::move(k), VdfValue{VdfValue::Text{std::move(v)}}}; }
VdfEntry object(std::string k, std::vector<VdfEntry> v) {
  return VdfEntry{std::move(k), VdfValue{VdfValue::Object{std::move(v)}}};
}

TEST(KeyValues, Documents) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<VdfEntry> entries;
  };
  // In the escapes case `\r` is not a known escape: the backslash goes and the letter r stays. The
  // condition case has one bracket after a value and one between key and value, and both must
  // vanish without shifting the pairs.
  const Case cases[] = {
      {"empty", "", {}},
      {"only white space and comments", " \t\n// a comment\n\u3000\r\n", {}},
      {"duplicate keys kept in order", "\"a\" \"1\"\n\"a\" \"2\"", {text("a", "1"), text("a", "2")}},
      {"bare words keep their case", "Key value", {text("Key", "value")}},
      {"escapes", R"("path" "C:\\Games\\CS2" "q" "say \"hi\"\t\n\r")", {text("path", "C:\\Games\\CS2"), text("q", "say \"hi\"\t\nr")}},
      {"a condition vanishes", "\"k\" \"v\" [$WIN32]\n\"l\" [$X] \"w\"", {text("k", "v"), text("l", "w")}},
      {"a comment after an entry", "\"a\" \"1\" // one\n\"b\" \"2\"", {text("a", "1"), text("b", "2")}},
      {"// inside a bare word", "a//b c", {text("a//b", "c")}},
      {"braces without white space", "\"o\"{\"k\"\"v\"}", {object("o", {text("k", "v")})}},
      {"a quoted text over two lines", "\"k\" \"one\ntwo\"", {text("k", "one\ntwo")}},
      {"a bare word ends at a quote or brace", "k\"v\" o{a b}", {text("k", "v"), object("o", {text("a", "b")})}},
      {"non-ASCII white space separates", "a\u00A0b", {text("a", "b")}},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.entries) << c.name;
  }
}

TEST(KeyValues, Faults) {
  struct Case {
    std::string text;
    const char* message;
  };
  // A key without a value is reported at the key's own line, and an unterminated string at the
  // line of its opening quote, here 3 after two line breaks. The tab in the second key is shown as
  // backslash and t, so the message stays on one line.
  const Case cases[] = {
      {"}", "unexpected closing brace on line 1"},
      {"\"a\"", "key \"a\" on line 1 has no value"},
      {"\n\"a\\tb\" }", "key \"a\\tb\" on line 2 has no value"},
      {"\"k\" {", "missing closing brace"},
      {"{ \"k\" \"v\" }", "expected a key on line 1"},
      {"\"a\" \"1\"\n\n\"b\" \"unterminated", "unterminated string starting on line 3"},
      {"\"a\" \"ends in a backslash\\", "unterminated string starting on line 1"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(KeyValues, NestingHasALimit) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "k\n{\n";
    for (int i = 0; i < depth; ++i) s += "}\n";
    return s;
  };
  EXPECT_TRUE(parse(nested(128)));
  const auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "nesting deeper than 128 levels on line 258");
  // Far past the limit, so the reader has to refuse at level 129 and not go on down through the
  // rest.
  EXPECT_FALSE(parse(nested(100000))) << "no stack overflow";
}

TEST(KeyValues, SteamFilesRead) {
  for (const char* file : {"steam/steamapps/libraryfolders.vdf", "steam/library2/steamapps/appmanifest_730.acf"}) {
    std::ifstream in(std::string(HALVANE_EVENTS_FIXTURES) + "/" + file);
    std::stringstream s;
    s << in.rdbuf();
    const auto r = parse(s.str());
    ASSERT_TRUE(r) << file << ": " << r.error();
    // Each of these files holds a single named object at the top, with everything else inside it.
    ASSERT_EQ(r->size(), 1u);
    ASSERT_TRUE(r->front().value.object());
  }
}

// Texts at the 4 MiB a configuration file may hold, in the shapes that cost most: nothing but
// braces, the most empty objects, the most empty texts, nesting as deep as allowed over and over,
// and one text of the whole file. Each read holds at most 32 times its text and 64 MiB beside,
// at its peak too, and takes well under the ceiling; a token a brace held 219 MB for 4 MiB of them.
TEST(KeyValues, WorstTextsAtTheCapHoldLittleMoreThanTheirTree) {
  constexpr std::size_t kCap = 4u << 20;
  // Repeats the unit as often as it fits whole, so the count of top-level entries is the cap
  // divided by the unit's length, rounded down. The reserve avoids regrowing the string.
  const auto repeat = [&](std::string_view unit, std::string_view tail = "") {
    std::string s;
    s.reserve(kCap);
    while (s.size() + unit.size() + tail.size() <= kCap) s += unit;
    return s + std::string(tail);
  };
  // One unit is 128 times `k{` and 128 closing braces, 384 bytes, and reaches exactly the
  // permitted depth. It fits 10922 times into 4194304 bytes.
  std::string deep;
  for (int i = 0; i < 128; ++i) deep += "k{";
  deep += std::string(128, '}');
  struct Case {
    const char* what;
    std::string text;
    std::string outcome;  // the fault, or the number of top-level entries
  };
  // The last case starts with a stray closing brace but expects the string fault: an unterminated
  // string wins over a brace fault that stands earlier in the text.
  const std::vector<Case> cases = {
      {"opening braces", std::string(kCap, '{'), "expected a key on line 1"},
      {"closing braces", std::string(kCap, '}'), "unexpected closing brace on line 1"},
      {"empty objects", repeat("a{}"), std::to_string(kCap / 3)},
      {"empty texts", repeat("\"\"\"\""), std::to_string(kCap / 4)},
      {"the deepest nesting, again and again", repeat(deep), std::to_string(kCap / deep.size())},
      {"one text", "k \"" + std::string(kCap - 5, 'x') + "\"", "1"},
      {"an unterminated text after a fault", "}" + std::string(kCap - 2, '{') + "\"", "unterminated string starting on line 1"},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.text.size(), kCap) << c.what;
    const auto r = parse(c.text);
    // One comparison serves both kinds of case: the entry count when the text parses, the message
    // when it doesn't.
    EXPECT_EQ(r ? std::to_string(r->size()) : r.error(), c.outcome) << c.what;
    // The time and the heap peak are taken in separate parses, so measuring one doesn't disturb
    // the other. The factor leaves room for slower sanitizer builds.
    const auto cost = ovist_runtime::testing::cost_of([&] { return parse(c.text); }, 1);
    EXPECT_LT(cost.seconds, 10.0 * ovist_runtime::testing::kSanitizerSlowdown) << c.what;
    const std::size_t peak = ovist_runtime::testing::heap_peak_of([&] { return parse(c.text); });
    // For a text of the full 4 MiB this allows 128 + 64 = 192 MiB.
    EXPECT_LE(peak, 32 * c.text.size() + (std::size_t{64} << 20)) << c.what << ": " << peak << " bytes";
  }
}

}  // namespace
}  // namespace ovist_events::vdf
