// Playback plans, sources, channel messages and the bodies sent to the cloud.
#include <gtest/gtest.h>

#include "protocol/settings/device_capability.h"
#include "protocol/settings/playback_channel.h"
#include "protocol/settings/playback_plan.h"
#include "protocol/settings/playback_reports.h"
#include "protocol/settings/playback_source.h"
#include "settings_fixture.h"

namespace ovist_protocol::settings::testing {
namespace {

// Members stand in the order the writer uses, so this one text serves both as input and as
// expected output.
constexpr std::string_view kPiece = R"({"seq":1,"start":0,"end":2000000,"bytes":10,"sha256":"ab","relayed":true})";

TEST(Playback, Writing) {
  PlaybackPiece piece = read_ok<PlaybackPiece>(kPiece);
  // An empty piece list is still written as `[]`, while an unset answer is left out altogether.
  EXPECT_EQ(json::to_json(PlaybackPlan{}), R"({"pieces":[]})");
  EXPECT_EQ(json::to_json(PlaybackPlan{{piece}, "v=0"}), fmt::format(R"({{"pieces":[{}],"answer":"v=0"}})", kPiece));
  EXPECT_EQ(json::to_json(PlaybackChannelMessage{PieceMessage{piece}}),
            fmt::format(R"({{"type":"piece","piece":{}}})", kPiece));
  EXPECT_EQ(json::to_json(PlaybackProgress{5, true}), R"({"sentBytes":5,"finished":true})");
  EXPECT_EQ(json::to_json(PlaybackFailReport{PlaybackFailure::not_on_pc}), R"({"reason":"notOnPc"})");
  EXPECT_EQ(json::to_json(PlaybackSignal{"c1"}), R"({"candidate":"c1"})");
}

TEST(Playback, Reading) {
  // The tag need not come first, and the unknown member `x` is skipped.
  EXPECT_TRUE(read_ok<PlaybackChannelMessage>(R"({"x":1,"type":"end"})").is<PlaybackChannelMessage::End>());
  // The array form is positional: the tag, then the variant's content.
  EXPECT_TRUE(read_ok<PlaybackChannelMessage>(fmt::format(R"(["piece",{}])", kPiece)).is<PieceMessage>());
  EXPECT_EQ(value_fault_of<PlaybackChannelMessage>(R"({"type":"piece"})"), "missing field `piece`");
  EXPECT_EQ(value_fault_of<PlaybackChannelMessage>(
                R"({"type":"piece","piece":{"seq":1,"start":0,"end":2,"bytes":10,"relayed":true}})"),
            "missing field `sha256`");
  // Bare scalars, even the string of a valid tag, must not read as a message. `<read>` is what the
  // helper gives for a successful read, so this asks for some fault without fixing its wording.
  for (std::string_view v : {R"("end")", "1", "true", "null"})
    EXPECT_NE(value_fault_of<PlaybackChannelMessage>(v), "<read>") << v;
  EXPECT_EQ(value_fault_of<PlaybackSource>(R"({"type":"clip"})"), "missing field `clipId`");
  // With two variants the text says `a` or `b`; longer lists elsewhere say `expected one of`.
  EXPECT_EQ(value_fault_of<PlaybackSource>(R"({"type":"range"})"),
            "unknown variant `range`, expected `clip` or `session`");
  // `to` comes before `type`, so the reader has to keep members it meets before it knows which
  // variant they belong to.
  auto session = read_ok<PlaybackSource>(
      R"({"to":5,"type":"session","sessionId":"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a01","from":1})");
  ASSERT_TRUE(session.is<SessionPlayback>());
  EXPECT_EQ(session.get<SessionPlayback>()->to, MediaTime{5});
  EXPECT_EQ(read_ok<DeviceCapability>(R"("playback")"), DeviceCapability::playback);
}

}  // namespace
}  // namespace ovist_protocol::settings::testing
