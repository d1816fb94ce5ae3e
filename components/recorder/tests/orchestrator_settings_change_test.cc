// Settings changes through the three commands: the checks that come before anything is stored,
// the scopes stored only when they changed (in one transaction with the cloud mark), the held
// settings and the events that follow.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "orchestrator_state_support.h"
#include "volume_support.h"
#include "hotkey_twin.h"
#include "recorder/library/changes.h"
#include "recorder/sounds/cues.h"

namespace ovist_recorder::testing {
namespace {

namespace bodies = api::bodies;
using api::ErrorCode;

namespace hk = ovist_protocol::hotkeys;

// Builds a finding on the first key of the first action. `at(0)` throws on an empty list, so
// `bindings` needs at least one action with at least one key. `owner` is what lets a test tell a
// finding sent by a client from one made by the scan.
hk::HotkeyConflict conflict_on(const hk::HotkeyBindings& bindings, std::string owner) {
  return hk::HotkeyConflict{bindings.actions.at(0).action, bindings.actions.at(0).bindings.at(0),
                            hk::ConflictReason{hk::SystemConflict{std::move(owner)}}};
}

// `scopes_` is the baseline here: after SetUp it equals the held documents. Tests copy it to make
// a change and compare against it to show that nothing moved, so a test must not edit it in place.
class SettingsChangeTest : public StateTest {
 protected:
  // As after the start-up recovery: the stored PC document carries its volume list.
  void SetUp() override {
    // The base set-up has to run first: it restores `scopes_` from the library, and the `build`
    // below makes a second state from those scopes that replaces the first.
    StateTest::SetUp();
    // Fixed drive figures: the machine's free space moves between two changes, and a changed
    // figure is a status change.
    build([](orch::OrchestratorDeps& deps) { deps.disk_space = std::make_shared<FakeDiskSpace>(); });
    ASSERT_TRUE(run(cmd::UpdatePcSettings{state().pc_settings}).has_value());
    // `scopes_.pc` dates from before the command above, so it is read again. Without this, sending
    // it back would count as a change in the tests that rely on an unchanged document.
    scopes_.pc = state().pc_settings;
    (void)published();
  }
  // The value is joined with its timestamp, so a row rewritten with the same value but a new time
  // also compares as different.
  std::string row(const std::string& scope) {
    return one("SELECT value || '@' || updated_at FROM scoped_settings WHERE scope = '" + scope + "'");
  }
  // The clip list sync stored off; the cloud side's flag is off already.
  ps::PcSettings sync_off() {
    auto pc = state().pc_settings;
    pc.sync_clip_list = false;
    EXPECT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
    (void)published();
    // This is the document as sent, not a fresh copy of the held one. Callers flip the flag in it
    // and send it again, and the events of this first change are already drained.
    return pc;
  }
  // Shared between the state and the test, so the test can script findings and read what the
  // service was given. It is installed after SetUp, so the command run there is not in its records
  // and the counts start at zero.
  std::shared_ptr<HotkeyTwin> hotkey_twin() {
    auto twin = std::make_shared<HotkeyTwin>();
    state().hotkey_service = twin;
    return twin;
  }
};

TEST_F(SettingsChangeTest, ARefusedCheckStoresAndPublishesNothing) {
  // Both rows are read before the first command, so the comparisons at the end cover all three
  // refusals at once.
  const auto account_row = row("account"), pc_row = row("pc");
  auto account = scopes_.account;
  // Zero is the nearest value below the allowed 1 to 500. The frame rate of 0 further down sits
  // just below its range of 1 to 240 in the same way, once through the combined view and once
  // through the PC scope.
  account.sharing.discord_max_megabytes = 0;
  EXPECT_EQ(refused(cmd::UpdateAccountSettings{account}),
            (api::ApiError{ErrorCode::bad_request, "sharing.discordMaxMegabytes must be 1 to 500"}));
  auto combined = ps::Settings::from_scopes(scopes_.pc, scopes_.account);
  combined.capture.fps = 0;
  EXPECT_EQ(refused(cmd::UpdateSettings{combined}),
            (api::ApiError{ErrorCode::bad_request, "capture.fps must be within 1..=240, got 0"}));
  auto pc = scopes_.pc;
  pc.capture.fps = 0;
  EXPECT_EQ(refused(cmd::UpdatePcSettings{pc}).message, "capture.fps must be within 1..=240, got 0");
  EXPECT_EQ(row("account"), account_row);
  EXPECT_EQ(row("pc"), pc_row);
  EXPECT_EQ(state().account_settings, scopes_.account);
  EXPECT_EQ(state().pc_settings, scopes_.pc);
  EXPECT_TRUE(published().empty());
}

TEST_F(SettingsChangeTest, TheHeldScopeAgainWritesNothingAndAnnouncesOnlyTheView) {
  RawDb raw(db_path());
  // With this trigger in place an update of either row aborts, so a needless write would turn the
  // commands below into errors instead of passing unnoticed.
  ASSERT_EQ(raw.exec("CREATE TRIGGER frozen BEFORE UPDATE ON scoped_settings BEGIN SELECT RAISE(ABORT, 'frozen'); END"),
            "");
  EXPECT_EQ(answered(cmd::UpdatePcSettings{scopes_.pc}), api::ResponseBody{bodies::PcSettings{scopes_.pc}});
  EXPECT_EQ(answered(cmd::UpdateAccountSettings{scopes_.account}),
            api::ResponseBody{bodies::AccountSettings{scopes_.account}});
  // One event for each command. The scope events `pcSettingsChanged` and `accountSettingsChanged`
  // are missing because neither scope differs from the held one.
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"settingsChanged", "settingsChanged"}));
}

