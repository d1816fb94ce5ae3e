// The stored state the daemon start brings back, on seeded real library files.
#include "recorder/daemon/stored_state.h"

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "library_ops_support.h"
#include "protocol/jobs/job.h"
#include "recorder/library/jobs.h"
#include "recorder/library/transfers.h"

namespace ovist_recorder::testing {

using ovist_runtime::testing::CapturedLog;
namespace {

namespace games = ovist_protocol::games;
namespace ps = ovist_protocol::settings;
namespace pj = ovist_protocol::jobs;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// The name is built from the id already stored in the result, because the parameter has been moved
// from by then. An exe of nullopt makes an entry without a program path.
games::Resolved program(std::string id, std::optional<std::string> exe, games::Launcher launcher) {
  games::Resolved r;
  r.game.game = ovist_protocol::GameId(std::move(id));
  r.game.name = "Game " + r.game.game.value;
  r.game.launcher = launcher;
  r.game.exe = std::move(exe);
  return r;
}

// The text a meta row holds for this list. Tests seed rows with it and also compare rows against
// it, so the expected text follows the writer's format.
std::string stored(const std::vector<games::Resolved>& list) { return games::write_stored_list(list).value(); }

// Each test seeds rows, then calls the restore functions directly, as separate steps. Rows written
// through meta() use their own raw database connection and not the library object, so text that
// the normal writers would not produce can be stored as well.
class StoredStateTest : public LibraryOpsTest {
 protected:
  daemon::StoredState restore() { return ok(daemon::restore_stored_state(lib(), data_dir() / "Library")); }
  // The value is pasted between single quotes, so it must not contain one; the double quotes of
  // JSON are fine. A second call with the same key replaces the row. A failed assertion leaves
  // only this helper, not the test that called it.
  void meta(const std::string& key, const std::string& value) {
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("INSERT OR REPLACE INTO meta VALUES ('" + key + "', '" + value + "')"), "");
  }
  // Gives a fresh state with nothing restored yet. Each call also replaces events_, so the
  // receiver belongs to the state created last.
  std::shared_ptr<installed::State> installed_state() {
    auto [tx, rx] = ovist_runtime::broadcast::channel<DaemonEvent>(16);
    events_ = std::move(rx);
    return installed::State::create(lib(), tx, {});
  }
  // Empty until installed_state() has run; a test must call that before it reads events.
  std::optional<ovist_runtime::broadcast::Receiver<DaemonEvent>> events_;
};

// Seeds one piece of work in each state that cannot survive a restart: an open session, a pending
// clip, a queued job and a running transfer. The restore has to close them all and return the ids
// of the session and the clip it changed.
TEST_F(StoredStateTest, InterruptedWorkFailsWithTheRestartTextAndTheReportIsKept) {
  const auto open = add_session();
  auto pending = make_clip(open);
  pending.state = pl::ClipState{pl::ClipPending{}};
  ok(library::clips::insert_clip(lib(), pending));
  const auto job = ovist_protocol::JobId::generate();
  ok(library::jobs::insert_job(lib(), pj::Job{job, pj::JobSpec{pj::JobSpec::Cut{}}, pj::Placement{pj::Placement::Local{}},
                                              pj::JobState{pj::JobState::Queued{}}, UnixMillis{10}, UnixMillis{10}}));
  pl::Transfer t;
  t.id = ovist_protocol::TransferId::generate();
  t.clip_id = pending.id;
  t.from = pl::PlacementLocation::device(self_);
  t.to = pl::PlacementLocation::cloud();
  t.state = pl::TransferState{pl::TransferRunning{}};
  ok(library::transfers::insert_transfer(lib(), t));

  const auto state = restore();
  EXPECT_EQ(state.device_id, self_);
  EXPECT_EQ(state.repaired.ended_sessions, std::vector<SessionId>{open});
  EXPECT_EQ(state.repaired.failed_clips, std::vector<ClipId>{pending.id});
  EXPECT_NE(one("SELECT ended_at FROM sessions WHERE id = '" + open.to_string() + "'"), "<null>");
  // Clips keep the text under "reason", jobs and transfers under "error". The queries need no
  // WHERE because the test inserts a single clip, job and transfer.
  for (const std::string q : {"SELECT json_extract(state, '$.reason') FROM clips", "SELECT json_extract(state, '$.error') FROM jobs",
                              "SELECT json_extract(state, '$.error') FROM transfers"})
    EXPECT_EQ(one(q), "interrupted by a daemon restart") << q;
  EXPECT_EQ(one("SELECT count(*) FROM scoped_settings"), "2");
}

// Only the exact text "storageBox" selects the box role. Other spellings fall back to the default
// role, and a warning is logged unless the text is "recorder" or absent. The pause counts only
// together with the box role and only as "paused": "Paused" leaves the box receiving, without a
// warning.
TEST_F(StoredStateTest, TheRoleIsReadExactly) {
  struct Case {
    std::optional<std::string> role, receiving;
    daemon::StoredRole expected;
    bool warns;
  };
  const auto box = ps::DeviceRole::storage_box;
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}, false},
      {"recorder", "paused", {}, false},
      {"storageBox", std::nullopt, {box, false}, false},
      {"storageBox", "paused", {box, true}, false},
      {"storageBox", "Paused", {box, false}, false},
      {"StorageBox", "paused", {}, true},
      {"Recorder", std::nullopt, {}, true},
  };
  for (const auto& c : cases) {
    // A new capture for each case, made before the restore, so that the count below covers this
    // case's warnings alone.
    const CapturedLog log;
    RawDb raw(db_path());
    // Cases with nullopt write no row, so without this they would read the role or pause left by
    // the case before.
    ASSERT_EQ(raw.exec("DELETE FROM meta WHERE key IN ('device_role', 'box_receiving')"), "");
    if (c.role) meta("device_role", *c.role);
    if (c.receiving) meta("box_receiving", *c.receiving);
    EXPECT_EQ(restore().role, c.expected) << c.role.value_or("<none>");
    const auto warned = log.matching({"WARN", "ovist_recorder::role", "unknown stored role; recording as usual"});
    // Fatal, because warned[0] is read below when a warning is expected.
    ASSERT_EQ(warned.size(), c.warns ? 1u : 0u) << c.role.value_or("<none>");
    if (c.warns) {
      EXPECT_NE(warned[0].find("role=" + *c.role), std::string::npos) << warned[0];
    }
  }
}

