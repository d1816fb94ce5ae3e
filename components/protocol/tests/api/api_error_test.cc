// Reading the local API's error body from parsed values and from reply text.
#include <gtest/gtest.h>

#include <string>

#include "protocol/api/api_error.h"
#include "support/read_faults.h"

namespace ovist_protocol::api {
namespace {

using ovist_protocol::testing::fault_of;
using ovist_protocol::testing::value_fault_of;

// Reads the API error body by two routes, from an already parsed json::Value and straight from
// text, and compares the results. Each fault case carries one expected message per route, since
// the two need not word a fault alike.
struct ErrorCase {
  std::string text;
  std::string from_value;  // fault message, or "<read>"
  std::string from_text;
};

TEST(ApiError, Reads) {
  const ApiError want{ErrorCode::not_found, "no such clip"};
  // The second text puts the members in another order and adds an unknown one, which is skipped.
  // The third ends in a line break, which does not count as trailing characters.
  for (const std::string text : {R"({"code":"notFound","message":"no such clip"})",
                                 R"({"message":"no such clip","extra":{"a":[1]},"code":"notFound"})",
                                 "{\"code\":\"notFound\",\"message\":\"no such clip\"}\n"}) {
    auto v = json::from_value<ApiError>(*json::from_json<json::Value>(text));
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, want);
    EXPECT_EQ(*json::from_json<ApiError>(text), want);
  }
  EXPECT_EQ(json::to_json(ApiError{ErrorCode::plan_limit, "x"}), R"({"code":"planLimit","message":"x"})");
}

TEST(ApiError, Faults) {
  const std::string codes =
      "one of `badRequest`, `unauthorized`, `notFound`, `conflict`, `notYetAvailable`, `expired`, `unavailable`, "
      "`rateLimited`, `planLimit`, `internal`";
  // The routes part only for a numeric code: the parsed value can name the integer it found, while
  // the text reader reports that no fitting value starts there. The null message shows that null
  // does not pass for a missing member.
  const ErrorCase cases[] = {
      {R"({"code":"NotFound","message":"m"})", "unknown variant `NotFound`, expected " + codes,
       "unknown variant `NotFound`, expected " + codes},
      {"{}", "missing field `code`", "missing field `code`"},
      {R"({"code":"conflict"})", "missing field `message`", "missing field `message`"},
      {R"({"code":"conflict","code":"conflict","message":"m"})", "duplicate field `code`", "duplicate field `code`"},
      {R"({"code":"conflict","message":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      {R"({"code":5,"message":"m"})", "invalid type: integer `5`, expected string or map", "expected value"},
      {R"("notFound")", R"(invalid type: string "notFound", expected struct ApiError)",
       R"(invalid type: string "notFound", expected struct ApiError)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_fault_of<ApiError>(c.text), c.from_value) << c.text;
    EXPECT_EQ(fault_of<ApiError>(c.text), c.from_text) << c.text;
  }
  // Checked outside the table because text after the body exists only on the text route.
  EXPECT_EQ(fault_of<ApiError>(R"({"code":"expired","message":"m"} x)"), "trailing characters");
  // Columns count from 1: the brace is 1, `"code"` fills 2 to 7, the colon is 8 and the 5 is 9.
  EXPECT_EQ(json::from_json<ApiError>(R"({"code":5,"message":"m"})").error().display(),
            "expected value at line 1 column 9");
}

}  // namespace
}  // namespace ovist_protocol::api
