// The call path: one worker, failures as `Task` errors, the rollback guard, shutdown, and the
// change log append with its wake-up.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "library_support.h"
#include "recorder/library/changes.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::testing {
namespace {

using library::Db;
using library::LibraryResult;

// The insert opens no transaction, so it commits at once unless the connection already has one
// open, which the rollback tests rely on. The key goes into the SQL as it is and must hold no
// single quote.
LibraryResult<void> insert_meta(Db& db, const std::string& key) {
  return db.conn.exec("INSERT INTO meta VALUES ('" + key + "', '1')");
}

class LibraryCallTest : public LibraryTest {
 protected:
  // Polls for about two seconds and then wants exactly n, so more bodies than expected fail too.
  // The body that is running is not counted: with one running and one waiting the tests expect 1.
  void wait_until_queued(const library::Library& lib, std::size_t n) {
    for (int i = 0; i < 2000 && lib.queued() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(lib.queued(), n);
  }
};

TEST_F(LibraryCallTest, AThrowingBodyIsAPanicAndTheConnectionGoesOn) {
  auto lib = open();
  auto r = wait(lib.call([](Db& db) -> LibraryResult<void> {
    (void)db.conn.exec("BEGIN; INSERT INTO meta VALUES ('lost', '1')");
    // Thrown with the transaction still open, so the worker must both turn the exception into an
    // error and undo the insert.
    throw std::runtime_error("boom");
  }));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), library::LibraryError::Kind::task);
  // Only the two ends of the message are compared, since the task's identity stands between them.
  EXPECT_TRUE(r.error().message().starts_with("database task failed: task ")) << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(" panicked with message \"boom\"")) << r.error().message();
  EXPECT_TRUE(wait(lib.call([](Db& db) { return insert_meta(db, "next"); })).has_value());
  RawDb raw(db_path());
  EXPECT_EQ(raw.column("SELECT key FROM meta"), "next");
}

TEST_F(LibraryCallTest, ATransactionLeftOpenIsRolledBackSoLaterWritesCommit) {
  auto lib = open();
  ASSERT_TRUE(wait(lib.call([](Db& db) { return db.conn.exec("BEGIN; INSERT INTO meta VALUES ('half', '1')"); })));
  // If the open transaction had survived the first call, this insert would join it and stay
  // uncommitted, and the read below would find no row; had it been committed, "half" would show as
  // well.
  ASSERT_TRUE(wait(lib.call([](Db& db) { return insert_meta(db, "whole"); })));
  RawDb raw(db_path());
  EXPECT_EQ(raw.column("SELECT key FROM meta"), "whole");
}

TEST_F(LibraryCallTest, QueuedBodiesAreCancelledAtShutdownWhileTheRunningOneFinishes) {
  auto lib = open();
  std::promise<void> release;
  std::promise<void> started;
  auto gate = release.get_future().share();
  auto first = rt_.spawn(lib.call([gate, &started](Db& db) {
    started.set_value();
    gate.wait();
    return insert_meta(db, "first");
  }));
  // The first body must be on the worker before the second is spawned, or the second could be the
  // one that runs.
  started.get_future().wait();
  auto second = rt_.spawn(lib.call([](Db& db) { return insert_meta(db, "second"); }));
  // Spawning does not yet mean queued; shutdown has to meet the second body waiting in the queue.
  wait_until_queued(lib, 1);
  // Called while the first body is still blocked, since after the release the worker could pick up
  // the second one. The release comes from this same thread, so a shutdown that waited for the
  // running body would hang here.
  lib.shutdown();
  release.set_value();
  auto cancelled = wait(second.join());
  ASSERT_TRUE(cancelled.has_value());
  // The outer result is the join of the spawned task, the inner one the library's answer: the task
  // ends normally and carries the cancellation as its error.
  ASSERT_FALSE(cancelled->has_value());
  EXPECT_TRUE(cancelled->error().message().starts_with("database task failed: task "));
  EXPECT_TRUE(cancelled->error().message().ends_with(" was cancelled"));
  auto done = wait(first.join());
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->has_value());
  auto late = wait(lib.call([](Db& db) { return insert_meta(db, "late"); }));
  EXPECT_TRUE(!late.has_value() && late.error().message().ends_with(" was cancelled"));
  RawDb raw(db_path());
  EXPECT_EQ(raw.column("SELECT key FROM meta"), "first");
}

