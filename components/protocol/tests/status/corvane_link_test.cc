// The account link state as clients see it: corvaneId always written in linked and expired states.
#include <gtest/gtest.h>

#include "protocol/json.h"
#include "protocol/status/corvane_link.h"

namespace ovist_protocol::status {
namespace {

// Each row is checked in both directions, so the written text must also read back as an equal
// value. The `failed` row has no `corvaneId` member at all, whereas a missing id in the other
// states is written as null.
TEST(CorvaneLinkState, WritesAndReadsEveryState) {
  struct Row {
    CorvaneLink link;
    std::string_view text;
  };
  const Row rows[] = {
      {CorvaneLink{CorvaneLink::Linked{LinkPlatform::steam, std::nullopt, UnixMillis{5}}},
       R"({"type":"linked","platform":"steam","corvaneId":null,"expiresAt":5})"},
      {CorvaneLink{CorvaneLink::Linked{LinkPlatform::steam, settings::CorvaneId{"Player#0042"}, UnixMillis{5}}},
       R"({"type":"linked","platform":"steam","corvaneId":"Player#0042","expiresAt":5})"},
      {CorvaneLink{CorvaneLink::Expired{LinkPlatform::steam, std::nullopt, CorvaneLinkError::offline}},
       R"({"type":"expired","platform":"steam","corvaneId":null,"reason":"offline"})"},
      {CorvaneLink{CorvaneLink::Failed{LinkPlatform::steam, CorvaneLinkError::rejected}},
       R"({"type":"failed","platform":"steam","reason":"rejected"})"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(json::to_json(r.link), r.text);
    auto back = json::from_json<CorvaneLink>(r.text);
    // Stops the test before `back` is dereferenced, and prints the reader's fault.
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, r.link);
  }
  // The debug form is separate from the JSON: it uses the names `Linked` and `Steam` and wraps the
  // present id in `Some(...)`. Row 1 is the one that has an id.
  EXPECT_EQ(json::debug_form(rows[1].link),
            R"(Linked { platform: Steam, corvane_id: Some(CorvaneId("Player#0042")), expires_at: UnixMillis(5) })");
}

}  // namespace
}  // namespace ovist_protocol::status
