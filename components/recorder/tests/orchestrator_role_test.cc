// setRole and the storage box's receiving commands: what they store, log and publish, their
// refusals, that a failed store changes neither the keys nor the role held, and what a new role
// does to the global hotkeys and to automatic recording.
#include <gtest/gtest.h>

#include "hotkey_twin.h"
#include "orchestrator_state_support.h"
#include "recorder/media/simulated/backend.h"
#include "recorder/role.h"
#include "volume_support.h"

namespace ovist_recorder::testing {
namespace {

using api::ErrorCode;
using ovist_protocol::settings::DeviceRole;
using ovist_protocol::status::BufferState;

// The tests drive role commands through the StateTest fixture and check the result from outside:
// the reply, the `meta` rows read over a separate database connection, the published events, the
// log and the state in memory. SQLite triggers stand in for a failing disk, and also prove that a
// command writes nothing. Where a test starts from a given role, it both stores the role and
// builds the state with it, so that database and memory agree. RoleChangeTest adds a simulated
// backend and a hotkey twin, and runs one table of role changes over them.
class RoleCommandsTest : public StateTest {
 protected:
  // Opens its own connection for each read, so it sees what is stored, not what the state
  // believes. A missing row gives nullopt, which the tests keep apart from a stored value. The key
  // goes into the SQL as it stands, so it must hold no quote.
  std::optional<std::string> meta(const std::string& key) {
    RawDb raw(db_path());
    return raw.one("SELECT value FROM meta WHERE key = '" + key + "'");
  }
  // Any later write to `meta` fails.
  void freeze_meta() {
    // Triggers belong to the database, not to this connection, so they still bind the recorder's
    // own writes after `raw` is closed.
    RawDb raw(db_path());
    // A SQLite trigger covers one kind of statement, so three are needed. DELETE counts too,
    // because forgetting a pause removes a row.
    for (const char* op : {"INSERT", "UPDATE", "DELETE"})
      ASSERT_EQ(raw.exec(std::string("CREATE TRIGGER frozen_") + op + " BEFORE " + op +
                         " ON meta BEGIN SELECT RAISE(ABORT, 'meta is frozen'); END"),
                "");
  }
};

TEST_F(RoleCommandsTest, BecomingAStorageBoxPausingAndComingBackAfterARestart) {
  CapturedLog log("info");
  const auto status = answered(cmd::SetRole{DeviceRole::storage_box});
  EXPECT_NE(status.serialize().find(R"("state":{"type":"storageBox","receiving":"open"})"), std::string::npos)
      << status.serialize();
  EXPECT_EQ(meta("device_role"), "storageBox");
  // published() hands over only what came since the last call, so the same single tag is expected
  // again after the pause.
  EXPECT_EQ(tags(published()), std::vector<std::string>{"status"});
  EXPECT_EQ(log.with("INFO ovist_recorder::orchestrator::role: this PC's role changed role=storageBox").size(), 1u);

  EXPECT_EQ(answered(cmd::PauseReceiving{}).serialize(), R"({"type":"empty"})");
  EXPECT_EQ(meta("box_receiving"), "paused");
  EXPECT_EQ(tags(published()), std::vector<std::string>{"status"});
  EXPECT_EQ(log.with("storage box receiving changed receiving=Paused").size(), 1u);

  // The same state again stores, logs and publishes nothing.
  freeze_meta();
  // With `meta` frozen, any attempted write would turn this answer into an internal error, so
  // success shows that none was tried.
  EXPECT_EQ(answered(cmd::PauseReceiving{}).serialize(), R"({"type":"empty"})");
  // Asking for the role already held must not reopen a paused box.
  EXPECT_TRUE(answered(cmd::SetRole{DeviceRole::storage_box}).is<api::bodies::Status>());
  EXPECT_TRUE(published().empty());
  // The log keeps everything since the test began, so the count stays at the 1 seen earlier.
  EXPECT_EQ(log.with("receiving changed").size(), 1u);
  EXPECT_EQ(log.with("role changed").size(), 1u);

  // What a restart reads back: a paused box.
  EXPECT_EQ(meta("device_role"), "storageBox");
  EXPECT_EQ(meta("box_receiving"), "paused");
}

TEST_F(RoleCommandsTest, BecomingARecorderForgetsThePause) {
  ASSERT_TRUE(wait(role::persist(lib(), BufferState::paused)).has_value());
  build([](orch::OrchestratorDeps& d) { d.receiving = BufferState::paused; });
  const auto status = answered(cmd::SetRole{DeviceRole::recorder});
  EXPECT_TRUE(status.get<api::bodies::Status>()->status.state.is<st::RecorderState::WaitingForGame>());
  EXPECT_EQ(meta("device_role"), "recorder");
  // The row is removed, not set to "open", so no old pause is left for a later storage box.
  EXPECT_EQ(meta("box_receiving"), std::nullopt);
  EXPECT_FALSE(state().receiving.has_value());
  // A recorder has nothing to pause, and stores nothing for asking.
  freeze_meta();
  const api::ApiError only_a_box{ErrorCode::conflict, "only a storage box pauses receiving"};
  // Being `conflict` and not `internal`, the refusal comes before any write to the frozen table.
  EXPECT_EQ(refused(cmd::PauseReceiving{}), only_a_box);
  EXPECT_EQ(refused(cmd::ResumeReceiving{}), only_a_box);
}

TEST_F(RoleCommandsTest, AFullSessionKeepsThePCARecorderWhileABufferIsStopped) {
  const auto session = SessionId::generate();
  // The flag makes this a full session; false, further down, makes the same session a buffer,
  // which a role change may stop.
  run_capture(session, true);
  EXPECT_EQ(refused(cmd::SetRole{DeviceRole::storage_box}),
            (api::ApiError{ErrorCode::conflict,
                           "a full session is recording; stop it before this PC becomes a storage box"}));
  // No role was ever stored here, so a refusal that came after the write would leave a row.
  EXPECT_EQ(meta("device_role"), std::nullopt);
  EXPECT_FALSE(state().receiving.has_value());

  run_capture(session, false);
  const auto status = answered(cmd::SetRole{DeviceRole::storage_box});
  EXPECT_TRUE(status.get<api::bodies::Status>()->status.state.is<st::RecorderState::StorageBox>());
  // The slot is free at once, while the stopped session keeps its entry in `captures`. Code must
  // not take an idle slot to mean that no capture is left.
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Idle>(state().capture));
  EXPECT_TRUE(state().captures.contains(session));
}

TEST_F(RoleCommandsTest, AFailedStoreChangesNeitherKeyNorTheRoleHeld) {
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("INSERT INTO meta VALUES ('device_role', 'recorder'), ('box_receiving', 'stale')"), "");
  // Only the removal of `box_receiving` fails, so writing `device_role` could succeed by itself.
  // The check that it still reads "recorder" shows that both keys change together or not at all.
  ASSERT_EQ(raw.exec("CREATE TRIGGER keep BEFORE DELETE ON meta WHEN OLD.key = 'box_receiving' "
                     "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"),
            "");
  EXPECT_EQ(refused(cmd::SetRole{DeviceRole::storage_box}),
            (api::ApiError{ErrorCode::internal, "internal error: database error: disk I/O error"}));
  EXPECT_EQ(meta("device_role"), "recorder");
  EXPECT_EQ(meta("box_receiving"), "stale");
  EXPECT_FALSE(state().receiving.has_value());
  EXPECT_TRUE(published().empty());

