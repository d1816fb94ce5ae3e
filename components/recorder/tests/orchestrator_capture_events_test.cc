// The forwarding of a capture's events into the orchestrator's channel, and reports of sessions
// the orchestrator no longer follows.
#include <gtest/gtest.h>

#include "orchestrator_support.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace st = ovist_protocol::status;
using ovist_runtime::Task;

class CaptureEventsTest : public OrchestratorTest {
 protected:
  // Builds a sealed segment whose start follows from its number: segment 2 starts at 4'000'000 and
  // lasts 2'000'000. The path is only text and no file is written.
  static media::CaptureEvent sealed(const SessionId& s, std::uint32_t seq) {
    media::CaptureEvent::SegmentSealed e;
    e.segment = pl::SegmentInfo{s, SegmentSeq{seq}, MediaTime{seq * 2'000'000LL}, MediaTime{2'000'000}, Bytes{4096}};
    e.path = "/v/A/" + s.to_string() + "/" + std::to_string(seq) + ".mp4";
    return media::CaptureEvent{std::move(e)};
  }
};

TEST_F(CaptureEventsTest, ForwardingKeepsTheOrderAndEndsOnceAfterTheLastEvent) {
  auto state = loose_state();
  const auto s = SessionId::generate();
  // The run without events checks that the end is reported even for a capture that sent nothing.
  for (const int events : {3, 0}) {
    SCOPED_TRACE(events);
    auto [tx, rx] = ovist_runtime::mpsc::channel<media::CaptureEvent>(media::kCaptureEventCapacity);
    // The sends finish before anything receives, so they rely on the channel's capacity to hold
    // all the events.
    for (int i = 0; i < events; ++i) ASSERT_TRUE(wait(tx.send(sealed(s, static_cast<std::uint32_t>(i)))));
    { auto gone = std::move(tx); }
    // The block above destroyed the sender, so the receiver sees the channel close after the
    // queued events and this wait can return.
    wait(orch::capture::forward_capture_events(std::move(rx), state->inbox, s));
    for (int i = 0; i < events; ++i) {
      auto m = next_message(std::chrono::seconds(5));
      ASSERT_TRUE(m);
      const auto* e = std::get_if<orch::messages::CaptureEvent>(&m->value);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->session_id, s);
      EXPECT_EQ(std::get<media::CaptureEvent::SegmentSealed>(e->event.value).segment.seq.value, static_cast<std::uint32_t>(i));
    }
    auto end = next_message(std::chrono::seconds(5));
    ASSERT_TRUE(end);
    EXPECT_EQ(std::get<orch::messages::CaptureEnded>(end->value).session_id, s);
    // A short silence shows that the end is not reported a second time.
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));
  }
}

TEST_F(CaptureEventsTest, WithTheOrchestratorGoneTheForwardingEndsAtItsFirstSend) {
  auto state = loose_state();
  // Dropping the receiving side makes sends through the state's inbox fail.
  inbox_.reset();
  auto [tx, rx] = ovist_runtime::mpsc::channel<media::CaptureEvent>(media::kCaptureEventCapacity);
  const auto s = SessionId::generate();
  // One event has to be queued, as without it the forwarding would have nothing to send and would
  // wait on the open channel.
  ASSERT_TRUE(wait(tx.send(sealed(s, 0))));
  // The capture's sender stays open: only the failed send ends the task.
  wait(orch::capture::forward_capture_events(std::move(rx), state->inbox, s));
  SUCCEED();
}

TEST_F(CaptureEventsTest, ASegmentOfASessionWithoutCaptureLeavesNoRowAndNoEvent) {
  auto state = loose_state();
  // Subscribed before the event is handled, so a published event would be seen below.
  auto sub = events_.subscribe();
  // The session has a row but no capture record, so it is the missing capture that keeps the
  // segment out and not a missing session.
  const auto s = add_session();
  wait(orch::capture::on_capture_event(*state, orch::messages::CaptureEvent{s, sealed(s, 0)}));
  EXPECT_EQ(one("SELECT count(*) FROM segments"), "0");
  EXPECT_FALSE(sub.try_next());
}

}  // namespace
}  // namespace ovist_recorder::testing