TEST_F(SettingsChangeTest, AChangedScopeIsStoredAndAnnouncedBeforeTheReply) {
  // The cues start from the sounds held before the change, so the check on the pack below shows
  // that the command hands the new sounds to a running player. TearDown stops them.
  state().sound_cues = sounds::start(rt_.executor(), sounds::log_only_player(), events_.subscribe(), scopes_.pc.sounds);
  auto pc = scopes_.pc;
  pc.capture.fps = 30;
  pc.sounds.pack = ps::SoundPack::chime;
  const auto reply = answered(cmd::UpdatePcSettings{pc});
  EXPECT_EQ(reply.get<bodies::PcSettings>()->settings.capture.fps, 30u);
  EXPECT_EQ(state().settings.capture.fps, 30u);
  EXPECT_EQ(one("SELECT value FROM scoped_settings WHERE scope = 'pc'"), ovist_protocol::json::to_json(state().pc_settings));
  // `published` drains the subscription, so the list is kept in a variable for the two checks that
  // need it.
  const auto events = published();
  EXPECT_EQ(tags(events), (std::vector<std::string>{"settingsChanged", "pcSettingsChanged"}));
  EXPECT_EQ(events.at(0).get<st::DaemonEvent::SettingsChanged>()->settings, state().settings);
  EXPECT_EQ(state().sound_cues->settings->get().pack, ps::SoundPack::chime);

  // The combined view splits into both scopes; what it lacks keeps the held values.
  auto combined = state().settings;
  // The frame rate belongs to the PC scope and the games to the account scope, so this one command
  // has to change both.
  combined.capture.fps = 48;
  combined.games = {ps::GameSettings{ovist_protocol::GameId{"cs2"}, true, {"kill"}}};
  const auto view = answered(cmd::UpdateSettings{combined});
  EXPECT_EQ(view.get<bodies::Settings>()->settings, state().settings);
  EXPECT_EQ(state().pc_settings.capture.fps, 48u);
  EXPECT_EQ(state().account_settings.games, combined.games);
  EXPECT_EQ(state().account_settings.sharing, scopes_.account.sharing);
  // One `settingsChanged` covers the whole command, followed by one event for each changed scope,
  // the account before the PC.
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"settingsChanged", "accountSettingsChanged", "pcSettingsChanged"}));
  EXPECT_EQ(one("SELECT value FROM scoped_settings WHERE scope = 'account'"),
            ovist_protocol::json::to_json(state().account_settings));
}

// In the first half the state has no cloud handle at all; `cloud(true)` then supplies a linked
// one. The change must be stored in both halves, but only the second leaves the mark.
TEST_F(SettingsChangeTest, AnAccountChangeIsMarkedForTheCloudOnlyWhileLinked) {
  auto account = scopes_.account;
  account.sharing.discord_max_megabytes = 9;
  ASSERT_TRUE(run(cmd::UpdateAccountSettings{account}).has_value());
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_account_settings_dirty'"), "<null>");
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"settingsChanged", "accountSettingsChanged"}));
  cloud(true);
  // The value has to differ from the 9 stored above. Sending 9 again would leave the scope
  // unchanged, and an unchanged scope is not written and so not marked.
  account.sharing.discord_max_megabytes = 10;
  ASSERT_TRUE(run(cmd::UpdateAccountSettings{account}).has_value());
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_account_settings_dirty'"), "1");
}