TEST_F(StoredStateTest, InstalledListsAreRestoredAndABadOneIsEmpty) {
  const auto steam = program("cs2", "/g/cs2.exe", games::Launcher::steam);
  const auto full = program("fs-1", "/g/fs.exe", games::Launcher::fullscreen);
  meta("installed_games", stored({steam}));
  // Text that is not JSON at all costs the whole list, but only this one: the fullscreen list,
  // restored by the same call, still arrives.
  meta("added_games", "{not json");
  meta("fullscreen_games", stored({full}));
  auto state = installed_state();
  wait(daemon::restore_added_lists(state));
  wait(daemon::restore_scanned_list(state));
  EXPECT_TRUE(state->added().empty());
  EXPECT_EQ(state->fullscreen(), std::vector<games::Resolved>{full});
  // The cached list holds the scanned games first and the restored fullscreen entries after them,
  // here cs2 and then fs-1.
  EXPECT_EQ(state->cached(), (std::vector<games::InstalledGame>{steam.game, full.game}));

  // One entry that does not read is passed over and named in the log; the others stay, so the
  // list written back at the next change still holds them.
  const CapturedLog log;
  const auto kept = program("added-1", "/home/u/game.exe", games::Launcher::added);
  const auto also = program("added-2", "/home/u/other.exe", games::Launcher::added);
  // Strips the outer brackets, so that "[A]" becomes "A" and the pieces can be joined into
  // "[A,damaged,B]". The damaged entry stands in the middle to show that reading goes on after it.
  const auto inner = [](const std::string& list) { return list.substr(1, list.size() - 2); };
  meta("added_games", "[" + inner(stored({kept})) + ",{\"launcher\":\"added \"}," + inner(stored({also})) + "]");
  auto damaged = installed_state();
  wait(daemon::restore_added_lists(damaged));
  EXPECT_EQ(damaged->added(), (std::vector<games::Resolved>{kept, also}));
  const auto passed = log.matching({"WARN", "ovist_recorder::installed", "passed over entries of a stored game list",
                                    "key=added_games", "count=1"});
  // One line for the list, with the number of entries passed over, not one line for each entry.
  EXPECT_EQ(passed.size(), 1u);
  meta("added_games", "{not json");

  // A scan that listed games before the stored list was read keeps its own list.
  auto scanned_first = installed_state();
  // An empty scan result still counts as a scan. The stored row holds cs2 at this point, and
  // restoring it now would bring back games the newer scan did not find.
  scanned_first->set_installed({});
  wait(daemon::restore_scanned_list(scanned_first));
  EXPECT_EQ(scanned_first->cached(), std::vector<games::InstalledGame>{});

  // Nothing stored: no scanned list at all.
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("DELETE FROM meta WHERE key LIKE '%_games'"), "");
  auto empty = installed_state();
  wait(daemon::restore_added_lists(empty));
  wait(daemon::restore_scanned_list(empty));
  // cached() tells "no list known" (nullopt) from "a list with no games", as in the step above.
  // installed() does not make that difference and gives an empty list.
  EXPECT_FALSE(empty->cached());
  EXPECT_TRUE(empty->installed().empty());
}

