// Template syntax, the single-placeholder rule and rendering with captures.
#include "events/pack/template.h"

#include <gtest/gtest.h>

namespace ovist_events::templates {
namespace {

using K = TemplatePart::Kind;

// Scanning runs left to right and stops at the first fault, which decides the message. In "{{}"
// the first two braces make a literal brace, so the last one is left unmatched. In "{}}" the empty
// placeholder comes before the stray brace and is what gets reported.
TEST(Template, CheckFormat) {
  struct Row {
    const char* text;
    const char* fault;  // nullptr: accepted
  };
  const Row rows[] = {
      {"Round {round number}", "invalid character ' ' in placeholder of \"Round {round number}\""},
      {"{{}", "unmatched closing brace in \"{{}\"; double it for a literal brace"},
      {"{}}", "empty placeholder in \"{}}\""},
      {"{a}}", "unmatched closing brace in \"{a}}\"; double it for a literal brace"},
      {"x{", "unclosed brace in \"x{\""},
      {"{abc", "unclosed brace in \"{abc\""},
      {"{round-1}", "invalid character '-' in placeholder of \"{round-1}\""},
      {"{\xC3\xBC" "ber}", "invalid character '\xC3\xBC' in placeholder of \"{\xC3\xBC" "ber}\""},
      {"{a'}", "invalid character '\\'' in placeholder of \"{a'}\""},
      {"{a\"}", "invalid character '\"' in placeholder of \"{a\\\"}\""},
      {"{a\n}", "invalid character '\\n' in placeholder of \"{a\\n}\""},
      {"{0}{_}", nullptr},
      {"", nullptr},
  };
  for (const auto& row : rows) {
    auto r = check_format(row.text);
    // An unexpectedly accepted template compares as "accepted", so the failure is readable and
    // error() is not read from a result that holds a value.
    if (row.fault) EXPECT_EQ(r ? "accepted" : r.error(), row.fault) << row.text;
    else EXPECT_TRUE(r) << row.text;
  }
  // Doubled braces join the text around them: everything before {x} is one literal part, not one
  // part per brace.
  auto t = check_format("{{round}} a}}b {x}!");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->parts, (std::vector<TemplatePart>{{K::literal, "{round} a}b "}, {K::capture, "x"}, {K::literal, "!"}}));
  EXPECT_TRUE(check_format("")->parts.empty());
}

TEST(Template, SinglePlaceholder) {
  EXPECT_EQ(check_single_placeholder("{round}"), "round");
  // A trailing space already disqualifies a text, and "{{round}}" is a literal "{round}" without
  // any placeholder.
  for (const char* text : {"{round} ", "round", "", "{a}{b}", "{{round}}", "7"})
    EXPECT_EQ(check_single_placeholder(text).error(),
              "expected exactly one placeholder such as \"{round}\", got " + std::string("\"") + text + "\"")
        << text;
  // A syntax fault keeps its own message instead of the general one about exactly one placeholder.
  EXPECT_EQ(check_single_placeholder("{x").error(), "unclosed brace in \"{x\"");
}

TEST(Template, Rendering) {
  // The values probe trimming and number limits. "nbsp" is wrapped in U+00A0 and U+3000, so
  // trimming must know Unicode spaces. 4294967296 is 2^32, one more than 32 unsigned bits hold.
  Captures c{{"a", " 13 "}, {"b", "7"}, {"n", " 42\n"}, {"big", "4294967296"}, {"neg", "-0"}, {"z", "007"},
             {"plus", "+12"}, {"nbsp", "\xC2\xA0x\xE3\x80\x80"}};
  EXPECT_EQ(render_text(*check_format("{a}-{b}"), c), "13-7");
  EXPECT_EQ(render_text(*check_format("[{nbsp}]"), c), "[x]");
  EXPECT_EQ(render_text(*check_format("plain"), {}), "plain");
  EXPECT_EQ(render_text(*check_format("{missing}"), c).error().message(), "capture `missing` is missing");
  EXPECT_EQ(render_number(NumberTemplate{"n"}, c), 42u);
  EXPECT_EQ(render_number(NumberTemplate{"z"}, c), 7u);
  EXPECT_EQ(render_number(NumberTemplate{"plus"}, c), 12u);
  // A fixed number needs no capture, so an empty map is enough.
  EXPECT_EQ(render_number(NumberTemplate{5u}, {}), 5u);
  EXPECT_EQ(render_number(NumberTemplate{"big"}, c).error().message(),
            "capture `big` = \"4294967296\" is not a whole number");
  // The minus sign is refused even though the value would be zero, while the plus sign of "+12" is
  // accepted.
  EXPECT_EQ(render_number(NumberTemplate{"neg"}, c).error().kind, RenderError::Kind::not_whole_number);
  EXPECT_EQ(render_number(NumberTemplate{"n"}, {}).error().kind, RenderError::Kind::missing_capture);
}

}  // namespace
}  // namespace ovist_events::templates