TEST_F(SettingsChangeTest, BothScopesAreStoredTogetherOrNotAtAll) {
  const auto account_row = row("account");
  RawDb raw(db_path());
  // Only the PC row fails; an update of the account row would go through. An untouched account row
  // afterwards therefore means that the two writes share one transaction.
  ASSERT_EQ(raw.exec("CREATE TRIGGER no_pc BEFORE UPDATE ON scoped_settings WHEN NEW.scope = 'pc' "
                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"),
            "");
  auto combined = state().settings;
  // Both scopes need a real change, as an unchanged one is not written and the test would no
  // longer show a half-finished store.
  combined.capture.fps = 48;
  combined.games = {ps::GameSettings{ovist_protocol::GameId{"cs2"}, true, {}}};
  EXPECT_EQ(refused(cmd::UpdateSettings{combined}),
            (api::ApiError{ErrorCode::internal, "internal error: database error: database or disk is full"}));
  EXPECT_EQ(row("account"), account_row);
  EXPECT_EQ(state().account_settings, scopes_.account);
  EXPECT_EQ(state().settings, ps::Settings::from_scopes(scopes_.pc, scopes_.account));
  EXPECT_TRUE(published().empty());
}


TEST_F(SettingsChangeTest, AMissingRecordingModeIsFilledAndGameWindowIsStoredAsAuto) {
  using Mode = ps::RecordingMode;
  const ps::RecordingSettings desktop_smooth{Mode::replay_buffer, ps::BetweenGames{ps::DesktopReplayBuffer{ps::Smoothness::smooth}}};
  const ps::RecordingSettings nothing{Mode::replay_buffer, ps::BetweenGames{ps::BetweenGames::Nothing{}}};
  const ps::RecordingSettings full{Mode::full_sessions, ps::BetweenGames{ps::BetweenGames::Nothing{}}};
  // `stored` is the mode in the held document before the command, `source` is what the client
  // sends, and `want` is the mode held afterwards. The client's own document never carries a mode.
  struct Case {
    const char* name;
    std::optional<ps::RecordingSettings> stored;
    ps::VideoSourceSetting source;
    ps::RecordingSettings want;
  };
  // The desktop buffer is on and smooth in each case, so the stored mode and the source alone
  // decide. Auto turns the buffer into a smooth desktop replay between games, the game window
  // gives nothing between games, and a stored mode wins over both.
  const Case cases[] = {
      {"from the desktop buffer", std::nullopt, ps::VideoSourceSetting{ps::VideoSourceSetting::Auto{}}, desktop_smooth},
      {"game window only records nothing between games", std::nullopt,
       ps::VideoSourceSetting{ps::VideoSourceSetting::GameWindow{}}, nothing},
      {"the stored mode is kept", full, ps::VideoSourceSetting{ps::VideoSourceSetting::GameWindow{}}, full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set directly in the held document rather than through a command, so the database row does
    // not contain this mode.
    state().pc_settings.capture.recording = c.stored;
    auto pc = state().pc_settings;
    pc.capture.recording.reset();
    pc.capture.desktop_buffer = ps::DesktopBufferSettings{true, ps::Smoothness::smooth};
    pc.capture.video_source = c.source;
    ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
    EXPECT_EQ(state().pc_settings.capture.recording, c.want);
    EXPECT_TRUE(state().pc_settings.capture.video_source.is<ps::VideoSourceSetting::Auto>());
    // Without a stored mode the filled one differs from the held document, so it is stored.
    if (!c.stored) {
      // The last case is left out because its filled document equals the held one and nothing is
      // written: the row still has the mode from the case before, while memory has `full`.
      EXPECT_EQ(one("SELECT value FROM scoped_settings WHERE scope = 'pc'"),
                ovist_protocol::json::to_json(state().pc_settings));
    }
  }
}

TEST_F(SettingsChangeTest, ANewOrMovedVolumeIsClaimedBeforeAnythingIsStored) {
  const auto pc_row = row("pc");
  // A regular file where a parent folder is expected: no folder can be created below it, which
  // makes the third volume unusable.
  const auto blocker = data_dir() / "a-file";
  std::ofstream(blocker) << "not a folder";
  auto pc = state().pc_settings;
  ASSERT_TRUE(pc.disk.volumes.has_value());
  const auto first = pc.disk.volumes->at(0);
  pl::StorageVolume second{VolumeId::generate(), (data_dir() / "second").string(), "Second", std::nullopt,
                           pl::VolumeRole::overflow, {}};
  pl::StorageVolume third{VolumeId::generate(), (blocker / "third").string(), "Third", std::nullopt,
                          pl::VolumeRole::overflow, {}};
  // The order matters. The usable second volume comes before the failing third, so its marker has
  // been written by the time the change is refused and there is something to take back.
  pc.disk.volumes = std::vector<pl::StorageVolume>{first, second, third};
  const auto refused_with = refused(cmd::UpdatePcSettings{pc});
  EXPECT_EQ(refused_with.code, ErrorCode::bad_request);
  EXPECT_TRUE(refused_with.message.starts_with("cannot use " + third.path + " for volume Third: ")) << refused_with.message;
  EXPECT_EQ(row("pc"), pc_row);
  EXPECT_EQ(state().pc_settings.disk.volumes->size(), 1u);
  EXPECT_TRUE(published().empty());
  // The refused change claims nothing: the marker it wrote before the refusal is taken back.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "second" / ".ovist-volume"));

  // The same second volume, with the same id and folder, is accepted once the bad one is gone, so
  // the refusal left nothing behind that blocks a later claim.
  pc.disk.volumes = std::vector<pl::StorageVolume>{first, second};
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_EQ(state().pc_settings.disk.volumes->size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "second" / ".ovist-volume"));
}

TEST_F(SettingsChangeTest, VolumePathsAreStoredInOneForm) {
  auto pc = state().pc_settings;
  const auto first = pc.disk.volumes->at(0);
  const std::string second_dir = (data_dir() / "second").string();
  // The same folder with a doubled slash and a dot segment: `second//./` has to be reduced to
  // `second` before it is compared or stored.
  pl::StorageVolume second{VolumeId::generate(), second_dir + "//./", "Second", std::nullopt, pl::VolumeRole::overflow,
                           {}};
  pl::StorageVolume again{VolumeId::generate(), second_dir, "Again", std::nullopt, pl::VolumeRole::overflow, {}};
  // One folder written two ways is still one folder; the refusal names the path as written.
  pc.disk.volumes = std::vector<pl::StorageVolume>{first, second, again};
  EXPECT_EQ(refused(cmd::UpdatePcSettings{pc}).message, "two volumes use the folder " + second_dir);

  pc.disk.volumes = std::vector<pl::StorageVolume>{first, second};
  // A trailing slash on the first volume must not make it a different folder: the held path has to
  // come back exactly as it was.
  pc.disk.volumes->at(0).path += "/";
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  const auto& held = *state().pc_settings.disk.volumes;
  EXPECT_EQ(held.at(0).path, first.path);
  EXPECT_EQ(held.at(1).path, second_dir);
  // The library folder follows the path of the first volume, in the PC document and in the
  // combined view, so both must get the cleaned form too.
  EXPECT_EQ(state().pc_settings.disk.library_dir, first.path);
  EXPECT_EQ(state().settings.storage.library_dir, first.path);
  const auto stored = row("pc");
  // The closing quote in the search makes the path end at `second`; the next check rules out a
  // form that continues with a slash.
  EXPECT_NE(stored.find("\"" + second_dir + "\""), std::string::npos) << stored;
  EXPECT_EQ(stored.find(second_dir + "/"), std::string::npos) << stored;
}

TEST_F(SettingsChangeTest, ARetiringVolumeKeepsTheFootageCountItBeganWith) {
  auto pc = state().pc_settings;
  pl::StorageVolume old{VolumeId::generate(), (data_dir() / "old").string(), "Old", std::nullopt, pl::VolumeRole::overflow, {}};
  // Added as a normal volume by a command of its own, so that the later change to retiring is a
  // transition from a held state.
  pc.disk.volumes->push_back(old);
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  // A session of 5000 bytes on it, so that the refresh after each change keeps it listed.
  auto footage = new_session(SessionId::generate());
  footage.dir = data_dir() / "old" / "sessions" / footage.id.to_string();
  ok(library::sessions::insert_session(lib(), footage));
  ok(library::sessions::set_session_volume(lib(), footage.id, old.id));
  ok(library::sessions::insert_segment(
      lib(), pl::SegmentInfo{footage.id, SegmentSeq{0}, MediaTime{0}, MediaTime{2'000'000}, Bytes{5000}},
      footage.dir / "0.mp4"));
  pl::VolumeStatus status;
  status.id = old.id;
  // Equal to the bytes of the segment above, so the status and the library agree on 5000 when the
  // retirement begins.
  status.used = 5000;
  state().volume_statuses = {status};
  // Gives nothing when the volume is no longer listed or is not retiring, so each comparison with
  // 5000 also checks both of those.
  auto started_with = [&]() -> std::optional<std::uint64_t> {
    for (const auto& v : *state().pc_settings.disk.volumes)
      if (v.id == old.id)
        if (const auto* r = v.state.get<pl::RetiringVolume>()) return r->started_with;
    return std::nullopt;
  };
  // The 1 is a client's figure and must be replaced: the held count becomes the 5000 bytes in use.
  // Later the usage reads 7000 and the client sends 99, and the count still stays at 5000.
  const pl::VolumeState retiring{pl::RetiringVolume{pl::RetiringFootage{pl::ExpireFootage{}}, 1}};
  pc.disk.volumes->back().state = retiring;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_EQ(started_with(), 5000u);
  // Once retiring, what a client sends does not move it.
  for (auto& s : state().volume_statuses)
    if (s.id == old.id) s.used = 7000;
  pc.disk.volumes->back().state = pl::VolumeState{pl::RetiringVolume{pl::RetiringFootage{pl::ExpireFootage{}}, 99}};
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_EQ(started_with(), 5000u);
}

TEST_F(SettingsChangeTest, HotkeyFindingsComeFromTheScanOnly) {
  auto pc = state().pc_settings;
  ASSERT_TRUE(pc.hotkeys.bindings.has_value());
  const auto sent = conflict_on(*pc.hotkeys.bindings, "a client");
  pc.hotkeys.bindings->conflicts = {sent};
  pc.hotkeys.bindings->owners = {hk::ShortcutOwner{"Client", false, hk::ShortcutOwnerState::running, {}}};

  // Without a hotkey service both lists end empty.
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_TRUE(state().pc_settings.hotkeys.bindings->conflicts.empty());
  EXPECT_TRUE(state().pc_settings.hotkeys.bindings->owners.empty());
  (void)published();

  // With one, the scan sees no earlier findings and its result is stored, even when nothing else
  // changed.
  auto twin = hotkey_twin();
  // Same key as the finding in `sent` but another owner, so a client's finding that slipped
  // through would not compare equal.
  const auto found = conflict_on(*pc.hotkeys.bindings, "Windows");
  twin->finds.conflicts = {found};
  // `pc` still carries the client's conflict and owner, so the empty lists seen by the scan show
  // that they were removed before it ran.
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  ASSERT_EQ(twin->scanned.size(), 1u);
  EXPECT_TRUE(twin->scanned[0].conflicts.empty());
  EXPECT_TRUE(twin->scanned[0].owners.empty());
  EXPECT_EQ(twin->scanned[0].actions, pc.hotkeys.bindings->actions);
  EXPECT_EQ(state().pc_settings.hotkeys.bindings->conflicts, std::vector<hk::HotkeyConflict>{found});
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"settingsChanged", "pcSettingsChanged"}));
  EXPECT_NE(one("SELECT value FROM scoped_settings WHERE scope = 'pc'").find("Windows"), std::string::npos);

  // A scan that fails leaves empty lists and one warning; the change still succeeds.
  CapturedLog logs;
  twin->fail = true;
  // The held document has the Windows finding from the previous scan. The empty list afterwards
  // shows that a failed scan does not fall back to older findings.
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_TRUE(state().pc_settings.hotkeys.bindings->conflicts.empty());
  const auto warned = logs.with("hotkey conflict detection failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("scanner crashed"), std::string::npos) << warned[0];
}

