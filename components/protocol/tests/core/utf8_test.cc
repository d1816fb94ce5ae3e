// UTF-8 validation, white-space trimming and lossy conversion.
#include "protocol/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovist_protocol {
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
      {"\xe0\xa0\x80", true},          // U+0800, the first three-byte form
      {"\xf0\x8f\xbf\xbf", false},      // overlong four-byte form
      {"\xc2\x05", false},              // lead byte without its continuation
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
      {"\xc2\x85name\xc2\x85", "name"},  // next line (U+0085)
      // Ill-formed bytes are never white space, even where their bits would decode to it.
      {" \xc2\x05 ", "\xc2\x05"},
      {" \x85", "\x85"},
      {"\xa0 ", "\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, LossyFormReplacesEachIllFormedByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases{
      {"plain \xc3\xa9", "plain \xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate: three bytes, three marks
      {"\xe2\x82" "x", "\xef\xbf\xbd\xef\xbf\xbd" "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ovist_protocol
