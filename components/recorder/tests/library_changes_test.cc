// The change log: pages, trimming, the switch, and the one-time snapshot of the whole catalog
// (or, without it, what the start-up repair changed).
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "library_ops_support.h"
#include "protocol/games/game_event.h"
#include "recorder/library/changes.h"
#include "recorder/library/mutes.h"
#include "recorder/library/repair.h"

namespace ovist_recorder::testing {
namespace {

namespace changes_ = library::changes;
namespace games = ovist_protocol::games;
using ::testing::HasSubstr;

// Checks the log of catalog changes: how it pages and trims, and what a snapshot of the catalog
// puts into it. A test changes the library through its operations, then reads the log back and
// compares kinds, payloads and times. A second connection to the same database plants rows and a
// trigger that the library's own calls would not write. The switch matters to the order of steps:
// setup done while recording is off leaves the log empty, so whatever turns up later came from the
// snapshot.
class ChangeLogTest : public LibraryOpsTest {
 protected:
  // `n` rows straight into the table.
  void fill(int n) {
    // These rows bypass the library, so they arrive whatever the switch says. On each call at
    // restarts from 1, while seq goes on from where the table left off. All rows of one call share
    // one generated clip id.
    RawDb raw(db_path());
    std::string sql = "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                      std::to_string(n) + ") INSERT INTO changes (at, change) SELECT i, '" +
                      ovist_protocol::json::to_json(cat::CatalogChangeKind{cat::ClipPurged{ClipId::generate()}}) +
                      "' FROM k";
    ASSERT_EQ(raw.exec(sql), "");
  }
  std::vector<std::int64_t> seqs(std::uint32_t limit = 10'000) {
    std::vector<std::int64_t> out;
    for (const auto& c : ok(changes_::page(lib(), limit)).changes) out.push_back(static_cast<std::int64_t>(c.seq));
    return out;
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& c : changes()) out.emplace_back(c.tag());
    return out;
  }
  void add_event(const SessionId& s, std::int64_t at) {
    games::GameEvent e;
    e.session_id = s;
    e.at = MediaTime{at};
    e.game = ovist_protocol::GameId{"g"};
    e.kind = games::GameEventKind{games::Bookmark{}};
    ok(library::sessions::insert_game_event(lib(), e));
  }
};

TEST_F(ChangeLogTest, PagesAndTrimFollowSeq) {
  EXPECT_TRUE(ok(changes_::page(lib(), 500)).changes.empty());
  EXPECT_EQ(ok(changes_::count(lib())), 0u);
  fill(1200);
  const auto first = seqs(500);
  ASSERT_EQ(first.size(), 500u);
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], static_cast<std::int64_t>(i) + 1);
  EXPECT_EQ(ok(changes_::page(lib(), 1)).changes.front().at, UnixMillis{1});
  EXPECT_EQ(ok(changes_::count(lib())), 1200u);

  // Trimming includes the given seq, and numbering starts at 1, so 0 removes nothing and 500
  // leaves 501 in front.
  ok(changes_::trim(lib(), 0));
  EXPECT_EQ(ok(changes_::count(lib())), 1200u);
  ok(changes_::trim(lib(), 500));
  EXPECT_EQ(seqs(1).front(), 501);
  ok(changes_::trim(lib(), 1200));
  EXPECT_EQ(ok(changes_::count(lib())), 0u);
  fill(1);
  // Numbering outlives the rows: with all 1200 trimmed the next one is 1201, not 1, so a reader
  // that remembers a seq cannot take a new change for an old one.
  EXPECT_EQ(seqs(), std::vector<std::int64_t>{1201});

  RawDb raw(db_path());
  // Valid JSON with a type that does not read. The page must not fail over it: 1201 goes to
  // unreadable, 1202 to changes, and both count in rows, so a reader can still move on past
  // last_seq.
  ASSERT_EQ(raw.exec("UPDATE changes SET change = '{\"type\":\"nope\"}'"), "");
  fill(1);
  const auto mixed = ok(changes_::page(lib(), 10));
  EXPECT_EQ(mixed.unreadable, std::vector<std::uint64_t>{1201});
  ASSERT_EQ(mixed.changes.size(), 1u);
  EXPECT_EQ(mixed.changes[0].seq, 1202u);
  EXPECT_EQ(mixed.rows, 2u);
  EXPECT_EQ(mixed.last_seq, 1202u);
}