TEST_F(LibraryCallTest, AHandedOverBodyCommitsWithoutItsCallerAndAnUnpolledOneTouchesNothing) {
  auto lib = open();
  {
    // The call is lazy: dropped without being awaited, it never reaches the queue.
    auto never = lib.call([](Db& db) { return insert_meta(db, "never"); });
  }
  std::promise<void> release;
  std::promise<void> started;
  auto gate = release.get_future().share();
  auto blocker = rt_.spawn(lib.call([gate, &started](Db&) -> LibraryResult<void> {
    started.set_value();
    gate.wait();
    return {};
  }));
  started.get_future().wait();
  auto dropped = rt_.spawn(lib.call([](Db& db) { return insert_meta(db, "kept"); }));
  // The abort must come after the hand-over, for a caller dropped earlier would take its body
  // along, as with "never" above.
  wait_until_queued(lib, 1);
  dropped.abort();
  (void)wait(dropped.join());
  release.set_value();
  (void)wait(blocker.join());
  // An empty call serves as a barrier: the one worker has finished the body queued before it by
  // the time this one answers.
  ASSERT_TRUE(wait(lib.call([](Db&) -> LibraryResult<void> { return {}; })));
  RawDb raw(db_path());
  EXPECT_EQ(raw.column("SELECT key FROM meta"), "kept");
}

ovist_protocol::catalog::CatalogChangeKind purged() {
  return ovist_protocol::catalog::ClipPurged{ovist_protocol::ClipId::generate()};
}

// Whether a wake-up is stored: a wait that returns before a short timer.
ovist_runtime::Task<bool> woken(library::ChangeLog& log) {
  // A wait that succeeds uses up the stored wake-up, so a second call finds none unless something
  // was appended in between.
  auto r = co_await ovist_runtime::select(log.wake().notified(), ovist_runtime::time::sleep(std::chrono::milliseconds(50)));
  co_return r.index() == 0;
}

TEST_F(LibraryCallTest, TheChangeLogAppendsOnlyWhenOnAndWithItsTransaction) {
  auto lib = open();
  const ovist_protocol::UnixMillis at(1700000000000);
  auto three = [&] {
    return wait(lib.call([&](Db& db) -> LibraryResult<void> {
      for (int i = 0; i < 3; ++i)
        if (auto r = library::changes::append(db, at, purged()); !r) return r;
      return {};
    }));
  };
  // With the log off an append still succeeds, but it writes no row, leaves no wake-up and takes
  // no number, so the first row below has seq 1.
  ASSERT_TRUE(three());
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("SELECT count(*) FROM changes"), "0");
  EXPECT_FALSE(wait(woken(lib.changes())));

  lib.changes().set_enabled(true);
  ASSERT_TRUE(three());
  EXPECT_EQ(raw.column("SELECT seq FROM changes"), "1,2,3");
  EXPECT_EQ(raw.one("SELECT json_extract(change, '$.type') FROM changes"), "clipPurged");
  EXPECT_TRUE(wait(woken(lib.changes())));
  EXPECT_FALSE(wait(woken(lib.changes())));  // three appends left one wake-up

  // A transaction that fails after its append leaves no row; numbers continue above deleted ones.
  auto failed = wait(lib.call([&](Db& db) -> LibraryResult<void> {
    // The transaction is never committed here, so leaving the body by the failing insert rolls the
    // append back as well.
    auto tx = library::Transaction::begin(db.conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = library::changes::append(db, at, purged()); !r) return r;
    return db.conn.exec("INSERT INTO no_such_table VALUES (1)");
  }));
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(raw.one("SELECT count(*) FROM changes"), "3");
  ASSERT_EQ(raw.exec("DELETE FROM changes"), "");
  ASSERT_TRUE(wait(lib.call([&](Db& db) { return library::changes::append(db, at, purged()); })));
  // The rolled-back append gave its number back and the deleted rows did not: after 1, 2, 3 the
  // next is 4, neither 5 nor 1.
  EXPECT_EQ(raw.column("SELECT seq FROM changes"), "4");
}

}  // namespace
}  // namespace ovist_recorder::testing
