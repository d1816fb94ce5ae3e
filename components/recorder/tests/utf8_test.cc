// UTF-8 validation and white-space trimming of file and environment text.
#include "recorder/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovist_recorder {
namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases{
      {"", true},
      {"plain", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae", true},  // é € 🎮
      {"\xf4\x8f\xbf\xbf", true},                      // U+10FFFF
      {"\xff", false},
      {"\xc3", false},                  // cut short
      {"\xc0\xaf", false},              // overlong
      {"\xe0\x80\xaf", false},          // overlong
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"a\x80", false},                 // lone continuation
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(text::valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases{
      {"  name\r\n", "name"},
      {"\t\v\f name", "name"},
      {"\xc2\xa0name\xe3\x80\x80", "name"},              // no-break space, ideographic space
      {"\xe2\x80\x80 in between \xe2\x80\xa9", "in between"},  // en quad, paragraph separator
      {"\xc3\xa9", "\xc3\xa9"},
      {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},                 // zero-width space is not white space
      {" \n\t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ovist_recorder