TEST_F(SettingsChangeTest, TheHotkeyServiceGetsTheEffectiveBindingsExceptOnAStorageBox) {
  auto twin = hotkey_twin();
  auto pc = state().pc_settings;
  pc.hotkeys.bookmark = "Alt+F6";
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  ASSERT_EQ(twin->updates.size(), 1u);
  // Compared with bindings worked out from the held document, not the sent one, and including the
  // push-to-talk setting from the audio part.
  EXPECT_EQ(twin->updates[0].actions,
            state().pc_settings.hotkeys.effective_bindings(state().pc_settings.audio.push_to_talk).actions);
  // Guards the comparison above against passing on two empty lists, and gives the empty list at
  // the end something to contrast with.
  EXPECT_FALSE(twin->updates[0].actions.empty());
  state().receiving = st::BufferState::open;
  // The document is the same as before, yet the service must get a second update: it is handed the
  // bindings on this command even though no setting changed.
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  ASSERT_EQ(twin->updates.size(), 2u);
  EXPECT_TRUE(twin->updates[1].actions.empty());
}

TEST_F(SettingsChangeTest, TurningTheClipListSyncOnOrOffWhileLinkedRewritesTheChangeLog) {
  auto handle = cloud(true);
  auto pc = sync_off();
  // Added while the sync is off, so that turning it on finds a library with content to put into
  // the change log.
  const auto session = add_session();
  (void)session;
  pc.sync_clip_list = true;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_TRUE(handle->sync_clip_list());
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_snapshot'"), "1");
  EXPECT_NE(one("SELECT count(*) FROM changes"), "0");
  auto events = tags(published());
  // Only the presence of the event is checked, so other events in the list and their order do not
  // matter here.
  EXPECT_NE(std::find(events.begin(), events.end(), "cloudLinkChanged"), events.end());

  pc.sync_clip_list = false;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_FALSE(handle->sync_clip_list());
  // Turning the sync off empties the log and removes the snapshot mark, so the next time it is
  // turned on starts from nothing.
  EXPECT_EQ(one("SELECT count(*) FROM changes"), "0");
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_snapshot'"), "<null>");
  events = tags(published());
  EXPECT_NE(std::find(events.begin(), events.end(), "cloudLinkChanged"), events.end());
}

