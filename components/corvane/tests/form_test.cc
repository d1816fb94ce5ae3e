// The form encoding of the token request and the query pair added to the token address.
#include <gtest/gtest.h>

#include "corvane/form.h"

namespace ovist_corvane {
namespace {

TEST(CorvaneForm, EncodesPairsInOrderKeepingOnlyTheSafeBytes) {
  struct Case {
    std::string_view value;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"a+b c/d", "a%2Bb+c%2Fd"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"~!'()&=%", "%7E%21%27%28%29%26%3D%25"},
      {"\xC3\xA9\n", "%C3%A9%0A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const FormPair pairs[] = {{"k", c.value}};
    EXPECT_EQ(form_encode(pairs), "k=" + std::string(c.encoded)) << c.value;
  }
  const FormPair two[] = {{"b c", "1"}, {"a", "2"}};
  EXPECT_EQ(form_encode(two), "b+c=1&a=2");
}

TEST(CorvaneForm, AQueryPairGoesAfterAnyExistingQueryAndBeforeAFragment) {
  struct Case {
    std::string_view url;
    std::string_view with;
  };
  const Case cases[] = {
      {"https://c.example/token", "https://c.example/token?skip_link=false"},
      {"https://c.example/token?x=1", "https://c.example/token?x=1&skip_link=false"},
      {"https://c.example/token?", "https://c.example/token?skip_link=false"},
      {"https://c.example/token#f", "https://c.example/token?skip_link=false#f"},
      {"https://c.example/token?x=1#f", "https://c.example/token?x=1&skip_link=false#f"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_query_pair(c.url, {"skip_link", "false"}), c.with) << c.url;
}

}  // namespace
}  // namespace ovist_corvane
