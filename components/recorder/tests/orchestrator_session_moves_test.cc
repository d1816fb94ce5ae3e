// Moving an ended session between two volumes of this PC while the recorder runs: what keeps a
// session in place, the verified copy through working names, the library's switch, and the
// copies that are thrown away. Real folders, a real library, the file seam watched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "orchestrator_volume_support.h"
#include "recorder/derivatives/folders.h"
#include "recorder/library/segment_store.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace moves = ::ovist_recorder::orchestrator::session_moves;
using Ev = st::DaemonEventKinds;

// Replaces what the file held. Binary mode keeps the bytes as given, since the tests compare
// contents.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class SessionMoveTest : public VolumeStateTest {
 protected:
  void SetUp() override {
    VolumeStateTest::SetUp();
    // The moves have to go through this object, because the tests read its renames and hook
    // on_closed; it is therefore put in place ahead of rebuild().
    files_ = watched_;
    rebuild();
    a_ = add_volume(data_dir() / "A");
    b_ = add_volume(data_dir() / "B", pl::VolumeRole::overflow);
    // Whether a volume counts as connected follows the last refresh; the last test removes B's
    // marker and refreshes again to have B refused.
    refresh();

    // The 3 and 4 match the byte lengths of "abc" and "defg" written below.
    session_ = ended_session(data_dir() / "A", a_.id, {3, 4}, UnixMillis{now_.value - 1000});
    // A real session folder with its journal, two segments and a derivative.
    auto made = state().segment_indexes.create_session_dir(data_dir() / "A" / "sessions", session_, std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    write(source() / "0.mp4", "abc");
    write(source() / "1.mp4", "defg");
    write(source_derivatives() / "strip.jpg", "strip");
    // Taken once the journal and both segments are there, so later comparisons cover the journal
    // too. The derivative is checked on its own.
    before_ = files_below(source());
    (void)published();
  }

  fs::path source() { return data_dir() / "A" / "sessions" / session_.to_string(); }
  fs::path source_derivatives() { return derivatives::session_folder(data_dir() / "A", session_); }
  fs::path target() { return data_dir() / "B" / "sessions" / session_.to_string(); }
  fs::path target_derivatives() { return derivatives::session_folder(data_dir() / "B", session_); }
  // The working name lies beside the final folder, so putting a copy in place is a rename within
  // one parent. It serves session and derivative folders alike: B/sessions/<id> gives
  // B/sessions/<id>.part.
  fs::path part(const fs::path& final_folder) { return final_folder.parent_path() / (session_.to_string() + ".part"); }

  // An empty result means nothing holds the session in place.
  std::optional<std::string> blocker() { return wait(moves::blocker(state(), state(), state(), session_)); }
  // Success does not prove that a move is under way: for a session already on B it succeeds too
  // and leaves moving_sessions empty.
  std::expected<void, std::string> start() { return wait(moves::start_move(state(), session_, b_.id)); }
  // Starts the move and hands its result to the orchestrator.
  void move() {
    // A failed ASSERT ends this helper only; the calling test goes on to its own checks.
    ASSERT_TRUE(start());
    ASSERT_EQ(state().moving_sessions.size(), 1u);
    // An empty moving_sessions says the result was handled, not that the old folders are gone;
    // callers wait for those separately.
    ASSERT_TRUE(pump([&] { return state().moving_sessions.empty(); }));
  }
  // The SQL needs one {} for the session id. It arrives at run time, hence fmt::runtime, and a
  // literal brace in it would have to be doubled.
  std::string column(const std::string& sql) { return one(fmt::format(fmt::runtime(sql), session_.to_string())); }
  void expect_unmoved() {
    // Copies given up are removed on the blocking pool, on their own.
    EXPECT_TRUE(eventually_holds([&] { return state().removals_under_way->count() == 0; }));
    EXPECT_EQ(column("SELECT dir FROM sessions WHERE id = '{}'"), source().string());
    EXPECT_EQ(column("SELECT volume_id FROM sessions WHERE id = '{}'"), a_.id.to_string());
    EXPECT_EQ(column("SELECT path FROM segments WHERE session_id = '{}' AND seq = 0"), (source() / "0.mp4").string());
    // A test that changes the source on purpose must bring before_ up to date first.
    EXPECT_EQ(files_below(source()), before_);
    EXPECT_TRUE(fs::exists(source_derivatives() / "strip.jpg"));
    for (const auto& dir : {target(), target_derivatives(), part(target()), part(target_derivatives())})
      EXPECT_FALSE(fs::exists(dir)) << dir;
  }

  std::shared_ptr<WatchedOps> watched_ = std::make_shared<WatchedOps>();
  pl::StorageVolume a_, b_;
  SessionId session_;
  std::map<std::string, std::string> before_;
};

