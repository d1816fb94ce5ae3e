// The disk-full guard and recording that moves on to the next volume, over the simulated
// backend, a real library and real folders as volumes with drive figures from the test.
#include <gtest/gtest.h>

#include "orchestrator_volume_support.h"
#include "protocol/json.h"
#include "recorder/media/simulated/backend.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace cap = ::ovist_recorder::orchestrator::capture;
namespace slots = ::ovist_recorder::orchestrator::capture::slots;

// Tests set free space or drive figures, run one guard pass through guard(), then read the capture
// slot, the status JSON and the log. Nothing polls in the background, so a change in state between
// two checks comes from the calls the test makes.
class DiskGuardTest : public VolumeStateTest {
 protected:
  void SetUp() override {
    VolumeStateTest::SetUp();
    with_backend();
  }
  // The encoder fields are filled by hand from the simulated backend's runtime info. This has to
  // follow rebuild(), because the state that rebuild() sets up is the one the tests go on to use.
  void with_backend() {
    rebuild([&](orch::OrchestratorDeps& deps) { deps.backend = sim_; });
    auto encoders = wait(state().backend->runtime_info());
    state().hardware_encoder = encoders.encoder;
    state().cpu_encoder = encoders.cpu_encoder;
  }
  // The guard, and the start it may have left under way.
  void guard() {
    wait(orch::maintenance::guard_disk(state()));
    (void)settle_start();
  }
  // Comparing the state as JSON checks its type and its figures together, such as the free and
  // needed bytes of a full disk.
  std::string recorder_state() { return ovist_protocol::json::to_json(orch::build_status(state()).state); }
  void run_game() {
    orch::GameStarted game;
    game.game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"g"}, "Test game"};
    game.exe = "game.exe";
    game.pid = 4242;
    state().current_game = std::move(game);
  }
  // Stops what still records and lets its end be handled.
  void finish() {
    (void)cap::take_capture(state(), state());
    // Taking the capture out of its slot does not finish it: its entry stays in captures until its
    // end has been handled. Pumping until the map is empty lets a test read what that end wrote to
    // the library.
    EXPECT_TRUE(pump([&] { return state().captures.empty(); }));
  }
  std::string session_column(const SessionId& id, const std::string& column) {
    return one("SELECT " + column + " FROM sessions WHERE id = '" + id.to_string() + "'");
  }

  std::shared_ptr<media::simulated::SimulatedBackend> sim_ =
      std::make_shared<media::simulated::SimulatedBackend>(20.0, &rt_.blocking());
};

