// The TOML layer: kinds, spans, sorted tables, integer text and radix, the redefinition and
// nesting faults, and the rendered block.
#include "protocol/toml/parse.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "protocol/toml/read.h"
#include "support/growth.h"

namespace ovist_protocol::toml {
namespace {

// Returns a reference into `t`, which must outlive it. A missing key records a failure and gives
// an empty value, so the test goes on and reports its other checks too.
const Value& get(const Value& t, std::string_view key) {
  for (const auto& e : t.entries())
    if (e.key() == key) return e.value;
  static Value none;
  ADD_FAILURE() << "no key " << key;
  return none;
}

// Gives the message without its span; `parsed` stands for a text that was accepted, so an
// unexpected success shows up in the comparison.
std::string syntax_fault(std::string_view text) {
  auto r = parse(text);
  if (r) return "parsed";
  return r.error().message;
}

TEST(TomlParse, EveryValueFormWithKindAndSpan) {
  // In `s3` and `s4` the newline right after the opening quotes is not part of the value. The
  // backslash at a line's end in `s3` removes the newline and the indentation after it, giving
  // `linejoined`. Quotes directly before the closing three belong to the text: four at the end of
  // `s3` leave one, five at the end of `s4` leave two.
  std::string text =
      "s1 = \"a\\tb\\u00e9\\U0001F600\"\n"
      "s2 = 'C:\\path'\n"
      "s3 = \"\"\"\nline\\\n   joined \"\"quoted\"\"\"\"\n"
      "s4 = '''\nraw\\n'''''\n"
      "i1 = +42\ni2 = -0\ni3 = 1_000\nhex = 0xDEAD_beef\noct = 0o17\nbin = 0b101\n"
      "f1 = 3.14\nf2 = -1e-3\nf3 = 6.626E+34\nf4 = inf\nf5 = -nan\nf6 = 1_0.0_1\n"
      "b = true\n"
      "d1 = 1979-05-27T07:32:00Z\nd2 = 1979-05-27 00:32:00.999-07:00\nd3 = 1979-05-27\nd4 = 07:32:00\n"
      "arr = [ 1, [2, 3], { x = 1 }, ] # trailing comma\n"
      "inl = { a.b = 1, 'c d' = \"e\" }\n";
  auto r = parse(text);
  ASSERT_TRUE(r) << r.error().message;
  const Value& root = *r;
  EXPECT_EQ(get(root, "s1").text(), "a\tb\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(get(root, "s2").text(), "C:\\path");
  EXPECT_EQ(get(root, "s3").text(), "linejoined \"\"quoted\"");
  EXPECT_EQ(get(root, "s4").text(), "raw\\n''");
  // Integers are kept as text: the plus sign and the underscores go, the minus sign stays even on
  // zero.
  EXPECT_EQ(get(root, "i1").text(), "42");
  EXPECT_EQ(get(root, "i2").text(), "-0");
  EXPECT_EQ(get(root, "i3").text(), "1000");
  // The prefix is removed and kept as the radix, while the digits keep their case. Whoever
  // converts the text needs both.
  EXPECT_EQ(get(root, "hex").text(), "DEADbeef");
  EXPECT_EQ(get(root, "hex").radix, 16);
  EXPECT_EQ(get(root, "oct").radix, 8);
  EXPECT_EQ(get(root, "bin").text(), "101");
  EXPECT_EQ(get(root, "f6").text(), "10.01");
  EXPECT_EQ(get(root, "f4").kind, Kind::floating);
  EXPECT_EQ(get(root, "b").kind, Kind::boolean);
  for (auto k : {"d1", "d2", "d3", "d4"}) EXPECT_EQ(get(root, k).kind, Kind::datetime) << k;
  // A date-time keeps its text as written, here with a space instead of `T`.
  EXPECT_EQ(get(root, "d2").text(), "1979-05-27 00:32:00.999-07:00");
  const Value& arr = get(root, "arr");
  ASSERT_EQ(arr.items().size(), 3u);
  // The span includes both brackets and the trailing comma, but not the comment after them. That
  // comma adds no fourth item.
  EXPECT_EQ(text.substr(arr.span().start, arr.span().end - arr.span().start), "[ 1, [2, 3], { x = 1 }, ]");
  EXPECT_EQ(get(get(get(root, "inl"), "a"), "b").text(), "1");
  // Entries in ascending byte order, whatever the file order; keys keep their own span.
  std::string prev;
  // Strictly ascending order also rules out equal neighbours. The keys at the root are all bare,
  // so the source text under each key span equals the key.
  for (const auto& e : root.entries()) {
    EXPECT_LT(prev, e.key());
    prev = e.key();
    EXPECT_EQ(text.substr(e.key_span().start, e.key_span().end - e.key_span().start), e.key());
  }
}

TEST(TomlParse, TablesHeadersAndArraysOfTables) {
  // `[a]` may follow `[a.x]`, which only implied it. `[g.d]` belongs to the newest element of `g`,
  // here the first. `[f.apple.texture]` may add a new table beneath one made by a dotted key.
  auto r = parse(
      "[b]\nz = 1\n[a.x]\ny = 2\n[a]\nw = 3\n[[g]]\nn = 1\n[g.d]\np = []\n[[g]]\nn = 2\n"
      "[f]\napple.color = 'red'\n[f.apple.texture]\nsmooth = true\n");
  ASSERT_TRUE(r) << r.error().message;
  // `b` comes first in the file, but entries are sorted.
  EXPECT_EQ(r->entries()[0].key(), "a");
  EXPECT_EQ(get(get(*r, "a"), "w").text(), "3");
  const Value& g = get(*r, "g");
  ASSERT_EQ(g.kind, Kind::array);
  ASSERT_EQ(g.items().size(), 2u);
  EXPECT_EQ(get(get(g.items()[0], "d"), "p").kind, Kind::array);
  EXPECT_EQ(get(g.items()[1], "n").text(), "2");
  EXPECT_TRUE(get(get(get(*r, "f"), "apple"), "texture").is(Kind::table));
}

TEST(TomlParse, SyntaxFaults) {
  struct Row {
    const char* text;
    const char* message;
  };
  // The rows with `duplicate key` cover more than a repeated name: a table made by dotted keys
  // cannot be opened by a header, one opened by a header cannot be extended by dotted keys from
  // its parent, and inline tables and plain arrays are closed once written. Among the values, a
  // sign is refused before a radix prefix, a float needs digits on both sides of its point, and
  // 2023-02-29 fails because 2023 is not a leap year.
  const Row rows[] = {
      {"a = 1\na = 2\n", "duplicate key"},
      {"[a]\n[a]\n", "duplicate key"},
      {"a.b = 1\n[a]\n", "duplicate key"},
      {"[a.b]\nc = 1\n[a]\nb.d = 1\n", "duplicate key"},
      {"a = {}\n[a.b]\n", "duplicate key"},
      {"a = [1]\n[[a]]\n", "duplicate key"},
      {"a = { b = 1 }\na.c = 2\n", "duplicate key"},
      {"a = 1 b = 2\n", "expected newline or end of document"},
      {"a = \"x\n", "unterminated string"},
      {"a = \"\\q\"\n", "invalid escape sequence"},
      {"a = 01\n", "invalid integer"},
      {"a = 1__0\n", "invalid integer"},
      {"a = +0x10\n", "invalid integer"},
      {"a = 1.\n", "invalid float"},
      {"a = .5\n", "invalid float"},
      {"a = 2023-02-29\n", "invalid date-time"},
      {"a = 25:00:00\n", "invalid date-time"},
      {"a = { b = 1, }\n", "expected a key"},
      {"a = [1 2]\n", "expected `,` or `]`"},
      {"a = \"\xff\"\n", "invalid UTF-8"},
      {"= 1\n", "invalid key"},
      {"a = 1 # \x01\n", "invalid character in comment"},
  };
  for (const auto& row : rows) EXPECT_EQ(syntax_fault(row.text), row.message) << row.text;
}

TEST(TomlParse, NestingPastTheLimitIsRefusedAtItsPlace) {
  // 127 nested arrays are the deepest that still parse here.
  std::string ok = "a = " + std::string(127, '[') + std::string(127, ']') + "\n";
  EXPECT_TRUE(parse(ok));
  // Far past the limit, so a parser that kept recursing would risk running out of stack instead of
  // returning a fault.
  std::string deep = "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // `a = ` takes 4 bytes and the 127 accepted brackets follow, so the fault points at byte 131,
  // the 128th bracket.
  EXPECT_EQ(r.error().span.start, 4u + 127u);
  std::string inl = "a = ";
  for (int i = 0; i < 200; ++i) inl += "{b = ";
  inl += "1" + std::string(200, '}') + "\n";
  EXPECT_EQ(syntax_fault(inl), "recursion limit exceeded");
  // Gives a path of 301 parts. Dotted keys nest tables without any brackets, so they must count
  // towards the same limit, both as a key and in a header.
  std::string dotted = "a";
  for (int i = 0; i < 300; ++i) dotted += ".a";
  EXPECT_EQ(syntax_fault(dotted + " = 1\n"), "recursion limit exceeded");
  EXPECT_EQ(syntax_fault("[" + dotted + "]\n"), "recursion limit exceeded");
  // A long path fails at the part past the limit, and a fault in its text still comes first.
  auto header = parse("[" + dotted + "]\n");
  ASSERT_FALSE(header);
  // After the opening bracket each part takes two bytes, `a` and its dot, so the 128th part covers
  // bytes 255 to 256.
  EXPECT_EQ(header.error().span, (Span{1 + 2 * 127, 2 + 2 * 127}));
  EXPECT_EQ(syntax_fault("[" + dotted + ".!]\n"), "invalid key");
  EXPECT_EQ(syntax_fault(dotted + " 1\n"), "expected `=`");
}

TEST(TomlRender, FiveLineBlockWithCharacterColumns) {
  EXPECT_EQ(render("version = 1\n", {0, 7}, "unknown field `version`"),
            "TOML parse error at line 1, column 1\n  |\n1 | version = 1\n  | ^^^^^^^\nunknown field `version`\n");
  // Columns count characters; the byte-order mark is not counted; a trailing CR is dropped.
  std::string doc = "\xEF\xBB\xBFx = 1\r\n\xC3\xA9\xC3\xA9 = \"\xC3\xA9t\xC3\xA9\"\r\n";
  // The value is seven bytes long with its quotes, but only five characters, since each accented
  // letter takes two bytes. The span of eight also covers the CR, which gets no caret. Five
  // characters stand before the value, hence column 6.
  std::size_t at = doc.find("\"");
  EXPECT_EQ(render(doc, {at, at + 8}, "m"),
            "TOML parse error at line 2, column 6\n  |\n2 | \xC3\xA9\xC3\xA9 = \"\xC3\xA9t\xC3\xA9\"\n  |      ^^^^^\nm\n");
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
  // `a` is one. Byte 3, right after the mark, is column 1.
  EXPECT_EQ(render("\xEF\xBB\xBF" "a", {3, 4}, "m"), "TOML parse error at line 1, column 1\n  |\n1 | a\n  | ^\nm\n");
  // A span reaching past its line gets carets to the line's end; line 10 widens the gutter.
  std::string ten(9, '\n');
  ten += "abc = [\n1]\n";
  EXPECT_EQ(render(ten, {15, 20}, "m"), "TOML parse error at line 10, column 7\n   |\n10 | abc = [\n   |       ^\nm\n");
}

TEST(TomlRender, SyntaxFaultRendersLikeReaderFault) {
  std::string doc = "a = 1\nb = [1,\n  2 3]\n";
  auto r = parse(doc);
  ASSERT_FALSE(r);
  Error e = r.error();
  // The display quotes the faulty line from `document`, so the text is set before it is called.
  e.document = doc;
  EXPECT_EQ(e.display(), "TOML parse error at line 3, column 5\n  |\n3 |   2 3]\n  |     ^\nexpected `,` or `]`\n");
}

TEST(TomlFloat, DescriptionsAndLimits) {
  struct Row {
    const char* literal;
    const char* described;
  };
  // Descriptions use no exponent, so 1e-7 is spelled out, and whole numbers keep `.0`. A literal
  // too small for a double, 1e-400, becomes 0.0 without a fault.
  const Row rows[] = {{"1e3", "floating point `1000.0`"}, {"2.5", "floating point `2.5`"},
                      {"-0.0", "floating point `-0.0`"},  {"inf", "floating point `inf`"},
                      {"-inf", "floating point `-inf`"},  {"nan", "floating point `NaN`"},
                      {"1e-7", "floating point `0.0000001`"}, {"1e-400", "floating point `0.0`"}};
  for (const auto& row : rows) {
    auto r = parse(std::string("v = ") + row.literal + "\n");
    ASSERT_TRUE(r) << row.literal;
    EXPECT_EQ(describe(r->entries()[0].value), row.described) << row.literal;
  }
  // A literal too large still parses; the overflow is reported by number_limits, so a caller that
  // skips that check does not learn of it.
  auto big = parse("v = 1e400\n");
  ASSERT_TRUE(big);
  ASSERT_TRUE(number_limits(big->entries()[0].value));
  EXPECT_EQ(number_limits(big->entries()[0].value)->message, "floating-point number overflowed");
}

// A table's keys in each way TOML gives them: their look-ups must not cost the square of their
// number (16 times the keys within 64 times the time), and a key given twice is still refused
// once the table is large.
TEST(TomlParse, ManyKeysCostInStepWithTheirNumber) {
  struct Shape {
    const char* name;
    const char* head;
    const char* each;  // key number {}
    const char* twice; // key 7 once more
    const char* end;
  };
  // The inline table starts with `k = 0` so that each repeated piece can begin with a comma; a
  // trailing comma would be refused there. `k` does not clash with `k0`.
  const Shape shapes[] = {
      {"keys", "", "k{} = 1\n", "k7 = 2\n", ""},
      {"headers", "", "[t.k{}]\n", "[t.k7]\n", ""},
      {"dotted keys", "", "t.k{} = 1\n", "t.k7 = 2\n", ""},
      {"inline table", "t = { k = 0", ", k{} = 1", ", k7 = 2", " }\n"},
  };
  // The pattern comes from the row at run time, so fmt::runtime is needed to pass it where a
  // constant format string is expected. The repeated key goes after the `n` others, when the table
  // is at its largest.
  auto text = [](const Shape& shape, int n, bool twice) {
    std::string t = shape.head;
    for (int i = 0; i < n; ++i) t += fmt::format(fmt::runtime(shape.each), i);
    if (twice) t += shape.twice;
    return t + shape.end;
  };
  // Gives 1500 keys for the small text and 16 * 1500 = 24000 for the large one.
  constexpr int kSmall = 1500;
  for (const auto& shape : shapes) {
    const std::string small = text(shape, kSmall, false);
    const std::string large = text(shape, 16 * kSmall, false);
    ASSERT_TRUE(parse(large)) << shape.name;
    const auto one = ovist_runtime::testing::cost_of([&] { return parse(small); });
    const auto sixteen = ovist_runtime::testing::cost_of([&] { return parse(large); });
    // Sixteen times the keys cost about 16 times the time when each look-up is cheap, and about
    // 256 times when each one scans the table. The bound of 64 lies between the two and leaves
    // room for uneven timing.
    EXPECT_LT(sixteen.seconds, 64 * one.seconds) << shape.name << ": " << one.seconds << " s, then " << sixteen.seconds;
    // Heap use is steadier than time, so its bound is tighter: twice the growth in step with the
    // keys.
    EXPECT_LT(sixteen.heap_bytes, 32 * one.heap_bytes) << shape.name;
    EXPECT_EQ(syntax_fault(text(shape, 16 * kSmall, true)), "duplicate key") << shape.name;
  }
}

}  // namespace
}  // namespace ovist_protocol::toml