TEST_F(ChangeLogTest, SnapshotWritesTheCatalogInOrderWithOneStamp) {
  ok(changes_::snapshot(lib(), true));
  EXPECT_TRUE(changes().empty());
  // The snapshot of the empty catalog has turned recording on. It goes off again here, or the
  // setup below would log its own changes before the second snapshot.
  lib().changes().set_enabled(false);

  const auto s = add_session();
  add_event(s, 20);
  add_event(s, 10);
  auto clip = make_clip(s);
  ok(library::clips::insert_clip(lib(), clip));
  for (auto loc : {pl::PlacementLocation::device(self_), pl::PlacementLocation::cloud()})
    ok(library::clips::set_placement(lib(), clip.id, pl::MediaPlacement{loc, pl::PlacementState::present, 1, {}, {}}));
  const pl::MuteRange mute{ovist_protocol::MuteRangeId::generate(), ovist_protocol::AudioTrackId{"mic"},
                           pl::MediaRange{MediaTime{1}, MediaTime{2}}, pl::MuteSource::user};
  ok(library::mutes::add_mute_range(lib(), pl::MuteTarget{pl::ClipMutes{clip.id}}, {mute}));
  ASSERT_TRUE(changes().empty());

  ok(changes_::snapshot(lib(), true));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sessionUpserted", "gameEventsAdded", "clipUpserted",
                                               "placementChanged", "placementChanged", "muteRangesChanged"}));
  const auto log = changes();
  const auto& events = log[1].get<cat::GameEventsAdded>()->events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at, MediaTime{10});
  EXPECT_EQ(log[2].get<cat::ClipUpserted>()->clip.placements.size(), 2u);
  EXPECT_EQ(log[5].get<cat::MuteRangesChanged>()->ranges, std::vector{mute});
  const auto at = change_times();
  EXPECT_EQ(std::set<std::int64_t>(at.begin(), at.end()).size(), 1u);
}

TEST_F(ChangeLogTest, AFailedSnapshotWritesNothingAndLeavesTheSwitchOff) {
  const auto s = add_session();
  add_event(s, 10);
  ok(library::clips::insert_clip(lib(), make_clip(s)));
  RawDb raw(db_path());
  // A write the change log refuses part way: the snapshot's first changes went in before it.
  ASSERT_EQ(raw.exec("CREATE TRIGGER refuse_third AFTER INSERT ON changes WHEN (SELECT COUNT(*) FROM changes) > 2 BEGIN "
                     "SELECT RAISE(ABORT, 'nope'); END"),
            "");
  // The trigger counts the new row too: the first two inserts see 1 and 2 and pass, the third sees
  // 3 and aborts. Session, event and clip make three changes, so the snapshot fails on its last.
  EXPECT_THAT(fails(changes_::snapshot(lib(), true)).message(), HasSubstr("nope"));
  EXPECT_FALSE(lib().changes().enabled());
  EXPECT_EQ(ok(changes_::count(lib())), 0u);

  // Already on: it stays on.
  record_changes();
  fails(changes_::snapshot(lib(), true));
  EXPECT_TRUE(lib().changes().enabled());
  EXPECT_EQ(ok(changes_::count(lib())), 0u);
}

TEST_F(ChangeLogTest, WithoutEmitTheSnapshotRecordsWhatTheRepairChanged) {
  const auto open = add_session();
  auto pending = make_clip(open);
  pending.state = pl::ClipState{pl::ClipPending{}};
  ok(library::clips::insert_clip(lib(), pending));
  const auto half = pl::PlacementLocation::cloud();
  ok(library::clips::record_placement(lib(), pending.id,
                                      pl::MediaPlacement{half, pl::PlacementState::copying, 1, {}, {}}));
  const auto report = ok(library::repair_after_restart(lib(), UnixMillis{50'000}, self_));
  ASSERT_EQ(report.ended_sessions, std::vector{open});
  ASSERT_EQ(report.failed_clips, std::vector{pending.id});
  ASSERT_EQ(report.removed_placements.size(), 1u);

  ok(changes_::snapshot(lib(), false, report));
  const auto log = changes();
  // With emit off the rest of the catalog stays out: one row for the ended session, one for the
  // failed clip and one for the removed placement, the first two carrying the state after the
  // repair.
  ASSERT_EQ(kinds(), (std::vector<std::string>{"sessionUpserted", "clipUpserted", "placementRemoved"}));
  EXPECT_EQ(log[0].get<cat::SessionUpserted>()->session.state.get<pl::EndedSession>()->ended_at, UnixMillis{50'000});
  EXPECT_TRUE(log[1].get<cat::ClipUpserted>()->clip.state.is<pl::ClipFailed>());
  EXPECT_EQ(log[2].get<cat::PlacementRemoved>()->location, half);
  const auto at = change_times();
  EXPECT_EQ(std::set<std::int64_t>(at.begin(), at.end()).size(), 1u);

  // With emit the full snapshot covers them: no separate rows.
  lib().changes().set_enabled(false);
  ASSERT_EQ(RawDb(db_path()).exec("DELETE FROM changes"), "");
  ok(changes_::snapshot(lib(), true, report));
  // The removed placement has no row, because the snapshot describes the catalog as it stands now
  // and that copy is already gone.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sessionUpserted", "clipUpserted"}));
}

}  // namespace
}  // namespace ovist_recorder::testing
