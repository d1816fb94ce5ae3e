// Mute ranges in the library: ordering, the session/clip split, the one change row each write
// records, replacement, and the copy of a session's ranges onto a new clip.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "library_ops_support.h"
#include "recorder/library/mutes.h"
#include "recorder/library/open.h"

namespace ovist_recorder::testing {
namespace {

namespace mutes = library::mutes;
using ovist_protocol::AudioTrackId;
using ovist_protocol::MuteRangeId;

// A MediaTime built here counts 1'000'000 units to the second, so `whole_sec(15)` holds
// 15'000'000.
MediaTime whole_sec(std::int64_t s) { return MediaTime{s * 1'000'000}; }

// The number passed as `id` takes part in the sort order when start and track are equal, so tests
// choose it with care.
pl::MuteRange range(int id, std::string track, std::int64_t from, std::int64_t to,
                    pl::MuteSource source = pl::MuteSource::user) {
  return pl::MuteRange{numbered<MuteRangeId>(id), AudioTrackId{std::move(track)}, pl::MediaRange{whole_sec(from), whole_sec(to)},
                       source};
}

class MutesTest : public LibraryOpsTest {
 protected:
  // The base set-up must run first, as it provides the library that `add_session` writes to. The
  // clip's row has to be stored too, because adding mutes to a clip the library does not know
  // yields nullopt.
  void SetUp() override {
    LibraryOpsTest::SetUp();
    session_ = add_session();
    clip_ = make_clip(session_);
    clip_.range = pl::MediaRange{whole_sec(15), whole_sec(40)};
    ok(library::clips::insert_clip(lib(), clip_));
  }
  pl::MuteTarget session_target() const { return pl::MuteTarget{pl::SessionMutes{session_}}; }
  pl::MuteTarget clip_target() const { return pl::MuteTarget{pl::ClipMutes{clip_.id}}; }
  // An unknown target comes back as nullopt, which fails the expectation here; the empty list then
  // returned lets the caller's comparison still run.
  std::vector<pl::MuteRange> listed(const pl::MuteTarget& t) {
    auto l = ok(mutes::list_mute_ranges(lib(), t));
    EXPECT_TRUE(l.has_value());
    return l.value_or(std::vector<pl::MuteRange>{});
  }
  // The replacement routine, run in a body of its own.
  bool replace(const pl::MuteTarget& t, std::vector<pl::MuteRange> ranges) {
    // Target and ranges are captured by value, so the body owns what it reads whenever the library
    // runs it. The result tells whether the stored list was changed.
    return ok(lib().call([t, ranges](library::Db& db) { return mutes::replace_mute_ranges(db.conn, t, ranges); }));
  }

  SessionId session_;
  pl::Clip clip_;
};

// The sort key is start, then track id, then range id: `b` starts at 5 s; at 10 s "game" sorts
// before "mic"; `a` and `d` tie on both, so id 3 precedes id 4.
TEST_F(MutesTest, RangesComeOrderedAndSessionAndClipListsStayApart) {
  const auto a = range(3, "mic", 10, 20);
  const auto b = range(2, "mic", 5, 8);
  const auto c = range(1, "game", 10, 12);   // same start as a, smaller track id
  const auto d = range(4, "mic", 10, 11);    // same start and track as a, larger id
  ok(mutes::add_mute_range(lib(), session_target(), {a, b, c, d}));
  const auto own = range(5, "mic", 16, 18);
  ok(mutes::add_mute_range(lib(), clip_target(), {own}));

  EXPECT_EQ(listed(session_target()), (std::vector{b, c, a, d}));
  EXPECT_EQ(listed(clip_target()), std::vector{own});
  RawDb raw(db_path());
  // A clip's range stores its session's id as well, so a session's list must leave out rows with a
  // clip_id, or `own` would show up in both lists.
  EXPECT_EQ(*raw.one("SELECT session_id || ' ' || clip_id FROM mute_ranges WHERE clip_id IS NOT NULL"),
            session_.to_string() + " " + clip_.id.to_string());

  // Unknown targets: none, and adding writes nothing.
  const pl::MuteTarget nowhere{pl::ClipMutes{ClipId::generate()}};
  // nullopt means the target does not exist; a known session without ranges gives an empty list
  // instead, as the last check shows.
  EXPECT_EQ(ok(mutes::list_mute_ranges(lib(), nowhere)), std::nullopt);
  EXPECT_EQ(ok(mutes::add_mute_range(lib(), nowhere, {range(9, "mic", 1, 2)})), std::nullopt);
  EXPECT_EQ(*raw.one("SELECT COUNT(*) FROM mute_ranges"), "5");
  EXPECT_EQ(listed(pl::MuteTarget{pl::SessionMutes{add_session()}}), std::vector<pl::MuteRange>{});
}

// The add, the move and the two removals log four changes in all. Each logged change carries the
// target's full list after the write, not the difference.
TEST_F(MutesTest, EachWriteRecordsTheWholeListOnce) {
  record_changes();
  const auto a = range(1, "mic", 10, 20);
  const auto b = range(2, "mic", 30, 40, pl::MuteSource::push_to_talk);
  // Two ranges added in one call, in the wrong order, give one change row with the sorted list.
  auto added = ok(mutes::add_mute_range(lib(), session_target(), {b, a}));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->ranges, (std::vector{a, b}));
  auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(*log[0].get<cat::MuteRangesChanged>(), (cat::MuteRangesChanged{session_target(), {a, b}}));

