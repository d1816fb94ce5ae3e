/*
 * Checks the bodies exchanged while a session is ingested. Acknowledgements and session status are
 * read from text, with fault_of giving "<read>" on success and the fault otherwise; the start, end
 * and segment bodies are built in code and compared with their exact text. Together the tests fix
 * which members may be absent, the integer ranges, and the order in which members are written.
 */
#include "protocol/cloud/ingest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/read_faults.h"

namespace ovist_protocol::cloud {
namespace {

using ovist_protocol::testing::fault_of;

const std::string kSession = "0190c2a4-7e7b-7c3e-9a41-000000000003";

TEST(IngestAck, Reading) {
  struct Case {
    std::string text;
    std::string fault;  // "<read>" when it reads
  };
  // Sequence numbers are unsigned 32-bit: 4294967296 is one past the largest, 4294967295, and is
  // refused, not wrapped to 0. A second object after the first is refused too, so one text holds
  // one acknowledgement.
  const Case cases[] = {
      {R"({"seq":7})", "<read>"},
      {R"({"seq":7,"contiguousUntil":null,"other":[1]})", "<read>"},
      {R"([7,5])", "<read>"},
      {R"({"seq":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"seq":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"contiguousUntil":3})", "missing field `seq`"},
      {R"({"seq":1} {"seq":2})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<IngestAck>(c.text), c.fault) << c.text;
  EXPECT_EQ(json::from_json<IngestAck>(R"({"seq":7})")->contiguous_until, std::nullopt);
  // By position, the second element is the contiguous mark: [7,5] gives sequence 7 and mark 5.
  EXPECT_EQ(json::from_json<IngestAck>(R"([7,5])")->contiguous_until, std::optional<SegmentSeq>(SegmentSeq{5}));
}

TEST(IngestSessionStatus, Reading) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // A status must carry its list of later segments even when that list is empty, whereas the
  // contiguous mark may be missing, or null in the array form.
  const Case cases[] = {
      {R"({"sessionId":")" + kSession + R"(","receivedAfter":[],"ended":false})", "<read>"},
      {R"({"sessionId":")" + kSession + R"(","contiguousUntil":5,"receivedAfter":[8,9],"ended":true})", "<read>"},
      {R"({"sessionId":")" + kSession + R"(","ended":false})", "missing field `receivedAfter`"},
      {R"({"sessionId":")" + kSession + R"(","receivedAfter":[]})", "missing field `ended`"},
      {R"({"sessionId":"s1","receivedAfter":[],"ended":false})", "<fails>"},
      {R"([")" + kSession + R"(",null,[2],false])", "<read>"},
  };
  for (const auto& c : cases) {
    const auto fault = fault_of<IngestSessionStatus>(c.text);
    // "<fails>" marks a text that must be refused without fixing the wording; here that is the
    // malformed session id "s1". The other cases compare the whole message.
    if (c.fault == "<fails>") EXPECT_NE(fault, "<read>") << c.text;
    else EXPECT_EQ(fault, c.fault) << c.text;
  }
  auto status = json::from_json<IngestSessionStatus>(R"({"sessionId":")" + kSession +
                                                     R"(","contiguousUntil":5,"receivedAfter":[8,9],"ended":true})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->contiguous_until, std::optional<SegmentSeq>(SegmentSeq{5}));
  EXPECT_EQ(status->received_after, (std::vector<SegmentSeq>{SegmentSeq{8}, SegmentSeq{9}}));
}

TEST(IngestBodies, WriteTheirMembersInOrder) {
  // The tracks are not set, so they come out as an empty list, between the start time and the
  // segment duration.
  IngestSessionStart start;
  start.session_id = *SessionId::parse(kSession);
  start.device_id = *DeviceId::parse("0190c2a4-7e7b-7c3e-9a41-0000000000aa");
  start.started_at = 1000;
  start.segment_duration = 2'000'000;
  start.kind = library::SessionKind::buffer;
  start.derivatives = DerivativeMaker::device;
  EXPECT_EQ(json::to_json(start), R"({"sessionId":")" + kSession +
                                      R"(","deviceId":"0190c2a4-7e7b-7c3e-9a41-0000000000aa","startedAt":1000,)"
                                      R"("tracks":[],"segmentDuration":2000000,"kind":"buffer","derivatives":"device"})");
  // Once reset, the kind has to vanish from the text, name included. With no tracks in the body,
  // no nested object can bring the word back in.
  start.kind.reset();
  start.derivatives.reset();
  EXPECT_EQ(json::to_json(start).find("kind"), std::string::npos);

  EXPECT_EQ(json::to_json(IngestSessionEnd{5000, 4'000'000}), R"({"endedAt":5000,"duration":4000000})");
  // The numbers fit together: segment 3 starts at 6000000, three durations of 2000000. Its size of
  // 0 is still written.
  const IngestSegment meta{SegmentSeq{3}, 6'000'000, 2'000'000, 0, "e3b0"};
  EXPECT_EQ(json::to_json(IngestSegmentUpload{meta, "1B2M2Y8AsgTpgAmY7PhCfg=="}),
            R"({"meta":{"seq":3,"start":6000000,"duration":2000000,"size":0,"sha256":"e3b0"},)"
            R"("contentMd5":"1B2M2Y8AsgTpgAmY7PhCfg=="})");
}

}  // namespace
}  // namespace ovist_protocol::cloud