  // The same for a storage box that fails to pause.
  ASSERT_EQ(raw.exec("DROP TRIGGER keep"), "");
  // The trigger has to be dropped first, because storing an open box deletes the stale
  // `box_receiving` row. Open is stored as no row, hence the nullopt at the end of the test.
  ASSERT_TRUE(wait(role::persist(lib(), BufferState::open)).has_value());
  build([](orch::OrchestratorDeps& d) { d.receiving = BufferState::open; });
  ASSERT_EQ(raw.exec("CREATE TRIGGER full BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'disk is full'); END"), "");
  EXPECT_EQ(refused(cmd::PauseReceiving{}), (api::ApiError{ErrorCode::internal, "internal error: database error: disk is full"}));
  EXPECT_EQ(state().receiving, BufferState::open);
  EXPECT_EQ(meta("box_receiving"), std::nullopt);
}

TEST_F(RoleCommandsTest, TheCloudLinkLearnsTheRoleAndALinkedPCMarksItForTheCloud) {
  auto unlinked = cloud(false);
  ASSERT_TRUE(run(cmd::SetRole{DeviceRole::storage_box}).has_value());
  EXPECT_EQ(unlinked->role(), DeviceRole::storage_box);
  EXPECT_EQ(meta("cloud_role_dirty"), std::nullopt);

  // The state is a storage box by now, so the next command is a real change of role and not a
  // repeat.
  auto linked = cloud(true);
  ASSERT_TRUE(run(cmd::SetRole{DeviceRole::recorder}).has_value());
  EXPECT_EQ(linked->role(), DeviceRole::recorder);
  EXPECT_EQ(meta("cloud_role_dirty"), "1");
}