  // Moving a past b keeps id, track and source and re-orders.
  auto moved = ok(mutes::update_mute_range(lib(), a.id, pl::MediaRange{whole_sec(50), whole_sec(55)}));
  ASSERT_TRUE(moved);
  auto a2 = a;
  a2.range = pl::MediaRange{whole_sec(50), whole_sec(55)};
  EXPECT_EQ(moved->ranges, (std::vector{b, a2}));

  ok(mutes::remove_mute_range(lib(), a.id));
  auto last = ok(mutes::remove_mute_range(lib(), b.id));
  ASSERT_TRUE(last);
  // Removing the last range still reports and logs the target, with an empty list, so a reader of
  // the log learns that nothing is left.
  EXPECT_EQ(*last, (mutes::MuteRangesUpdate{session_target(), {}}));
  log = changes();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].get<cat::MuteRangesChanged>()->ranges, std::vector<pl::MuteRange>{});

  // An id that is gone yields nullopt from both calls and logs nothing, so the count stays at
  // four.
  EXPECT_EQ(ok(mutes::remove_mute_range(lib(), a.id)), std::nullopt);
  EXPECT_EQ(ok(mutes::update_mute_range(lib(), a.id, a.range)), std::nullopt);
  EXPECT_EQ(changes().size(), 4u);
}

TEST_F(MutesTest, ReplacingComparesInOrder) {
  const auto a = range(1, "mic", 10, 20);
  const auto b = range(2, "mic", 30, 40);
  ok(mutes::add_mute_range(lib(), clip_target(), {a, b}));
  // Recording starts after the add, so the closing check for an empty log sees just what the
  // replacements do.
  record_changes();
  RawDb raw(db_path());
  // The rowids show whether rows were written anew, which the sorted list cannot: it reads the
  // same before and after a rewrite.
  const auto rowids = [&] { return *raw.one("SELECT group_concat(rowid) FROM mute_ranges"); };
  const auto before = rowids();

  EXPECT_FALSE(replace(clip_target(), {a, b}));
  EXPECT_EQ(rowids(), before);
  // The same ranges in another order count as a different list and are written again, though
  // reading them back still gives `a`, `b`. Callers that want no needless write must pass the list
  // in sorted order.
  EXPECT_TRUE(replace(clip_target(), {b, a}));
  EXPECT_NE(rowids(), before);
  EXPECT_EQ(listed(clip_target()), (std::vector{a, b}));
  EXPECT_TRUE(replace(clip_target(), {}));
  EXPECT_FALSE(replace(clip_target(), {}));
  // An unknown clip reports no change rather than an error, and its range is not stored.
  EXPECT_FALSE(replace(pl::MuteTarget{pl::ClipMutes{ClipId::generate()}}, {a}));
  EXPECT_EQ(*raw.one("SELECT COUNT(*) FROM mute_ranges"), "0");
  EXPECT_TRUE(changes().empty());  // replacement logs nothing itself
}