TEST_F(SessionMoveTest, WhatKeepsASessionInPlaceIsNamedInOrder) {
  // Every reason at once; each one taken away shows the next.
  run_capture(session_, true);
  auto draining = std::make_unique<orch::capture::CaptureRecord>();
  draining->session_id = session_;
  state().captures.emplace(session_, std::move(draining));
  // The media counts as open while this handle is held; the third step drops it with
  // media->reset().
  auto media = state().segment_indexes.open_session_dir(source(), session_);
  ASSERT_TRUE(media.has_value()) << media.error().text();
  orch::derivative_runs::DerivativeJob job;
  job.owner = ovist_protocol::jobs::DerivativeOwner{ovist_protocol::jobs::DerivativeOwner::Session{session_}};
  state().derivatives.sessions.push_back(job);
  // Unlike the other reasons, this one lives in the library and not in the orchestrator's state.
  auto pending = make_clip(session_);
  pending.state = pl::ClipState{pl::ClipPending{}};
  ok(library::clips::insert_clip(lib(), pending));

  // The order of the steps is the order in which blocker() must name the reasons.
  const std::vector<std::pair<std::string, std::function<void()>>> steps{
      {"its capture is running", [&] { state().capture = orch::capture::slots::Idle{}; }},
      {"its capture is draining", [&] { state().captures.clear(); }},
      {"its media is open", [&] { media->reset(); }},
      {"its derivatives are being made", [&] { state().derivatives.sessions.clear(); }},
      {"clips are still being cut from it", [&] { ok(library::clips::delete_clip(lib(), {pending.id}, now_)); }},
  };
  // The reason is read before its cause goes. With all five standing, the running capture is
  // named; once the slot is Idle, the draining one is, and so on down to the clip.
  for (const auto& [reason, take_away] : steps) {
    EXPECT_EQ(blocker(), reason);
    // One refusal through start_move is enough to show that it wraps the blocker's text and
    // registers no move.
    if (reason == steps.front().first) {
      const auto refused = start();
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "the session is in use: its capture is running");
      EXPECT_TRUE(state().moving_sessions.empty());
    }
    take_away();
  }
  // A trashed clip still waiting for its cut keeps the session too.
  EXPECT_EQ(blocker(), "clips are still being cut from it");
  // delete_clip only trashed the clip and left its row, so the row is deleted directly in the
  // database.
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("DELETE FROM clips"), "");
  EXPECT_EQ(blocker(), std::nullopt);
}

TEST_F(SessionMoveTest, AMovedSessionLivesOnTheOtherVolume) {
  CapturedLog log;
  // The session's local target names its folder, as a recording stores it.
  const auto local = fmt::format(R"([{{"type":"localDisk","dir":"{}"}}])", source().string());
  // Stored with A's folder, so that the SessionUpdated check below can tell a rewritten target
  // from one carried over.
  ASSERT_EQ(RawDb(db_path()).exec("UPDATE sessions SET targets = '" + local + "'"), "");
  move();
  EXPECT_EQ(log.matching({"session moved", "session_id=" + session_.to_string(), "volume=" + b_.id.to_string()}).size(),
            1u);

  // Both folders were built under their working names and renamed into place.
  const auto renames = watched_->renames();
  EXPECT_NE(std::find(renames.begin(), renames.end(), std::pair(part(target()), target())), renames.end());
  EXPECT_NE(std::find(renames.begin(), renames.end(), std::pair(part(target_derivatives()), target_derivatives())),
            renames.end());
  // The map's keys are names such as "0.mp4", without the volume's path, so the snapshot from A
  // can be compared with the folder on B.
  EXPECT_EQ(files_below(target()), before_);
  EXPECT_EQ(slurp(target_derivatives() / "strip.jpg"), "strip");
  // The old folders are removed after the switch, on their own time, so this has to wait where the
  // checks on B need not.
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(source()) && !fs::exists(source_derivatives()); }));
  EXPECT_FALSE(fs::exists(part(target())));

  EXPECT_EQ(column("SELECT dir FROM sessions WHERE id = '{}'"), target().string());
  EXPECT_EQ(column("SELECT volume_id FROM sessions WHERE id = '{}'"), b_.id.to_string());
  // The inner query fixes the order by seq before the paths are joined, giving 0.mp4 and then
  // 1.mp4, both under B.
  EXPECT_EQ(column("SELECT group_concat(path, ' ') FROM (SELECT path FROM segments WHERE session_id = '{}' ORDER BY seq)"),
            (target() / "0.mp4").string() + " " + (target() / "1.mp4").string());

  // Every path the session reports names where its footage is now.
  std::vector<SessionId> updated;
  for (const auto& e : published())
    if (const auto* u = e.get<Ev::SessionUpdated>()) {
      updated.push_back(u->session.id);
      EXPECT_EQ(u->session.targets, std::vector{pl::StorageTarget{pl::LocalDisk{target().string()}}});
    }
  // Exactly one update is expected; SetUp drained the events published before the move.
  EXPECT_EQ(updated, std::vector{session_});

  // Already there: nothing starts.
  ASSERT_TRUE(start());
  EXPECT_TRUE(state().moving_sessions.empty());
}

