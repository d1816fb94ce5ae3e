/*
 * Checks the upload status record and UploadAnnouncer, which decides when a new status is sent
 * out. The announcer is offered statuses with explicit times, so the tests need no waiting and can
 * hit the one second limit exactly. For each offer it answers announce, kept or dropped: it
 * compares the status with the last announced and the latest offered one, and holds back mere
 * progress until a second has passed since the last announcement. While progress is held back, due
 * tells when it may go out.
 */
#include "protocol/status/upload_status.h"

#include <gtest/gtest.h>

#include <string>

#include "read_helpers.h"

namespace ovist_protocol::status {
namespace {

using testing::value_fault_of;
using testing::read;
using testing::round_trip;

// The written form of a default UploadStatus, where an empty `capKbps` appears as null and is not
// left out.
const std::string kIdle =
    R"({"state":{"type":"idle"},"queuedBytes":0,"bytesPerSecond":0,"capKbps":null,"sessions":[],"clips":[]})";

// Already in written order, so a state in its written form gives a text that must come back
// unchanged.
std::string upload_with_state(const std::string& state) {
  return R"({"state":)" + state + R"(,"queuedBytes":0,"bytesPerSecond":0,"capKbps":null,"sessions":[],"clips":[]})";
}

TEST(UploadStatus, IdleStatusWritesEveryMember) {
  EXPECT_EQ(json::to_json(UploadStatus{}), kIdle);
  EXPECT_EQ(round_trip<UploadStatus>(R"({"state":{"type":"idle"},"queuedBytes":0,"bytesPerSecond":0,"sessions":[],"clips":[]})"),
            kIdle);
}

TEST(UploadStatus, StatesAndItems) {
  std::string sid = SessionId::generate().to_string(), cid = ClipId::generate().to_string();
  struct Case {
    std::string state;
    std::string expected;  // the written state, or the fault
  };
  // An empty `expected` means the state comes back as given, a leading brace means it is rewritten
  // to that form, and anything else is the whole fault message. Unknown members such as `extra`
  // and `x` are skipped. `retryAt` is signed and may be negative, but 1.0 is refused since it is
  // not an integer.
  const Case cases[] = {
      {R"({"type":"paused","reason":{"type":"offline","retryAt":-5}})", ""},
      {R"({"type":"paused","reason":{"type":"planLimit","limit":{"type":"storageFull","used":1,"limit":2}}})", ""},
      {R"({"type":"paused","reason":{"type":"planLimit","limit":{"type":"streamingNotIncluded"}}})", ""},
      {R"({"type":"paused","reason":{"type":"user","extra":1}})", R"({"type":"paused","reason":{"type":"user"}})"},
      {R"({"type":"uploading","x":[1]})", R"({"type":"uploading"})"},
      {R"({"type":"paused"})", "missing field `reason`"},
      {R"({"type":"paused","reason":{"type":"offline"}})", "missing field `retryAt`"},
      {R"({"type":"paused","reason":{"type":"offline","retryAt":1.0}})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"paused","reason":{"type":"planLimit"}})", "missing field `limit`"},
      {R"({"type":"paused","reason":{"type":"planLimit","limit":{"type":"shareLinks","limit":4294967296}}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"stopped"})", "unknown variant `stopped`, expected one of `idle`, `uploading`, `paused`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::string text = upload_with_state(c.state);
    if (c.expected.empty()) {
      EXPECT_EQ(round_trip<UploadStatus>(text), text);
    } else if (c.expected.front() == '{') {
      EXPECT_EQ(round_trip<UploadStatus>(text), upload_with_state(c.expected));
    } else {
      EXPECT_EQ(value_fault_of<UploadStatus>(text), c.expected);
    }
  }

  // 4294967295 is the largest segment count that fits u32; the two edits below each spoil one
  // member of this valid text.
  std::string items = R"({"state":{"type":"uploading"},"queuedBytes":10,"bytesPerSecond":3,"capKbps":800,"sessions":[)"
                      R"({"sessionId":")" + sid +
                      R"(","live":true,"segments":4294967295,"uploadedSegments":1,"failedSegments":0,"bytes":9,"uploadedBytes":2}],)"
                      R"("clips":[{"clipId":")" + cid + R"(","bytes":5,"uploadedBytes":0}]})";
  EXPECT_EQ(round_trip<UploadStatus>(items), items);
  std::string too_many = items;
  // Both numbers have ten digits, so the replacement changes the value and nothing around it.
  too_many.replace(too_many.find("4294967295"), 10, "4294967296");
  EXPECT_EQ(value_fault_of<UploadStatus>(too_many), "invalid value: integer `4294967296`, expected u32");
  std::string not_bool = items;
  // `live` holds the first `true` in the text. Numbers do not stand in for booleans.
  not_bool.replace(not_bool.find("true"), 4, "1");
  EXPECT_EQ(value_fault_of<UploadStatus>(not_bool), "invalid type: integer `1`, expected a boolean");
}

