// The key/value reader: documents, escapes, skipped comments and conditionals, and the syntax
// errors with their byte positions.
#include "recorder/installed/vdf.h"

#include <gtest/gtest.h>

namespace ovist_recorder::testing {
namespace {

namespace vdf = installed::vdf;

// A document's entries as one line: `key="text"` and `key{...}`, separated by spaces.
std::string shape(const vdf::Block& block) {
  std::string out;
  for (const vdf::Entry e : block) {
    if (!out.empty()) out += ' ';
    out += std::string(e.key());
    // The optional itself is tested, not its text, so an empty value still prints as k="" and is
    // not taken for a block. An entry without text must hold a block, which is printed by
    // recursion.
    if (const auto text = e.text())
      out += "=\"" + std::string(*text) + "\"";
    else
      out += "{" + shape(*e.block()) + "}";
  }
  return out;
}

// A text that parses gives "parsed" instead of a message, so an error case that wrongly succeeds
// shows up as a plain mismatch.
std::string error_of(std::string_view t) {
  auto r = vdf::parse(t);
  return r ? "parsed" : r.error().display();
}

TEST(Vdf, ReadsDocuments) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The order covers empty input, keys that repeat, then escapes and word ends. An unknown escape
  // keeps its backslash, a conditional is skipped on either side of the value, // inside a bare
  // word belongs to the word, and a vertical tab does not end one though a form feed is white
  // space. The last case passes its lengths, 9 and 7, because a plain literal would stop at the
  // zero byte.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\f// only a comment\n[$WIN32] [!$X]", ""},
      {"// last line without a break", ""},
      {R"("a" "1" "a" "2")", R"(a="1" a="2")"},
      {R"("AppState" { "appid" "730" })", R"(AppState{appid="730"})"},
      {"bare value", R"(bare="value")"},
      {R"(bare "q" "q" bare)", R"(bare="q" q="bare")"},
      {R"("k""")", R"(k="")"},
      {R"("p" "D:\\Steam Library")", R"(p="D:\Steam Library")"},
      {R"("p" "a\qb")", R"(p="a\qb")"},
      {R"("p" "a\nb\t\"c\"")", "p=\"a\nb\t\"c\"\""},
      {"\"p\" \"two\nlines\"", "p=\"two\nlines\""},
      {R"("k" [$WIN32] "v" [!$OSX])", R"(k="v")"},
      {"a//b c", R"(a//b="c")"},
      {"a\vb c", "a\vb=\"c\""},
      {R"("a"{"b"{}} "c" "d")", R"(a{b{}} c="d")"},
      {R"(x{a{b{c "1"} d "2"} e{}} f "3")", R"(x{a{b{c="1"} d="2"} e{}} f="3")"},
      {std::string("\"k\" \"v\0x\"", 9), std::string("k=\"v\0x\"", 7)},
  };
  for (const auto& c : cases) {
    auto got = vdf::parse(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().display();
    EXPECT_EQ(shape(got->root()), c.want) << c.text;
  }
}

TEST(Vdf, StopsAtTheFirstSyntaxError) {
  // The position counts the bytes read up to and including the offending one: in the third case
  // the brace has offset 8 and is reported at 9. Where the text ends too early it is the text's
  // length, as 3 for a lone "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "a block needs a key at byte 1"},
      {R"("a")", "a key needs a value at byte 3"},
      {R"("a" "1" })", "unexpected } at byte 9"},
      {R"("a" "1)", "unclosed quote at byte 6"},
      {R"("a" { "b" })", "a key needs a value at byte 11"},
      {R"("a" { "b" "c")", "unclosed block at byte 13"},
      {R"("a" { { })", "a block needs a key at byte 7"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(error_of(t), want) << t;
}

TEST(Vdf, DeepNestingFailsAtTheBraceThatPassedTheLimit) {
  std::string t;
  std::size_t limit_passed_at = 0;
  for (int i = 0; i < 300; ++i) {
    t += "k{";
    // Each round adds two bytes, so with a limit of N the brace that passes it ends at byte 2 * (N
    // + 1). The 300 rounds must exceed the limit, or the position stays 0.
    if (i == static_cast<int>(vdf::kMaxDepth)) limit_passed_at = t.size();
  }
  EXPECT_EQ(error_of(t), "blocks nested too deeply at byte " + std::to_string(limit_passed_at));
  std::string ok;
  for (std::size_t i = 0; i < vdf::kMaxDepth; ++i) ok += "k{";
  ok += std::string(vdf::kMaxDepth, '}');
  EXPECT_EQ(error_of(ok), "parsed");
}

}  // namespace
}  // namespace ovist_recorder::testing