// Each copy is the overlap of a range with the clip: 10 s to 20 s against 15 s to 40 s gives 15 s
// to 20 s. The range from 5 s to 15 s ends where the clip starts, which is no overlap.
TEST_F(MutesTest, CopyingCutsSessionRangesToTheClip) {
  record_changes();
  const auto inside = range(1, "mic", 10, 20, pl::MuteSource::hotkey);
  const auto touching = range(2, "mic", 5, 15);
  ok(mutes::add_mute_range(lib(), session_target(), {inside, touching}));
  const auto before = changes().size();

  auto copied = ok(mutes::copy_session_mutes_to_clip(lib(), clip_.id, clip_.range, {}));
  ASSERT_TRUE(copied);
  ASSERT_EQ(copied->ranges.size(), 1u);
  const auto& c = copied->ranges[0];
  // The copy is a row of its own and needs a new id; track and source carry over, and the
  // session's ranges stay uncut.
  EXPECT_NE(c.id, inside.id);
  EXPECT_EQ(c.track_id, inside.track_id);
  EXPECT_EQ(c.source, inside.source);
  EXPECT_EQ(c.range, (pl::MediaRange{whole_sec(15), whole_sec(20)}));
  EXPECT_EQ(listed(session_target()), (std::vector{touching, inside}));
  EXPECT_EQ(changes().size(), before + 1);

  // Nothing overlaps: none, no rows, no change.
  auto other = make_clip(session_);
  other.range = pl::MediaRange{whole_sec(15), whole_sec(40)};
  ok(library::clips::insert_clip(lib(), other));
  // With `inside` gone the session keeps just 5 s to 15 s, which misses this clip. The removal
  // logs a change itself, so the count is taken after it.
  ok(mutes::remove_mute_range(lib(), inside.id));
  const auto count = changes().size();
  EXPECT_EQ(ok(mutes::copy_session_mutes_to_clip(lib(), other.id, other.range, {})), std::nullopt);
  EXPECT_EQ(changes().size(), count);

  // A mute open since 30 s, clip 20 s to 35 s made at 35 s.
  const auto open = range(7, "mic", 30, 35);
  // The last argument brings in ranges the session has not stored. The cut uses the range passed
  // in the call, here 20 s to 35 s, not the 15 s to 40 s stored with the clip.
  auto held = ok(mutes::copy_session_mutes_to_clip(lib(), other.id, pl::MediaRange{whole_sec(20), whole_sec(35)}, {open}));
  ASSERT_TRUE(held);
  ASSERT_EQ(held->ranges.size(), 1u);
  EXPECT_EQ(held->ranges[0].range, (pl::MediaRange{whole_sec(30), whole_sec(35)}));
  EXPECT_EQ(ok(mutes::copy_session_mutes_to_clip(lib(), ClipId::generate(), clip_.range, {open})), std::nullopt);
}

// Each pass spoils one column of `a`, expects `b` alone to be listed, then puts `a` back for the
// next pass.
TEST_F(MutesTest, AStoredRangeThatDoesNotConvertIsLeftOutAndItsNeighboursRead) {
  const auto a = range(1, "mic", 10, 20);
  const auto b = range(3, "mic", 30, 40);
  ok(mutes::add_mute_range(lib(), session_target(), {a, b}));
  RawDb raw(db_path());
  // The source is stored as a bare word, so a JSON-quoted or capitalised one does not convert.
  EXPECT_EQ(*raw.one("SELECT source FROM mute_ranges WHERE id = '" + a.id.to_string() + "'"), "user");
  for (const std::string bad : {"source = 'User'", "source = '\"user\"'", "source = 'shout'", "range_start = 'x'",
                                "id = 'nope'"}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(raw.exec("UPDATE mute_ranges SET " + bad + " WHERE id = '" + a.id.to_string() + "'"), "");
    const auto listed = ok(mutes::list_mute_ranges(lib(), session_target()));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, std::vector<pl::MuteRange>{b});
    // The spoilt row is deleted as "not b", because the pass that sets the id to 'nope' leaves no
    // row under `a`'s id.
    ASSERT_EQ(raw.exec("DELETE FROM mute_ranges WHERE id <> '" + b.id.to_string() + "'"), "");
    ok(mutes::add_mute_range(lib(), session_target(), {a}));
  }
  // The owner of a clip's range is the clip.
  const auto own = range(2, "mic", 16, 18);
  ok(mutes::add_mute_range(lib(), clip_target(), {own}));
  // The row names both a session and a clip; the clip takes precedence.
  auto owner = ok(lib().call([&](library::Db& db) { return mutes::mute_range_owner(db.conn, own.id); }));
  EXPECT_EQ(owner, clip_target());
}

}  // namespace
}  // namespace ovist_recorder::testing
