/*
 * Checks the JSON form of one leg of a transfer between peers and of a relay receipt. A helper
 * assembles the leg text around a step, and the tests read it directly, through a buffered value
 * or as an array, then write it back or compare the fault. Because written text is compared
 * exactly, the helper must list members in the writer's order.
 */
#include "protocol/library/peer_leg.h"

#include <gtest/gtest.h>

#include <string>

#include "support/read_faults.h"

namespace ovist_protocol::library {
namespace {

using ovist_protocol::testing::fault_of;

const std::string kT = "0190c2a4-7e7b-7c3e-9a41-000000000001";
const std::string kC = "0190c2a4-7e7b-7c3e-9a41-000000000002";
const std::string kD = "0190c2a4-7e7b-7c3e-9a41-000000000003";

// The priority argument is a whole member with its leading comma, so an empty string removes the
// member and leaves valid JSON.
std::string leg_text(std::string_view step, std::string_view priority = R"(,"priority":"user")") {
  return R"({"transferId":")" + kT + R"(","clipId":")" + kC + R"(","kind":"copy","from":{"type":"device","deviceId":")" +
         kD + R"("},"to":{"type":"cloud"},"bytes":10)" + std::string(priority) + R"(,"step":)" + std::string(step) + "}";
}

TEST(PeerLeg, StepsRoundTripFromBufferedValues) {
  Clip clip;
  clip.id = *ClipId::parse(kC);
  // The clip comes from the writer itself, so this text holds whatever members a clip has.
  const std::string receive = R"({"type":"receive","clip":)" + json::to_json(clip) + R"(,"sha256":"ab"})";
  const std::string confirm =
      R"({"type":"confirm","placement":{"location":{"type":"cloud"},"state":"present","bytes":10,"checksum":"ab","updatedAt":4}})";
  for (const auto& step : {std::string(R"({"type":"send"})"), receive, confirm}) {
    const std::string text = leg_text(step);
    // Going through a generic value first means the leg is read from memory instead of from text.
    auto v = json::from_json<json::Value>(text);
    ASSERT_TRUE(v);
    auto leg = json::from_value<PeerLeg>(std::move(*v));
    ASSERT_TRUE(leg) << leg.error().display();
    EXPECT_EQ(json::to_json(*leg), text);
  }
  // Extra members of a send step, and the step's tag last.
  auto send = json::from_json<PeerLeg>(leg_text(R"({"sha256":"x","type":"send"})"));
  ASSERT_TRUE(send);
  EXPECT_TRUE(send->step.is<PeerSend>());
  auto got = json::from_json<PeerLeg>(leg_text(receive));
  ASSERT_TRUE(got);
  // Reading straight from text must yield the same clip as was written.
  EXPECT_EQ(got->step.get<PeerReceive>()->clip, clip);
}

TEST(PeerLeg, ArrayFormAndFaults) {
  // Elements stand in member order without names; nested objects keep theirs.
  const std::string array = R"([")" + kT + R"(",")" + kC + R"(","move",{"type":"cloud"},{"type":"device","deviceId":")" + kD +
                            R"("},7,"background",{"type":"send"}])";
  auto leg = json::from_json<PeerLeg>(array);
  ASSERT_TRUE(leg) << leg.error().display();
  EXPECT_EQ(leg->priority, TransferPriority::background);
  EXPECT_EQ(json::to_json(*leg), R"({"transferId":")" + kT + R"(","clipId":")" + kC +
                                     R"(","kind":"move","from":{"type":"cloud"},"to":{"type":"device","deviceId":")" + kD +
                                     R"("},"bytes":7,"priority":"background","step":{"type":"send"}})");
  std::string short_array = array;
  // 16 is the length of the removed step with its comma, which leaves seven elements.
  short_array.replace(short_array.find(R"(,{"type":"send"})"), 16, "");
  EXPECT_EQ(fault_of<PeerLeg>(short_array), "invalid length 7, expected struct PeerLeg with 8 elements");

  EXPECT_EQ(fault_of<PeerLeg>(leg_text(R"({"type":"send"})", "")), "missing field `priority`");
  EXPECT_EQ(fault_of<PeerLeg>(leg_text(R"({"type":"send"})", R"(,"priority":"urgent")")),
            "unknown variant `urgent`, expected `user` or `background`");
  EXPECT_EQ(fault_of<PeerLeg>(leg_text(R"({"type":"fetch"})")),
            "unknown variant `fetch`, expected one of `send`, `receive`, `confirm`");
  EXPECT_EQ(fault_of<PeerLeg>(leg_text(R"({"type":"confirm"})")), "missing field `placement`");
  // The tag uses up the array's only element, so the confirm step sees zero of the one it needs.
  EXPECT_EQ(fault_of<PeerStep>(R"(["confirm"])"), "invalid length 0, expected struct variant PeerStep::Confirm with 1 element");
  // The unknown expires is ignored, so the fault names the absent member.
  EXPECT_EQ(fault_of<RelayReceipt>(R"({"expires":1})"), "missing field `expiresAt`");
  EXPECT_EQ(json::from_json<RelayReceipt>(R"({"expiresAt":5,"url":"x"})")->expires_at.value, 5);
}

}  // namespace
}  // namespace ovist_protocol::library