TEST_F(DiskGuardTest, BelowTheReserveTheRecorderStopsUnlessItIsPausedOrBlockedOtherwise) {
  const std::uint64_t reserve = state().config.min_free_bytes;
  // The reserve is pinned to 2 GiB (2 × 1024³ bytes) because the JSON below spells out both
  // figures: needed is the reserve and free is one byte less, 2147483647.
  ASSERT_EQ(reserve, 2'147'483'648u);
  const std::string full =
      R"({"type":"blocked","problem":{"type":"diskFull","free":2147483647,"needed":2147483648}})";
  struct Case {
    // Arrange runs after the slot, the captures and the free space have been reset, so it sets
    // only what makes its case special.
    std::string name;
    std::uint64_t free;
    std::function<void()> arrange;
    // The state's JSON after the guard; the full disk's when empty.
    std::string after;
  };
  const auto paused = [&] { state().capture = slots::Paused{st::PauseReason{st::PauseReason::Away{}}}; };
  const auto no_encoder = [&] { state().capture = slots::Blocked{st::Problem{st::Problem::NoHardwareEncoder{}}}; };
  // The limit itself still counts as enough room: free equal to the reserve leaves the recorder
  // waiting, while one byte less blocks it. A lost capture is replaced by the full disk, but a
  // pause and a missing hardware encoder keep their own state.
  const std::vector<Case> cases{
      {"waiting, free equal to the reserve", reserve, [] {}, R"({"type":"waitingForGame"})"},
      {"waiting", reserve - 1, [] {}, ""},
      {"recording", reserve - 1, [&] { run_capture(SessionId::generate(), true); }, ""},
      {"capture lost", reserve - 1,
       [&] { state().capture = slots::Blocked{st::Problem{st::Problem::CaptureLost{"gone"}}}; }, ""},
      {"paused", reserve - 1, paused, R"({"type":"paused","reason":{"type":"away"}})"},
      {"no hardware encoder", reserve - 1, no_encoder,
       R"({"type":"blocked","problem":{"type":"noHardwareEncoder"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one recorder state. Without this reset, the capture left draining by the
    // recording case would still be counted in the cases after it, which expect no captures.
    state().capture = slots::Idle{};
    state().captures.clear();
    state().disk.free = c.free;
    c.arrange();
    // Read before the guard runs, since the guard empties the slot this looks at.
    const bool recording = cap::running(state()) != nullptr;
    CapturedLog log;
    guard();
    EXPECT_EQ(recorder_state(), c.after.empty() ? full : c.after);
    // The warning goes with the change to the full-disk state: one line where the guard blocks,
    // none where the earlier state stands.
    EXPECT_EQ(log.matching({"WARN", "stopping: disk is full"}).size(), c.after.empty() ? 1u : 0u);
    // A stopped capture drains as usual: what it recorded is kept.
    EXPECT_EQ(state().captures.size(), recording ? 1u : 0u);
  }
}

TEST_F(DiskGuardTest, SpaceBackEndsTheBlockOnceAndRecordingStartsAgain) {
  const std::uint64_t reserve = state().config.min_free_bytes;
  // The block is put in the slot directly, with a stored free figure of 1 byte. What ends it is
  // the current figure in state().disk.free, set to exactly the reserve below.
  state().capture = slots::Blocked{st::Problem{st::Problem::DiskFull{ovist_protocol::Bytes{1}, ovist_protocol::Bytes{reserve}}}};
  // With a game already running, lifting the block leads to a new recording instead of to waiting
  // for a game.
  run_game();
  state().disk.free = reserve;
  CapturedLog log;
  guard();
  // The second pass finds no block left to lift, so the recovery is still logged just once.
  guard();
  EXPECT_EQ(log.matching({"disk space recovered"}).size(), 1u);
  ASSERT_NE(cap::running(state()), nullptr) << "automatic recording decided afresh";
  finish();
}

TEST_F(DiskGuardTest, TheGuardJudgesTheVolumeBeingRecordedTo) {
  const std::uint64_t reserve = state().config.min_free_bytes;
  const auto a = add_volume(data_dir() / "A");
  const auto b = add_volume(data_dir() / "B");
  // B is retiring, so its free space must not count for new footage, however much it has.
  listed(b.id).state = pl::VolumeState{pl::RetiringVolume{pl::RetiringFootage{pl::ExpireFootage{}}, 0}};
  settle();
  disk_->set(data_dir() / "A", {reserve - 1, 1ull << 40});
  disk_->set(data_dir() / "B", {1ull << 40, 1ull << 41});
  // The probe carries the drive figures set above into the recorder state, so it has to come after
  // them. A is one byte short of the reserve, while B has 1 TiB free of 2 TiB.
  wait(orch::maintenance::probe_disk(state()));
  run_capture(SessionId::generate(), true);
  // run_capture() is given no volume, so the test itself names A as the one being recorded to.
  state().recording_volume = a.id;
  // The roomy retiring volume does not hide the full one.
  EXPECT_EQ(orch::maintenance::judged_free(state()), reserve - 1);
  guard();
  EXPECT_NE(std::get_if<slots::Blocked>(&state().capture), nullptr);
}

class NextVolumeTest : public DiskGuardTest {
 protected:
  void SetUp() override {
    DiskGuardTest::SetUp();
    a_ = add_volume(data_dir() / "A");
    b_ = add_volume(data_dir() / "B", pl::VolumeRole::overflow);
  }
  // The running capture's session, after it started on A.
  SessionId record_on_a() {
    // start_recording() only sets the start going; the capture counts as running once
    // settle_start() has seen it through.
    EXPECT_TRUE(wait(cap::start_recording(state(), pl::SessionKind::full)));
    EXPECT_TRUE(settle_start());
    const auto* record = cap::running(state());
    EXPECT_NE(record, nullptr);
    EXPECT_EQ(state().recording_volume, a_.id);
    return record ? record->session_id : SessionId{};
  }
  // After the refresh the target for new recordings is B, while a capture already under way still
  // writes to A. That gap between record_target and recording_volume is what continue_on_next()
  // acts on.
  void fill_a() {
    disk_->set(data_dir() / "A", {state().config.min_free_bytes - 1, 1ull << 40});
    refresh();
    EXPECT_EQ(state().record_target, b_.id);
  }
  void continue_on_next() {
    wait(orch::volume_upkeep::continue_on_next_volume(state()));
    (void)settle_start();
  }

  pl::StorageVolume a_, b_;
};

TEST_F(NextVolumeTest, AFullVolumeHandsTheRecordingToTheNextOne) {
  const auto first = record_on_a();
  EXPECT_EQ(session_column(first, "volume_id"), a_.id.to_string());
  EXPECT_EQ(session_column(first, "dir"), (data_dir() / "A" / "sessions" / first.to_string()).string());

  // Room left: nothing moves.
  continue_on_next();
  ASSERT_NE(cap::running(state()), nullptr);
  EXPECT_EQ(cap::running(state())->session_id, first);

  fill_a();
  CapturedLog log;
  continue_on_next();
  EXPECT_EQ(log.matching({"WARN", "volume full or retiring: recording continues on the next volume",
                          "from=" + a_.id.to_string(), "to=" + b_.id.to_string()})
                .size(),
            1u);
  const auto* now = cap::running(state());
  ASSERT_NE(now, nullptr);
  // The move ends one session and starts another, so the second has its own id, row and folder on
  // B. It keeps the first one's kind, a full session.
  ASSERT_NE(now->session_id, first);
  EXPECT_TRUE(now->full_session);
  EXPECT_EQ(state().recording_volume, b_.id);
  const auto second = now->session_id;
  EXPECT_EQ(session_column(second, "volume_id"), b_.id.to_string());
  EXPECT_EQ(session_column(second, "dir"), (data_dir() / "B" / "sessions" / second.to_string()).string());
  finish();
  // The end time is written when the first capture's end is handled, so this can only be read
  // after finish().
  EXPECT_NE(session_column(first, "ended_at"), "<null>");
}

TEST_F(NextVolumeTest, ARecordingThatCannotMoveOnLeavesTheRecorderWaiting) {
  (void)record_on_a();
  fill_a();
  RawDb raw(db_path());
  // The trigger makes each later insert into sessions fail, so the next session cannot be stored.
  // It is added after record_on_a(), whose own row has to go in first.
  ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END"), "");
  CapturedLog log;
  continue_on_next();
  EXPECT_EQ(log.matching({"ERROR", "cannot continue recording on the next volume"}).size(), 1u);
  // The capture on A has already been taken out of its slot when the new start fails, and it is
  // not put back. It still drains to its end, as the last check shows.
  EXPECT_EQ(cap::running(state()), nullptr);
  EXPECT_EQ(recorder_state(), R"({"type":"waitingForGame"})");
  EXPECT_TRUE(pump([&] { return state().captures.empty(); }));
}

}  // namespace
}  // namespace ovist_recorder::testing
