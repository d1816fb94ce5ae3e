/*
 * Checks the diagnostics report and the records inside it: the cloud link, recent failures, and
 * the statistics of the last session. Inputs and expected outputs are put together from the same
 * constants, followed by the members a test varies. round_trip and value_fault_of read through a
 * parsed JSON value, while read_last_session takes the text itself and gives an empty optional
 * when it cannot be read.
 */
#include "protocol/status/diagnostics_report.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "read_helpers.h"

namespace ovist_protocol::status {
namespace {

using testing::value_fault_of;
using testing::read;
using testing::round_trip;

// Kept in the exact form the writer produces, with its nulls spelled out, because it appears in
// expected output as well as in input.
const std::string kStatus =
    R"({"state":{"type":"waitingForGame"},"encoder":null,"disk":{"path":"/v","free":1,"total":2,"usedByOvist":0},"stats":null,"problems":[]})";
const std::string kLibrary = R"({"sessions":0,"clips":0,"localClips":0,"bytes":0,"oldestSessionAt":null})";
const std::string kIdleUploads =
    R"({"state":{"type":"idle"},"queuedBytes":0,"bytesPerSecond":0,"capKbps":null,"sessions":[],"clips":[]})";

// Returns an object that is still open: it ends in a comma, and the caller has to append at least
// one member and the closing brace.
std::string head(const std::string& device) {
  return R"({"deviceId":")" + device + R"(","generatedAt":1700000000000,"appVersion":"0.1.2","os":"linux x86_64",)"
         R"("apiVersion":1,"status":)" + kStatus + R"(,"library":)" + kLibrary + R"(,"cloud":{"type":"unlinked"},)";
}

TEST(DiagnosticsReport, DefaultsForMissingVolumesUploadsAndLastSession) {
  // The id must be one that parses, so it is generated and then used in both the input and the
  // expected text.
  std::string device = DeviceId::generate().to_string();
  std::string text = head(device) + R"("recentFailures":[]})";
  // `volumes` and `uploads` may be missing and are then written as an empty list and the idle
  // status. `lastSession` is absent and stays out of the output.
  EXPECT_EQ(round_trip<DiagnosticsReport>(text),
            head(device) + R"("recentFailures":[],"volumes":[],"uploads":)" + kIdleUploads + "}");
  // `recentFailures` has no such default, even though it is a list like `volumes`.
  EXPECT_EQ(value_fault_of<DiagnosticsReport>(head(device) + R"("volumes":[]})"), "missing field `recentFailures`");
  // A null `lastSession` counts as absent, so it is dropped on writing.
  EXPECT_EQ(round_trip<DiagnosticsReport>(head(device) + R"("recentFailures":[],"lastSession":null})"),
            head(device) + R"("recentFailures":[],"volumes":[],"uploads":)" + kIdleUploads + "}");
}

TEST(DiagnosticsReport, CloudLinkAndFailures) {
  std::string device = DeviceId::generate().to_string();
  std::string linked = R"({"type":"linked","url":"https://c","deviceId":")" + device +
                       R"(","connected":true,"pendingChanges":3,"lastSyncedAt":null,"syncClipList":false})";
  // Unlike `lastSession` in the report, an empty `lastSyncedAt` is written as null; leaving it out
  // of the input gives the same record and the same output.
  EXPECT_EQ(round_trip<CloudLink>(linked), linked);
  EXPECT_EQ(round_trip<CloudLink>(R"({"type":"linked","url":"https://c","deviceId":")" + device +
                                  R"(","connected":true,"pendingChanges":3,"syncClipList":false})"),
            linked);
  // Several members are missing here, and the message names the first one after `url`.
  EXPECT_EQ(value_fault_of<CloudLink>(R"({"type":"linked","url":"u"})"), "missing field `deviceId`");
  EXPECT_EQ(value_fault_of<CloudLink>(R"({"type":"link"})"), "unknown variant `link`, expected `unlinked` or `linked`");

  std::string report = head(device) +
                       R"("recentFailures":[{"at":5,"source":"job","message":"export: disk full"}],"volumes":[],"uploads":)" +
                       kIdleUploads + "}";
  EXPECT_EQ(round_trip<DiagnosticsReport>(report), report);
}

TEST(SessionStats, AbsentMembersAndBrokenNumbers) {
  std::string id = SessionId::generate().to_string();
  std::string written = R"({"sessionId":")" + id +
                        R"(","kind":"full","game":null,"startedAt":1,"endedAt":2,"frames":120,"droppedFrames":0,)"
                        R"("encodeMsPerFrame":0.0,"fps":60.0,"bitrateKbps":8000,"gpuPercent":null,"peakMemory":null})";
  // Leaves out the three optional members and gives whole numbers for the floats. Reading it must
  // give the same record as `written`, which spells these out as null, 0.0 and 60.0.
  std::string sparse = R"({"sessionId":")" + id +
                       R"(","kind":"full","startedAt":1,"endedAt":2,"frames":120,"droppedFrames":0,)"
                       R"("encodeMsPerFrame":0,"fps":60,"bitrateKbps":8000})";
  EXPECT_EQ(round_trip<SessionStats>(sparse), written);
  // Works on a copy of `sparse` and replaces the four letters of `full`; the generated id holds
  // only hexadecimal digits and dashes, so it cannot match first.
  EXPECT_EQ(value_fault_of<SessionStats>(std::string(sparse).replace(sparse.find("full"), 4, "clip")),
            "unknown variant `clip`, expected `buffer` or `full`");

  auto stats = read<SessionStats>(written);
  EXPECT_EQ(read_last_session(json::to_json(stats)), stats);
  // NaN is written as null, and null is not accepted for a float. A stored session with such a
  // number therefore reads as no last session at all, the same result as for text that is not
  // JSON.
  stats.fps = std::numeric_limits<float>::quiet_NaN();
  std::string broken = json::to_json(stats);
  EXPECT_NE(broken.find(R"("fps":null)"), std::string::npos);
  EXPECT_EQ(read_last_session(broken), std::nullopt);
  EXPECT_EQ(read_last_session("not json"), std::nullopt);

  DiagnosticsReport r;
  // Searches for the name alone, so a `"lastSession":null` would fail this check too.
  EXPECT_EQ(json::to_json(r).find("lastSession"), std::string::npos);
  r.last_session = read<SessionStats>(written);
  EXPECT_NE(json::to_json(r).find(R"("lastSession":{"sessionId")"), std::string::npos);
}

}  // namespace
}  // namespace ovist_protocol::status