// Three fullscreen entries cover a match, another program and an entry without an exe, which has
// no file name to compare and therefore stays.
TEST_F(StoredStateTest, TheNeverListPrunesFullscreenEntriesAndStoresBothLists) {
  const auto added = program("added-1", "/home/u/game.exe", games::Launcher::added);
  const auto foo = program("fs-foo", "C:\\Games\\Foo\\FOO.EXE", games::Launcher::fullscreen);
  const auto bar = program("fs-bar", "C:\\Games\\Bar\\bar.exe", games::Launcher::fullscreen);
  const auto bare = program("fs-none", std::nullopt, games::Launcher::fullscreen);
  auto state = installed_state();
  state->set_added({added}, {foo, bar, bare});

  // No entry matches, so the prune must neither write a row nor send an event.
  wait(daemon::prune_fullscreen(state, {"other.exe"}));
  EXPECT_EQ(one("SELECT count(*) FROM meta WHERE key LIKE '%_games'"), "0") << "nothing dropped, nothing stored";
  EXPECT_FALSE(events_->try_recv());

  // Matching uses the file name at the end of the path, ignoring letter case and the spaces around
  // the listed name: "foo.exe " drops C:\Games\Foo\FOO.EXE.
  wait(daemon::prune_fullscreen(state, {"foo.exe "}));
  EXPECT_EQ(state->fullscreen(), (std::vector<games::Resolved>{bar, bare}));
  // The added list did not change but is stored too, since a prune that drops something writes
  // both rows.
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'added_games'"), stored({added}));
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'fullscreen_games'"), stored({bar, bare}));
  // No waiting is needed: the prune has finished, so its event is already in the channel. It
  // carries the whole new list, added games before fullscreen ones.
  auto event = events_->try_recv();
  ASSERT_TRUE(event);
  const auto* changed = event->get<DaemonEventKinds::InstalledGamesChanged>();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->games, (std::vector<games::InstalledGame>{added.game, bar.game, bare.game}));
}

TEST_F(StoredStateTest, AFailedStoreIsLoggedPerKeyAndTheOtherKeyStillWritten) {
  auto state = installed_state();
  state->set_added({}, {program("fs-foo", "C:\\foo.exe", games::Launcher::fullscreen)});
  RawDb raw(db_path());
  // The trigger aborts inserts for this one key, so the write of added_games fails while the same
  // statement for fullscreen_games goes through.
  ASSERT_EQ(raw.exec("CREATE TRIGGER no_added BEFORE INSERT ON meta WHEN NEW.key = 'added_games' BEGIN "
                     "SELECT RAISE(ABORT, 'refused'); END"),
            "");
  const CapturedLog log;
  wait(daemon::prune_fullscreen(state, {"FOO.exe"}));
  const auto warned = log.matching({"WARN", "ovist_recorder::installed::added", "cannot remember added games", "key=added_games"});
  EXPECT_EQ(warned.size(), 1u);
  // A list pruned down to nothing is stored as "[]"; the row is not removed. Its presence also
  // shows that the failed first key did not stop the second.
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'fullscreen_games'"), "[]");
}

TEST_F(StoredStateTest, TheKeeperTaskPrunesAndSwapsTheSettingUntilTheChannelCloses) {
  auto state = installed_state();
  const auto foo = program("fs-foo", "C:\\Games\\Foo\\FOO.EXE", games::Launcher::fullscreen);
  state->set_added({}, {foo});
  auto shared = std::make_shared<installed::SharedFullscreen>(ps::FullscreenGames{});

  // Both events are queued before the task runs, which the capacity of 4 allows. Moving the sender
  // into a block of its own destroys it there and closes the channel. The unrelated ClipsDeleted
  // event comes first to show that the task passes over it.
  auto [tx, rx] = ovist_runtime::broadcast::channel<DaemonEvent>(4);
  ps::AccountSettings account;
  account.fullscreen = ps::FullscreenGames{false, {" foo.EXE"}};
  (void)tx.send(DaemonEvent{DaemonEventKinds::ClipsDeleted{}});
  (void)tx.send(DaemonEvent{DaemonEventKinds::AccountSettingsChanged{account}});
  { auto gone = std::move(tx); }
  // Returns only because the sender is gone: the task handles what is still queued and then ends.
  // With a live sender it would go on waiting for events.
  wait(daemon::watch_added_games(std::move(rx), state, shared));
  EXPECT_TRUE(state->fullscreen().empty());
  // The setting is shared exactly as it was sent, with the leading space and the capitals of "
  // foo.EXE". Only the comparison with the program names ignores them.
  EXPECT_EQ(shared->get(), account.fullscreen);
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'fullscreen_games'"), "[]");
}