TEST_F(SessionMoveTest, AFileChangedWhileItIsCopiedLeavesTheSessionWhereItWas) {
  bool changed = false;
  watched_->on_closed = [&](const fs::path& copy) {
    // Other names return before the exchange and leave the flag alone. The first 0.mp4 sets it and
    // goes on to the append; a later one returns. The source thus grows once, from "abc" to
    // "abcmore", after its copy was closed.
    if (copy.filename() != "0.mp4" || std::exchange(changed, true)) return;
    std::ofstream(source() / "0.mp4", std::ios::app) << "more";
  };
  CapturedLog log;
  move();
  // The hook refers to the local flag and watched_ outlives this function, so it is taken off
  // here.
  watched_->on_closed = nullptr;
  EXPECT_EQ(log.matching({"WARN", "moving a session failed",
                          fmt::format("the copy of {} does not match the source's checksum", (source() / "0.mp4").string())})
                .size(),
            1u);
  // The source keeps the appended bytes; only the move is given up.
  before_["0.mp4"] = "abcmore";
  expect_unmoved();
}

TEST_F(SessionMoveTest, ASessionOpenedWhileItMovedStays) {
  ASSERT_TRUE(start());
  // The move's result is handled in the pump below, so the media is open by then, however quickly
  // the copying ends. The handle is held to the end of the test.
  auto media = state().segment_indexes.open_session_dir(source(), session_);
  ASSERT_TRUE(media.has_value());
  CapturedLog log("debug");
  ASSERT_TRUE(pump([&] { return state().moving_sessions.empty(); }));
  EXPECT_EQ(log.matching({"the session was opened while it moved; it moves later", "its media is open"}).size(), 1u);
  expect_unmoved();
  EXPECT_TRUE(log.matching({"session moved"}).empty());
}

// Trashed before the move starts, while it copies, or after it ended: the session moves, and
// stays in the trash and out of every list; restored, it is where the move put it.
TEST_F(SessionMoveTest, ASessionTrashedAroundItsMoveStaysTrashed) {
  enum class When { before, during, after };
  for (const auto when : {When::before, When::during, When::after}) {
    SCOPED_TRACE(static_cast<int>(when));
    // The first round uses the session from SetUp. Later rounds give session_ a new id, and
    // source(), target() and column() follow it.
    if (when != When::before) {
      // Each case starts from its own session on A.
      session_ = ended_session(data_dir() / "A", a_.id, {3, 4}, UnixMillis{now_.value - 1000});
      auto made = state().segment_indexes.create_session_dir(data_dir() / "A" / "sessions", session_, std::nullopt);
      ASSERT_TRUE(made.has_value()) << made.error().text();
      write(source() / "0.mp4", "abc");
      write(source() / "1.mp4", "defg");
    }
    // Trashing goes through the API command, because the test also checks the events it publishes.
    auto trash = [&] { (void)answered(api::Command(cmd::DeleteSessions{{session_}})); };
    if (when == When::before) trash();
    ASSERT_TRUE(start());
    // The move has started but its result is not handled yet, so the switch meets a session
    // already in the trash.
    if (when == When::during) trash();
    ASSERT_TRUE(pump([&] { return state().moving_sessions.empty(); }));
    if (when == When::after) trash();
    EXPECT_TRUE(eventually_holds([&] { return state().removals_under_way->count() == 0; }));

    EXPECT_EQ(column("SELECT dir FROM sessions WHERE id = '{}'"), target().string());
    EXPECT_NE(column("SELECT deleted_at FROM sessions WHERE id = '{}'"), "");
    auto listed = ok(library::sessions::list_sessions(lib(), std::nullopt, 100));
    for (const auto& s : listed.sessions) EXPECT_NE(s.id, session_);
    // Nothing announces it again once it is in the trash.
    bool trashed = false;
    // The events are read in the order published. An update ahead of the deletion is fine, as when
    // the session is trashed after its move; one behind it fails.
    for (const auto& e : published()) {
      if (const auto* gone = e.get<Ev::SessionsDeleted>())
        trashed = trashed || std::find(gone->session_ids.begin(), gone->session_ids.end(), session_) != gone->session_ids.end();
      if (const auto* u = e.get<Ev::SessionUpdated>()) {
        EXPECT_FALSE(trashed && u->session.id == session_);
      }
    }
    // Without a deletion seen, the check in the loop would pass without having tested anything.
    EXPECT_TRUE(trashed);

    (void)answered(api::Command(cmd::RestoreSessions{{session_}}));
    auto back = ok(library::sessions::get_listed_session(lib(), session_));
    ASSERT_TRUE(back);
    EXPECT_EQ(column("SELECT dir FROM sessions WHERE id = '{}'"), target().string());
  }
}

TEST_F(SessionMoveTest, AMoveNeedsTheTargetConnectedAndTheSession) {
  // The folder B itself stays; losing the marker alone makes the volume count as not connected.
  fs::remove(data_dir() / "B" / std::string(volumes::kMarkerFile));
  refresh();
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("volume {} is not connected", b_.id.to_string()));

  // A is the target here because B is no longer connected and would be refused for that reason
  // instead.
  refused = wait(moves::start_move(state(), SessionId::generate(), a_.id));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the session no longer exists");
  // Neither refused call may leave an entry behind, or the session would count as moving.
  EXPECT_TRUE(state().moving_sessions.empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
