// The start-up repair on one library seeded with every kind of interrupted work.
#include <gtest/gtest.h>

#include <set>

#include "library_ops_support.h"
#include "recorder/library/jobs.h"
#include "recorder/library/repair.h"
#include "recorder/library/transfers.h"

namespace ovist_recorder::testing {
namespace {

namespace pj = ovist_protocol::jobs;
namespace clips = library::clips;
using ovist_protocol::JobId;
using ovist_protocol::TransferId;

// Later than every time seeded below, so a row stamped by the repair can be told from an untouched
// one.
constexpr UnixMillis kNow{50'000};

// Seeds one library with work that was cut off next to work that is finished or can go on. The
// tests then compare the rows before and after the repair.
class RepairTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    open_ = add_session();
    ended_ = add_session();
    end(ended_, UnixMillis{4000});

    // One clip for each state. Just the pending one is expected to change; the failed one must
    // keep its own reason, "earlier".
    pending_ = clip(pl::ClipState{pl::ClipPending{}});
    ready_ = clip(pl::ClipState{pl::ClipReady{}});
    failed_clip_ = clip(pl::ClipState{pl::ClipFailed{"earlier"}});

    // Each state is paired with the member that receives the new job's id, so the tests can later
    // ask for each job by name.
    for (auto [state, id] : {std::pair{pj::JobState{pj::JobState::Queued{}}, &queued_job_},
                             std::pair{pj::JobState{pj::JobState::Running{0.3f}}, &running_job_},
                             std::pair{pj::JobState{pj::JobState::Done{}}, &done_job_}}) {
      *id = JobId::generate();
      pj::JobSpec::Cut cut;
      ok(library::jobs::insert_job(lib(), pj::Job{*id, pj::JobSpec{cut}, pj::Placement{pj::Placement::Local{}},
                                                  state, UnixMillis{10}, UnixMillis{10}}));
    }

    // Two volumes of this PC, then a place on another device. Which ends of a transfer lie on this
    // PC is what sets the cases below apart.
    const auto a = pl::PlacementLocation::device(self_, VolumeId::generate());
    const auto b = pl::PlacementLocation::device(self_, VolumeId::generate());
    const auto other = pl::PlacementLocation::device(DeviceId::generate());
    const auto running = pl::TransferState{pl::TransferRunning{}};
    // Both ends are on this PC, so this move is expected to stay running, and its half-made copy
    // on `b` must stay with it.
    own_move_ = transfer(ready_, pl::TransferKind::move, a, b, running);
    copying(ready_, b);
    // An upload that has not finished. The repair must fail it and take away its copying placement
    // in the cloud.
    to_cloud_ = transfer(failed_clip_, pl::TransferKind::copy, a, pl::PlacementLocation::cloud(), {});
    copying(failed_clip_, pl::PlacementLocation::cloud());
    // Comes from another device and carries no peer stage, so it is expected to fail.
    incoming_ = transfer(pending_, pl::TransferKind::move, other, a, running);
    // Also comes from another device, but its peer stage is already relayed. This is the incoming
    // transfer that must keep running.
    relayed_ = transfer(pending_, pl::TransferKind::copy, other, pl::PlacementLocation::device(self_), running,
                        pl::PeerTransfer{pl::PeerRoute::relay, pl::PeerStage{pl::PeerRelayed{UnixMillis{9}}}});
    // This placement is removed although the relayed transfer to the same location goes on; its
    // clip is pending and becomes failed.
    copying(pending_, pl::PlacementLocation::device(self_));
    // Uses the relay as well, but is still at the sending stage, so it must fail. Together with
    // `relayed_` it shows that the stage matters and not the route alone.
    sending_ = transfer(pending_, pl::TransferKind::copy, pl::PlacementLocation::device(self_), other, running,
                        pl::PeerTransfer{pl::PeerRoute::relay, pl::PeerStage{pl::PeerSending{}}});
    finished_ = transfer(ready_, pl::TransferKind::copy, a, pl::PlacementLocation::cloud(),
                         pl::TransferState{pl::TransferDone{}});
  }

