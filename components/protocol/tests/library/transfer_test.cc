/*
 * Checks how transfer records, their states and transfer requests are read from and written to
 * JSON, and how progress is worked out from byte counts. Most tests build a full record through
 * one text helper, read it back and compare either the rewritten text or the exact fault message.
 * Since whole texts are compared, member order and number formatting are part of what is pinned
 * down. State is also read on its own, both straight from text and through a buffered value,
 * because the two routes treat numeric tags differently.
 */
#include "protocol/library/transfer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/read_faults.h"

namespace ovist_protocol::library {
namespace {

using ovist_protocol::testing::fault_of;

const std::string kT = "0190c2a4-7e7b-7c3e-9a41-000000000001";
const std::string kC = "0190c2a4-7e7b-7c3e-9a41-000000000002";
const std::string kD = "0190c2a4-7e7b-7c3e-9a41-000000000003";

// Members stand in the order the writer emits them, so a text that is read and written again can
// be compared byte for byte. `state` is spliced in as raw JSON, and `tail` has to bring its own
// leading comma.
std::string transfer_text(std::string_view state, std::string_view tail = "") {
  return R"({"id":")" + kT + R"(","clipId":")" + kC + R"(","kind":"move","from":{"type":"device","deviceId":")" + kD +
         R"("},"to":{"type":"cloud"},"state":)" + std::string(state) +
         R"(,"bytes":2048,"createdAt":1,"updatedAt":2)" + std::string(tail) + "}";
}

TEST(Transfer, PeerIsLeftOutWhenAbsentOrNull) {
  const std::string plain = transfer_text(R"({"type":"queued"})");
  // Both inputs must come back as `plain`: a null peer is read like a missing one and is not
  // written out again.
  for (const auto& text : {plain, transfer_text(R"({"type":"queued"})", R"(,"peer":null)")}) {
    auto t = json::from_json<Transfer>(text);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_FALSE(t->peer);
    EXPECT_EQ(t->kind, TransferKind::move);
    EXPECT_EQ(json::to_json(*t), plain);
  }
  const std::string with_peer =
      transfer_text(R"({"type":"running","progress":0.5,"bytesDone":1024})",
                    R"(,"peer":{"route":"relay","stage":{"type":"relayed","expiresAt":99}})");
  auto p = json::from_json<Transfer>(with_peer);
  ASSERT_TRUE(p) << p.error().display();
  ASSERT_TRUE(p->peer);
  EXPECT_TRUE(p->peer->stage.is<PeerRelayed>());
  EXPECT_EQ(json::to_json(*p), with_peer);
}

TEST(Transfer, StateForms) {
  // The tag may come after the members it governs; writing puts it first again.
  auto tag_last = json::from_json<TransferState>(R"({"error":"disk full","type":"failed"})");
  ASSERT_TRUE(tag_last);
  EXPECT_EQ(tag_last->get<TransferFailed>()->error, "disk full");
  EXPECT_EQ(json::to_json(*tag_last), R"({"type":"failed","error":"disk full"})");
  // The stray `error` belongs to another variant and is ignored, not refused.
  auto done = json::from_json<TransferState>(R"({"type":"done","error":"x"})");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->is<TransferDone>());
  // An integer is accepted for `progress` but written back as a float, so 1 turns into 1.0.
  auto whole = json::from_json<TransferState>(R"({"type":"running","progress":1,"bytesDone":3})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(json::to_json(*whole), R"({"type":"running","progress":1.0,"bytesDone":3})");
  EXPECT_TRUE(whole->live());
  EXPECT_FALSE(done->live());

  EXPECT_EQ(fault_of<TransferState>(R"({"type":"running"})"), "missing field `progress`");
  EXPECT_EQ(fault_of<TransferState>(R"({"type":"running","progress":0.1})"), "missing field `bytesDone`");
  EXPECT_EQ(fault_of<TransferState>(R"({"type":"paused"})"),
            "unknown variant `paused`, expected one of `queued`, `running`, `done`, `failed`, `cancelled`");
  // In the array form the tag comes first and the fields follow. Only 0.5 follows here, hence
  // length 1 where `progress` and `bytesDone` make 2.
  EXPECT_EQ(fault_of<TransferState>(R"(["running",0.5])"),
            "invalid length 1, expected struct variant TransferState::Running with 2 elements");
  EXPECT_EQ(fault_of<PeerStage>(R"({"type":"relayed"})"), "missing field `expiresAt`");
  EXPECT_EQ(fault_of<PeerTransfer>(R"({"route":"direct","stage":{"type":"sending"}})"),
            "unknown variant `direct`, expected `relay`");
}

TEST(Transfer, BufferedTagsMayBeIndexes) {
  // Indexes count from zero in the order of the variant list: queued 0, running 1, done 2, failed
  // 3, cancelled 4. So 5 is the first one out of range.
  auto cancelled = json::from_value<TransferState>(*json::from_json<json::Value>(R"({"type":4})"));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_TRUE(cancelled->is<TransferCancelled>());
  auto beyond = json::from_value<TransferState>(*json::from_json<json::Value>(R"({"type":5})"));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().display(), "invalid value: integer `5`, expected variant index 0 <= i < 5");
  // From text a tag is a name only.
  EXPECT_EQ(fault_of<TransferState>(R"({"type":4})"), "invalid type: integer `4`, expected variant identifier");
}

TEST(Transfer, ReadingFaults) {
  EXPECT_EQ(fault_of<Transfer>(R"({"id":")" + kT + R"("})"), "missing field `clipId`");
  std::string no_state = transfer_text("0");
  // The ten characters include the trailing comma, so the text stays well-formed JSON and the
  // fault is about the member, not the syntax.
  no_state.replace(no_state.find(R"("state":0,)"), 10, "");
  EXPECT_EQ(fault_of<Transfer>(no_state), "missing field `state`");
  EXPECT_EQ(fault_of<Transfer>(transfer_text(R"({"type":"queued"})", R"(,"bytes":3)")), "duplicate field `bytes`");
  std::string negative = transfer_text(R"({"type":"queued"})");
  // The ids contain neither `2048` nor `-1`, so both searches land on the byte count.
  negative.replace(negative.find("2048"), 4, "-1");
  EXPECT_EQ(fault_of<Transfer>(negative), "invalid value: integer `-1`, expected u64");
  negative.replace(negative.find("-1"), 2, "1.5");
  EXPECT_EQ(fault_of<Transfer>(negative), "invalid type: floating point `1.5`, expected u64");
}

TEST(Transfer, RunningProgress) {
  // Bytes done come first, then the total. A zero total must not divide: nothing done gives 0,
  // anything done gives 1. 300 of 200 would be 1.5 and is held at 1, while 50 of 200 is exactly
  // 0.25 and keeps its byte count.
  EXPECT_EQ(running_after(0, 0).progress, 0.0f);
  EXPECT_EQ(running_after(5, 0).progress, 1.0f);
  EXPECT_EQ(running_after(300, 200).progress, 1.0f);
  EXPECT_EQ(running_after(50, 200), (TransferRunning{0.25f, 50}));
}

TEST(TransferRequest, WritesAllFourMembers) {
  TransferRequest r{TransferKind::copy, PlacementLocation::device(*DeviceId::parse(kD)), PlacementLocation::cloud(),
                    TransferPriority::background};
  EXPECT_EQ(json::to_json(r), R"({"kind":"copy","from":{"type":"device","deviceId":")" + kD +
                                  R"("},"to":{"type":"cloud"},"priority":"background"})");
}

}  // namespace
}  // namespace ovist_protocol::library
