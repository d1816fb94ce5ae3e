/*
 * Checks the recorder's status record: its JSON form, the ways its states and problems may be
 * spelled, its equality, and the rule that reports an upload backlog. Most inputs come from
 * with_state, which wraps one state in the smallest status that reads. round_trip shows what is
 * written for it, and value_fault_of shows why it was refused. The last test calls upload_backlog
 * directly on a session built by hand.
 */
#include "protocol/status/recorder_status.h"

#include <gtest/gtest.h>

#include <string>

#include "read_helpers.h"

namespace ovist_protocol::status {
namespace {

using testing::value_fault_of;
using testing::read;
using testing::round_trip;

// A bare member without braces, so that it can be spliced into larger objects on both the input
// and the expected side.
const std::string kDisk = R"("disk":{"path":"/v","free":1,"total":2,"usedByOvist":0})";

// Puts `state` last although it is written first, and leaves out `encoder` and `stats`, so each
// use also covers reordering and filling in nulls. The brace at position 0 lets tests insert
// further members at position 1.
std::string with_state(const std::string& state) {
  return "{\"problems\":[]," + kDisk + ",\"state\":" + state + "}";
}

TEST(RecorderStatus, MinimalStatusWritesItsFullForm) {
  // Two kinds of empty member meet here: `encoder` and `stats` are written as null, while an empty
  // `gpus` is left out entirely.
  EXPECT_EQ(round_trip<RecorderStatus>(
                R"({"problems":[],"disk":{"path":"/v","free":1,"total":2,"usedByOvist":0},"state":{"type":"waitingForGame"},"gpus":[]})"),
            R"({"state":{"type":"waitingForGame"},"encoder":null,"disk":{"path":"/v","free":1,"total":2,"usedByOvist":0},"stats":null,"problems":[]})");
  auto s = read<RecorderStatus>(R"({"problems":[],"computerName":null,)" + kDisk + R"(,"state":{"type":"waitingForGame"}})");
  // A null `computerName` and the members that are missing altogether both read as empty.
  EXPECT_FALSE(s.encoder || s.stats || s.computer_name || s.media || s.cpu_encoder);
  EXPECT_TRUE(s.gpus.empty());
}

TEST(RecorderStatus, FullStatusRoundTripsWithOptionalMembersInPlace) {
  // Must come back unchanged, so the order here is the written order. 18446744073709551615 and
  // 4294967295 are the largest u64 and u32, the repeated `noHardwareEncoder` shows that equal
  // problems are not merged, and the second GPU has no driver.
  std::string full =
      R"({"state":{"type":"paused","reason":{"type":"problem","problem":{"type":"diskFull","free":0,"needed":18446744073709551615}}},)"
      R"("encoder":{"vendor":"nvidia","name":"NVENC","codecs":["h264","hevc"],"element":"nvd3d11h264enc"},)" +
      kDisk +
      R"(,"stats":{"fps":59.5,"droppedFrames":3,"encodeMsPerFrame":1.25,"bitrateKbps":4294967295},)"
      R"("problems":[{"type":"noHardwareEncoder"},{"type":"noHardwareEncoder"},{"type":"mediaPluginsMissing","plugins":["x264"]}],)"
      R"("computerName":"DESK","media":{"source":"system","version":"1.24.2","missingPlugins":[]},)"
      R"("cpuEncoder":{"vendor":"software","name":"x264","codecs":[],"element":"x264enc"},)"
      R"("gpus":[{"name":"RTX","vendor":"nvidia","driver":{"version":"31.0"}},{"name":"Arc","vendor":"intel"}],)"
      R"("hotkeys":{"backend":"globalShortcuts","waylandSession":true}})";
  EXPECT_EQ(round_trip<RecorderStatus>(full), full);
}

TEST(RecorderStatus, StatesReadByTheirRules) {
  std::string id = SessionId::generate().to_string();
  struct Case {
    std::string state;
    std::string expected;  // the written state, or the fault
  };
  // A state is an object with a `type`, or an array with the tag first and the members in their
  // order. Array lengths are counted without the tag: `["buffering", id, null]` has length 2 where
  // 3 are needed. The tag may also be the variant's index, so 5 is `storageBox` and 6 is out of
  // range. A variant without members may be given as a map, as in `{"paused":{}}`, but is written
  // as a plain string. Signed members such as `elapsed` may be negative.
  const Case cases[] = {
      {"{\"type\":\"buffering\",\"sessionId\":\"" + id + "\",\"window\":5}",
       "{\"type\":\"buffering\",\"sessionId\":\"" + id + "\",\"game\":null,\"window\":5}"},
      {"{\"type\":\"recording\",\"elapsed\":-5,\"game\":{\"id\":\"cs2\",\"name\":\"CS2\"},\"sessionId\":\"" + id + "\"}",
       "{\"type\":\"recording\",\"sessionId\":\"" + id + "\",\"game\":{\"id\":\"cs2\",\"name\":\"CS2\"},\"elapsed\":-5}"},
      {"[\"buffering\",\"" + id + "\",null,7]",
       "{\"type\":\"buffering\",\"sessionId\":\"" + id + "\",\"game\":null,\"window\":7}"},
      {"{\"type\":\"buffering\",\"sessionId\":\"" + id + "\"}", "missing field `window`"},
      {"[\"buffering\",\"" + id + "\",null]",
       "invalid length 2, expected struct variant RecorderState::Buffering with 3 elements"},
      {"{\"type\":\"buffering\",\"game\":null,\"game\":null,\"sessionId\":\"" + id + "\",\"window\":1}",
       "duplicate field `game`"},
      {R"({"type":"recording","sessionId":"x","elapsed":9223372036854775808})", "UUID parsing failed"},
      {R"({"type":"storageBox","receiving":"closed"})", "unknown variant `closed`, expected `open` or `paused`"},
      {R"({"type":"storageBox","receiving":{"paused":{}}})", R"({"type":"storageBox","receiving":"paused"})"},
      {R"({"type":"paused","reason":{"type":"neverCapture"}})", "missing field `executable`"},
      {R"({"type":"paused","reason":{"type":"user","executable":1}})", R"({"type":"paused","reason":{"type":"user"}})"},
      {R"({"type":5,"receiving":"open"})", R"({"type":"storageBox","receiving":"open"})"},
      {R"({"type":6})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"type":"WaitingForGame"})", "unknown variant `WaitingForGame`"},
      {R"({"type":"blocked","problem":{"type":"diskFull","free":-1,"needed":0}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"blocked","problem":["diskFull",1]})",
       "invalid length 1, expected struct variant Problem::DiskFull with 2 elements"},
      {R"({"type":"blocked","problem":["diskFull",1,2,3]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"blocked","problem":{"type":"diskFull","needed":1}})", "missing field `free`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::string text = with_state(c.state);
    auto got = round_trip<RecorderStatus>(text);
    // The first character tells the two kinds of case apart: written states start with a brace,
    // and no fault message does.
    if (c.expected.front() == '{') {
      EXPECT_EQ(got, R"({"state":)" + c.expected + R"(,"encoder":null,)" + kDisk + R"(,"stats":null,"problems":[]})");
    } else {
      // Looks for a part of the message only, because some cases give just its beginning, such as
      // `UUID parsing failed` or the unknown variant without its list.
      EXPECT_NE(value_fault_of<RecorderStatus>(text).find(c.expected), std::string::npos) << value_fault_of<RecorderStatus>(text);
    }
  }
}

TEST(RecorderStatus, MissingAndNullMembers) {
  // Both `state` and `disk` are missing; `state` is the one reported. With it present, the next
  // check reaches `disk`.
  EXPECT_EQ(value_fault_of<RecorderStatus>(R"({"problems":[]})"), "missing field `state`");
  EXPECT_EQ(value_fault_of<RecorderStatus>(R"({"state":{"type":"waitingForGame"}})"), "missing field `disk`");
  // `gpus` may be left out, but a null is not taken for an empty list.
  EXPECT_EQ(value_fault_of<RecorderStatus>(with_state(R"({"type":"waitingForGame"})").insert(1, "\"gpus\":null,")),
            "invalid type: null, expected a sequence");
  // with_state already supplies `problems`, so the inserted one makes it a duplicate, even though
  // both are empty.
  EXPECT_EQ(value_fault_of<RecorderStatus>(with_state(R"({"type":"waitingForGame"})").insert(1, "\"problems\":[],")),
            "duplicate field `problems`");
  // `stats` as a whole may be null, but a null inside it is a fault and is not turned into empty
  // statistics.
  EXPECT_EQ(value_fault_of<RecorderStatus>(with_state(R"({"type":"waitingForGame"})")
                                         .insert(1, R"("stats":{"fps":null,"droppedFrames":0,"encodeMsPerFrame":0,"bitrateKbps":0},)")),
            "invalid type: null, expected f32");
}

TEST(RecorderStatus, EqualityDecidesPublication) {
  auto a = read<RecorderStatus>(with_state(R"({"type":"waitingForGame"})"));
  auto b = a;
  EXPECT_EQ(a, b);
  // An empty name differs from no name. `b` is set back to `a` before each later change, so each
  // inequality comes from one member alone.
  b.computer_name = "";
  EXPECT_NE(a, b);
  b = a;
  b.problems.push_back(Problem{Problem::NoHardwareEncoder{}});
  EXPECT_NE(a, b);
  b = a;
  b.state = RecorderState{RecorderState::StorageBox{BufferState::open}};
  EXPECT_NE(a, b);
  b = a;
  b.stats = CaptureStats{};
  auto c = b;
  // Negative zero equals zero, so a change of sign on a zero rate does not make the status differ.
  c.stats->fps = -0.0f;
  EXPECT_EQ(b, c);  // floats compare as numbers
}

TEST(RecorderStatus, UploadBacklogAboveFifteenWaitingSegments) {
  // 3 uploaded and 1 failed: 19 segments leave 15 waiting, 20 leave 16.
  SessionUpload u{SessionId::generate(), true, 19, 3, 1, Bytes{1000}, Bytes{400}};
  EXPECT_EQ(upload_backlog(u), std::nullopt);
  u.segments = 20;
  // The problem carries the bytes still to send, 1000 - 400 = 600, not the number of segments.
  EXPECT_EQ(upload_backlog(u), (Problem{Problem::UploadBacklog{Bytes{600}}}));
  u.segments = 40;
  // More bytes uploaded than the session holds gives 0; a plain unsigned subtraction of 5000 from
  // 1000 would wrap to a huge number.
  u.uploaded_bytes = Bytes{5000};
  EXPECT_EQ(upload_backlog(u), (Problem{Problem::UploadBacklog{Bytes{0}}}));
  // 40 - 3 - 1 = 36 segments are still waiting, yet a session that is no longer live reports no
  // backlog.
  u.live = false;
  EXPECT_EQ(upload_backlog(u), std::nullopt);
}

}  // namespace
}  // namespace ovist_protocol::status
