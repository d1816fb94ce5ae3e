// setRole and the storage box's receiving commands: what they store, log and publish, their
// refusals, and that a failed store changes neither the keys nor the role held.
#include <gtest/gtest.h>

#include "orchestrator_state_support.h"
#include "recorder/role.h"

namespace ovist_recorder::testing {
namespace {

using api::ErrorCode;
using ovist_protocol::settings::DeviceRole;
using ovist_protocol::status::BufferState;

class RoleCommandsTest : public StateTest {
 protected:
  std::optional<std::string> meta(const std::string& key) {
    RawDb raw(db_path());
    return raw.one("SELECT value FROM meta WHERE key = '" + key + "'");
  }
  // Any later write to `meta` fails.
  void freeze_meta() {
    RawDb raw(db_path());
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
  EXPECT_EQ(tags(published()), std::vector<std::string>{"status"});
  EXPECT_EQ(log.with("INFO ovist_recorder::orchestrator::role: this PC's role changed role=storageBox").size(), 1u);

  EXPECT_EQ(answered(cmd::PauseReceiving{}).serialize(), R"({"type":"empty"})");
  EXPECT_EQ(meta("box_receiving"), "paused");
  EXPECT_EQ(tags(published()), std::vector<std::string>{"status"});
  EXPECT_EQ(log.with("storage box receiving changed receiving=paused").size(), 1u);

  // The same state again stores, logs and publishes nothing.
  freeze_meta();
  EXPECT_EQ(answered(cmd::PauseReceiving{}).serialize(), R"({"type":"empty"})");
  EXPECT_TRUE(answered(cmd::SetRole{DeviceRole::storage_box}).is<api::bodies::Status>());
  EXPECT_TRUE(published().empty());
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
  EXPECT_EQ(meta("box_receiving"), std::nullopt);
  EXPECT_FALSE(state().receiving.has_value());
  // A recorder has nothing to pause, and stores nothing for asking.
  freeze_meta();
  const api::ApiError only_a_box{ErrorCode::conflict, "only a storage box pauses receiving"};
  EXPECT_EQ(refused(cmd::PauseReceiving{}), only_a_box);
  EXPECT_EQ(refused(cmd::ResumeReceiving{}), only_a_box);
}

TEST_F(RoleCommandsTest, AFullSessionKeepsThePCARecorderWhileABufferIsStopped) {
  const auto session = SessionId::generate();
  run_capture(session, true);
  EXPECT_EQ(refused(cmd::SetRole{DeviceRole::storage_box}),
            (api::ApiError{ErrorCode::conflict,
                           "a full session is recording; stop it before this PC becomes a storage box"}));
  EXPECT_EQ(meta("device_role"), std::nullopt);
  EXPECT_FALSE(state().receiving.has_value());

  run_capture(session, false);
  const auto status = answered(cmd::SetRole{DeviceRole::storage_box});
  EXPECT_TRUE(status.get<api::bodies::Status>()->status.state.is<st::RecorderState::StorageBox>());
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Idle>(state().capture));
  EXPECT_TRUE(state().captures.contains(session));
}

TEST_F(RoleCommandsTest, AFailedStoreChangesNeitherKeyNorTheRoleHeld) {
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("INSERT INTO meta VALUES ('device_role', 'recorder'), ('box_receiving', 'stale')"), "");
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

  auto linked = cloud(true);
  ASSERT_TRUE(run(cmd::SetRole{DeviceRole::recorder}).has_value());
  EXPECT_EQ(linked->role(), DeviceRole::recorder);
  EXPECT_EQ(meta("cloud_role_dirty"), "1");
}

}  // namespace
}  // namespace ovist_recorder::testing