TEST_F(SettingsChangeTest, AFailedStoreLeavesTheChangeLogAndTheSyncFlagAsTheyWere) {
  auto handle = cloud(true);
  auto pc = sync_off();
  // The sync is turned on with success first, so there is a flag and a snapshot mark that the
  // failing change could wrongly clear. The trigger can only be added after this, or it would stop
  // this store as well.
  pc.sync_clip_list = true;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  (void)published();
  const auto rows = one("SELECT count(*) FROM changes");
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("CREATE TRIGGER no_pc BEFORE UPDATE ON scoped_settings WHEN NEW.scope = 'pc' "
                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"),
            "");
  pc.sync_clip_list = false;
  EXPECT_EQ(refused(cmd::UpdatePcSettings{pc}).code, ErrorCode::internal);
  // The flag on the handle lives outside the database, so no rollback restores it. It must still
  // agree with the held document after the failure.
  EXPECT_TRUE(handle->sync_clip_list());
  EXPECT_TRUE(state().pc_settings.sync_clip_list);
  EXPECT_EQ(one("SELECT count(*) FROM changes"), rows);
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_snapshot'"), "1");
  EXPECT_TRUE(published().empty());
}

TEST_F(SettingsChangeTest, WhileUnlinkedOnlyTheSyncFlagChanges) {
  // A handle without a link: the flag has somewhere to go, but no snapshot mark is written and no
  // `cloudLinkChanged` is announced, which the exact event list below confirms.
  auto handle = cloud(false);
  auto pc = sync_off();
  pc.sync_clip_list = true;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_TRUE(handle->sync_clip_list());
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_snapshot'"), "<null>");
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"settingsChanged", "pcSettingsChanged"}));
}