TEST(UploadAnnouncer, AnnouncesChangesAtOnceAndProgressOncePerSecond) {
  using Clock = UploadAnnouncer::Clock;
  using O = UploadAnnouncer::Outcome;
  UploadAnnouncer a;
  Clock::time_point t0{};
  UploadStatus s;
  s.state = UploadState{UploadState::Uploading{}};
  s.sessions.push_back(SessionUpload{SessionId::generate(), true, 4, 0, 0, Bytes{100}, Bytes{0}});
  EXPECT_EQ(a.offer(s, t0), O::announce);  // the first one
  // The same status again is dropped, whatever the time since the announcement.
  EXPECT_EQ(a.offer(s, t0 + std::chrono::milliseconds(10)), O::dropped);

  auto progress = s;
  progress.queued_bytes = Bytes{50};
  progress.bytes_per_second = 20;
  progress.sessions[0].uploaded_bytes = Bytes{50};
  // Only byte counts and the rate have moved, and 500 ms is within the second, so nothing is sent;
  // latest still gives the newest status.
  EXPECT_EQ(a.offer(progress, t0 + std::chrono::milliseconds(500)), O::kept);
  EXPECT_EQ(a.latest(), progress);
  progress.queued_bytes = Bytes{40};
  // Exactly 1000 ms after the first announcement counts as passed. This offer becomes the new
  // starting point for the second.
  EXPECT_EQ(a.offer(progress, t0 + std::chrono::milliseconds(1000)), O::announce);

  auto counted = progress;
  counted.sessions[0].uploaded_segments = 1;
  // Comes 100 ms after the last announcement and still goes out at once: a finished segment is a
  // change, not progress. The same holds below for the cap, the list of sessions and the state.
  EXPECT_EQ(a.offer(counted, t0 + std::chrono::milliseconds(1100)), O::announce);
  auto capped = counted;
  capped.cap_kbps = 100;
  EXPECT_EQ(a.offer(capped, t0 + std::chrono::milliseconds(1200)), O::announce);
  auto fewer = capped;
  fewer.sessions.clear();
  EXPECT_EQ(a.offer(fewer, t0 + std::chrono::milliseconds(1300)), O::announce);
  auto paused = fewer;
  paused.state = UploadState{UploadState::Paused{UploadPause{UploadPause::User{}}}};
  EXPECT_EQ(a.offer(paused, t0 + std::chrono::milliseconds(1400)), O::announce);
}

TEST(UploadAnnouncer, ProgressKeptWithinTheSecondGoesOutOnceItHasPassed) {
  using Clock = UploadAnnouncer::Clock;
  using O = UploadAnnouncer::Outcome;
  using std::chrono::milliseconds;
  const Clock::time_point t0{};
  const auto clip = ClipId::generate();
  // Two calls with the same number give equal statuses, because the clip id is generated once and
  // shared. `uploaded` must not exceed 100, or the unsigned subtraction wraps.
  const auto at = [&clip](std::uint64_t uploaded) {
    UploadStatus s;
    s.state = UploadState{UploadState::Uploading{}};
    s.queued_bytes = Bytes{100 - uploaded};
    s.clips.push_back(ClipUpload{clip, Bytes{100}, Bytes{uploaded}});
    return s;
  };
  UploadAnnouncer a;
  EXPECT_EQ(a.offer(at(10), t0), O::announce);
  // Nothing is held back after an announcement, so there is no time to wait for.
  EXPECT_EQ(a.due(), std::nullopt);
  EXPECT_EQ(a.offer(at(20), t0 + milliseconds(200)), O::kept);
  // The second runs from the announcement at 0 ms, not from the offer kept at 200 ms, so frequent
  // progress cannot push the time back.
  EXPECT_EQ(a.due(), t0 + milliseconds(1000));
  // Nothing moves: the same 20 % is offered again by every later pass.
  EXPECT_EQ(a.offer(at(20), t0 + milliseconds(600)), O::dropped);
  // Equal to the latest status but not to the announced one, which still shows 10, so it goes out
  // now that the second has passed. Dropping each repeated status would lose this last step.
  EXPECT_EQ(a.offer(at(20), t0 + milliseconds(1000)), O::announce);
  EXPECT_EQ(a.due(), std::nullopt);
  // 1500 ms have passed, but 20 is what was announced, so time alone causes no announcement.
  EXPECT_EQ(a.offer(at(20), t0 + milliseconds(2500)), O::dropped);

  // Back to what was announced before the second passed: kept, and nothing waits any more.
  EXPECT_EQ(a.offer(at(30), t0 + milliseconds(2600)), O::announce);
  EXPECT_EQ(a.offer(at(40), t0 + milliseconds(2700)), O::kept);
  // Differs from the latest status, 40, and so replaces it; since it equals the announced 30, the
  // waiting progress is cancelled.
  EXPECT_EQ(a.offer(at(30), t0 + milliseconds(2800)), O::kept);
  EXPECT_EQ(a.latest(), at(30));
  EXPECT_EQ(a.due(), std::nullopt);
  EXPECT_EQ(a.offer(at(30), t0 + milliseconds(4000)), O::dropped);
}

}  // namespace
}  // namespace ovist_protocol::status
