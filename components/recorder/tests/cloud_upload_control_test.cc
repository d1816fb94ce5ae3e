// The upload worker's shared pieces: the rule that sorts a failed cloud operation into an
// outcome, the retry delays, the state and status it derives in each pass, and the control block's
// switches and wake-ups.
#include <gtest/gtest.h>

#include "cloud_support.h"
#include "recorder/cloud/upload/control.h"
#include "recorder/cloud/upload/status.h"
#include "recorder/cloud/upload/work.h"
#include "recorder/cloud/upload/worker.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::testing {
namespace {

namespace w = cloud::upload::worker;
namespace st = ovist_protocol::status;
using cloud::client::CloudError;
using Kind = w::UploadOutcome::Kind;

// A plan limit carried by the error decides before its status is looked at: the same 503 "busy" is
// refused with the limit and offline without it. Without a limit, 502, 503, 504 and an unreachable
// cloud count as offline, while 500, 404, a storage 403, an i/o error and a checksum mismatch
// count as failed.
TEST(UploadOutcomeRule, TheLimitFirstThenTheStatus) {
  const st::PlanLimit full{st::PlanLimit::StorageFull{900, 500}};
  struct Case {
    CloudError error;
    Kind kind;
  };
  const Case cases[] = {
      {CloudError::answered(503, "busy", full), Kind::refused},
      {CloudError::answered(402, "full", full), Kind::refused},
      {CloudError::answered(503, "busy"), Kind::offline},
      {CloudError::answered(502, "bad gateway"), Kind::offline},
      {CloudError::answered(504, "timeout"), Kind::offline},
      {CloudError::answered(500, "boom"), Kind::failed},
      {CloudError::answered(404, "gone"), Kind::failed},
      {CloudError::unreachable("refused"), Kind::offline},
      {CloudError::storage(503, "slow down"), Kind::offline},
      {CloudError::storage(403, "denied"), Kind::failed},
      {CloudError::io("/c.mp4", "gone"), Kind::failed},
      {CloudError::checksum_mismatch(), Kind::failed},
  };
  for (const auto& c : cases) {
    const auto outcome = w::outcome_of(c.error);
    EXPECT_EQ(outcome.kind, c.kind) << c.error.display();
    // The outcome's text is the error's own display, whatever the kind.
    EXPECT_EQ(outcome.text, c.error.display());
  }
  // A refused outcome also hands on the limit itself, which the table above does not check.
  EXPECT_EQ(w::outcome_of(CloudError::answered(402, "full", full)).limit, std::optional<st::PlanLimit>(full));
}

TEST(UploadRetries, TwoToTheAttemptsAtMostFiveMinutes) {
  // The delay doubles per attempt until the cap cuts in: 8 attempts give 256 seconds, 9 would give
  // 512 and are held to 300. UINT32_MAX guards the exponent: shifting by 64 or more is undefined
  // in C++, so the attempts have to be bounded before the power is taken, not after.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 1},  {1, 2},   {2, 4},   {4, 16},  {8, 256},
                                                           {9, 300}, {10, 300}, {20, 300}, {UINT32_MAX, 300}};
  for (const auto& [attempts, seconds] : cases) EXPECT_EQ(w::retry_delay_seconds(attempts), seconds) << attempts;
}

TEST(UploadState, TheFirstReasonThatHoldsWins) {
  const st::PlanLimit full{st::PlanLimit::StorageFull{900, 500}};
  const st::PlanLimit streaming{st::PlanLimit::StreamingNotIncluded{}};
  struct Case {
    w::StateInputs in;
    std::string json;
  };
  // Each row clears the reason that won the row above and leaves the later ones set, so a change
  // in the order of the checks fails at least one row. The fields are filled by position, so a new
  // or moved member of StateInputs shifts the meaning of each row.
  const Case cases[] = {
      {{false, false, true, ovist_protocol::UnixMillis{5}, full, streaming}, R"({"type":"idle"})"},
      {{true, false, true, ovist_protocol::UnixMillis{5}, full, streaming}, R"({"type":"paused","reason":{"type":"signedOut"}})"},
      {{true, true, true, ovist_protocol::UnixMillis{5}, full, streaming}, R"({"type":"paused","reason":{"type":"user"}})"},
      {{true, true, false, ovist_protocol::UnixMillis{5}, full, streaming},
       R"({"type":"paused","reason":{"type":"offline","retryAt":5}})"},
      {{true, true, false, std::nullopt, full, streaming},
       R"({"type":"paused","reason":{"type":"planLimit","limit":{"type":"storageFull","used":900,"limit":500}}})"},
      {{true, true, false, std::nullopt, std::nullopt, streaming},
       R"({"type":"paused","reason":{"type":"planLimit","limit":{"type":"streamingNotIncluded"}}})"},
      {{true, true, false, std::nullopt, std::nullopt, std::nullopt}, R"({"type":"uploading"})"},
  };
  // The whole JSON text is compared, so the names and order of the members are held too.
  for (const auto& c : cases) EXPECT_EQ(ovist_protocol::json::to_json(w::upload_state(c.in)), c.json);
}

