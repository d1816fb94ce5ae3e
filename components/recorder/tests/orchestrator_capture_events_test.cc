// Capture reports stored through the library: sealed segments, and the end of a session.
#include <gtest/gtest.h>

#include "orchestrator_support.h"
#include "recorder/orchestrator/capture_events.h"
#include "recorder/orchestrator/run.h"

namespace ovist_recorder::testing {
namespace {

namespace st = ovist_protocol::status;
using ovist_runtime::Task;

class CaptureEventsTest : public OrchestratorTest {
 protected:
  static media::CaptureEvent sealed(const SessionId& s, std::uint32_t seq, std::vector<std::uint32_t> evicted = {}) {
    media::CaptureEvent::SegmentSealed e;
    e.segment = pl::SegmentInfo{s, SegmentSeq{seq}, MediaTime{seq * 2'000'000LL}, MediaTime{2'000'000}, Bytes{4096}};
    e.path = "/v/A/" + s.to_string() + "/" + std::to_string(seq) + ".mp4";
    for (auto n : evicted)
      e.evicted.push_back(pl::SegmentInfo{s, SegmentSeq{n}, MediaTime{n * 2'000'000LL}, MediaTime{2'000'000}, Bytes{4096}});
    return media::CaptureEvent{std::move(e)};
  }
};

TEST_F(CaptureEventsTest, SealedSegmentsAreStoredAndEvictedOnesDropped) {
  auto state = loose_state();
  const auto s = add_session();
  wait(orch::capture::on_capture_event(*state, orch::messages::CaptureEvent{s, sealed(s, 0)}));
  wait(orch::capture::on_capture_event(*state, orch::messages::CaptureEvent{s, sealed(s, 1, {0})}));
  const auto where = " FROM segments WHERE session_id = '" + s.to_string() + "'";
  EXPECT_EQ(one("SELECT count(*)" + where), "2");
  EXPECT_EQ(one("SELECT count(*)" + where + " AND dropped_at IS NOT NULL"), "1");
}

TEST_F(CaptureEventsTest, SegmentOfAnUnknownSessionIsLoggedNotStored) {
  CapturedLog log("trace");
  auto state = loose_state();
  const auto s = SessionId::generate();
  wait(orch::capture::on_capture_event(*state, orch::messages::CaptureEvent{s, sealed(s, 0)}));
  const auto lines = log.with("cannot record sealed segment");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR ovist_recorder::orchestrator::capture: cannot record sealed segment session_id=" +
                          s.to_string()),
            std::string::npos)
      << lines[0];
}

TEST_F(CaptureEventsTest, EndedCaptureLeavesTheTableAndStoresItsStatistics) {
  auto state = loose_state();
  const auto s = add_session();
  auto record = std::make_unique<orch::CaptureRecord>();
  record->session_id = s;
  state->captures.emplace(s, std::move(record));
  st::SessionStats stats;
  stats.session_id = s;
  stats.frames = 600;
  wait(orch::capture::on_capture_ended(*state, orch::messages::CaptureEnded{
                                          s, orch::messages::SessionEnd{UnixMillis{9000}, MediaTime{4'000'000}, stats}}));
  EXPECT_TRUE(state->captures.empty());
  const auto stored = one("SELECT value FROM meta WHERE key = 'last_session_stats'");
  auto back = ovist_protocol::json::from_json<st::SessionStats>(stored);
  ASSERT_TRUE(back) << stored;
  EXPECT_EQ(*back, stats);
}

}  // namespace
}  // namespace ovist_recorder::testing
