// The recorder status built from the state, and its publication: only changes go out, capture
// events at most once a second, a storage box whatever the capture slot holds.
#include <gtest/gtest.h>

#include "orchestrator_state_support.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

using State = st::RecorderState;
using ovist_protocol::status::BufferState;

// Tests change the state's fields directly, then either call orch::build_status and compare what
// it returns, or publish and count what reached the subscriber. The publishing functions compare a
// fresh status with the state's `last_status`, so earlier publications in a test decide what a
// later one sends.
class StatusTest : public StateTest {
 protected:
  // Taking the published events also uses them up, so a count covers only what came since the
  // previous count.
  std::size_t statuses() {
    std::size_t n = 0;
    for (const auto& e : published()) n += e.is<st::DaemonEvent::Status>();
    return n;
  }
};

TEST_F(StatusTest, OnlyAChangedStatusIsSent) {
  // The first status always goes out.
  state().last_status.reset();
  orch::publish_status(state());
  // Nothing changed since the call above, so the status equals the kept one and stays unsent.
  orch::publish_status(state());
  EXPECT_EQ(statuses(), 1u);
  // A change undone before the next publication sends nothing.
  state().disk.free = 5;
  // Back to the value in the last status sent; the comparison looks at that status, not at the
  // writes in between.
  state().disk.free = 0;
  orch::publish_status(state());
  EXPECT_EQ(statuses(), 0u);
  state().disk.free = 5;
  orch::publish_status(state());
  ASSERT_TRUE(state().last_status.has_value());
  EXPECT_EQ(state().last_status->disk.free, 5u);
  EXPECT_EQ(statuses(), 1u);
}

TEST_F(StatusTest, CaptureEventsPublishAtMostOnceASecond) {
  const auto t0 = state().last_status_at;
  // Events every 100 ms, each with a new free size, so only the clock can hold one back. Those at
  // 1000, 2000 and 3000 ms (i = 10, 20, 30) go out: three in all.
  for (int i = 1; i <= 30; ++i) {
    state().disk.free = static_cast<std::uint64_t>(i);
    orch::publish_status_if_due(state(), t0 + std::chrono::milliseconds(100 * i));
  }
  EXPECT_EQ(statuses(), 3u);
  EXPECT_EQ(state().last_status_at, t0 + std::chrono::seconds(3));
  // Without a subscriber the status is still kept.
  sub_ = events::EventStream().subscribe();
  // `sub_` now listens to an unrelated stream, so nobody receives what this state publishes.
  state().disk.free = 99;
  orch::publish_status(state(), t0 + std::chrono::seconds(10));
  EXPECT_EQ(state().last_status->disk.free, 99u);
  EXPECT_EQ(state().last_status_at, t0 + std::chrono::seconds(10));
}

TEST_F(StatusTest, TheStateFollowsTheSlotAndAStorageBoxWins) {
  const auto session = SessionId::generate();
  const auto problem = st::Problem{st::Problem::DiskFull{Bytes{1}, Bytes{2}}};
  const auto reason = st::PauseReason{st::PauseReason::User{}};
  // Puts the capture into slot 0 to 4 and builds the status; the numbers index `want` below, so
  // the two orders must match.
  auto slot_state = [&](int slot) {
    switch (slot) {
      case 0: state().capture = orch::capture::slots::Idle{}; break;
      case 1: run_capture(session, true); break;
      case 2: run_capture(session, false); break;
      case 3: state().capture = orch::capture::slots::Paused{reason}; break;
      case 4: state().capture = orch::capture::slots::Blocked{problem}; break;
    }
    return orch::build_status(state()).state;
  };
  const State want[] = {
      State{State::WaitingForGame{}},
      State{State::Recording{session, std::nullopt, MediaTime{0}}},
      State{State::Buffering{session, std::nullopt, state().settings.capture.buffer}},
      State{State::Paused{reason}},
      State{State::Blocked{problem}},
  };
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(slot_state(slot), want[slot]) << slot;
  // `receiving` is set once and outlasts the slot changes, so it must win over all five.
  state().receiving = BufferState::paused;
  for (int slot = 0; slot < 5; ++slot)
    EXPECT_EQ(slot_state(slot), State{State::StorageBox{BufferState::paused}}) << slot;
}

TEST_F(StatusTest, EncoderAndProblemsComeFromThePreferenceAndTheCapture) {
  st::EncoderInfo hardware;
  hardware.vendor = st::EncoderVendor::nvidia;
  hardware.name = "NVENC";
  state().hardware_encoder = hardware;
  // A hardware encoder is known, but the cpu preference keeps it out of the status.
  state().settings.capture.encoder = ps::EncoderPreference::cpu;
  auto s = orch::build_status(state());
  EXPECT_FALSE(s.encoder.has_value());
  EXPECT_FALSE(s.cpu_encoder.has_value());
  state().settings.capture.encoder = ps::EncoderPreference::hardware;
  EXPECT_EQ(orch::build_status(state()).encoder, hardware);

  st::MediaRuntime runtime;
  runtime.missing_plugins = {"x264"};
  state().media_runtime = runtime;
  const auto lost = st::Problem{st::Problem::AudioDeviceLost{"mic"}};
  run_capture(SessionId::generate(), false);
  // std::get throws unless the slot holds Running, so run_capture has to come first.
  std::get<orch::capture::slots::Running>(state().capture).record->problems = {lost};
  s = orch::build_status(state());
  ASSERT_EQ(s.problems.size(), 2u);
  // The order is fixed: the media problem first, then those of the capture's record.
  EXPECT_EQ(s.problems[0], st::Problem{st::Problem::MediaPluginsMissing{{"x264"}}});
  EXPECT_EQ(s.problems[1], lost);
  // Without a running capture only the media problem stays.
  state().capture = orch::capture::slots::Paused{st::PauseReason{st::PauseReason::Away{}}};
  EXPECT_EQ(orch::build_status(state()).problems.size(), 1u);
}

TEST_F(StatusTest, ALiveUploadFarBehindIsABacklog) {
  const auto session = SessionId::generate();
  auto upload = [&](std::uint32_t segments, bool live) {
    st::UploadStatus u;
    // Another session, live and 40 segments behind. It must not raise the problem, since only the
    // running capture's session counts.
    u.sessions.push_back(st::SessionUpload{SessionId::generate(), true, 40, 0, 0, Bytes{900}, Bytes{0}});
    u.sessions.push_back(st::SessionUpload{session, live, segments, 0, 0, Bytes{5000}, Bytes{1000}});
    state().upload_status->set(std::move(u));
    return orch::build_status(state()).problems;
  };
  run_capture(session, true);
  // The backlog starts at 16 segments and reports the bytes still to go: 5000 - 1000 = 4000.
  EXPECT_EQ(upload(16, true), std::vector<st::Problem>{st::Problem{st::Problem::UploadBacklog{Bytes{4000}}}});
  EXPECT_TRUE(upload(15, true).empty());
  EXPECT_TRUE(upload(400, false).empty());
  state().capture = orch::capture::slots::Idle{};
  EXPECT_TRUE(upload(16, true).empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