TEST(UploadStatus, RunningBytesAreAddedWithinEachEntry) {
  const auto session = *ovist_protocol::SessionId::parse("0190c2a4-7e7b-7c3e-9a41-000000000003");
  const auto clip = *ovist_protocol::ClipId::parse("0190c2a4-7e7b-7c3e-9a41-000000000004");
  library::uploads::UploadQueueSummary summary;
  summary.sessions.push_back(st::SessionUpload{session, true, 3, 1, 0, ovist_protocol::Bytes{100}, ovist_protocol::Bytes{40}});
  summary.clips.push_back(st::ClipUpload{clip, ovist_protocol::Bytes{50}, ovist_protocol::Bytes{0}});
  // What is left of both entries: 100 less 40 for the session and 50 less 0 for the clip.
  summary.queued_bytes = ovist_protocol::Bytes{110};
  // The session's 40 and 80 make 120, held to its total of 100; the clip's 0 and 70 are held to
  // 50. The 5 bytes of derivatives count in the 155 taken off the queue, a subtraction that would
  // wrap in unsigned arithmetic without a floor.
  const std::vector<w::RunningUpload> running = {{w::UploadItem::session(session), 80},
                                                 {w::UploadItem::clip(clip), 70},
                                                 {w::UploadItem::derivatives(session), 5}};
  auto status = w::upload_status(st::UploadState{st::UploadState::Uploading{}}, summary, running, 1234, 400);
  EXPECT_EQ(status.sessions[0].uploaded_bytes.value, 100u);  // not 120
  EXPECT_EQ(status.clips[0].uploaded_bytes.value, 50u);      // not 70
  EXPECT_EQ(status.queued_bytes.value, 0u);                  // 110 less 155, never below 0
  EXPECT_EQ(status.bytes_per_second, 1234u);
  EXPECT_EQ(status.cap_kbps, std::optional<std::uint32_t>(400));
  // The rate shows only while uploading.
  status = w::upload_status(st::UploadState{st::UploadState::Idle{}}, summary, {}, 1234, std::nullopt);
  EXPECT_EQ(status.bytes_per_second, 0u);
  // With nothing running, the same summary gives its full 110 again.
  EXPECT_EQ(status.queued_bytes.value, 110u);
}

// The test keeps its own pointer to the pacer it gives the control, so it can read there what
// set_cap did. Members are built in the order declared, so pacer_ has to stand before control_.
class UploadControlTest : public ::testing::Test {
 protected:
  // Whether the wake-up holds a permit now (taking it).
  bool woken() {
    return rt_.block_on([](ovist_runtime::sync::Notify& n) -> ovist_runtime::Task<bool> {
      // Index 0 is the notification, so a permit left before this call counts as woken; without
      // one, the sleep ends the wait after 20 ms.
      auto first = co_await ovist_runtime::select(n.notified(), ovist_runtime::time::sleep(std::chrono::milliseconds(20)));
      co_return first.index() == 0;
    }(control_.wake_notification()));
  }
  ovist_runtime::Runtime rt_{ovist_runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
  std::shared_ptr<cloud::upload::pace::Pacer> pacer_ = std::make_shared<cloud::upload::pace::Pacer>();
  cloud::upload::UploadControl control_{pacer_, std::make_shared<cloud::upload::RateMeter>()};
};

TEST_F(UploadControlTest, ChangesWakeTheWorkerRepeatsDoNot) {
  // A cap of 0 is raised to 1 kbps, which is 1000 bits or 125 bytes a second, so it still lets
  // uploads creep on. Only nullopt lifts the cap.
  EXPECT_TRUE(control_.set_cap(0));
  EXPECT_EQ(pacer_->rate(), std::optional<std::uint64_t>(125));
  EXPECT_EQ(pacer_->cap_kbps(), std::optional<std::uint32_t>(1));
  EXPECT_TRUE(woken());
  EXPECT_FALSE(control_.set_cap(1));  // the cap in effect already
  // 0 is compared after it is raised to 1, so it changes nothing.
  EXPECT_FALSE(control_.set_cap(0));
  EXPECT_FALSE(woken());
  EXPECT_TRUE(control_.set_cap(std::nullopt));
  EXPECT_EQ(pacer_->rate(), std::nullopt);
  EXPECT_TRUE(woken());

  control_.set_capturing(true);
  control_.set_capturing(true);
  // This takes the permit, so the next check finds none left from the two calls.
  EXPECT_TRUE(woken());
  EXPECT_FALSE(woken());
  // A playback's start is counted without a wake-up; its end, which brings the count back to 0,
  // wakes the worker.
  control_.playback_started();
  EXPECT_FALSE(woken());
  EXPECT_EQ(control_.playbacks(), 1u);
  control_.playback_ended();
  EXPECT_TRUE(woken());
  EXPECT_EQ(control_.playbacks(), 0u);
}

}  // namespace
}  // namespace ovist_recorder::testing