TEST_F(SettingsChangeTest, AnEncoderForTheNewPreferenceLiftsTheEncoderBlock) {
  CapturedLog logs;
  // Without a CPU encoder, the switch to the CPU preference finds nothing to use, so the block has
  // to stay and the log says `available=false`.
  state().cpu_encoder.reset();
  state().capture = orch::capture::slots::Blocked{st::Problem{st::Problem::NoHardwareEncoder{}}};
  auto pc = state().pc_settings;
  pc.capture.encoder = ps::EncoderPreference::cpu;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Blocked>(state().capture));
  EXPECT_EQ(logs.matching({"encoder preference changed", "preference=Cpu", "available=false"}).size(), 1u)
      << ::testing::PrintToString(logs.lines());

  state().cpu_encoder = st::EncoderInfo{};
  // The CPU preference is already held from the first half. Going to hardware and back makes the
  // second switch to it a real change, now with an encoder present.
  pc.capture.encoder = ps::EncoderPreference::hardware;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  pc.capture.encoder = ps::EncoderPreference::cpu;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_FALSE(std::holds_alternative<orch::capture::slots::Blocked>(state().capture));
  EXPECT_EQ(logs.matching({"encoder preference changed", "preference=Cpu", "available=true"}).size(), 1u);
}

}  // namespace
}  // namespace ovist_recorder::testing
