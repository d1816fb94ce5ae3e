// Read errors of records with credentials, told by member and kind without the text's values.
#include <gtest/gtest.h>

#include "protocol/api/corvane_integration.h"
#include "protocol/json/fault_shape.h"

namespace ovist_protocol::api {
namespace {

// Reads text that is expected to fail and gives back the shape of its fault. EXPECT_FALSE notes an
// unexpected success but lets the function run on, so the conditional keeps error() from being
// called on a good read; the empty string then differs from the shape the caller compares with.
std::string shape_of(std::string_view text) {
  auto read = json::from_json<CorvaneIntegration>(text);
  EXPECT_FALSE(read) << text;
  return read ? std::string() : json::fault_shape(text, read.error());
}

TEST(FaultShape, NamesTheMemberAndTheKindButNoValue) {
  // Stops inside the open `client` object, so each row adds the remaining members and closes
  // ticket, steam, client and the record, in that order.
  const std::string client_head =
      R"({"state":"enabled","client":{"tokenUrl":"https://t","apiUrl":"https://a","clientId":"id-7",)";
  struct Case {
    std::string text;
    std::string shape;
  };
  const Case cases[] = {
      {client_head + R"("clientSecret":12345,"audience":"a","tenancy":"t","steam":{"appId":1,"ticket":{"type":"session"}}}})",
       "`client.clientSecret`: invalid type: integer, expected a string"},
      {client_head + R"("clientSecret":"s3cr3t","audience":"a","tenancy":"t","steam":{"appId":"480","ticket":{"type":"session"}}}})",
       "`client.steam.appId`: invalid type: string, expected u32"},
      {client_head + R"("clientSecret":"s3cr3t","audience":"a","tenancy":"t","steam":{"appId":1,"ticket":{"type":"sess1on"}}}})",
       "`client.steam.ticket.type`: unknown variant, expected `session` or `webApi`"},
      {client_head + R"("clientSecret":"s3cr3t","tenancy":"t","steam":{"appId":1,"ticket":{"type":"session"}}}})",
       "missing field `audience`"},
      {R"({"state":"s3cr3t"})", "`state`: unknown variant, expected `disabled` or `enabled`"},
  };
  for (const auto& c : cases) {
    const std::string shape = shape_of(c.text);
    EXPECT_EQ(shape, c.shape) << c.text;
    // Checked apart from the exact comparison, so a value pasted into an expected shape still
    // fails. The wrong variant is spelled `sess1on` with a digit so that the search cannot hit the
    // legitimate `session` in the list of variants.
    EXPECT_EQ(shape.find("s3cr3t"), std::string::npos) << shape;
    for (const char* value : {"12345", "480", "sess1on"}) EXPECT_EQ(shape.find(value), std::string::npos) << shape;
  }
}

// A damaged text may hold a secret where a member's name goes: told with the record's own
// members, a path through any other name is left out and the fault keeps its position.
TEST(FaultShape, WithTheRecordsMembersNoOtherNameIsTold) {
  static constexpr std::string_view kMembers[] = {"state", "client", "tokenUrl"};
  struct Case {
    std::string text;
    std::string shape;
  };
  // In the first row the quoted name fills columns 20 to 27, so the comma at column 28 stands
  // where the colon should be. The last row's path holds listed names alone, so it is kept and no
  // position is given.
  const Case cases[] = {
      {R"({"state":"enabled","s3cr3t","client":{}})", "expected `:` at line 1 column 28"},
      {R"({"s3cr3t":{"x":[1,2}})", "expected `,` or `]` at line 1 column 20"},
      {R"({"state":"enabled","client":{"tokenUrl":1}})", "`client.tokenUrl`: invalid type: integer, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = json::from_json<CorvaneIntegration>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(json::fault_shape(c.text, read.error(), kMembers), c.shape) << c.text;
  }
  // Without them, the name is the path.
  const std::string damaged = R"({"state":"enabled","s3cr3t","client":{}})";
  EXPECT_EQ(shape_of(damaged), "`s3cr3t`: expected `:`");
}

// Neither text gets as far as a member, so there is no path to print and the shape equals the
// reader's own display text, position included.
TEST(FaultShape, SyntaxFaultsKeepTheirPosition) {
  EXPECT_EQ(shape_of("{"), json::from_json<CorvaneIntegration>("{").error().display());
  EXPECT_EQ(shape_of(""), json::from_json<CorvaneIntegration>("").error().display());
}

}  // namespace
}  // namespace ovist_protocol::api
