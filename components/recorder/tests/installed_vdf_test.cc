// The key/value reader: documents, escapes, skipped comments and conditionals, and the syntax
// errors with their byte positions.
#include "recorder/installed/vdf.h"

#include <gtest/gtest.h>

namespace ovist_recorder::testing {
namespace {

namespace vdf = installed::vdf;

vdf::Entry text(std::string k, std::string v) { return vdf::Entry{std::move(k), vdf::Value{std::move(v)}}; }
vdf::Entry block(std::string k, vdf::Block b) { return vdf::Entry{std::move(k), vdf::Value{std::move(b)}}; }

std::string error_of(std::string_view t) {
  auto r = vdf::parse(t);
  return r ? "parsed" : r.error().display();
}

TEST(Vdf, ReadsDocuments) {
  struct Case {
    std::string text;
    vdf::Document want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n\f// only a comment\n[$WIN32] [!$X]", {}},
      {"// last line without a break", {}},
      {R"("a" "1" "a" "2")", {text("a", "1"), text("a", "2")}},
      {R"("AppState" { "appid" "730" })", {block("AppState", {text("appid", "730")})}},
      {"bare value", {text("bare", "value")}},
      {R"(bare "q" "q" bare)", {text("bare", "q"), text("q", "bare")}},
      {R"("k""")", {text("k", "")}},
      {R"("p" "D:\\Steam Library")", {text("p", "D:\\Steam Library")}},
      {R"("p" "a\qb")", {text("p", "a\\qb")}},
      {R"("p" "a\nb\t\"c\"")", {text("p", "a\nb\t\"c\"")}},
      {"\"p\" \"two\nlines\"", {text("p", "two\nlines")}},
      {R"("k" [$WIN32] "v" [!$OSX])", {text("k", "v")}},
      {"a//b c", {text("a//b", "c")}},
      {"a\vb c", {text("a\vb", "c")}},
      {R"("a"{"b"{}} "c" "d")", {block("a", {block("b", {})}), text("c", "d")}},
      {std::string("\"k\" \"v\0x\"", 9), {text("k", std::string("v\0x", 3))}},
  };
  for (const auto& c : cases) {
    auto got = vdf::parse(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Vdf, StopsAtTheFirstSyntaxError) {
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