  // The clips belong to the ended session, so closing the open one is not what changes them.
  ClipId clip(pl::ClipState state) {
    auto c = make_clip(ended_);
    c.state = std::move(state);
    ok(clips::insert_clip(lib(), c));
    return c.id;
  }
  // Adds a placement that is still being written, the kind of row an interrupted transfer leaves
  // at its target.
  void copying(const ClipId& id, pl::PlacementLocation at) {
    ok(clips::record_placement(lib(), id, pl::MediaPlacement{std::move(at), pl::PlacementState::copying, 1, {}, {}}));
  }
  TransferId transfer(const ClipId& clip, pl::TransferKind kind, pl::PlacementLocation from, pl::PlacementLocation to,
                      pl::TransferState state, std::optional<pl::PeerTransfer> peer = std::nullopt) {
    pl::Transfer t;
    t.id = TransferId::generate();
    t.clip_id = clip;
    t.kind = kind;
    t.from = std::move(from);
    t.to = std::move(to);
    t.state = std::move(state);
    t.created_at = UnixMillis{20};
    t.updated_at = UnixMillis{20};
    t.peer = std::move(peer);
    ok(library::transfers::insert_transfer(lib(), t));
    return t.id;
  }
  // Joins the columns a repair may change into one text. Each query has a fixed order, so equal
  // texts mean equal rows. In SQLite, text joined with NULL gives NULL, so a session without an
  // end reads differently once it has one.
  std::string snapshot() {
    RawDb raw(db_path());
    std::string out;
    for (const char* q : {"SELECT id || ended_at FROM sessions ORDER BY id", "SELECT id || state FROM clips ORDER BY id",
                          "SELECT id || state || updated_at FROM jobs ORDER BY id",
                          "SELECT id || state || updated_at FROM transfers ORDER BY id",
                          "SELECT clip_id || location || state FROM clip_placements ORDER BY clip_id, location"})
      out += raw.column(q) + "\n";
    return out;
  }
  // The transfer must exist, since the result is dereferenced without a check.
  pl::TransferState transfer_state(const TransferId& id) {
    return ok(library::transfers::get_transfer(lib(), id))->state;
  }