class CloudLinkTest : public StoredStateTest {
 protected:
  // A link needs both the url and the token. No ingest url is stored here, so the tests can see
  // what takes its place.
  void link() {
    ok(lib().set_meta("cloud_url", std::string("https://cloud.example")));
    ok(lib().set_meta("cloud_token", std::string("device-secret")));
  }
  // Passes an empty repair report, so whatever appears in the change log comes from the snapshot.
  std::optional<library::cloud_link::CloudLink> start(bool sync) {
    return ok(daemon::restore_cloud_link(lib(), sync, {}));
  }
};

TEST_F(CloudLinkTest, TheFirstLinkedStartTakesTheSnapshotOnceAndLaterStartsOnlySwitchTheLogOn) {
  const auto session = add_session();
  end(session);
  link();
  auto first = start(true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->url, "https://cloud.example");
  // Without a stored cloud_ingest_url the plain url is used for ingest too.
  EXPECT_EQ(first->ingest_url, "https://cloud.example");
  EXPECT_EQ(first->token, "device-secret");
  EXPECT_TRUE(lib().changes().enabled());
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_snapshot'"), "1");
  // The count is kept to compare with after the second start. It cannot be zero, because the
  // library already holds a session for the snapshot to log.
  const auto rows = one("SELECT count(*) FROM changes");
  EXPECT_NE(rows, "0");

  // Puts the log back to off, so that the check after the second start shows that this start
  // switched it on by itself.
  lib().changes().set_enabled(false);
  ASSERT_TRUE(start(true));
  EXPECT_TRUE(lib().changes().enabled());
  EXPECT_EQ(one("SELECT count(*) FROM changes"), rows) << "no second snapshot";
}

TEST_F(CloudLinkTest, WithoutALinkOrWithSyncOffTheLogStaysOff) {
  // Gives a snapshot something to write; in an empty library the zero count at the end would prove
  // nothing.
  add_session();
  ok(lib().set_meta("cloud_url", std::string("https://cloud.example")));
  EXPECT_FALSE(start(true)) << "a url without a token is no link";
  ok(lib().set_meta("cloud_token", std::string("device-secret")));
  ok(lib().set_meta("cloud_ingest_url", std::string("https://ingest.example")));
  // With sync off the link is still returned, but the log stays off and no snapshot marker is
  // stored, so the snapshot remains to be taken by a later start with sync on.
  auto linked = start(false);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->ingest_url, "https://ingest.example");
  EXPECT_FALSE(lib().changes().enabled());
  EXPECT_EQ(one("SELECT count(*) FROM changes"), "0");
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_snapshot'"), "<null>");
}

TEST_F(CloudLinkTest, AfterTheSnapshotTheRepairedRowsReachTheLog) {
  link();
  ASSERT_TRUE(start(true));
  // The log is off while the session is added and repaired, as neither may write to it here. The
  // repaired ids in the report are then the only way for the ended session to reach the log.
  lib().changes().set_enabled(false);
  RawDb raw(db_path());
  // Removes what the snapshot wrote, so that the single row expected below must come from the
  // repair report.
  ASSERT_EQ(raw.exec("DELETE FROM changes"), "");
  const auto open = add_session();
  const auto state = restore();
  ASSERT_TRUE(ok(daemon::restore_cloud_link(lib(), true, state.repaired)));
  const auto logged = changes();
  ASSERT_EQ(logged.size(), 1u);
  const auto* upserted = logged[0].get<cat::SessionUpserted>();
  ASSERT_TRUE(upserted);
  EXPECT_EQ(upserted->session.id, open);
  // The logged session is the row as it stands after the repair, already ended, not the open one
  // that was added.
  EXPECT_TRUE(upserted->session.state.is<pl::EndedSession>());
}

}  // namespace
}  // namespace ovist_recorder::testing