// Over the simulated backend, so that automatic recording really starts a buffer.
class RoleChangeTest : public RoleCommandsTest {
 protected:
  // A new state holding `box`'s role, with a buffer between games wanted or not.
  void build_as(bool box, bool desktop_buffer) {
    ASSERT_TRUE(wait(role::persist(lib(), box ? role::Receiving{BufferState::open} : role::Receiving{})).has_value());
    scopes_.pc.capture.recording =
        desktop_buffer
            ? ps::RecordingSettings{ps::RecordingMode::replay_buffer,
                                    ps::BetweenGames{ps::DesktopReplayBuffer{ps::Smoothness::smooth}}}
            : ps::RecordingSettings{ps::RecordingMode::replay_buffer, ps::BetweenGames{ps::BetweenGames::Nothing{}}};
    build([&](orch::OrchestratorDeps& d) {
      d.backend = sim_;
      if (box) d.receiving = BufferState::open;
    });
    state().executor = rt_.executor();
    auto encoders = wait(state().backend->runtime_info());
    state().hardware_encoder = encoders.encoder;
    state().cpu_encoder = encoders.cpu_encoder;
    state().disk_space = std::make_shared<FakeDiskSpace>();
    // A fresh twin for each state, so that `updates` counts only what this row's command pushed.
    twin_ = std::make_shared<HotkeyTwin>();
    state().hotkey_service = twin_;
  }
  const orch::capture::CaptureRecord* current() { return orch::capture::running(state()); }
  // Must run before the next state is built, so that no capture of one row is still ending in the
  // next.
  void finish_all() {
    (void)orch::capture::take_capture(state(), state());
    EXPECT_TRUE(pump([&] { return state().captures.empty(); }));
  }

  std::shared_ptr<HotkeyTwin> twin_;
  std::shared_ptr<media::simulated::SimulatedBackend> sim_ =
      std::make_shared<media::simulated::SimulatedBackend>(20.0, &rt_.blocking());
};

TEST_F(RoleChangeTest, ANewRoleRenewsTheHotkeysAndARecorderRecordsWhatItsSettingsWant) {
  enum class Keys { untouched, none, the_settings };
  // `from_box` and `desktop_buffer` set the scene, `to` is the role asked for, and `keys` and
  // `records` are what must hold afterwards.
  struct Row {
    const char* name;
    bool from_box;
    DeviceRole to;
    bool desktop_buffer;
    Keys keys;
    bool records;
  };
  const Row rows[] = {
      {"a recorder with a buffer becomes a storage box: no keys, no buffer", false, DeviceRole::storage_box, true,
       Keys::none, false},
      {"a storage box becomes a recorder: its keys, and the buffer its settings want", true, DeviceRole::recorder,
       true, Keys::the_settings, true},
      {"a storage box becomes a recorder that records nothing between games", true, DeviceRole::recorder, false,
       Keys::the_settings, false},
      {"a recorder asked again: its buffer goes on, nothing is pushed", false, DeviceRole::recorder, true,
       Keys::untouched, true},
      {"a storage box asked again", true, DeviceRole::storage_box, true, Keys::untouched, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    build_as(row.from_box, row.desktop_buffer);
    // As after start-up: a recorder already records what its settings want.
    wait(orch::capture::auto_start(state()));
    (void)settle_start();
    // The id is copied, because the record behind current() may be gone after the command.
    const auto before = current() ? std::optional(current()->session_id) : std::nullopt;

    const auto reply = answered(cmd::SetRole{row.to});
    const auto* status = reply.get<api::bodies::Status>();
    ASSERT_NE(status, nullptr);
    switch (row.keys) {
      case Keys::untouched:
        EXPECT_TRUE(twin_->updates.empty());
        break;
      case Keys::none:
        // Taking the keys away is itself one update, with no actions in it; no update at all would
        // leave the old keys in force.
        ASSERT_EQ(twin_->updates.size(), 1u);
        EXPECT_TRUE(twin_->updates[0].actions.empty());
        break;
      case Keys::the_settings: {
        const auto& pc = state().pc_settings;
        ASSERT_EQ(twin_->updates.size(), 1u);
        EXPECT_FALSE(twin_->updates[0].actions.empty());
        EXPECT_EQ(twin_->updates[0].actions, pc.hotkeys.effective_bindings(pc.audio.push_to_talk).actions);
        break;
      }
    }
    EXPECT_EQ(current() != nullptr, row.records);
    // The buffer the new role's settings want runs once its start has ended.
    const auto after = answered(cmd::GetStatus{});
    const auto* now = after.get<api::bodies::Status>();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->status.state.is<st::RecorderState::Buffering>(), row.records) << after.serialize();
    if (current()) {
      EXPECT_TRUE(current()->automatic);
      // Only the recorder asked again has a buffer both before and after. A box that becomes a
      // recorder had none, so there is no id to compare.
      if (before) {
        EXPECT_EQ(current()->session_id, *before) << "the same role leaves the buffer alone";
      }
    }
    finish_all();
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