  SessionId open_, ended_;
  ClipId pending_, ready_, failed_clip_;
  JobId queued_job_, running_job_, done_job_;
  TransferId own_move_, to_cloud_, incoming_, relayed_, sending_, finished_;
};

TEST_F(RepairTest, ClosesInterruptedWorkAndLeavesWhatCanGoOn) {
  // Switched on so that the empty log checked near the end shows that the repair itself records no
  // changes.
  record_changes();
  const auto report = ok(library::repair_after_restart(lib(), kNow, self_));
  EXPECT_EQ(report.ended_sessions, std::vector<SessionId>{open_});
  EXPECT_EQ(report.failed_clips, std::vector<ClipId>{pending_});
  // A set, because the order of the removed placements is not part of what is checked.
  std::set<std::pair<std::string, std::string>> removed;
  for (const auto& r : report.removed_placements) removed.insert({r.clip_id.to_string(), r.location.to_key()});
  EXPECT_EQ(removed, (std::set<std::pair<std::string, std::string>>{
                         {failed_clip_.to_string(), "cloud"}, {pending_.to_string(), self_.to_string()}}));

  const auto s = ok(library::sessions::get_session(lib(), open_));
  EXPECT_EQ(s->state.get<pl::EndedSession>()->ended_at, kNow);
  // The session that had already ended keeps its own time, 4000, and is not stamped with `kNow`.
  EXPECT_EQ(ok(library::sessions::get_session(lib(), ended_))->state.get<pl::EndedSession>()->ended_at.value, 4000);

  RawDb raw(db_path());
  // Reads the column directly, to fix the stored JSON as well as the value the library makes from
  // it.
  EXPECT_EQ(raw.one("SELECT state FROM clips WHERE id = '" + pending_.to_string() + "'"),
            R"({"type":"failed","reason":"interrupted by a daemon restart"})");
  EXPECT_EQ(ok(clips::get_clip(lib(), ready_))->clip.state, pl::ClipState{pl::ClipReady{}});
  EXPECT_EQ(ok(clips::get_clip(lib(), failed_clip_))->clip.state, pl::ClipState{pl::ClipFailed{"earlier"}});

  for (const auto& id : {queued_job_, running_job_}) {
    EXPECT_EQ(raw.one("SELECT state FROM jobs WHERE id = '" + id.to_string() + "'"),
              R"({"type":"failed","error":"interrupted by a daemon restart"})");
    // Moved from the seeded 10 to 50000, so the failure carries the time of the repair.
    EXPECT_EQ(ok(library::jobs::get_job(lib(), id))->updated_at, kNow);
  }
  EXPECT_TRUE(ok(library::jobs::get_job(lib(), done_job_))->state.is<pj::JobState::Done>());

  const pl::TransferState interrupted{pl::TransferFailed{std::string(library::kInterruptedByRestart)}};
  for (const auto& id : {to_cloud_, incoming_, sending_}) {
    EXPECT_EQ(transfer_state(id), interrupted) << id.to_string();
    EXPECT_EQ(ok(library::transfers::get_transfer(lib(), id))->updated_at, kNow);
  }
  EXPECT_EQ(raw.one("SELECT state FROM transfers WHERE id = '" + to_cloud_.to_string() + "'"),
            R"({"type":"failed","error":"interrupted by a daemon restart"})");
  // These three must come through unchanged: a move inside this PC, a relayed download and a
  // finished copy.
  EXPECT_TRUE(transfer_state(own_move_).is<pl::TransferRunning>());
  EXPECT_TRUE(transfer_state(relayed_).is<pl::TransferRunning>());
  EXPECT_TRUE(transfer_state(finished_).is<pl::TransferDone>());
  // The own move's target placement stays; nothing else is still copying.
  EXPECT_EQ(raw.column("SELECT clip_id FROM clip_placements WHERE state = 'copying'"), ready_.to_string());
  EXPECT_TRUE(changes().empty());

  // Nothing is left in progress the second time.
  const auto again = snapshot();
  // The second run gets a time one millisecond later, so a row it wrongly stamped again would show
  // 50001 in the snapshot. It must also report nothing.
  EXPECT_EQ(ok(library::repair_after_restart(lib(), UnixMillis{kNow.value + 1}, self_)), library::RepairReport{});
  EXPECT_EQ(snapshot(), again);
}

TEST_F(RepairTest, AFailureLeavesEverythingAsItWas) {
  const auto before = snapshot();
  // The trigger is part of the database and not of this connection, so it also stops the library's
  // own delete.
  RawDb raw(db_path());
  // The last step fails after all the others ran.
  ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE DELETE ON clip_placements BEGIN SELECT RAISE(ABORT, 'injected'); "
                     "END"),
            "");
  // In SQLite, ABORT undoes the failing statement but keeps earlier ones of the same transaction.
  // The rows match the first snapshot just when the repair rolls back all its steps together.
  EXPECT_EQ(fails(library::repair_after_restart(lib(), kNow, self_)).message(), "database error: injected");
  EXPECT_EQ(snapshot(), before);
  ASSERT_EQ(raw.exec("DROP TRIGGER refuse"), "");
  // With the trigger gone the same call succeeds, so the failed run left nothing behind that
  // blocks another try.
  ok(library::repair_after_restart(lib(), kNow, self_));
  EXPECT_NE(snapshot(), before);
}

}  // namespace
}  // namespace ovist_recorder::testing
