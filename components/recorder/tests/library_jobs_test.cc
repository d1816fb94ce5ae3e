// Jobs and transfers in the library: lists, the recent failures, row reading, replacement and
// the guard that keeps a finished state.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "library_ops_support.h"
#include "recorder/library/jobs.h"
#include "recorder/library/transfers.h"

namespace ovist_recorder::testing {
namespace {

namespace pj = ovist_protocol::jobs;
namespace jobs = library::jobs;
namespace transfers = library::transfers;
using ovist_protocol::JobId;
using ovist_protocol::TransferId;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks how jobs and transfers are stored, listed and moved between states, using the library's
// own calls and, where a row has to be malformed, a raw connection to the same file. The setters
// return whether a row was changed, so tests pair that bool with a read of the row. Single reads
// report a row they cannot decode, while the lists leave it out. The lists are newest first and
// capped at 200 rows, and list_unfinished still returns old transfers that fall beyond that cap.
class JobsTest : public LibraryOpsTest {
 protected:
  // Session and clip ids are fresh on each call, so two jobs built with one id are not equal.
  // Tests that compare a stored job keep the object they inserted.
  pj::Job job(JobId id, std::int64_t created, pj::JobState state = pj::JobState{pj::JobState::Queued{}}) {
    pj::JobSpec::Cut cut;
    cut.session_id = SessionId::generate();
    cut.clip_id = ClipId::generate();
    return pj::Job{id, pj::JobSpec{cut}, pj::Placement{pj::Placement::Local{}}, std::move(state),
                   UnixMillis{created}, UnixMillis{created}};
  }
  // Created and updated times start out equal, so a later updated_at shows which state write was
  // the last to succeed.
  pl::Transfer transfer(TransferId id, std::int64_t created, pl::TransferState state = pl::TransferState{}) {
    pl::Transfer t;
    t.id = id;
    t.clip_id = ClipId::generate();
    t.kind = pl::TransferKind::copy;
    t.from = pl::PlacementLocation::device(self_);
    t.to = pl::PlacementLocation::cloud();
    t.state = std::move(state);
    t.bytes = 77;
    t.created_at = UnixMillis{created};
    t.updated_at = UnixMillis{created};
    return t;
  }
  static pl::TransferState failed(std::string error) { return pl::TransferState{pl::TransferFailed{std::move(error)}}; }
};

TEST_F(JobsTest, ListsHoldTheNewestTwoHundred) {
  // Halving i gives rows 248 and 249 the same time, 124, and the higher id must come first. Of 250
  // rows the cap of 200 keeps 50 to 249; rows 50 and 51 share time 25, so the cut falls between
  // two pairs.
  for (int i = 0; i < 250; ++i) {
    // Pairs of one time, so the id decides among them.
    ok(jobs::insert_job(lib(), job(numbered<JobId>(i), i / 2)));
    ok(transfers::insert_transfer(lib(), transfer(numbered<TransferId>(i), i / 2)));
  }
  const auto js = ok(jobs::list_jobs(lib()));
  ASSERT_EQ(js.size(), 200u);
  EXPECT_EQ(js.front().id, numbered<JobId>(249));
  EXPECT_EQ(js[1].id, numbered<JobId>(248));
  EXPECT_EQ(js.back().id, numbered<JobId>(50));
  const auto ts = ok(transfers::list_transfers(lib()));
  ASSERT_EQ(ts.size(), 200u);
  EXPECT_EQ(ts.front().id, numbered<TransferId>(249));
  EXPECT_EQ(ts.back().id, numbered<TransferId>(50));
}

TEST_F(JobsTest, JobsInsertOnceAndReadBack) {
  const auto j = job(JobId::generate(), 10);
  ok(jobs::insert_job(lib(), j));
  EXPECT_EQ(ok(jobs::get_job(lib(), j.id)), j);
  // Only the created time differs, so reading the original back afterwards proves that the refused
  // insert overwrote nothing. Transfers behave differently: inserting an existing id replaces the
  // row.
  auto again = j;
  again.created_at = UnixMillis{99};
  EXPECT_THAT(fails(jobs::insert_job(lib(), again)).message(), HasSubstr("UNIQUE constraint failed: jobs.id"));
  EXPECT_EQ(ok(jobs::get_job(lib(), j.id)), j);
  EXPECT_FALSE(ok(jobs::get_job(lib(), JobId::generate())));
  // An unknown id is an ordinary false, not an error.
  EXPECT_FALSE(ok(jobs::set_job_state(lib(), JobId::generate(), pj::JobState{pj::JobState::Cancelled{}},
                                      UnixMillis{1})));

  RawDb raw(db_path());
  // The text is not JSON, so reading the job fails at the state column, index 3 of the row.
  ASSERT_EQ(raw.exec("UPDATE jobs SET state = 'nope'"), "");
  EXPECT_THAT(fails(jobs::get_job(lib(), j.id)).message(),
              StartsWith("database error: Conversion error from type Text at index: 3, "));
  // The list leaves a row that does not read out.
  ASSERT_EQ(raw.exec("UPDATE jobs SET id = 'x'"), "");
  EXPECT_TRUE(ok(jobs::list_jobs(lib())).empty());
}

TEST_F(JobsTest, AFinishedStateIsNeverOverwritten) {
  const auto j = job(JobId::generate(), 10);
  ok(jobs::insert_job(lib(), j));
  EXPECT_TRUE(ok(jobs::set_job_state(lib(), j.id, pj::JobState{pj::JobState::Running{0.5f}}, UnixMillis{11})));
  EXPECT_TRUE(ok(jobs::set_job_state(lib(), j.id, pj::JobState{pj::JobState::Cancelled{}}, UnixMillis{12})));
  // The refused write must leave the whole row alone: the state stays cancelled and updated_at
  // stays 12, not 13.
  EXPECT_FALSE(ok(jobs::set_job_state(lib(), j.id, pj::JobState{pj::JobState::Running{0.7f}}, UnixMillis{13})));
  auto stored = ok(jobs::get_job(lib(), j.id));
  EXPECT_TRUE(stored->state.is<pj::JobState::Cancelled>());
  EXPECT_EQ(stored->updated_at.value, 12);

  const auto t = transfer(TransferId::generate(), 10);
  ok(transfers::insert_transfer(lib(), t));
  // The leg is the peer part of a transfer, stored beside its state. The steps below set it, keep
  // it through a plain state change and then clear it.
  const pl::PeerTransfer leg{pl::PeerRoute::relay, pl::PeerStage{pl::PeerSending{}}};
  EXPECT_TRUE(ok(transfers::set_transfer_peer_state(lib(), t.id, pl::TransferState{pl::TransferRunning{}}, leg,
                                                    UnixMillis{11})));
  // A plain state keeps the leg; a peer state without one clears it.
  EXPECT_TRUE(ok(transfers::set_transfer_state(lib(), t.id, pl::TransferState{pl::TransferRunning{0.5f, 10}},
                                               UnixMillis{12})));
  EXPECT_EQ(ok(transfers::get_transfer(lib(), t.id))->peer, leg);
  EXPECT_TRUE(ok(transfers::set_transfer_peer_state(lib(), t.id, pl::TransferState{pl::TransferRunning{}},
                                                    std::nullopt, UnixMillis{13})));
  EXPECT_FALSE(ok(transfers::get_transfer(lib(), t.id))->peer);
  EXPECT_TRUE(ok(transfers::set_transfer_state(lib(), t.id, pl::TransferState{pl::TransferCancelled{}},
                                               UnixMillis{14})));
  EXPECT_FALSE(ok(transfers::set_transfer_state(lib(), t.id, pl::TransferState{pl::TransferRunning{}},
                                                UnixMillis{15})));
  // Being finished itself does not let a state replace a finished one: done is refused over
  // cancelled. The leg passed along is refused with it, so the peer stays empty and updated_at
  // stays 14.
  EXPECT_FALSE(ok(transfers::set_transfer_peer_state(lib(), t.id, pl::TransferState{pl::TransferDone{}}, leg,
                                                     UnixMillis{16})));
  const auto stored_t = ok(transfers::get_transfer(lib(), t.id));
  EXPECT_TRUE(stored_t->state.is<pl::TransferCancelled>());
  EXPECT_EQ(stored_t->updated_at.value, 14);
  EXPECT_FALSE(stored_t->peer);
}

TEST_F(JobsTest, RecentFailuresFromSinceOnNewestFirst) {
  auto cut = job(JobId::generate(), 100, pj::JobState{pj::JobState::Failed{"no space"}});
  ok(jobs::insert_job(lib(), cut));
  // One unit before the limit of 100 and therefore left out, while the job at exactly 100 is
  // included. The next job, at 150, is recent enough but queued, so it is no failure.
  ok(jobs::insert_job(lib(), job(JobId::generate(), 99, pj::JobState{pj::JobState::Failed{"too old"}})));
  ok(jobs::insert_job(lib(), job(JobId::generate(), 150)));
  ok(transfers::insert_transfer(lib(), transfer(TransferId::generate(), 200, failed("offline"))));
  RawDb raw(db_path());
  // A failed job whose state carries no error.
  auto bare = job(JobId::generate(), 300, pj::JobState{pj::JobState::Failed{""}});
  ok(jobs::insert_job(lib(), bare));
  // Removes the error key itself, which the library's own insert would have written as an empty
  // string. The entry must still be listed, with an empty message that lacks even the "cut: "
  // prefix.
  ASSERT_EQ(raw.exec("UPDATE jobs SET state = '{\"type\":\"failed\"}' WHERE id = '" + bare.id.to_string() + "'"), "");

  const auto list = ok(jobs::recent_failures(lib(), UnixMillis{100}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (pl::DiagnosticEntry{UnixMillis{300}, "job", ""}));
  // A transfer's message is put together from its kind, its destination and its error. Jobs and
  // transfers are merged by time into one list, which is why this one lands between two jobs.
  EXPECT_EQ(list[1], (pl::DiagnosticEntry{UnixMillis{200}, "transfer", "copy to cloud: offline"}));
  EXPECT_EQ(list[2], (pl::DiagnosticEntry{UnixMillis{100}, "job", "cut: no space"}));

  for (int i = 0; i < 60; ++i)
    ok(transfers::insert_transfer(lib(), transfer(TransferId::generate(), 1000 + i, failed("x"))));
  // The 60 new failures carry times 1000 to 1059. The cap of 50 keeps 1010 to 1059, so the three
  // older failures drop out although the limit of 0 admits them.
  const auto capped = ok(jobs::recent_failures(lib(), UnixMillis{0}));
  ASSERT_EQ(capped.size(), 50u);
  EXPECT_EQ(capped.front().at.value, 1059);
  EXPECT_EQ(capped.back().at.value, 1010);
}

TEST_F(JobsTest, TransfersReplaceWholeAndReadTheirColumns) {
  auto first = transfer(TransferId::generate(), 10);
  first.peer = pl::PeerTransfer{pl::PeerRoute::relay, pl::PeerStage{pl::PeerRelayed{UnixMillis{5}}}};
  ok(transfers::insert_transfer(lib(), first));
  // Keeps the id but changes kind, source, size and created time, and clears the peer. Equality
  // after the second insert shows that no column of the first row survives, not even the peer,
  // which is now empty.
  auto second = first;
  second.kind = pl::TransferKind::move;
  second.from = pl::PlacementLocation::device(self_, VolumeId::generate());
  second.peer.reset();
  second.created_at = UnixMillis{3};
  second.bytes = 5;
  ok(transfers::insert_transfer(lib(), second));
  EXPECT_EQ(ok(transfers::get_transfer(lib(), first.id)), second);
  EXPECT_FALSE(ok(transfers::get_transfer(lib(), TransferId::generate())));

  RawDb raw(db_path());
  const std::string where = " WHERE id = '" + first.id.to_string() + "'";
  // Valid JSON, but without the type that says which state it is, so decoding fails at column 5.
  // For transfers the error also names the row.
  ASSERT_EQ(raw.exec("UPDATE transfers SET state = '{}'" + where), "");
  EXPECT_THAT(fails(transfers::get_transfer(lib(), first.id)).message(),
              StartsWith("database error: transfers row " + first.id.to_string() +
                         " cannot be read: Conversion error from type Text at index: 5, "));
  EXPECT_TRUE(ok(transfers::list_transfers(lib())).empty()) << "the list leaves it out";
  // A device id and a colon with no volume after it. The update below makes the state readable
  // again at the same time, so the location in column 4 is the only thing left to fail.
  const std::string bad = self_.to_string() + ":";
  ASSERT_EQ(raw.exec("UPDATE transfers SET state = '{\"type\":\"queued\"}', to_location = '" + bad + "'" + where), "");
  EXPECT_EQ(fails(transfers::get_transfer(lib(), first.id)).message(),
            "database error: transfers row " + first.id.to_string() +
                " cannot be read: Conversion error from type Text at index: 4, location `" + bad + "`");
  // The table's check would refuse this kind, so checks are switched off on the raw connection
  // first. The row held a move before; reading it as copy shows that an unrecognised kind falls
  // back to copy instead of failing, and that case matters.
  ASSERT_EQ(raw.exec("PRAGMA ignore_check_constraints = ON; UPDATE transfers SET to_location = 'cloud', kind = "
                     "'MOVE'" + where),
            "");
  EXPECT_EQ(ok(transfers::get_transfer(lib(), first.id))->kind, pl::TransferKind::copy);
}

TEST_F(JobsTest, UnfinishedTransfersAreAllListedHoweverOld) {
  // Time 1 makes this the oldest of 212 rows. The capped list holds the queued transfer and the
  // 199 newest finished ones, so a caller relying on it would miss this running move.
  const auto old_move = transfer(TransferId::generate(), 1, pl::TransferState{pl::TransferRunning{}});
  ok(transfers::insert_transfer(lib(), old_move));
  for (int i = 0; i < 210; ++i)
    ok(transfers::insert_transfer(lib(), transfer(TransferId::generate(), 100 + i, pl::TransferState{pl::TransferDone{}})));
  const auto queued = transfer(TransferId::generate(), 400);
  ok(transfers::insert_transfer(lib(), queued));
  const auto listed = ok(transfers::list_transfers(lib()));
  EXPECT_EQ(listed.size(), 200u);
  const auto open = ok(transfers::list_unfinished(lib()));
  // Finished rows are filtered out, and the two that remain come newest first: the queued one at
  // 400, then the move at 1.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].id, queued.id);
  EXPECT_EQ(open[1].id, old_move.id);
}

}  // namespace
}  // namespace ovist_recorder::testing
